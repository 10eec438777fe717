#include "privatefolders.h"

#include "fzipfile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <climits>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFolders {

namespace {

// A link chain longer than this is refused, as the kernel does (ELOOP).
constexpr int kMaxLinks = 40;

QByteArray procPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

QString shown(const QByteArray& path)
{
    return QFile::decodeName(path);
}

QByteArray joined(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray parentOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The components of path in order, without empty ones and ".".
QList<QByteArray> componentsOf(const QByteArray& path)
{
    QList<QByteArray> components;
    for (const QByteArray& part : path.split('/')) {
        if (!part.isEmpty() && part != ".")
            components << part;
    }
    return components;
}

QString unsafeCause(const QByteArray& path, const struct stat& status, uid_t user)
{
    if (status.st_uid != 0 && status.st_uid != user)
        return shown(path) + QStringLiteral(" belongs to user ") + QString::number(status.st_uid);
    return shown(path) + QStringLiteral(" is writable by others without the sticky bit");
}

// A readable descriptor of the folder that located names (O_PATH), whose
// mode is made wanted first. A folder its owner may not read is reached
// through the descriptor's name in /proc, which is the folder itself and
// never a link.
int openReadable(int located, mode_t mode, mode_t wanted, const QString& name, QString& cause)
{
    int fd = ::openat(located, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if ((mode & 07777) != wanted) {
        const bool changed = fd >= 0 ? ::fchmod(fd, wanted) == 0
            : errno == EACCES        ? ::chmod(procPath(located).constData(), wanted) == 0
                                     : false;
        if (!changed) {
            cause = name + QStringLiteral(": its rights cannot be changed: ") + errorText(errno);
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        if (fd < 0)
            fd = ::openat(located, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0)
        cause = name + QStringLiteral(": ") + errorText(errno);
    return fd;
}

bool emptyFolderAt(int parentFd, const QByteArray& name, const QString& shownPath, QString& cause);

} // namespace

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isSafeOnTheWay(const struct stat& status, uid_t user)
{
    const bool owner = status.st_uid == 0 || status.st_uid == user;
    const bool othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return owner && (!othersMayWrite || (status.st_mode & S_ISVTX) != 0);
}

int openSafePath(const QString& path, bool makeMissing, QString& cause)
{
    const uid_t user = ::geteuid();
    QList<QByteArray> pending = componentsOf(QFile::encodeName(QFileInfo(path).absoluteFilePath()));
    QByteArray walked = "/";
    fzip::FileDescriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status;
    if (current.get() < 0 || ::fstat(current.get(), &status) != 0) {
        cause = QStringLiteral("/: ") + errorText(errno);
        return -1;
    }
    if (!isSafeOnTheWay(status, user)) {
        cause = unsafeCause(walked, status, user);
        return -1;
    }
    int links = 0;
    int made = 0;
    while (!pending.isEmpty()) {
        const QByteArray name = pending.takeFirst();
        const QByteArray here = name == ".." ? parentOf(walked) : joined(walked, name);
        if (name != ".." && ::fstatat(current.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Made here and found again on the next round; a folder that keeps
            // vanishing is given up.
            if (errno == ENOENT && makeMissing && ++made <= kMaxLinks
                && (::mkdirat(current.get(), name.constData(), S_IRWXU) == 0 || errno == EEXIST)) {
                pending.prepend(name);
                continue;
            }
            cause = shown(here) + QStringLiteral(": ") + errorText(errno);
            return -1;
        }
        if (name != ".." && S_ISLNK(status.st_mode)) {
            // The link lies in a folder found safe, so only root or this user
            // can change it: its target is walked as if it stood here.
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(current.get(), name.constData(), target, sizeof target);
            if (++links > kMaxLinks || length <= 0 || size_t(length) >= sizeof target) {
                cause = shown(here) + QStringLiteral(": ") + errorText(links > kMaxLinks ? ELOOP : errno);
                return -1;
            }
            const QByteArray linked(target, int(length));
            const QList<QByteArray> components = componentsOf(linked);
            for (auto it = components.crbegin(); it != components.crend(); ++it)
                pending.prepend(*it);
            if (linked.startsWith('/')) {
                current.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                walked = "/";
                if (current.get() < 0) {
                    cause = QStringLiteral("/: ") + errorText(errno);
                    return -1;
                }
            }
            continue;
        }
        fzip::FileDescriptor next(
            ::openat(current.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0 || ::fstat(next.get(), &status) != 0) {
            cause = shown(here) + QStringLiteral(": ") + errorText(errno);
            return -1;
        }
        if (!S_ISDIR(status.st_mode) || !isSafeOnTheWay(status, user)) {
            cause = S_ISDIR(status.st_mode) ? unsafeCause(here, status, user)
                                            : shown(here) + QStringLiteral(" is not a folder");
            return -1;
        }
        current = std::move(next);
        walked = here;
    }
    return current.release();
}

int openPrivateFolderAt(int parentFd, const QByteArray& name, Outcome& outcome, QString& cause)
{
    outcome = Outcome::Failed;
    const QString shownName = shown(name);
    if (::mkdirat(parentFd, name.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        cause = shownName + QStringLiteral(" cannot be made: ") + errorText(errno);
        return -1;
    }
    // Made here or already there: only what this descriptor names is checked
    // and narrowed, so a link or a folder swapped in meanwhile is never
    // followed.
    fzip::FileDescriptor located(::openat(parentFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (located.get() < 0 || ::fstat(located.get(), &status) != 0) {
        cause = shownName + QStringLiteral(": ") + errorText(errno);
        return -1;
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        outcome = Outcome::NotOurs;
        cause = S_ISLNK(status.st_mode) ? shownName + QStringLiteral(" is a link")
            : !S_ISDIR(status.st_mode)
            ? shownName + QStringLiteral(" is not a folder")
            : shownName + QStringLiteral(" belongs to user ") + QString::number(status.st_uid);
        return -1;
    }
    const int fd = openReadable(located.get(), status.st_mode, S_IRWXU, shownName, cause);
    if (fd >= 0)
        outcome = Outcome::Private;
    return fd;
}

bool removeTreeAt(int parentFd, const QByteArray& name, const QString& shownPath, QString& cause)
{
    struct stat status;
    if (::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        cause = shownPath + QStringLiteral(": ") + errorText(errno);
        return false;
    }
    // What another user put here is not ours to remove, nor to use.
    if (status.st_uid != ::geteuid()) {
        cause = shownPath + QStringLiteral(" belongs to user ") + QString::number(status.st_uid);
        return false;
    }
    const bool folder = S_ISDIR(status.st_mode);
    if (folder && !emptyFolderAt(parentFd, name, shownPath, cause))
        return false;
    if (::unlinkat(parentFd, name.constData(), folder ? AT_REMOVEDIR : 0) != 0) {
        cause = shownPath + QStringLiteral(" cannot be removed: ") + errorText(errno);
        return false;
    }
    return true;
}

namespace {

bool emptyFolderAt(int parentFd, const QByteArray& name, const QString& shownPath, QString& cause)
{
    fzip::FileDescriptor located(
        ::openat(parentFd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (located.get() < 0 || ::fstat(located.get(), &status) != 0) {
        cause = shownPath + QStringLiteral(": ") + errorText(errno);
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        cause = shownPath + QStringLiteral(" belongs to user ") + QString::number(status.st_uid);
        return false;
    }
    // Its owner may always list and change it.
    const mode_t wanted = (status.st_mode & 07777) | S_IRWXU;
    fzip::FileDescriptor folder(openReadable(located.get(), status.st_mode, wanted, shownPath, cause));
    if (folder.get() < 0)
        return false;
    const int listed = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            ::close(listed);
        cause = shownPath + QStringLiteral(": ") + errorText(errno);
        return false;
    }
    ::rewinddir(listing);
    // Listed whole before anything goes, so that removing does not disturb
    // the listing.
    QList<QByteArray> names;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray entryName(entry->d_name);
        if (entryName != "." && entryName != "..")
            names << entryName;
    }
    const int listingError = errno;
    ::closedir(listing);
    if (listingError != 0) {
        cause = shownPath + QStringLiteral(": ") + errorText(listingError);
        return false;
    }
    for (const QByteArray& entry : qAsConst(names)) {
        if (!removeTreeAt(folder.get(), entry, shownPath + QLatin1Char('/') + shown(entry), cause))
            return false;
    }
    return true;
}

} // namespace

} // namespace PrivateFolders
