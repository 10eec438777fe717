#ifndef PRIVATESTATEFOLDER_H
#define PRIVATESTATEFOLDER_H

#include <QByteArray>
#include <QString>
#include <QStringList>

struct stat;

// A folder of this user's own for the small files that decide what the
// updater trusts (the trust metadata it took last, say). Its folders below
// a base folder are made one by one, 0700, and each is checked through its
// descriptor to be a real folder of this user, never a link. The base and
// every folder above it must be safe from other users: owned by this user or
// root, and not writable by all unless sticky, so that nobody else can swap a
// folder of the path. Files are read through O_NOFOLLOW with a bound on their
// size, and written by replacing them atomically inside the checked folder,
// never through a link.
class PrivateStateFolder
{
public:
    // base: an absolute path (for example the user's state home); below: the
    // folders under it, outermost first.
    PrivateStateFolder(const QString& base, const QStringList& below);
    ~PrivateStateFolder();
    PrivateStateFolder(const PrivateStateFolder&) = delete;
    PrivateStateFolder& operator=(const PrivateStateFolder&) = delete;

    enum class Access {
        Find, // only look: a folder of the path that is missing is not made
        Make, // make what is missing; narrow this user's folders below base to 0700
    };
    enum class Opened {
        Ready,
        Missing, // Find: a folder of the path does not exist
        Refused, // a folder of the path is a link, not a folder, another user's, or open to others
        Failed, // a folder could not be made or opened
    };
    // Opens the folder (again); problem() then says what stood in the way.
    Opened open(Access access);
    bool isReady() const { return fd >= 0; }

    // The folder's path: base and the folders below it.
    QString path() const;
    // A short English text for the log, after a failed open, read or replace.
    QString problem() const { return lastProblem; }

    enum class Read {
        Done,
        Absent, // no file of that name
        Unreadable, // not a regular file of this user (a link, a folder, a pipe), larger than
                    // maxBytes, or it cannot be read
    };
    // Reads the file name of the ready folder whole.
    Read read(const QString& name, qint64 maxBytes, QByteArray* data);
    // Writes data to a new file (0600) in the ready folder and renames it over
    // name, so that name holds the old bytes or the new ones, and a link of
    // that name is replaced rather than followed.
    bool replace(const QString& name, const QByteArray& data);
    // Removes the entry name of the ready folder (a link as a link); true
    // when there is none afterwards.
    bool remove(const QString& name);

private:
    bool fail(const QString& problem);
    // Checks the base (or, while it is missing, the deepest folder of it that
    // exists) and every folder above it. Ready with the base's real path and
    // status when it exists and is safe.
    Opened checkBase(QByteArray* resolvedBase, struct stat* status);
    // Makes the base when asked to and opens it; its descriptor or -1.
    int openBase(Access access, Opened* outcome);

    QString basePath;
    QStringList folders;
    int fd = -1;
    QString lastProblem;
};

#endif
