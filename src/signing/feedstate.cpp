#include "feedstate.h"

#include "feedstatement.h"
#include "privatestatefolder.h"

#include <QDebug>
#include <QDir>

namespace {

// A time and a newline are 21 bytes; a file much larger is not a state file.
constexpr qint64 MaxStateBytes = 64;

QString stateHome()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base;
}

const QStringList& updaterFolders()
{
    static const QStringList folders {QStringLiteral("Korvane Software"), QStringLiteral("Korvane Updater")};
    return folders;
}

const QString& stateFileName()
{
    static const QString name = QStringLiteral("feed-state");
    return name;
}

QString timeText(int64_t utc)
{
    return QString::fromStdString(formatFeedTime(utc));
}

} // namespace

FeedState::FeedState()
    : base(stateHome())
    , folders(updaterFolders())
    , fileName(stateFileName())
{
}

FeedState::FeedState(const QString& filePath)
    : base(filePath.left(filePath.lastIndexOf(QLatin1Char('/'))))
    , fileName(filePath.mid(filePath.lastIndexOf(QLatin1Char('/')) + 1))
{
}

QString FeedState::defaultPath()
{
    return stateHome() + QLatin1Char('/') + updaterFolders().join(QLatin1Char('/')) + QLatin1Char('/')
        + stateFileName();
}

QString FeedState::path() const
{
    return PrivateStateFolder(base, folders).path() + QLatin1Char('/') + fileName;
}

FeedState::Reading FeedState::read() const
{
    Reading reading;
    PrivateStateFolder folder(base, folders);
    switch (folder.open(PrivateStateFolder::Access::Find)) {
    case PrivateStateFolder::Opened::Ready:
        break;
    case PrivateStateFolder::Opened::Missing:
        return reading;
    case PrivateStateFolder::Opened::Refused:
    case PrivateStateFolder::Opened::Failed:
        qDebug() << "Feed state folder refused:" << folder.problem();
        reading.stored = Stored::Unusable;
        return reading;
    }
    QByteArray data;
    switch (folder.read(fileName, MaxStateBytes, &data)) {
    case PrivateStateFolder::Read::Done:
        break;
    case PrivateStateFolder::Read::Absent:
        return reading;
    case PrivateStateFolder::Read::Unreadable:
        qDebug() << "Feed state unreadable:" << folder.problem();
        reading.stored = Stored::Unusable;
        return reading;
    }
    if (data.endsWith('\n'))
        data.chop(1);
    int64_t issued = 0;
    if (!parseFeedTime(data.toStdString(), &issued) || issued <= 0) {
        qDebug() << "Feed state corrupt:" << path();
        reading.stored = Stored::Unusable;
        return reading;
    }
    reading.stored = Stored::Time;
    reading.issued = issued;
    return reading;
}

FeedState::Floor FeedState::rollbackFloor(int64_t nowUtc) const
{
    const Reading reading = read();
    Floor floor;
    switch (reading.stored) {
    case Stored::None:
        return floor;
    case Stored::Time:
        floor.issued = reading.issued;
        if (reading.issued <= nowUtc + kFeedClockToleranceSeconds)
            return floor;
        qDebug() << "Feed state ahead of the clock, taken as the clock's time:" << timeText(reading.issued)
                 << "now" << timeText(nowUtc);
        break;
    case Stored::Unusable:
        qDebug() << "Feed state not usable, no feed issued before now is taken:" << timeText(nowUtc);
        break;
    }
    floor.issued = nowUtc;
    floor.trusted = false;
    return floor;
}

bool FeedState::store(int64_t issued) const
{
    if (issued <= 0)
        return false;
    PrivateStateFolder folder(base, folders);
    if (folder.open(PrivateStateFolder::Access::Make) != PrivateStateFolder::Opened::Ready) {
        qDebug() << "Feed state folder cannot be made:" << folder.problem();
        return false;
    }
    if (!folder.replace(fileName, QByteArray::fromStdString(formatFeedTime(issued)) + '\n')) {
        qDebug() << "Feed state cannot be written:" << folder.problem();
        return false;
    }
    return true;
}

bool FeedState::recordAccepted(int64_t issued) const
{
    if (issued <= 0)
        return false;
    const Reading reading = read();
    if (reading.stored == Stored::Time && reading.issued >= issued)
        return true;
    return store(issued);
}
