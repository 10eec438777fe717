#include "partialdownload.h"

#include "privatefolders.h"
#include "storagefolder.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PartialDownload {

namespace {

const QByteArray kFirstLine = "korvane-resume 1";
const QByteArray kAddressKey = "address ";
const QByteArray kSizeKey = "size ";
const QByteArray kValidatorKey = "validator ";

// Printable ASCII or UTF-8 beyond it: no control character, no line break.
bool isPlainValue(const QByteArray& value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return !value.isEmpty();
}

// A header value as HTTP allows it: printable ASCII only.
bool isHeaderValue(const QByteArray& value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F)
            return false;
    }
    return !value.isEmpty();
}

bool isDecimal(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 18 || (text.size() > 1 && text.startsWith('0')))
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

QByteArray encodedName(const QString& name)
{
    return QFile::encodeName(name);
}

// A regular file of this user linked nowhere else: nothing another user
// made, and nothing that stands for a file elsewhere.
bool isOwnSingleFile(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

// Reads the record of the package, at most kLongestRecordBytes of it, never
// through a link. False with the cause; an empty cause when there is none.
bool readRecord(const StorageFolder& folder, const QString& fileName, Record* record, QString& cause)
{
    // O_NONBLOCK: a pipe in its place fails the checks instead of holding
    // the open.
    const fzip::FileDescriptor file(::openat(folder.descriptor(), encodedName(recordName(fileName)).constData(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        const int error = errno;
        cause = error == ENOENT ? QString()
            : error == ELOOP    ? QStringLiteral("its record is a link")
                                : QStringLiteral("its record cannot be opened: ") + PrivateFolders::errorText(error);
        return false;
    }
    struct stat status;
    if (::fstat(file.get(), &status) != 0 || !isOwnSingleFile(status)) {
        cause = QStringLiteral("its record is not a regular file of this user");
        return false;
    }
    if (status.st_size > kLongestRecordBytes) {
        cause = QStringLiteral("its record is too long");
        return false;
    }
    QByteArray text(int(status.st_size), Qt::Uninitialized);
    if (!fzip::preadAll(file.get(), text.data(), size_t(text.size()), 0) || !parse(text, record)) {
        cause = QStringLiteral("its record cannot be read");
        return false;
    }
    return true;
}

} // namespace

QByteArray format(const Record& record)
{
    const QByteArray address = record.address.toUtf8();
    if (!isPlainValue(address) || !isHeaderValue(record.validator) || record.size <= 0)
        return QByteArray();
    const QByteArray text = kFirstLine + '\n' + kAddressKey + address + '\n' + kSizeKey
        + QByteArray::number(record.size) + '\n' + kValidatorKey + record.validator + '\n';
    return text.size() <= kLongestRecordBytes ? text : QByteArray();
}

bool parse(const QByteArray& text, Record* record)
{
    if (text.size() > kLongestRecordBytes || !text.endsWith('\n'))
        return false;
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    if (lines.size() != 4 || lines.at(0) != kFirstLine || !lines.at(1).startsWith(kAddressKey)
        || !lines.at(2).startsWith(kSizeKey) || !lines.at(3).startsWith(kValidatorKey))
        return false;
    const QByteArray address = lines.at(1).mid(kAddressKey.size());
    const QByteArray size = lines.at(2).mid(kSizeKey.size());
    const QByteArray validator = lines.at(3).mid(kValidatorKey.size());
    const QString decoded = QString::fromUtf8(address);
    if (!isPlainValue(address) || decoded.toUtf8() != address || !isDecimal(size) || !isHeaderValue(validator))
        return false;
    const qint64 bytes = size.toLongLong();
    if (bytes <= 0)
        return false;
    record->address = decoded;
    record->size = bytes;
    record->validator = validator;
    return true;
}

QString recordName(const QString& fileName)
{
    return QLatin1Char('.') + fileName + QStringLiteral(".resume");
}

bool keep(const StorageFolder& folder, const QString& fileName, const Record& record, QString& cause)
{
    const QByteArray text = format(record);
    if (text.isEmpty()) {
        cause = QStringLiteral("the address or validator cannot be kept");
        return false;
    }
    const QByteArray name = encodedName(recordName(fileName));
    const QByteArray fresh = name + ".new";
    const int dir = folder.descriptor();
    // A leftover of a write that was cut short goes first, a link as a link.
    if (::unlinkat(dir, fresh.constData(), 0) != 0 && errno != ENOENT) {
        cause = PrivateFolders::errorText(errno);
        return false;
    }
    fzip::FileDescriptor file(
        ::openat(dir, fresh.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (file.get() < 0) {
        cause = PrivateFolders::errorText(errno);
        return false;
    }
    // No fsync: a record that a crash of the system leaves empty or cut
    // short reads back as none, and the transfer starts from zero; waiting
    // for the disk here would hold the transfer's start.
    const bool complete = fzip::writeAll(file.get(), text.constData(), size_t(text.size())) && file.close();
    if (!complete || ::renameat(dir, fresh.constData(), dir, name.constData()) != 0) {
        cause = PrivateFolders::errorText(errno);
        ::unlinkat(dir, fresh.constData(), 0);
        return false;
    }
    return true;
}

bool forget(const StorageFolder& folder, const QString& fileName)
{
    return ::unlinkat(folder.descriptor(), encodedName(recordName(fileName)).constData(), 0) == 0
        || errno == ENOENT;
}

Continuation find(const StorageFolder& folder, const QString& fileName, const QStringList& addresses,
    qint64 announcedSize, QString& cause)
{
    Continuation found;
    cause.clear();
    if (!readRecord(folder, fileName, &found.record, cause)) {
        if (cause.isEmpty()) {
            struct stat status;
            if (::fstatat(folder.descriptor(), encodedName(fileName).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0)
                cause = QStringLiteral("no record of it is kept");
        }
        return found;
    }
    if (announcedSize <= 0 || found.record.size != announcedSize) {
        cause = QStringLiteral("its record is of another size: %1 where %2 is announced")
                    .arg(found.record.size)
                    .arg(announcedSize);
        return found;
    }
    if (!addresses.contains(found.record.address)) {
        cause = QStringLiteral("its record is of another address: ") + found.record.address;
        return found;
    }
    // O_NONBLOCK: a pipe in its place fails the checks instead of holding the
    // open; O_NOFOLLOW: a link in its place is not followed.
    fzip::FileDescriptor file(::openat(
        folder.descriptor(), encodedName(fileName).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        const int error = errno;
        cause = error == ELOOP ? QStringLiteral("the partial file is a link")
                               : QStringLiteral("the partial file cannot be opened: ") + PrivateFolders::errorText(error);
        return found;
    }
    struct stat status;
    if (::fstat(file.get(), &status) != 0 || !isOwnSingleFile(status)) {
        cause = QStringLiteral("the partial file is not a regular file of this user linked once");
        return found;
    }
    if (status.st_size <= 0 || status.st_size >= announcedSize) {
        cause = QStringLiteral("the partial file holds %1 bytes of %2").arg(status.st_size).arg(announcedSize);
        return found;
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0
        || ::lseek(file.get(), 0, SEEK_END) != status.st_size) {
        cause = QStringLiteral("the partial file cannot be used: ") + PrivateFolders::errorText(errno);
        return found;
    }
    found.offset = status.st_size;
    found.file = std::move(file);
    return found;
}

} // namespace PartialDownload
