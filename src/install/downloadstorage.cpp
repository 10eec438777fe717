#include "downloadstorage.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DownloadStorage {

QString storageDirectory()
{
    return QDir::tempPath() + QStringLiteral("/KorvaneQuillet/");
}

QString unpackDirectory()
{
    return QDir::tempPath() + QStringLiteral("/KorvaneQuillet/uncompress/");
}

QString javaScriptFolder()
{
    QString location = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    location.replace(QStringLiteral("\\\\"), QStringLiteral("/"));
    location.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return location + QStringLiteral("/Korvane Software/Korvane Reader")
        + QStringLiteral("/SilentInstall/JavaScripts");
}

QString localFileName(const QString& downloadUrl)
{
    return downloadUrl.mid(downloadUrl.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isUsableLocalFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

qint64 expectedSize(const QString& sizeText)
{
    const int cut = sizeText.indexOf(QLatin1Char('B'));
    const QString number = cut < 0 ? sizeText : sizeText.left(cut);
    // Decimal digits only (an optional sign aside): toLongLong alone would
    // also take surrounding blanks.
    for (const QChar c : number) {
        if (!(c.isDigit() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('+'))
            return 0;
    }
    bool ok = false;
    const qint64 size = number.toLongLong(&ok, 10);
    return ok ? size : 0;
}

bool makePrivateDirectory(const QString& path)
{
    // Without its trailing "/", so that a symbolic link is seen as one.
    const QString directory = QDir::cleanPath(path);
    const QByteArray native = QFile::encodeName(directory);
    const int slash = directory.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !QDir().mkpath(directory.left(slash)))
        return false;
    // Made here or already there: either way only what the descriptor below
    // names is checked and narrowed, so a link or a folder swapped in between
    // is never followed.
    if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return false;
    int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A directory its owner may not read is still named by a descriptor that
    // only locates it; its mode is then changed through that descriptor's
    // name in /proc, which is the directory itself and never a link.
    const bool locatedOnly = fd < 0 && errno == EACCES;
    if (locatedOnly)
        fd = ::open(native.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    bool usable = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
    if (usable && (status.st_mode & 07777) != S_IRWXU) {
        usable = locatedOnly
            ? ::chmod(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), S_IRWXU) == 0
            : ::fchmod(fd, S_IRWXU) == 0;
    }
    ::close(fd);
    return usable;
}

bool isPresentPackage(const QString& path, qint64 expectedSize)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_size == expectedSize;
}

bool removeEarlierDownload(const QString& path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

} // namespace DownloadStorage
