#include "privatestatefolder.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whether nobody but its owner (this user or root) can change what the folder
// holds, and it is a folder at all.
bool safeFromOthers(const struct stat& status)
{
    const bool ownerTrusted = status.st_uid == ::geteuid() || status.st_uid == 0;
    const bool openToAll = (status.st_mode & S_IWOTH) && !(status.st_mode & S_ISVTX);
    return S_ISDIR(status.st_mode) && ownerTrusted && !openToAll;
}

// Makes every missing folder of path, each 0700; the last error or 0.
int makeFolders(const QByteArray& path)
{
    for (int index = path.indexOf('/', 1);; index = path.indexOf('/', index + 1)) {
        const QByteArray prefix = index < 0 ? path : path.left(index);
        if (::mkdir(prefix.constData(), S_IRWXU) != 0 && errno != EEXIST)
            return errno;
        if (index < 0)
            return 0;
    }
}

// The folder's descriptor when it can only be located (a folder of this user
// that the user may not read), for its mode to be narrowed; -1 otherwise.
int locateOnly(int parent, const QByteArray& name)
{
    return ::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* at = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += written;
        left -= written;
    }
    return true;
}

} // namespace

PrivateStateFolder::PrivateStateFolder(const QString& base, const QStringList& below)
    : basePath(base)
    , folders(below)
{
}

PrivateStateFolder::~PrivateStateFolder()
{
    if (fd >= 0)
        ::close(fd);
}

QString PrivateStateFolder::path() const
{
    QString result = basePath;
    for (const QString& folder : folders)
        result += QLatin1Char('/') + folder;
    return result;
}

bool PrivateStateFolder::fail(const QString& problem)
{
    lastProblem = problem;
    return false;
}

PrivateStateFolder::Opened PrivateStateFolder::checkBase(QByteArray* resolvedBase, struct stat* status)
{
    // The deepest folder of the base that exists, so that a base that is
    // missing because someone could remove it is refused rather than taken as
    // a first run.
    QByteArray existing = QFile::encodeName(basePath);
    bool whole = true;
    char resolved[PATH_MAX];
    while (!::realpath(existing.constData(), resolved)) {
        const int error = errno;
        if (error != ENOENT || existing.isEmpty() || existing == "/") {
            fail(QStringLiteral("%1 cannot be found: %2").arg(basePath, errorText(error)));
            return Opened::Failed;
        }
        existing.truncate(existing.lastIndexOf('/'));
        if (existing.isEmpty())
            existing = "/";
        whole = false;
    }
    // Every folder from the root down: nobody else may rename or replace one.
    const QByteArray real(resolved);
    for (int index = 0; index >= 0; index = real.indexOf('/', index + 1)) {
        const QByteArray prefix = index == 0 ? QByteArray("/") : real.left(index);
        if (::lstat(prefix.constData(), status) != 0 || !safeFromOthers(*status)) {
            fail(QStringLiteral("%1 may be changed by other users").arg(QFile::decodeName(prefix)));
            return Opened::Refused;
        }
    }
    if (::lstat(resolved, status) != 0 || !safeFromOthers(*status)) {
        fail(QStringLiteral("%1 may be changed by other users").arg(QFile::decodeName(real)));
        return Opened::Refused;
    }
    if (!whole) {
        fail(QStringLiteral("%1 does not exist").arg(basePath));
        return Opened::Missing;
    }
    *resolvedBase = real;
    return Opened::Ready;
}

int PrivateStateFolder::openBase(Access access, Opened* outcome)
{
    *outcome = Opened::Failed;
    if (!basePath.startsWith(QLatin1Char('/'))) {
        fail(QStringLiteral("%1 is not an absolute path").arg(basePath));
        return -1;
    }
    QByteArray resolved;
    struct stat status;
    *outcome = checkBase(&resolved, &status);
    if (*outcome == Opened::Missing && access == Access::Make) {
        if (const int error = makeFolders(QFile::encodeName(basePath))) {
            fail(QStringLiteral("%1 cannot be made: %2").arg(basePath, errorText(error)));
            *outcome = Opened::Failed;
            return -1;
        }
        *outcome = checkBase(&resolved, &status);
        if (*outcome == Opened::Missing)
            *outcome = Opened::Failed;
    }
    if (*outcome != Opened::Ready)
        return -1;
    const int base = ::open(resolved.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (base < 0 || ::fstat(base, &opened) != 0 || opened.st_dev != status.st_dev
        || opened.st_ino != status.st_ino) {
        if (base >= 0)
            ::close(base);
        *outcome = Opened::Failed;
        fail(QStringLiteral("%1 cannot be opened").arg(QFile::decodeName(resolved)));
        return -1;
    }
    return base;
}

PrivateStateFolder::Opened PrivateStateFolder::open(Access access)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    lastProblem.clear();
    Opened outcome = Opened::Failed;
    int current = openBase(access, &outcome);
    if (current < 0)
        return outcome;
    QString reached = basePath;
    for (const QString& folder : folders) {
        reached += QLatin1Char('/') + folder;
        const QByteArray name = QFile::encodeName(folder);
        if (access == Access::Make && ::mkdirat(current, name.constData(), S_IRWXU) != 0 && errno != EEXIST) {
            const int error = errno;
            ::close(current);
            fail(QStringLiteral("%1 cannot be made: %2").arg(reached, errorText(error)));
            return Opened::Failed;
        }
        int next = ::openat(current, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int openError = next < 0 ? errno : 0;
        const bool located = next < 0 && openError == EACCES && access == Access::Make;
        if (located)
            next = locateOnly(current, name);
        ::close(current);
        if (next < 0) {
            const bool missing = openError == ENOENT;
            fail(QStringLiteral("%1 cannot be opened: %2").arg(reached, errorText(openError)));
            if (missing)
                return access == Access::Find ? Opened::Missing : Opened::Failed;
            return openError == ELOOP || openError == ENOTDIR || openError == EACCES ? Opened::Refused
                                                                                     : Opened::Failed;
        }
        struct stat status;
        if (::fstat(next, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
            ::close(next);
            fail(QStringLiteral("%1 is not a folder of this user").arg(reached));
            return Opened::Refused;
        }
        const mode_t mode = status.st_mode & 07777;
        if (access == Access::Find && (mode & (S_IWGRP | S_IWOTH))) {
            ::close(next);
            fail(QStringLiteral("%1 may be written by other users").arg(reached));
            return Opened::Refused;
        }
        if (access == Access::Make && mode != S_IRWXU) {
            // A descriptor that only locates the folder changes it through its
            // name in /proc, which is the folder itself and never a link.
            const bool narrowed = located
                ? ::chmod(QByteArray("/proc/self/fd/" + QByteArray::number(next)).constData(), S_IRWXU) == 0
                : ::fchmod(next, S_IRWXU) == 0;
            if (!narrowed) {
                const int error = errno;
                ::close(next);
                fail(QStringLiteral("%1 cannot be made private: %2").arg(reached, errorText(error)));
                return Opened::Failed;
            }
        }
        if (located) {
            // Readable now: the descriptor that lists and holds files.
            const int readable = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(next)).constData(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(next);
            if (readable < 0) {
                fail(QStringLiteral("%1 cannot be opened").arg(reached));
                return Opened::Failed;
            }
            next = readable;
        }
        current = next;
    }
    fd = current;
    return Opened::Ready;
}

PrivateStateFolder::Read PrivateStateFolder::read(const QString& name, qint64 maxBytes, QByteArray* data)
{
    data->clear();
    if (fd < 0) {
        fail(QStringLiteral("%1 is not open").arg(path()));
        return Read::Unreadable;
    }
    const QString filePath = path() + QLatin1Char('/') + name;
    const int file = ::openat(
        fd, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) {
        const int error = errno;
        fail(QStringLiteral("%1 cannot be opened: %2").arg(filePath, errorText(error)));
        return error == ENOENT ? Read::Absent : Read::Unreadable;
    }
    struct stat status;
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || status.st_size > maxBytes) {
        ::close(file);
        fail(QStringLiteral("%1 is not a small regular file of this user").arg(filePath));
        return Read::Unreadable;
    }
    // Room for the size it has, and one byte more to tell a file that grew
    // meanwhile; more is made only while it keeps growing, up to one byte
    // past what is allowed.
    QByteArray bytes(int(status.st_size) + 1, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        if (total == bytes.size())
            bytes.resize(int(qMin(qint64(bytes.size()) * 2, maxBytes + 1)));
        const ssize_t count = ::read(file, bytes.data() + total, size_t(bytes.size() - total));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            ::close(file);
            fail(QStringLiteral("%1 cannot be read: %2").arg(filePath, errorText(error)));
            return Read::Unreadable;
        }
        if (count == 0)
            break;
        total += count;
        if (total > maxBytes) {
            ::close(file);
            fail(QStringLiteral("%1 is larger than %2 bytes").arg(filePath).arg(maxBytes));
            return Read::Unreadable;
        }
    }
    ::close(file);
    bytes.truncate(int(total));
    *data = bytes;
    return Read::Done;
}

bool PrivateStateFolder::replace(const QString& name, const QByteArray& data)
{
    if (fd < 0)
        return fail(QStringLiteral("%1 is not open").arg(path()));
    const QString filePath = path() + QLatin1Char('/') + name;
    QByteArray temporary;
    int file = -1;
    for (int attempt = 0; attempt < 16 && file < 0; ++attempt) {
        temporary = QFile::encodeName(QLatin1Char('.') + name + QLatin1Char('.'))
            + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        file = ::openat(fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            S_IRUSR | S_IWUSR);
        if (file < 0 && errno != EEXIST)
            break;
    }
    if (file < 0)
        return fail(QStringLiteral("%1 cannot be written: %2").arg(filePath, errorText(errno)));
    const bool written = ::fchmod(file, S_IRUSR | S_IWUSR) == 0 && writeAll(file, data) && ::fsync(file) == 0;
    const int writeError = errno;
    const bool closed = ::close(file) == 0;
    if (!written || !closed
        || ::renameat(fd, temporary.constData(), fd, QFile::encodeName(name).constData()) != 0) {
        const int error = !written ? writeError : errno;
        ::unlinkat(fd, temporary.constData(), 0);
        return fail(QStringLiteral("%1 cannot be written: %2").arg(filePath, errorText(error)));
    }
    // The rename itself is kept.
    ::fsync(fd);
    return true;
}

bool PrivateStateFolder::remove(const QString& name)
{
    if (fd < 0)
        return fail(QStringLiteral("%1 is not open").arg(path()));
    if (::unlinkat(fd, QFile::encodeName(name).constData(), 0) != 0 && errno != ENOENT)
        return fail(QStringLiteral("%1/%2 cannot be removed: %3").arg(path(), name, errorText(errno)));
    ::fsync(fd);
    return true;
}
