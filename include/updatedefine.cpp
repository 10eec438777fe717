#include "updatedefine.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Comm {

bool deleteDir(const QString& path)
{
    // A link in place of the directory goes as a link: what it points to is
    // not ours to empty.
    const QFileInfo self(QDir::cleanPath(path));
    if (self.isSymLink()) {
        if (QFile::remove(self.filePath()))
            return true;
        qDebug() << "remove file" << self.filePath() << " faild!";
        return false;
    }
    QDir dir(path);
    if (!dir.exists())
        return true;

    QString nativePath = QDir::toNativeSeparators(path);
    if (!nativePath.endsWith(QDir::separator()))
        nativePath += QDir::separator();

    bool allRemoved = true;
    // QDir::System is needed to see broken links; sockets, pipes and devices
    // are passed over below.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QString entryPath = nativePath + entry.fileName();
        if (entry.isSymLink()) {
            // Changing the permissions of a link would change its target's.
            if (!QFile::remove(entryPath)) {
                qDebug() << "remove file" << entryPath << " faild!";
                allRemoved = false;
            }
        } else if (entry.isDir()) {
            if (!deleteDir(entryPath))
                allRemoved = false;
        } else if (entry.isFile()) {
            QFile::setPermissions(entryPath, QFileDevice::WriteOwner);
            if (!QFile::remove(entryPath)) {
                qDebug() << "remove file" << entryPath << " faild!";
                allRemoved = false;
            }
        }
    }

    if (!QDir().rmdir(path)) {
        qDebug() << "remove dir" << path << " faild!";
        return false;
    }
    return allRemoved;
}

} // namespace Comm
