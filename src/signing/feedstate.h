#ifndef FEEDSTATE_H
#define FEEDSTATE_H

#include <QString>

#include <cstdint>

// The issue time of the newest update feed this user has accepted, kept in a
// small file of the user's state folder so that an older feed (a replay, a
// rollback of the whole feed) is refused on later runs. The file holds the
// time in the feed's own form ("YYYY-MM-DDTHH:MM:SSZ") and a newline.
class FeedState
{
public:
    // The state file of this user: $XDG_STATE_HOME (when set to an absolute
    // path, else ~/.local/state) + "/Korvane Software/Korvane Updater/feed-state".
    FeedState();
    // A state file at another path (for tests of the file itself).
    explicit FeedState(const QString& filePath);

    QString path() const { return filePath; }

    // The issue time stored, 0 for none: no file, or one that cannot be read
    // or does not hold a time (those two are logged).
    int64_t lastAcceptedIssued() const;
    // Stores issued when it is newer than what is stored; the folder is made
    // (0700) when missing and the file replaced atomically (0600). True when
    // the file holds issued or a newer time afterwards.
    bool recordAccepted(int64_t issued) const;

    static QString defaultPath();

private:
    QString filePath;
};

#endif
