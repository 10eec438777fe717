#include "installenv.h"

#include "testpackage.h"
#include "trustcrypto.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>

#include <memory>

InstallEnvironment::InstallEnvironment()
    : targets(std::make_shared<trust::TargetsSigned>())
{
}

InstallEnvironment::~InstallEnvironment() = default;

bool InstallEnvironment::isValid() const
{
    return dirs.isValid() && trust::cryptoReady();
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

QString InstallEnvironment::addTarget(const QByteArray& package, const QString& fileName)
{
    const std::string bytes = package.toStdString();
    const std::string path = "packages/"
        + (fileName.isEmpty() ? trust::sha256Hex(bytes).substr(0, 16) + ".fzip" : fileName.toStdString());
    trust::TargetFile& target = targets->targets[path];
    target.length = int64_t(bytes.size());
    target.hashes = {{"sha256", trust::sha256Hex(bytes)}, {"sha512", trust::sha512Hex(bytes)}};
    return QString::fromStdString(path);
}

QString InstallEnvironment::targetOf(const QByteArray& package, Target kind, const QString& fileName)
{
    switch (kind) {
    case Target::Good:
        return addTarget(package, fileName);
    case Target::None:
        return QString();
    case Target::Unlisted:
        return "not-released/" + (fileName.isEmpty() ? QStringLiteral("package.fzip") : fileName);
    case Target::FlippedByte: {
        QByteArray other = package;
        other[other.size() / 2] = char(other.at(other.size() / 2) ^ 0x01);
        return addTarget(other, fileName);
    }
    case Target::Longer:
        return addTarget(package + '\0', fileName);
    }
    return QString();
}

QByteArray InstallEnvironment::markerScript(const QString& markerPath, const QByteArray& name)
{
    // Written to a temporary name and moved into place.
    const QByteArray marker = QFile::encodeName(markerPath);
    // The mv stays within one folder, so it is a rename and a test waiting for the marker never
    // reads a half-written one. Name and path stand inside single quotes in the script and must
    // not contain one themselves.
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
    // The same scriptName goes into Setup.xml and names the packed file, so that the setup entry
    // refers to a file that is there.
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
    // A short write counts as failure too, not just a file that can't be opened.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool ShowCounter::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Show)
        ++shows;
    // False lets the event go on to the widget, so counting does not change how it is shown.
    return false;
}
