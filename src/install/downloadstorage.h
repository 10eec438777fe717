#ifndef DOWNLOADSTORAGE_H
#define DOWNLOADSTORAGE_H

#include <QString>
#include <QStringList>

// Where downloaded packages go and how they are named.
namespace DownloadStorage {

// The system temporary directory followed by "/KorvaneQuillet/".
QString storageDirectory();
// The system temporary directory followed by "/KorvaneQuillet/uncompress/".
QString unpackDirectory();
// The reader's per-user JavaScript folder, below the generic data location.
QString javaScriptFolder();

// The text of the address after its last "/" (the whole address without one),
// taken literally: a query part stays in the name.
QString localFileName(const QString& downloadUrl);
// False for names that would not name a file of their own in the storage
// directory: empty, "." and "..".
bool isUsableLocalFileName(const QString& name);
// The addresses of a list separated by white space (blanks, tabs, line
// breaks), in order; empty pieces are dropped.
QStringList addressList(const QString& text);
// The module's size text cut before its first "B" and read as a decimal
// integer; 0 when that is not a decimal integer.
qint64 expectedSize(const QString& sizeText);

// Creates the directory with its missing parents unless it exists, and makes
// sure it is a real directory (not a link) of this user, open to nobody else:
// what lands below it, is checked there and then unpacked or started, must
// stay as it was checked. A directory of this user with wider rights is
// narrowed; a link, a directory of another user or anything else is refused,
// and nothing below it is touched.
bool makePrivateDirectory(const QString& path);

// Whether the file at path counts as a package left by an earlier run: a
// regular file of this user with the expected size, never a symbolic link
// (whatever it points to), a pipe or a device.
bool isPresentPackage(const QString& path, qint64 expectedSize);
// Removes whatever has the download's name, a link itself and not what it
// points to; true when nothing of that name is left.
bool removeEarlierDownload(const QString& path);

} // namespace DownloadStorage

#endif
