#include "storagefolder.h"

#include "downloadstorage.h"
#include "privatefolders.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kFixedName = "KorvaneQuillet";
const QByteArray kUnpackName = "uncompress";

std::shared_ptr<const StorageFolder>& heldFolder()
{
    static std::shared_ptr<const StorageFolder> folder;
    return folder;
}

QString withoutSlash(const QString& path)
{
    return QDir::cleanPath(path);
}

} // namespace

StorageFolder::StorageFolder(QString temporaryPath, QString folderPath, int folder, dev_t device, ino_t inode)
    : temporaryPath(std::move(temporaryPath))
    , folderPath(std::move(folderPath))
    , folder(folder)
    , device(device)
    , inode(inode)
{
}

std::shared_ptr<const StorageFolder> StorageFolder::ofThisRun()
{
    const QString temporary = QDir::tempPath();
    std::shared_ptr<const StorageFolder>& held = heldFolder();
    if (!held || held->temporaryPath != temporary)
        held = decide(temporary);
    if (!held)
        return nullptr;
    QString cause;
    if (!held->isStillPrivate(cause)) {
        qDebug() << "Storage folder is not the one checked:" << held->folderPath << cause;
        return nullptr;
    }
    return held;
}

QString StorageFolder::perUserName(uid_t user)
{
    return QString::fromLatin1(kFixedName) + QLatin1Char('-') + QString::number(user);
}

std::shared_ptr<const StorageFolder> StorageFolder::decide(const QString& temporaryPath)
{
    QString cause;
    const fzip::FileDescriptor temporary(PrivateFolders::openSafePath(temporaryPath, true, cause));
    if (temporary.get() < 0) {
        qDebug() << "Temporary folder is not safe to use:" << temporaryPath << cause;
        return nullptr;
    }
    QString chosen = DownloadStorage::storageDirectory();
    PrivateFolders::Outcome outcome;
    int fd = PrivateFolders::openPrivateFolderAt(temporary.get(), kFixedName, outcome, cause);
    if (outcome == PrivateFolders::Outcome::NotOurs) {
        // Anyone may take the fixed name first; this user's own name below
        // the same folder is followed by the same rules.
        const QString taken = chosen;
        const QString takenCause = cause;
        const QString name = perUserName(::geteuid());
        chosen = QDir(temporaryPath).filePath(name) + QLatin1Char('/');
        fd = PrivateFolders::openPrivateFolderAt(temporary.get(), QFile::encodeName(name), outcome, cause);
        if (fd >= 0)
            qDebug() << "Storage folder taken:" << withoutSlash(taken) << takenCause << "using:" << chosen;
    }
    struct stat status;
    if (fd >= 0 && ::fstat(fd, &status) != 0) {
        cause = PrivateFolders::errorText(errno);
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        qDebug() << "Storage folder cannot be used:" << withoutSlash(chosen) << cause;
        return nullptr;
    }
    return std::shared_ptr<const StorageFolder>(
        new StorageFolder(temporaryPath, chosen, fd, status.st_dev, status.st_ino));
}

bool StorageFolder::isStillPrivate(QString& cause) const
{
    struct stat status;
    if (::fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        cause = QStringLiteral("it is not this user's folder");
        return false;
    }
    // Opened to others meanwhile (by this user): narrowed again.
    if ((status.st_mode & 07777) != S_IRWXU && ::fchmod(folder.get(), S_IRWXU) != 0) {
        cause = QStringLiteral("its rights cannot be narrowed: ") + PrivateFolders::errorText(errno);
        return false;
    }
    struct stat named;
    if (::lstat(QFile::encodeName(withoutSlash(folderPath)).constData(), &named) != 0
        || named.st_dev != device || named.st_ino != inode) {
        cause = QStringLiteral("its path leads elsewhere now");
        return false;
    }
    return true;
}

QString StorageFolder::unpackPath() const
{
    return folderPath + QString::fromLatin1(kUnpackName) + QLatin1Char('/');
}

fzip::FileDescriptor StorageFolder::makeUnpackFolder(QString& cause) const
{
    if (!PrivateFolders::removeTreeAt(folder.get(), kUnpackName, withoutSlash(unpackPath()), cause))
        return fzip::FileDescriptor();
    // Made by this call, or nothing is unpacked.
    if (::mkdirat(folder.get(), kUnpackName.constData(), S_IRWXU) != 0) {
        cause = withoutSlash(unpackPath()) + QStringLiteral(" cannot be made: ")
            + PrivateFolders::errorText(errno);
        return fzip::FileDescriptor();
    }
    PrivateFolders::Outcome outcome;
    return fzip::FileDescriptor(
        PrivateFolders::openPrivateFolderAt(folder.get(), kUnpackName, outcome, cause));
}

fzip::FileDescriptor StorageFolder::openPackage(
    const QString& fileName, qint64 expectedSize, QString& cause) const
{
    const QByteArray name = QFile::encodeName(fileName);
    if (!DownloadStorage::isUsableLocalFileName(fileName) || name.contains('/')) {
        cause = QStringLiteral("not a file name of the storage folder");
        return fzip::FileDescriptor();
    }
    // O_NONBLOCK: a pipe put in its place fails the checks below instead of
    // blocking the open.
    fzip::FileDescriptor package(
        ::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (package.get() < 0 || ::fstat(package.get(), &status) != 0) {
        cause = PrivateFolders::errorText(errno);
        return fzip::FileDescriptor();
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        cause = QStringLiteral("not a regular file of this user");
        return fzip::FileDescriptor();
    }
    if (expectedSize > 0 && status.st_size != expectedSize) {
        cause = QStringLiteral("%1 bytes where %2 were announced").arg(status.st_size).arg(expectedSize);
        return fzip::FileDescriptor();
    }
    return package;
}
