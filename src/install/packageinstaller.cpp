#include "packageinstaller.h"

#include "detachedprocess.h"
#include "downloadstorage.h"
#include "fzipextractor.h"
#include "packageimage.h"
#include "privatefolders.h"
#include "readersettings.h"
#include "storagefolder.h"
#include "zqfzip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The names of one folder's entries that are regular files (never through a
// link), for which keep() holds.
template<typename Keep>
QList<QByteArray> regularFilesIn(int folderFd, Keep keep)
{
    QList<QByteArray> names;
    const int listed = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            ::close(listed);
        return names;
    }
    // The copy shares its position with the folder's descriptor: an earlier
    // listing left it at the end.
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        struct stat status;
        if (!name.startsWith('.') && keep(name)
            && ::fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode))
            names << name;
    }
    ::closedir(listing);
    return names;
}

QString readerInstallerPath()
{
    QString readerFolder = ReaderSettings::value(QStringLiteral("Quillet_UpdateOldPath")).toString();
    if (!QDir::isAbsolutePath(readerFolder))
        readerFolder = QCoreApplication::applicationDirPath();
    return readerFolder + QStringLiteral("/installUpdate");
}

} // namespace

PackageInstaller::PackageInstaller(const Report& report)
    : report(report)
{
}

bool PackageInstaller::TargetCheck::holds(
    int packageFd, const QString& packagePath, const Report& report, const trust::ChunkSink& alsoRead) const
{
    const trust::PackageCheck check = targets && !target.isEmpty()
        ? trust::checkPackageTarget(*targets, target.toStdString(), packageFd, alsoRead)
        : trust::PackageCheck::NoTarget;
    if (check != trust::PackageCheck::Valid) {
        report.refusedPackage(packagePath, target, check);
        return false;
    }
    return true;
}

fzip::FileDescriptor PackageInstaller::openChecked(
    const StorageFolder& storage, const Package& package, const Check& check, trust::ChunkSink alsoRead) const
{
    const QString fileName = package.path.mid(package.path.lastIndexOf(QLatin1Char('/')) + 1);
    QString cause = QStringLiteral("not in the storage folder ") + storage.path();
    fzip::FileDescriptor file;
    if (package.path == storage.path() + fileName)
        file = storage.openPackage(fileName, package.expectedSize, cause);
    if (file.get() < 0) {
        report.packageNotUsable(package.path, cause);
        return file;
    }
    if (!check.holds(file.get(), package.path, report, alsoRead))
        file.close();
    return file;
}

bool PackageInstaller::isAuthentic(
    const StorageFolder& storage, const Package& package, const Check& check) const
{
    return openChecked(storage, package, check, {}).get() >= 0;
}

bool PackageInstaller::makeUnpackFolder(const StorageFolder& storage, Unpacked& into) const
{
    QString cause;
    into.path = storage.unpackPath();
    into.folder = storage.makeUnpackFolder(cause);
    if (into.folder.get() >= 0)
        return true;
    report.unpackDirectoryNotMade(into.path, cause);
    return false;
}

PackageInstaller::Unpacking PackageInstaller::unpack(
    const StorageFolder& storage, const Package& package, const Check& check, Unpacked& into) const
{
    if (!makeUnpackFolder(storage, into))
        return Unpacking::NoUnpackDirectory;
    // The check's pass over the package gives the container its checksum:
    // what was checked is what is extracted, and it is read once less.
    FzipBodyChecksum checksum;
    const fzip::FileDescriptor file = openChecked(storage, package, check,
        [&checksum](const unsigned char* data, size_t length) { checksum.consume(data, length); });
    if (file.get() < 0)
        return Unpacking::NotAuthentic;

    CZQ_Fzip container;
    if (container.UnzipFrom(file.get(), into.folder.get(), &checksum) < 1) {
        report.unpackFailed();
        return Unpacking::Damaged;
    }
    return Unpacking::Unpacked;
}

PackageInstaller::Unpacking PackageInstaller::unpackImage(
    const StorageFolder& storage, int imageFd, Unpacked& into) const
{
    if (!makeUnpackFolder(storage, into))
        return Unpacking::NoUnpackDirectory;
    if (fzimage::extractImage(imageFd, into.folder.get()) < 1) {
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

void PackageInstaller::readSetupInfo(const Unpacked& unpacked, QVector<_SetupInfo*>& records)
{
    records.clear();
    const fzip::FileDescriptor manifest(
        ::openat(unpacked.folder.get(), "Setup.xml", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (manifest.get() < 0 || ::fstat(manifest.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    if (status.st_size <= 0 || status.st_size > qint64(std::numeric_limits<uint32_t>::max()))
        return;
    QFile file;
    if (!file.open(manifest.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return;
    SetupManifest::parse(file.read(status.st_size), unpacked.path, records);
}

QString PackageInstaller::firstScript(const Unpacked& unpacked)
{
    const QList<QByteArray> scripts = regularFilesIn(
        unpacked.folder.get(), [](const QByteArray& name) { return name.toLower().endsWith(".run"); });
    QByteArray first;
    for (const QByteArray& script : scripts) {
        if (first.isEmpty() || script < first)
            first = script;
    }
    return QFile::decodeName(first);
}

bool PackageInstaller::copyJavaScriptPackages(const QHash<QString, TargetCheck>& checks) const
{
    // Nothing in the storage folder is read unless it is still ours alone.
    const std::shared_ptr<const StorageFolder> storage = StorageFolder::ofThisRun();
    if (!storage) {
        report.storageRefused(DownloadStorage::storageDirectory());
        return false;
    }
    const QList<QByteArray> packages = regularFilesIn(
        storage->descriptor(), [](const QByteArray& name) { return name.left(2).toUpper() == "JS"; });
    bool success = true;
    for (const QByteArray& package : packages) {
        const QString fileName = QFile::decodeName(package);
        const QString folder = DownloadStorage::javaScriptFolder();
        if (!QDir().mkpath(folder)) {
            success = false;
            continue;
        }
        // A package whose copy failed stays, so a later run can try again.
        if (!installJavaScriptPackage(*storage, fileName, folder, checks.value(fileName))) {
            success = false;
            continue;
        }
        ::unlinkat(storage->descriptor(), package.constData(), 0);
    }
    return success;
}

bool PackageInstaller::installJavaScriptPackage(const StorageFolder& storage, const QString& fileName,
    const QString& folder, const TargetCheck& check) const
{
    QString cause;
    const fzip::FileDescriptor sourceFile = storage.openPackage(fileName, 0, cause);
    struct stat status;
    QFile source;
    if (sourceFile.get() < 0 || ::fstat(sourceFile.get(), &status) != 0
        || !source.open(sourceFile.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    // Copy first, check the copy, then put it in place in one step: what is
    // checked is what the reader finds, and an older copy is replaced whole.
    QTemporaryFile copy(folder + QLatin1Char('/') + fileName + QStringLiteral(".XXXXXX"));
    if (!copy.open())
        return false;
    QByteArray chunk;
    while (!source.atEnd()) {
        chunk = source.read(1 << 20);
        if (chunk.isEmpty() || copy.write(chunk) != chunk.size())
            return false;
    }
    if (!copy.flush() || source.error() != QFileDevice::NoError)
        return false;
    if (!check.holds(copy.handle(), copy.fileName(), report))
        return false;
    ::fchmod(copy.handle(), status.st_mode & 0777);
    const QString target = folder + QLatin1Char('/') + fileName;
    if (std::rename(QFile::encodeName(copy.fileName()).constData(), QFile::encodeName(target).constData())
        != 0) {
        report.javaScriptPackageNotPlaced(target);
        return false;
    }
    copy.setAutoRemove(false);
    return true;
}

bool PackageInstaller::startInstaller(const Unpacked& unpacked, const ReaderRun& run) const
{
    const QString script = firstScript(unpacked);
    if (!script.isEmpty())
        return startScript(unpacked, script);
    return startReaderPrograms(run);
}

bool PackageInstaller::startScript(const Unpacked& unpacked, const QString& name) const
{
    const QString path = unpacked.path + name;
    const fzip::FileDescriptor script(::openat(unpacked.folder.get(), QFile::encodeName(name).constData(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (script.get() < 0 || ::fstat(script.get(), &status) != 0) {
        report.installerNotStarted(path, PrivateFolders::errorText(errno));
        return false;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        report.installerNotStarted(path, QStringLiteral("not a regular file of this user"));
        return false;
    }
    // Executable for whoever may read it; writable by its owner alone.
    const mode_t mode = (status.st_mode & 0755) | S_IXUSR | ((status.st_mode & S_IRGRP) ? S_IXGRP : 0)
        | ((status.st_mode & S_IROTH) ? S_IXOTH : 0);
    if (::fchmod(script.get(), mode) != 0 || ::fstat(script.get(), &status) != 0
        || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        report.installerNotStarted(
            path, QStringLiteral("its rights cannot be set: ") + PrivateFolders::errorText(errno));
        return false;
    }
    ::fcntl(script.get(), F_SETFL, ::fcntl(script.get(), F_GETFL) & ~O_NONBLOCK);
    QString error;
    if (!DetachedProcess::start(script.get(), path, QStringList(), unpacked.folder.get(), error)) {
        report.installerNotStarted(path, error);
        return false;
    }
    return true;
}

bool PackageInstaller::startReaderPrograms(const ReaderRun& run) const
{
    QString startError;
    const int status = runReaderInstaller(QString(), &startError);
    report.readerInstallerEnded(status);
    const bool installerStarted = startError.isEmpty();
    if (!installerStarted)
        report.installerNotStarted(readerInstallerPath(), startError);
    // The counter runs whatever became of the installer.
    return startCounter(run) && installerStarted;
}

bool PackageInstaller::startCounter(const ReaderRun& run) const
{
    const QStringList arguments = QStringList() << QStringLiteral("/version") << run.updaterVersion
                                                << QStringLiteral("/oldversion") << run.readerVersion;
    const QString program = run.readerFolder + QStringLiteral("/countinstalltion");
    report.counterProgramNamed(program);
    // A relative or missing reader folder would name a program somewhere else.
    if (!QDir::isAbsolutePath(run.readerFolder))
        return true;
    QString error;
    if (!DetachedProcess::start(program, arguments, error)) {
        report.installerNotStarted(program, error);
        return false;
    }
    return true;
}

int PackageInstaller::runReaderInstaller(const QString& parameterText, QString* startError)
{
    const QString program = readerInstallerPath();
    if (!QFile::exists(program))
        return 0;
    QProcess::execute(QStringLiteral("chmod"), QStringList() << QStringLiteral("+x") << program);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, QProcess::splitCommand(parameterText));
    if (!process.waitForStarted(-1)) {
        if (startError)
            *startError = process.errorString();
        return -2;
    }
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
