#include "temporaryworkdirs.h"

#include <QDir>
#include <QFile>

TemporaryWorkDirs::TemporaryWorkDirs()
    : tmpdir(save("TMPDIR"))
    , dataHome(save("XDG_DATA_HOME"))
    , stateHome(save("XDG_STATE_HOME"))
    , cacheHome(save("XDG_CACHE_HOME"))
    , previousWorkDir(QDir::currentPath())
{
    valid = root.isValid() && QDir().mkpath(tempPath()) && QDir().mkpath(dataPath())
        && QDir().mkpath(workPath()) && QDir().mkpath(statePath())
        && QDir().mkpath(cachePath());
    qputenv("TMPDIR", tempPath().toLocal8Bit());
    qputenv("XDG_DATA_HOME", dataPath().toLocal8Bit());
    qputenv("XDG_STATE_HOME", statePath().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", cachePath().toLocal8Bit());
    valid = valid && QDir::setCurrent(workPath());
}

TemporaryWorkDirs::~TemporaryWorkDirs()
{
    QDir::setCurrent(previousWorkDir);
    restore(tmpdir);
    restore(dataHome);
    restore(stateHome);
    restore(cacheHome);
}

bool TemporaryWorkDirs::writeFile(const QString& name, const QByteArray& bytes) const
{
    QFile file(QDir(workPath()).filePath(name));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

TemporaryWorkDirs::SavedVariable TemporaryWorkDirs::save(const char* name)
{
    // qgetenv() gives an empty value for an unset variable too; wasSet tells the two apart.
    return {name, qEnvironmentVariableIsSet(name), qgetenv(name)};
}

void TemporaryWorkDirs::restore(const SavedVariable& saved)
{
    if (saved.wasSet)
        qputenv(saved.name, saved.value);
    else
        qunsetenv(saved.name);
}
