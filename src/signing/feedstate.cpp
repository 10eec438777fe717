#include "feedstate.h"

#include "feedstatement.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A time and a newline are 21 bytes; a file much larger is not a state file.
constexpr qint64 MaxStateBytes = 64;

// Makes every missing folder of path, each one 0700. False when one cannot
// be made or something other than a folder stands in the way.
bool makeFolders(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (const QString& part : parts) {
        prefix += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(prefix);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Reads at most MaxStateBytes of a regular file; false when it is not one, it
// cannot be read or it is larger.
bool readSmallFile(const QString& path, QByteArray* data)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= MaxStateBytes;
    if (ok) {
        char buffer[MaxStateBytes + 1];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        ok = count >= 0 && count <= MaxStateBytes;
        if (ok)
            *data = QByteArray(buffer, int(count));
    }
    ::close(fd);
    return ok;
}

} // namespace

FeedState::FeedState()
    : filePath(defaultPath())
{
}

FeedState::FeedState(const QString& filePath)
    : filePath(filePath)
{
}

QString FeedState::defaultPath()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/Korvane Software/Korvane Updater/feed-state");
}

int64_t FeedState::lastAcceptedIssued() const
{
    struct stat status;
    if (::lstat(QFile::encodeName(filePath).constData(), &status) != 0 && errno == ENOENT)
        return 0;
    QByteArray data;
    if (!readSmallFile(filePath, &data)) {
        qDebug() << "Feed state unreadable, taken as none:" << filePath;
        return 0;
    }
    if (data.endsWith('\n'))
        data.chop(1);
    int64_t issued = 0;
    if (!parseFeedTime(data.toStdString(), &issued) || issued <= 0) {
        qDebug() << "Feed state corrupt, taken as none:" << filePath;
        return 0;
    }
    return issued;
}

bool FeedState::recordAccepted(int64_t issued) const
{
    if (issued <= 0)
        return false;
    if (lastAcceptedIssued() >= issued)
        return true;
    const QString folder = filePath.left(filePath.lastIndexOf(QLatin1Char('/')));
    if (!makeFolders(folder)) {
        qDebug() << "Feed state folder cannot be made:" << folder;
        return false;
    }
    QSaveFile file(filePath);
    const QByteArray text = QByteArray::fromStdString(formatFeedTime(issued)) + '\n';
    const bool written = file.open(QIODevice::WriteOnly)
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(text) == text.size() && file.commit();
    if (!written)
        qDebug() << "Feed state cannot be written:" << filePath;
    return written;
}
