#ifndef PRIVATEFOLDERS_H
#define PRIVATEFOLDERS_H

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// Folders reached and made through descriptors, so that what was checked is
// what is used afterwards, however long that takes. Every function returns a
// descriptor the caller owns (close-on-exec), or -1 with the cause in words.
namespace PrivateFolders {

// The rule every folder on the way to ours must meet: owned by root or this
// user, and writable by nobody else unless its sticky bit keeps others from
// renaming or removing what is not theirs.
bool isSafeOnTheWay(const struct stat& status, uid_t user);

// Walks path (made absolute) from "/" one component at a time, never
// following a link blindly: a link's target is walked in its place. Every
// folder met, the last included, must meet isSafeOnTheWay; missing folders
// are made (0700) when makeMissing is set. Returns a descriptor that only
// locates the last folder (O_PATH).
int openSafePath(const QString& path, bool makeMissing, QString& cause);

enum class Outcome {
    Private, // a folder of this user, now open to nobody else
    NotOurs, // something else has the name: a link, a file, another user's folder
    Failed, // it could not be made, opened or narrowed
};

// Makes the folder name below parentFd (0700) unless it exists, and opens it
// without following a link; a folder of this user with wider rights is
// narrowed to 0700. Returns a readable descriptor of the folder when the
// outcome is Private, else -1.
int openPrivateFolderAt(int parentFd, const QByteArray& name, Outcome& outcome, QString& cause);

// Removes name below parentFd and, for a folder, everything in it, through
// descriptors and never following a link (a link goes as a link). It stops
// at the first entry of another user, which it leaves, and at the first
// entry that cannot be removed. True when nothing of that name is left (also
// when there was nothing). shownPath names it in the cause.
bool removeTreeAt(int parentFd, const QByteArray& name, const QString& shownPath, QString& cause);

// The text of an errno value, for causes and log lines.
QString errorText(int error);

} // namespace PrivateFolders

#endif
