#include "testpackage.h"

#include "fzipcrc.h"
#include "fzipformat.h"
#include "lzmasectionencoder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {

QByteArray toBytes(const std::string& s)
{
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

std::string toStd(const QByteArray& b)
{
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

} // namespace

TestPackage& TestPackage::addDirectory(const QByteArray& name)
{
    return addEntry(name, 0);
}

TestPackage& TestPackage::addFile(const QByteArray& name, const QByteArray& content)
{
    return addEntry(name, static_cast<uint32_t>(content.size()), content);
}

TestPackage& TestPackage::addEntry(const QByteArray& name, uint32_t size, const QByteArray& streamBytes)
{
    // The size goes into the table and the bytes into the stream, without a check that they agree:
    // a size of 10 with 4 bytes makes a package whose table promises too much.
    Entry entry;
    entry.name = name;
    entry.size = size;
    entry.streamBytes = streamBytes;
    entries.append(entry);
    return *this;
}

TestPackage& TestPackage::addRawEntry(const QByteArray& bytes)
{
    Entry entry;
    // build() knows a raw entry by its bytes not being empty. Such an entry counts towards the
    // number of entries but adds nothing to the stream.
    entry.raw = bytes;
    entries.append(entry);
    return *this;
}

TestPackage& TestPackage::setStream(const QByteArray& decoded)
{
    streamOverride = decoded;
    // The flag is needed because an empty stream is itself a valid override.
    hasStreamOverride = true;
    return *this;
}

TestPackage& TestPackage::setSection(const QByteArray& section)
{
    sectionOverride = section;
    hasSectionOverride = true;
    return *this;
}

TestPackage& TestPackage::setSectionLength(uint32_t length)
{
    sectionLengthOverride = length;
    return *this;
}

TestPackage& TestPackage::setCount(uint16_t count)
{
    countOverride = count;
    return *this;
}

TestPackage& TestPackage::truncateTable(int bytes)
{
    tableCut = bytes;
    return *this;
}

TestPackage& TestPackage::setChecksum(uint32_t checksum)
{
    checksumOverride = checksum;
    return *this;
}

TestPackage& TestPackage::setPreset(uint32_t preset)
{
    lzmaPreset = preset;
    return *this;
}

QByteArray TestPackage::section(const QByteArray& decoded, uint32_t preset)
{
    std::string section;
    if (!LzmaSectionEncoder::encodeAll(toStd(decoded), preset, section))
        return QByteArray();
    return toBytes(section);
}

QByteArray TestPackage::container(const QByteArray& section, const QByteArray& table)
{
    // The checksum covers section and table but not the header. The section length in the header
    // tells where the table begins.
    const QByteArray body = section + table;
    const uint32_t crc
        = FzipCrc32::checksum(body.constData(), static_cast<size_t>(body.size()), fzip::kCrcPolynomial);
    return toBytes(fzip::packageHeader(crc, static_cast<uint32_t>(section.size()))) + body;
}

QByteArray TestPackage::build() const
{
    QByteArray stream;
    // A negative override means none was set, so a count of 0 can be forced.
    std::string table = fzip::tableCount(
        countOverride >= 0 ? static_cast<uint16_t>(countOverride) : static_cast<uint16_t>(entries.size()));
    for (const Entry& entry : entries) {
        if (!entry.raw.isEmpty()) {
            table += toStd(entry.raw);
            continue;
        }
        // Names longer than the format allows are cut: tests of long names
        // use addRawEntry().
        fzip::appendMemberEntry(table, toStd(entry.name.left(int(fzip::kMaxNameLength))), entry.size);
        stream += entry.streamBytes;
    }
    if (hasStreamOverride)
        stream = streamOverride;
    QByteArray tableBytes = toBytes(table);
    // The table is cut before the checksum is taken, so a truncated package still has a matching
    // checksum.
    tableBytes.chop(tableCut);

    // A given section is used as it stands, and the collected stream is then ignored.
    const QByteArray sectionBytes = hasSectionOverride ? sectionOverride : section(stream, lzmaPreset);
    // Altered header fields go into the header as it is made (a buffer of
    // known size), not written over a finished package's bytes.
    const QByteArray body = sectionBytes + tableBytes;
    // Computed over the altered bytes, so that a test of another defect is not stopped by the
    // checksum; setChecksum() is the way to make it wrong.
    const uint32_t checksum = checksumOverride >= 0
        ? static_cast<uint32_t>(checksumOverride)
        : FzipCrc32::checksum(body.constData(), static_cast<size_t>(body.size()), fzip::kCrcPolynomial);
    const uint32_t sectionLength = sectionLengthOverride >= 0 ? static_cast<uint32_t>(sectionLengthOverride)
                                                              : static_cast<uint32_t>(sectionBytes.size());
    return toBytes(fzip::packageHeader(checksum, sectionLength)) + body;
}

bool TestPackage::writeTo(const QString& path) const
{
    QFile file(path);
    const QByteArray bytes = build();
    // Flushing makes a failed write of buffered bytes show in the result.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && file.flush();
}

FileTree readFileTree(const QString& folder)
{
    FileTree tree;
    const QDir base(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Relative names let the trees of two different folders be compared directly.
        const QString relative = base.relativeFilePath(path);
        // Links are tested first because isDir() follows them: a link to a folder would otherwise
        // be listed as a folder.
        if (info.isSymLink()) {
            tree.insert(relative, "<link>");
        } else if (info.isDir()) {
            tree.insert(relative, "<dir>");
        } else {
            QFile file(path);
            tree.insert(
                relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
    }
    return tree;
}

QByteArray randomTestBytes(int length, quint32 seed)
{
    QByteArray bytes(length, Qt::Uninitialized);
    // A fixed seed gives the same bytes on each call, so a failure can be repeated.
    QRandomGenerator generator(seed);
    for (int i = 0; i < length; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

QByteArray TestPackage::pseudoRandom(int length, uint32_t seed)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}
