#include "installenv.h"

#include "packagesigningkey.h"
#include "testfeed.h"
#include "testpackage.h"
#include "trustedpackagekeys.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>

#include <memory>

InstallEnvironment::InstallEnvironment()
{
    TestFeed::trust();
}

InstallEnvironment::~InstallEnvironment()
{
    TrustedPackageKeys::restoreCompiledIn();
}

bool InstallEnvironment::isValid() const
{
    return dirs.isValid() && !TestFeed::key().publicKeyBase64().isEmpty();
}

QString InstallEnvironment::storagePath() const
{
    return dirs.tempPath() + "/KorvaneQuillet/";
}

QString InstallEnvironment::unpackPath() const
{
    return dirs.tempPath() + "/KorvaneQuillet/uncompress/";
}

QString InstallEnvironment::javaScriptPath() const
{
    return dirs.dataPath() + "/Korvane Software/Korvane Reader/SilentInstall/JavaScripts";
}

QString InstallEnvironment::sign(const QByteArray& package) const
{
    return TestFeed::key().signData(package);
}

QString InstallEnvironment::signatureOf(const QByteArray& package, Signature kind) const
{
    switch (kind) {
    case Signature::Good:
        return sign(package);
    case Signature::FlippedByte: {
        QByteArray other = package;
        other[other.size() / 2] = char(other.at(other.size() / 2) ^ 0x01);
        return sign(other);
    }
    case Signature::None:
        return QString();
    case Signature::Malformed:
        return "not*base64!";
    case Signature::WrongKey: {
        std::unique_ptr<PackageSigningKey> other(PackageSigningKey::generate());
        return other->signData(package);
    }
    }
    return QString();
}

QByteArray InstallEnvironment::markerScript(const QString& markerPath, const QByteArray& name)
{
    // Written to a temporary name and moved into place.
    const QByteArray marker = QFile::encodeName(markerPath);
    return "#!/bin/sh\nprintf '%s' '" + name + "' > '" + marker + ".part' && mv '" + marker + ".part' '"
        + marker + "'\n";
}

bool InstallEnvironment::writeCounterProgram(
    const QString& folder, const QString& markerPath, const QByteArray& interpreter)
{
    const QByteArray marker = QFile::encodeName(markerPath);
    const QString program = folder + "/countinstalltion";
    return writeFile(program,
               "#!" + interpreter + "\nprintf '%s\\n' \"$@\" > '" + marker + ".part' && mv '" + marker
                   + ".part' '" + marker + "'\n")
        && QFile::setPermissions(
            program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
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

QByteArray InstallEnvironment::readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool InstallEnvironment::writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool ShowCounter::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Show)
        ++shows;
    return false;
}
