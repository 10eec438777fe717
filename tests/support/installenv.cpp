#include "installenv.h"

#include "packagesignature.h"
#include "testpackage.h"
#include "trustedpackagekeys.h"

#include <QDir>
#include <QStandardPaths>

InstallEnvironment::InstallEnvironment()
    : signingKey(PackageSigningKey::generate())
{
    QDir().mkpath(root.path() + "/tmp");
    QDir().mkpath(root.path() + "/data");
    QDir().mkpath(root.path() + "/work");
    hadTmpDir = qEnvironmentVariableIsSet("TMPDIR");
    previousTmpDir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(root.path() + "/tmp"));
    hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    previousDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/data"));
    if (signingKey)
        TrustedPackageKeys::replaceForTesting({signingKey->publicKeyBase64()});
}

InstallEnvironment::~InstallEnvironment()
{
    TrustedPackageKeys::restoreCompiledIn();
    if (hadTmpDir)
        qputenv("TMPDIR", previousTmpDir);
    else
        qunsetenv("TMPDIR");
    if (hadDataHome)
        qputenv("XDG_DATA_HOME", previousDataHome);
    else
        qunsetenv("XDG_DATA_HOME");
}

bool InstallEnvironment::isValid() const
{
    return root.isValid() && signingKey != nullptr;
}

QString InstallEnvironment::workPath() const
{
    return root.path() + "/work";
}

QString InstallEnvironment::storagePath() const
{
    return root.path() + "/tmp/KorvaneQuillet/";
}

QString InstallEnvironment::unpackPath() const
{
    return root.path() + "/tmp/KorvaneQuillet/uncompress/";
}

QString InstallEnvironment::javaScriptPath() const
{
    return root.path() + "/data/Korvane Software/Korvane Reader/SilentInstall/JavaScripts";
}

QString InstallEnvironment::sign(const QByteArray& package) const
{
    return signingKey->signData(package);
}

QByteArray InstallEnvironment::markerScript(const QString& markerPath, const QByteArray& name)
{
    // Written to a temporary name and moved into place, so that a marker that
    // exists is complete.
    const QByteArray marker = QFile::encodeName(markerPath);
    return "#!/bin/sh\nprintf '%s' '" + name + "' > '" + marker + ".part' && mv '" + marker + ".part' '"
        + marker + "'\n";
}

QByteArray InstallEnvironment::scriptPackage(const QString& markerPath, const QByteArray& scriptName)
{
    return TestPackage()
        .addFile("Setup.xml",
            "<setup><file name=\"" + scriptName + "\" parameter=\"\" iscommon=\"false\"/></setup>")
        .addFile(scriptName, markerScript(markerPath, scriptName))
        .build();
}

QByteArray InstallEnvironment::plainPackage()
{
    return TestPackage()
        .addFile("Setup.xml", "<setup><file name=\"bin/reader\" parameter=\"-q\"/></setup>")
        .addDirectory("bin/")
        .addFile("bin/reader", "reader binary")
        .build();
}
