#ifndef PACKAGECACHE_H
#define PACKAGECACHE_H

#include "fzipfile.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// What the updater keeps of installed versions, so that the next version can
// come as a delta: per module one file, the package (or the rebuilt image)
// it installed from, with a record of the target it matched. The cache lies
// in one folder that the caller has opened (and checked as private); every
// file is reached through that descriptor without following links and made
// 0600. A kept file is never trusted as it is: open() checks it against its
// record's length and hashes again, and the caller against what the new
// release says of the version it starts from. The total size is bounded:
// keeping a file removes the oldest entries of other modules until it fits.
class PackageCache
{
public:
    enum class Kind { Package, Image };

    struct Record
    {
        QString module; // the module's name in the reply
        QString version;
        Kind kind = Kind::Package;
        QString target; // the name of the target it matched
        qint64 length = 0; // of the kept file, as the target gave it
        QByteArray sha256; // hex, as the target gave it
        QByteArray sha512; // hex, as the target gave it
        qint64 keptAt = 0; // milliseconds since the epoch
    };

    // 1 GiB: the largest packages' images fit, and a few modules beside.
    static constexpr qint64 kDefaultSizeLimit = 1024ll * 1024 * 1024;

    // folderFd is the cache folder (not owned; it must stay open).
    explicit PackageCache(int folderFd, qint64 sizeLimit = kDefaultSizeLimit);

    // $XDG_CACHE_HOME/Korvane Software/Korvane Updater (~/.cache/... when
    // XDG_CACHE_HOME is not an absolute path).
    static QString defaultFolder();
    // Makes the folder and its "Korvane Software" parent as the download
    // storage's folder is made (every folder on the way safe, ours this
    // user's, 0700, never a link) and opens it (a descriptor the caller
    // owns); -1 with the cause when something else has either name.
    static int openFolder(const QString& path, QString& cause);

    // Copies the file open at sourceFd (from its first byte) into the cache
    // as the module's entry, checking the copy against the record's length
    // and hashes as it is written, and replaces an older entry of the module
    // in one step. Then removes the oldest entries of other modules until the
    // total fits; a file larger than the whole cache is not kept. False with
    // the cause when nothing was kept; nothing half-written stays.
    bool keep(const Record& record, int sourceFd, QString& cause);
    // Keeps the image open at imageFd (its layout checked) as the module's
    // entry: module, version and target from record, and its length and
    // hashes when the caller checked the image against them (the copy is
    // held to them), else measured as it is copied.
    bool keepImage(const Record& record, int imageFd, QString& cause);
    // Keeps the image of the package open at packageFd (after the package's
    // own checks), made in an unnamed file below scratchFolderFd first.
    bool keepImageOfPackage(const Record& record, int packageFd, int scratchFolderFd, QString& cause);

    // A file of the caller alone below the folder, with no name: gone with
    // its descriptor (-1 with errno when none can be made).
    static int unnamedFile(int folderFd);

    // The module's kept file, open for reading (a descriptor the caller
    // owns), when its record is sound and the file (a regular file of this
    // user, never a link) still has the record's length and hashes; else -1
    // with the cause, and an entry that failed its check is removed.
    int open(const QString& module, Record& record, QString& cause);

    // The records of every entry (unreadable ones left out), oldest first.
    QVector<Record> records() const;

    // Removes the module's entry; true when nothing of it is left.
    bool remove(const QString& module);

    // The name of a module's files: hex of its name's SHA-256, shortened.
    static QByteArray entryName(const QString& module);

private:
    bool store(const Record& record, int sourceFd, bool measure, QString& cause);
    bool readRecord(const QByteArray& name, Record& record) const;
    bool writeRecord(const QByteArray& name, const Record& record, QString& cause);
    void trim(const QByteArray& keptName);

    int folder;
    qint64 sizeLimit;
};

#endif
