#include "trustedmetadatafolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a stored file of a role may be: the refresh's bounds.
qint64 boundOf(trust::Role role)
{
    const trust::RefreshLimits limits;
    switch (role) {
    case trust::Role::Root:
        return qint64(limits.rootMaxBytes);
    case trust::Role::Timestamp:
        return qint64(limits.timestampMaxBytes);
    case trust::Role::Snapshot:
        return qint64(limits.snapshotMaxBytes);
    case trust::Role::Targets:
        return qint64(limits.targetsMaxBytes);
    }
    return 0;
}

// Makes every missing folder of path, each one 0700, and checks that each is
// a real folder (no link) of this user.
bool makeFolders(const QString& path)
{
    QString prefix;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(prefix);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

} // namespace

TrustedMetadataFolder::TrustedMetadataFolder()
    : folder(defaultPath())
{
}

TrustedMetadataFolder::TrustedMetadataFolder(const QString& folder)
    : folder(folder)
{
}

QString TrustedMetadataFolder::defaultPath()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/Korvane Software/Korvane Updater/trust");
}

QString TrustedMetadataFolder::fileOf(trust::Role role) const
{
    return folder + QLatin1Char('/') + QLatin1String(trust::roleName(role)) + QStringLiteral(".json");
}

trust::MetadataStore::Stored TrustedMetadataFolder::load(trust::Role role, std::string* bytes)
{
    const QString path = fileOf(role);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return Stored::Absent;
    struct stat status;
    bool usable = fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()
        && status.st_size <= boundOf(role);
    if (usable) {
        bytes->resize(size_t(status.st_size));
        size_t done = 0;
        while (usable && done < bytes->size()) {
            const ssize_t n = ::read(fd, &(*bytes)[done], bytes->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            usable = n > 0;
            if (n > 0)
                done += size_t(n);
        }
    }
    if (fd >= 0)
        ::close(fd);
    if (!usable) {
        qDebug() << "Trusted metadata unusable:" << path;
        return Stored::Unusable;
    }
    return Stored::Loaded;
}

bool TrustedMetadataFolder::save(trust::Role role, std::string_view bytes)
{
    if (!makeFolders(folder)) {
        qDebug() << "Trusted metadata folder cannot be made:" << folder;
        return false;
    }
    // Whatever is not a regular file in its place goes first, a link as a
    // link: the new file is never written through it.
    const QByteArray native = QFile::encodeName(fileOf(role));
    struct stat status;
    if (::lstat(native.constData(), &status) == 0 && !S_ISREG(status.st_mode) && ::unlink(native.constData()) != 0) {
        qDebug() << "Trusted metadata cannot be written:" << fileOf(role);
        return false;
    }
    QSaveFile file(fileOf(role));
    const bool written = file.open(QIODevice::WriteOnly)
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()) && file.commit();
    if (!written)
        qDebug() << "Trusted metadata cannot be written:" << fileOf(role);
    return written;
}

bool TrustedMetadataFolder::remove(trust::Role role)
{
    const QByteArray path = QFile::encodeName(fileOf(role));
    return ::unlink(path.constData()) == 0 || errno == ENOENT;
}
