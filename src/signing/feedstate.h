#ifndef FEEDSTATE_H
#define FEEDSTATE_H

#include <QString>
#include <QStringList>

#include <cstdint>

// The issue time of the newest update feed this user has accepted, kept in a
// small file of the user's state folder so that an older feed (a replay, a
// rollback of the whole feed) is refused on later runs. The file holds the
// time in the feed's own form ("YYYY-MM-DDTHH:MM:SSZ") and a newline. Its
// folders and the file follow PrivateStateFolder's rules: this user's own,
// 0700 and 0600, never read or written through a link.
class FeedState
{
public:
    // The state file of this user: $XDG_STATE_HOME (when set to an absolute
    // path, else ~/.local/state) + "/Korvane Software/Korvane Updater/feed-state".
    FeedState();
    // A state file at another path, in a folder that is there (for tests of
    // the file itself).
    explicit FeedState(const QString& filePath);

    QString path() const;

    enum class Stored {
        None, // no file yet (nor its folders)
        Time,
        Unusable, // there, but not a time this check can rely on (logged)
    };
    struct Reading
    {
        Stored stored = Stored::None;
        int64_t issued = 0; // with Time
    };
    // What the file holds. Unusable when the file or one of its folders is
    // there but cannot be read, is not safe from other users, or does not
    // hold a time.
    Reading read() const;

    // The issue time below which no feed is accepted at nowUtc, and whether
    // it is the time stored. 0 (trusted) while nothing is stored. A state
    // that is unusable, or holds a time more than the clock tolerance ahead of
    // nowUtc, is logged and not trusted: its floor is nowUtc, so that no feed
    // issued before this check is taken in its stead.
    struct Floor
    {
        int64_t issued = 0;
        bool trusted = true;
    };
    Floor rollbackFloor(int64_t nowUtc) const;

    // Stores issued in place of whatever is stored: the folders made (0700)
    // when missing, the file replaced atomically (0600). False, logged, when
    // that cannot be done.
    bool store(int64_t issued) const;
    // Stores issued unless a usable time at least as new is stored. True when
    // the file holds issued or a newer time afterwards.
    bool recordAccepted(int64_t issued) const;

    static QString defaultPath();

private:
    QString base;
    QStringList folders;
    QString fileName;
};

#endif
