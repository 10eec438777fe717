/*
 * Takes a downloaded package from its signature check to its place on disk or to the start of an
 * installer. Ordinary packages go through unpack and then startInstaller, which looks for a script
 * in the same directory; JavaScript packages are copied one by one from the storage folder
 * instead. Both ways pass through isAuthentic before a package's content is put to use. The object
 * holds nothing but the reference to the report, so the steps hand results on through the file
 * system.
 */
#include "packageinstaller.h"

#include "downloadstorage.h"
#include "packagesignature.h"
#include "readersettings.h"
#include "trustedpackagekeys.h"
#include "updatedefine.h"
#include "zqfzip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdint>
#include <cstdio>
#include <limits>

PackageInstaller::PackageInstaller(const Report& report)
    : report(report)
{
}

bool PackageInstaller::isAuthentic(const QString& packagePath, const QString& signature) const
{
    // A missing signature and a refused one both return false; only the report tells them apart.
    if (signature.isEmpty()) {
        report.unsignedPackage(packagePath);
        return false;
    }
    const PackageSignatureCheck check
        = verifyPackageSignature(packagePath, signature, TrustedPackageKeys::keys());
    if (check != PackageSignatureCheck::Valid) {
        report.refusedSignature(packagePath, check);
        return false;
    }
    return true;
}

PackageInstaller::Unpacking PackageInstaller::unpack(
    const QString& packagePath, const QString& signature, const QString& unpackDirectory) const
{
    // Clearing comes before the signature check, so a refused package has already cost the folder
    // its earlier contents.
    Comm::deleteDir(unpackDirectory);
    if (!QDir(unpackDirectory).exists() && !QDir().mkpath(unpackDirectory)) {
        report.unpackDirectoryNotMade(unpackDirectory);
        return Unpacking::NoUnpackDirectory;
    }
    if (!isAuthentic(packagePath, signature))
        return Unpacking::NotAuthentic;

    CZQ_Fzip container;
    QString package = packagePath;
    QString destination = unpackDirectory;
    // A result below 1 is a failure, so 0 counts as damaged too.
    if (container.Unzip2(package, destination) < 1) {
        report.unpackFailed();
        return Unpacking::Damaged;
    }
    return Unpacking::Unpacked;
}

void PackageInstaller::readSetupInfo(QString directory, QVector<_SetupInfo*>& records)
{
    // An empty directory name leaves the list as it was; any later failure leaves it empty,
    // because it is cleared first.
    if (directory.isEmpty())
        return;
    records.clear();
    if (!directory.endsWith(QLatin1Char('/')))
        directory += QLatin1Char('/');
    if (!QDir(directory).exists())
        QDir().mkdir(directory);

    QFile file(directory + QStringLiteral("Setup.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The parser takes a 32-bit length, so an empty file or one beyond that range is not read at
    // all.
    const qint64 size = file.size();
    if (size <= 0 || size > qint64(std::numeric_limits<uint32_t>::max()))
        return;
    SetupManifest::parse(file.read(size), directory, records);
}

bool PackageInstaller::copyJavaScriptPackages(const QHash<QString, QString>& signatures) const
{
    // Nothing in the storage folder is read unless it is still ours alone.
    const QString storage = DownloadStorage::storageDirectory();
    if (!DownloadStorage::makePrivateDirectory(storage)) {
        report.storageRefused(storage);
        return false;
    }
    // Name filters ignore case by default, so "js1.zip" matches as well. The list is complete
    // before the loop starts, so removing packages does not disturb it.
    const QFileInfoList packages
        = QDir(storage).entryInfoList(QStringList() << QStringLiteral("JS*"), QDir::Files, QDir::Unsorted);
    // One failure does not stop the others, but it makes the final result false. With no packages
    // the result is true and the target folder is not created.
    bool success = true;
    for (const QFileInfo& package : packages) {
        const QString folder = DownloadStorage::javaScriptFolder();
        if (!QDir().mkpath(folder)) {
            success = false;
            continue;
        }
        // A package whose copy failed stays, so a later run can try again.
        if (!installJavaScriptPackage(package, folder, signatures.value(package.fileName()))) {
            success = false;
            continue;
        }
        QFile::remove(package.filePath());
    }
    return success;
}

bool PackageInstaller::installJavaScriptPackage(
    const QFileInfo& package, const QString& folder, const QString& signature) const
{
    QFile source(package.filePath());
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // Copy first, check the copy, then put it in place in one step: what is
    // checked is what the reader finds, and an older copy is replaced whole.
    QTemporaryFile copy(folder + QLatin1Char('/') + package.fileName() + QStringLiteral(".XXXXXX"));
    if (!copy.open())
        return false;
    QByteArray chunk;
    // Copies in pieces of 1 MiB, so a 2.5 MiB package takes three reads. An empty piece before the
    // end means that reading failed.
    while (!source.atEnd()) {
        chunk = source.read(1 << 20);
        if (chunk.isEmpty() || copy.write(chunk) != chunk.size())
            return false;
    }
    // The signature check opens the copy by its name, so buffered bytes must have reached the file
    // first.
    if (!copy.flush() || source.error() != QFileDevice::NoError)
        return false;
    if (!isAuthentic(copy.fileName(), signature))
        return false;
    // Temporary files are created for their owner only; the copy takes over the package's own
    // permissions.
    copy.setPermissions(source.permissions());
    const QString target = folder + QLatin1Char('/') + package.fileName();
    // The temporary file lies in the target folder, so this stays within one file system.
    // std::rename replaces an existing target, which QFile::rename refuses to do.
    if (std::rename(QFile::encodeName(copy.fileName()).constData(), QFile::encodeName(target).constData())
        != 0) {
        report.javaScriptPackageNotPlaced(target);
        return false;
    }
    // Up to here each early return lets the destructor delete the temporary copy; once renamed,
    // the file has to stay.
    copy.setAutoRemove(false);
    return true;
}

void PackageInstaller::startInstaller(const QString& unpackDirectory, const ReaderRun& run) const
{
    if (startScript(unpackDirectory))
        return;
    // Called without parameters and waited for; the counter is started afterwards whatever the
    // exit status was.
    report.readerInstallerEnded(runReaderInstaller(QString()));
    startCounter(run);
}

bool PackageInstaller::startScript(const QString& unpackDirectory) const
{
    const QDir directory(unpackDirectory);
    const QStringList scripts
        = directory.entryList(QStringList() << QStringLiteral("*.run"), QDir::Files, QDir::Unsorted);
    // The result tells whether a script was found, not whether it started. The listing is
    // unsorted, so which of several comes first is up to the file system.
    if (scripts.isEmpty())
        return false;
    const QString script = directory.absoluteFilePath(scripts.first());
    // execute waits for chmod to end, so the script has its executable bit before it is started.
    QProcess::execute(QStringLiteral("chmod"), QStringList() << QStringLiteral("+x") << script);
    QProcess::startDetached(script, QStringList());
    return true;
}

void PackageInstaller::startCounter(const ReaderRun& run) const
{
    const QStringList arguments = QStringList() << QStringLiteral("/version") << run.updaterVersion
                                                << QStringLiteral("/oldversion") << run.readerVersion;
    // An empty reader folder would give "/countinstalltion", itself an absolute path, which is why
    // the check below looks at the folder and not at the program.
    const QString program = run.readerFolder + QStringLiteral("/countinstalltion");
    report.counterProgramNamed(program);
    // A relative or missing reader folder would name a program somewhere else.
    if (QDir::isAbsolutePath(run.readerFolder))
        QProcess::startDetached(program, arguments);
}

int PackageInstaller::runReaderInstaller(const QString& parameterText)
{
    QString readerFolder = ReaderSettings::value(QStringLiteral("Quillet_UpdateOldPath")).toString();
    // An unset or relative setting falls back to the folder this application runs from.
    if (!QDir::isAbsolutePath(readerFolder))
        readerFolder = QCoreApplication::applicationDirPath();
    const QString program = readerFolder + QStringLiteral("/installUpdate");
    if (!QFile::exists(program))
        return 0;
    QProcess::execute(QStringLiteral("chmod"), QStringList() << QStringLiteral("+x") << program);
    // Words are split at spaces and quoted text stays together; an empty text passes no arguments.
    // QProcess itself returns -2 when the program cannot be started and -1 when it crashes.
    return QProcess::execute(program, QProcess::splitCommand(parameterText));
}
