#include "packagecache.h"

#include "digest.h"
#include "packageimage.h"
#include "privatefolders.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kKept = ".kept";
constexpr const char* kRecord = ".record";
constexpr const char* kPartial = ".partial";
// A record is a few lines; anything longer is not one of ours.
constexpr qint64 kMaxRecordLength = 4096;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray kindName(PackageCache::Kind kind)
{
    return kind == PackageCache::Kind::Image ? "image" : "package";
}

bool isHex(const QByteArray& text, int length)
{
    if (text.size() != length)
        return false;
    return std::all_of(
        text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A regular file of this user below the folder, opened without following a
// link; -1 otherwise.
int openOwnFile(int folder, const QByteArray& name, int flags, qint64* size = nullptr)
{
    const int fd = ::openat(folder, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    if (size)
        *size = st.st_size;
    return fd;
}

// A file made afresh (0600) under a name no one else uses, to be renamed
// into place once complete.
int createPartial(int folder, const QByteArray& entry, QByteArray& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = entry + kPartial + "-" + QByteArray::number(::getpid()) + "-" + QByteArray::number(attempt);
        const int fd
            = ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

PackageCache::PackageCache(int folderFd, qint64 sizeLimit)
    : folder(folderFd)
    , sizeLimit(sizeLimit)
{
}

int PackageCache::unnamedFile(int folderFd)
{
    const int fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
        return fd;
    // Where the file system has no unnamed files, a new name is made
    // exclusively and unlinked at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name
            = ".scratch-" + QByteArray::number(::getpid()) + "-" + QByteArray::number(attempt);
        const int named
            = ::openat(folderFd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (named >= 0) {
            ::unlinkat(folderFd, name.constData(), 0);
            return named;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool PackageCache::keepImage(const Record& given, int imageFd, QString& cause)
{
    fzimage::Layout layout;
    const fzimage::Status status = fzimage::readLayout(imageFd, layout);
    if (status != fzimage::Status::Ok) {
        cause = QString("it is no image: %1").arg(fzimage::statusMeaning(status));
        return false;
    }
    Record record = given;
    record.kind = Kind::Image;
    // Digests the caller checked the image against are held to as it is
    // copied; without them the copy is measured as it is written.
    const bool measure = record.sha256.isEmpty() || record.sha512.isEmpty();
    return store(record, imageFd, measure, cause);
}

bool PackageCache::keepImageOfPackage(
    const Record& record, int packageFd, int scratchFolderFd, QString& cause)
{
    fzip::FileDescriptor image(unnamedFile(scratchFolderFd));
    if (image.get() < 0) {
        cause = "no scratch file for its image: " + errorText(errno);
        return false;
    }
    if (::lseek(packageFd, 0, SEEK_SET) != 0) {
        cause = "cannot read the package: " + errorText(errno);
        return false;
    }
    const fzimage::Status status = fzimage::writeImage(packageFd, image.get());
    if (status != fzimage::Status::Ok) {
        cause = QString("its image cannot be made: %1").arg(fzimage::statusMeaning(status));
        return false;
    }
    return keepImage(record, image.get(), cause);
}

QString PackageCache::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/Korvane Software/Korvane Updater");
}

int PackageCache::openFolder(const QString& path, QString& cause)
{
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList levels = {QStringLiteral("Korvane Software"), QStringLiteral("Korvane Updater")};
    const QString suffix = QLatin1Char('/') + levels.join(QLatin1Char('/'));
    if (!folder.endsWith(suffix) || folder.size() == suffix.size()) {
        cause = QString("%1 does not end in %2").arg(folder, suffix.mid(1));
        return -1;
    }
    // Reached as the download storage is: every folder on the way safe, and
    // the two of ours this user's alone, never through a link.
    int current = PrivateFolders::openSafePath(folder.left(folder.size() - suffix.size()), true, cause);
    for (const QString& level : levels) {
        if (current < 0)
            return -1;
        PrivateFolders::Outcome outcome;
        QString why;
        const int next = PrivateFolders::openPrivateFolderAt(current, QFile::encodeName(level), outcome, why);
        ::close(current);
        if (next < 0)
            cause = QString("%1 is not a private folder of this user: %2").arg(level, why);
        current = next;
    }
    return current;
}

QByteArray PackageCache::entryName(const QString& module)
{
    const QByteArray name = module.toUtf8();
    digest::Sha256Stream sha;
    sha.update(name.constData(), size_t(name.size()));
    return QByteArray::fromStdString(digest::toHex(sha.final())).left(32);
}

bool PackageCache::readRecord(const QByteArray& name, Record& record) const
{
    qint64 size = 0;
    fzip::FileDescriptor fd(openOwnFile(folder, name + kRecord, O_RDONLY, &size));
    if (fd.get() < 0 || size > kMaxRecordLength)
        return false;
    QByteArray text(int(size), '\0');
    if (size > 0 && !fzip::preadAll(fd.get(), text.data(), size_t(size), 0))
        return false;
    Record read;
    int fields = 0;
    for (const QByteArray& line : text.split('\n')) {
        const int space = line.indexOf(' ');
        if (line.isEmpty())
            continue;
        if (space <= 0)
            return false;
        const QByteArray key = line.left(space);
        const QByteArray value = line.mid(space + 1);
        bool number = true;
        if (key == "module")
            read.module = QString::fromUtf8(value);
        else if (key == "version")
            read.version = QString::fromUtf8(value);
        else if (key == "kind" && (value == "package" || value == "image"))
            read.kind = value == "image" ? Kind::Image : Kind::Package;
        else if (key == "target")
            read.target = QString::fromUtf8(value);
        else if (key == "length")
            read.length = value.toLongLong(&number);
        else if (key == "sha256" && isHex(value, 64))
            read.sha256 = value;
        else if (key == "sha512" && isHex(value, 128))
            read.sha512 = value;
        else if (key == "kept")
            read.keptAt = value.toLongLong(&number);
        else
            return false;
        if (!number)
            return false;
        ++fields;
    }
    if (fields != 8 || read.length < 0 || read.module.isEmpty() || entryName(read.module) != name)
        return false;
    record = read;
    return true;
}

bool PackageCache::writeRecord(const QByteArray& name, const Record& record, QString& cause)
{
    QByteArray text;
    text += "module " + record.module.toUtf8() + "\n";
    text += "version " + record.version.toUtf8() + "\n";
    text += "kind " + kindName(record.kind) + "\n";
    text += "target " + record.target.toUtf8() + "\n";
    text += "length " + QByteArray::number(record.length) + "\n";
    text += "sha256 " + record.sha256 + "\n";
    text += "sha512 " + record.sha512 + "\n";
    text += "kept " + QByteArray::number(record.keptAt) + "\n";
    QByteArray partial;
    fzip::FileDescriptor fd(createPartial(folder, name + kRecord, partial));
    if (fd.get() < 0) {
        cause = "cannot write its record: " + errorText(errno);
        return false;
    }
    if (!fzip::writeAll(fd.get(), text.constData(), size_t(text.size())) || !fd.close()
        || ::renameat(folder, partial.constData(), folder, (name + kRecord).constData()) != 0) {
        cause = "cannot write its record: " + errorText(errno);
        ::unlinkat(folder, partial.constData(), 0);
        return false;
    }
    return true;
}

bool PackageCache::keep(const Record& given, int sourceFd, QString& cause)
{
    return store(given, sourceFd, false, cause);
}

bool PackageCache::store(const Record& given, int sourceFd, bool measure, QString& cause)
{
    Record record = given;
    for (const QString& text : {record.module, record.version, record.target})
        if (text.contains(QLatin1Char('\n'))) {
            cause = "a name holds a line break";
            return false;
        }
    if (measure) {
        struct stat st;
        if (::fstat(sourceFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            cause = "cannot read it: " + errorText(errno);
            return false;
        }
        record.length = st.st_size;
    }
    if (record.module.isEmpty() || record.length < 0
        || (!measure && (!isHex(record.sha256, 64) || !isHex(record.sha512, 128)))) {
        cause = "its record is incomplete";
        return false;
    }
    if (record.length > sizeLimit) {
        cause = QString("it is larger (%1 bytes) than the whole cache (%2 bytes)")
                    .arg(record.length)
                    .arg(sizeLimit);
        return false;
    }
    const QByteArray name = entryName(record.module);
    QByteArray partial;
    fzip::FileDescriptor copy(createPartial(folder, name + kKept, partial));
    if (copy.get() < 0) {
        cause = "cannot create its file: " + errorText(errno);
        return false;
    }
    auto abandon = [&](const QString& why) {
        cause = why;
        ::unlinkat(folder, partial.constData(), 0);
        return false;
    };
    // The copy is hashed as it is written: what is kept is what was checked.
    digest::Sha256Stream sha256;
    digest::Sha512Stream sha512;
    std::vector<unsigned char> buffer(1024 * 1024);
    qint64 copied = 0;
    for (;;) {
        ssize_t got;
        do {
            got = ::pread(sourceFd, buffer.data(), buffer.size(), off_t(copied));
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            return abandon("cannot read it: " + errorText(errno));
        if (got == 0)
            break;
        if (copied + got > record.length)
            return abandon("it is longer than its target");
        sha256.update(buffer.data(), size_t(got));
        sha512.update(buffer.data(), size_t(got));
        if (!fzip::writeAll(copy.get(), buffer.data(), size_t(got)))
            return abandon("cannot write its copy: " + errorText(errno));
        copied += got;
    }
    const QByteArray copiedSha256 = QByteArray::fromStdString(digest::toHex(sha256.final()));
    const QByteArray copiedSha512 = QByteArray::fromStdString(digest::toHex(sha512.final()));
    if (measure) {
        record.sha256 = copiedSha256;
        record.sha512 = copiedSha512;
    }
    if (copied != record.length || copiedSha256 != record.sha256 || copiedSha512 != record.sha512)
        return abandon("it does not match its target");
    if (!copy.close())
        return abandon("cannot write its copy: " + errorText(errno));
    // The old record goes first: a kept file never stands under a record
    // that is not its own.
    ::unlinkat(folder, (name + kRecord).constData(), 0);
    if (::renameat(folder, partial.constData(), folder, (name + kKept).constData()) != 0)
        return abandon("cannot put its copy in place: " + errorText(errno));
    if (record.keptAt == 0)
        record.keptAt = QDateTime::currentMSecsSinceEpoch();
    if (!writeRecord(name, record, cause)) {
        ::unlinkat(folder, (name + kKept).constData(), 0);
        return false;
    }
    trim(name);
    return true;
}

int PackageCache::open(const QString& module, Record& record, QString& cause)
{
    const QByteArray name = entryName(module);
    if (!readRecord(name, record)) {
        struct stat st;
        if (::fstatat(folder, (name + kRecord).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
            && ::fstatat(folder, (name + kKept).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            cause = "nothing is kept of it";
            return -1;
        }
        cause = "its record is unreadable";
        remove(module);
        return -1;
    }
    qint64 size = 0;
    const int fd = openOwnFile(folder, name + kKept, O_RDONLY, &size);
    if (fd < 0) {
        cause = "its file cannot be opened: " + errorText(errno);
        remove(module);
        return -1;
    }
    digest::FileDigests digests;
    if (size != record.length || !digest::digestFile(fd, digests) || qint64(digests.length) != record.length
        || QByteArray::fromStdString(digest::toHex(digests.sha256)) != record.sha256
        || QByteArray::fromStdString(digest::toHex(digests.sha512)) != record.sha512) {
        ::close(fd);
        cause = "its file no longer matches its target";
        remove(module);
        return -1;
    }
    return fd;
}

QVector<PackageCache::Record> PackageCache::records() const
{
    QVector<Record> found;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        return found;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
        const QByteArray file(entry->d_name);
        if (!file.endsWith(kRecord))
            continue;
        Record record;
        if (readRecord(file.left(file.size() - int(std::strlen(kRecord))), record))
            found.push_back(record);
    }
    ::closedir(dir);
    std::sort(
        found.begin(), found.end(), [](const Record& a, const Record& b) { return a.keptAt < b.keptAt; });
    return found;
}

bool PackageCache::remove(const QString& module)
{
    const QByteArray name = entryName(module);
    bool gone = true;
    for (const char* suffix : {kRecord, kKept})
        if (::unlinkat(folder, (name + suffix).constData(), 0) != 0 && errno != ENOENT)
            gone = false;
    return gone;
}

void PackageCache::trim(const QByteArray& keptName)
{
    const QVector<Record> kept = records();
    qint64 total = 0;
    for (const Record& record : kept)
        total += record.length;
    for (const Record& record : kept) {
        if (total <= sizeLimit)
            break;
        if (entryName(record.module) == keptName)
            continue;
        qDebug() << "Cache full, removed:" << record.module << record.version;
        remove(record.module);
        total -= record.length;
    }
}
