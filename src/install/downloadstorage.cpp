#include "downloadstorage.h"

#include "fzipfile.h"
#include "privatefolders.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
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

QStringList addressList(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("[ \\t\\r\\n]+"));
    return text.split(blanks, Qt::SkipEmptyParts);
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
    const int slash = directory.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !QDir().mkpath(directory.left(slash)))
        return false;
    const QString parent = slash > 0 ? directory.left(slash) : QString::fromLatin1(slash == 0 ? "/" : ".");
    const fzip::FileDescriptor parentFolder(
        ::open(QFile::encodeName(parent).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parentFolder.get() < 0)
        return false;
    PrivateFolders::Outcome outcome;
    QString cause;
    const fzip::FileDescriptor folder(PrivateFolders::openPrivateFolderAt(
        parentFolder.get(), QFile::encodeName(directory.mid(slash + 1)), outcome, cause));
    return folder.get() >= 0;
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
