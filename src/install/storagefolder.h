#ifndef STORAGEFOLDER_H
#define STORAGEFOLDER_H

#include "fzipfile.h"

#include <QString>

#include <memory>
#include <sys/types.h>

// The folder of this run below the system temporary directory, where the
// reply, the packages and the unpack folder lie: "KorvaneQuillet", or, when
// something not this user's has that name, "KorvaneQuillet-<uid>". It is
// decided once and held by a descriptor from then on, so that every later
// step works in the folder that was checked, whatever happens to its path.
class StorageFolder
{
public:
    // The folder of this run, checked anew (its path must still lead to it,
    // and it must still be this user's alone); null when it cannot be used,
    // which is logged. The first call for a temporary directory decides; a
    // temporary directory any of whose folders others could change (see
    // PrivateFolders::isSafeOnTheWay) is refused, and so is a run whose fixed
    // and per-user names are both taken.
    static std::shared_ptr<const StorageFolder> ofThisRun();

    // The folder's path, ending in "/".
    QString path() const { return folderPath; }
    // The unpack folder's path ("uncompress/" below it).
    QString unpackPath() const;
    // The folder open for reading, for the *at() calls and for listing it;
    // it stays the folder's, do not close it.
    int descriptor() const { return folder.get(); }

    // Makes the unpack folder afresh: whatever an earlier package left there
    // is removed first through descriptors, never following a link. Returns
    // a readable descriptor of the new folder (0700, this user's), or -1 with
    // the cause when the old one holds entries of others or cannot be
    // emptied, or the new one cannot be made as it must be.
    fzip::FileDescriptor makeUnpackFolder(QString& cause) const;

    // Opens the package of that file name in this folder for reading, never
    // through a link: a regular file of this user of the expected size (any
    // size when expectedSize is not above 0). -1 with the cause otherwise.
    fzip::FileDescriptor openPackage(const QString& fileName, qint64 expectedSize, QString& cause) const;

    // The folder's name for this user when the fixed one is taken.
    static QString perUserName(uid_t user);

private:
    StorageFolder(QString temporaryPath, QString folderPath, int folder, dev_t device, ino_t inode);
    static std::shared_ptr<const StorageFolder> decide(const QString& temporaryPath);
    bool isStillPrivate(QString& cause) const;

    QString temporaryPath;
    QString folderPath;
    fzip::FileDescriptor folder;
    dev_t device;
    ino_t inode;
};

#endif
