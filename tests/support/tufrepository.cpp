#include "tufrepository.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

TufRepository::TufRepository(const QString& korvanePack, const QString& folder, const QString& repositoryFolder)
    : korvanePack(korvanePack)
    , folder(folder)
    , repositoryFolder(repositoryFolder.isEmpty() ? folder + "/repo" : repositoryFolder)
{
}

QByteArray TufRepository::run(const QStringList& arguments, int* exitCode) const
{
    QProcess process;
    process.start(korvanePack, arguments);
    *exitCode = -1;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        *exitCode = process.exitCode();
    return process.readAllStandardOutput() + process.readAllStandardError();
}

bool TufRepository::step(const QStringList& arguments)
{
    int status = 0;
    output = run(arguments, &status);
    return status == 0;
}

bool TufRepository::write(const QString& relativePath, const QByteArray& content) const
{
    const QString file = path(relativePath);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(content) == content.size();
}

bool TufRepository::makeKey(const QString& name)
{
    QDir().mkpath(folder + "/keys");
    int status = 0;
    output = run({"keygen", keyFile(name)}, &status);
    if (status != 0)
        return false;
    return write("keys/" + name + ".pub", output.split('\n').value(0) + "\n");
}

bool TufRepository::create()
{
    for (const char* name : {"root1", "root2", "root3", "targets", "snapshot", "timestamp"})
        if (!makeKey(name))
            return false;
    if (!step({"root", "new", "--root-key", publicKeyFile("root1"), "--root-key", publicKeyFile("root2"),
            "--root-key", publicKeyFile("root3"), "--root-threshold", "2", "--targets-key", publicKeyFile("targets"),
            "--targets-threshold", "1", "--snapshot-key", publicKeyFile("snapshot"), "--timestamp-key",
            publicKeyFile("timestamp"), "-o", rootFile(1)}))
        return false;
    for (const char* holder : {"root1", "root2"})
        if (!step({"root", "sign", rootFile(1), keyFile(holder)}))
            return false;
    rootVersion = 1;
    return true;
}

bool TufRepository::adopt()
{
    rootVersion = 0;
    while (QFileInfo::exists(rootFile(rootVersion + 1)))
        ++rootVersion;
    return rootVersion > 0;
}

bool TufRepository::release(const QString& name, const QByteArray& manifest, const QString& baseUrl,
    const QStringList& targetsKeys, const QStringList& extraArguments)
{
    const QString manifestFile = name + ".json";
    if (!write(manifestFile, manifest))
        return false;
    QStringList arguments {"release", path(manifestFile), baseUrl};
    for (const QString& key : targetsKeys)
        arguments << keyFile(key);
    return step(arguments + QStringList {"-o", repository()} + extraArguments);
}

bool TufRepository::freshen(const QStringList& extraArguments)
{
    QStringList arguments {"freshen", repository(), keyFile("snapshot"), keyFile("timestamp")};
    for (int version = 1; version <= rootVersion; ++version)
        arguments << "--root" << rootFile(version);
    return step(arguments + extraArguments);
}

bool TufRepository::nextRoot(const QStringList& options, const QStringList& signers)
{
    const int next = rootVersion + 1;
    if (!step(QStringList {"root", "next", rootFile(rootVersion)} + options + QStringList {"-o", rootFile(next)}))
        return false;
    for (const QString& holder : signers)
        if (!step({"root", "sign", rootFile(next), keyFile(holder)}))
            return false;
    rootVersion = next;
    return true;
}

QString TufRepository::consistentTarget(const QString& targetFolder, const QString& name) const
{
    const QString below = repository() + "/targets/" + targetFolder;
    for (const QString& file : QDir(below).entryList({"*." + name}))
        if (file.size() == 65 + name.size() && file[64] == '.')
            return below + "/" + file;
    return QString();
}
