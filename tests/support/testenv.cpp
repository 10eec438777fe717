/*
 * Swaps XDG_CONFIG_HOME for a temporary folder and keeps QSettings in step with it. Each change of
 * the variable is followed by followConfigHome(), which reads the new location back through
 * QStandardPaths. The settings file can then be written as raw text or through QSettings.
 */
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

// QSettings remembers the user configuration directory from its first use in
// the process; point it at the current one so that every fixture sees its own
// files.
static void followConfigHome()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

TemporaryConfigHome::TemporaryConfigHome()
{
    hadPrevious = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    followConfigHome();
}

TemporaryConfigHome::~TemporaryConfigHome()
{
    if (hadPrevious)
        qputenv("XDG_CONFIG_HOME", previous);
    else
        qunsetenv("XDG_CONFIG_HOME");
    followConfigHome();
}

QString TemporaryConfigHome::readerSettingsPath() const
{
    // Must match the organisation and application names in setReaderValue(), from which QSettings
    // forms the same path.
    return dir.path() + "/Korvane Software/Korvane Reader.conf";
}

void TemporaryConfigHome::writeReaderSettingsFile(const QByteArray& iniText) const
{
    QDir().mkpath(dir.path() + "/Korvane Software");
    QFile file(readerSettingsPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(iniText);
}

void TemporaryConfigHome::setReaderValue(const QString& key, const QVariant& value) const
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Korvane Software", "Korvane Reader");
    settings.setValue(key, value);
    // Writes the value to disk now, so that whoever reads the file next sees it.
    settings.sync();
}

void TemporaryConfigHome::removeReaderSettings() const
{
    QFile::remove(readerSettingsPath());
}
