/*
 * Works out where downloads are kept and what they are called, and reads the size announced for a
 * module. Nothing is remembered between calls: the paths are put together afresh from the system's
 * temporary and data locations. Only makePrivateDirectory changes anything on disk.
 */
#include "downloadstorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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
    // Pairs go first: a doubled backslash becomes one slash, where the single-character pass alone
    // would make two.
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
    // "2048B" gives 2048, while "12KB" is cut to "12K" and gives 0 because of the K.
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
    QFileInfo info(directory);
    if (!info.exists() && !info.isSymLink() && !QDir().mkpath(directory))
        return false;
    // QFileInfo keeps what it read before mkpath; without the refresh a directory just made would
    // still count as missing.
    info.refresh();
    if (info.isSymLink() || !info.isDir() || info.ownerId() != ::geteuid())
        return false;
    const QFileDevice::Permissions ownerOnly
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // Qt can also report separate flags for the current user; the mask drops them, as they would
    // make the comparison with ownerOnly fail.
    const QFileDevice::Permissions all = ownerOnly | QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if ((info.permissions() & all) != ownerOnly)
        return QFile::setPermissions(directory, ownerOnly);
    return true;
}

} // namespace DownloadStorage
