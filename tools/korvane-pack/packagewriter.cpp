/*
 * Builds a package in a temporary file beside its destination and renames it once complete. open()
 * comes first, then addDirectory() and addFile() for the members, then finish(). The file holds
 * the package header, section header, compressed data, member count and member table; both headers
 * start as zeros and are filled in by patchHeaders(). All contents go through one encoder, so they
 * lie end to end in the order of the table entries. A failed call is not rolled back, so the
 * writer should be dropped after the first false.
 */
#include "packagewriter.h"

#include "fzipcrc.h"
#include "fzipfile.h"
#include "fzipformat.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kChunk = 1024 * 1024;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

PackageWriter::PackageWriter(const QString& path)
    : path(path)
{
}

PackageWriter::~PackageWriter()
{
    // An fd still held here means the package was not completed, so its partial file is removed
    // too.
    if (fd >= 0) {
        ::close(fd);
        ::unlink(QFile::encodeName(partialPath).constData());
    }
}

bool PackageWriter::fail(const QString& message)
{
    // The first message is kept, so a later failure cannot hide the cause.
    if (error.isEmpty())
        error = message;
    return false;
}

bool PackageWriter::open(uint32_t preset)
{
    if (!encoder.start(preset))
        return fail(QString("liblzma does not accept preset %1").arg(preset));
    // The process id keeps two simultaneous runs for one package apart, and O_EXCL refuses a
    // leftover file instead of reusing it. O_RDWR is needed because patchHeaders() reads the body
    // back.
    partialPath = path + ".partial-" + QString::number(::getpid());
    fd = ::open(QFile::encodeName(partialPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(QString("cannot create %1: %2").arg(partialPath, systemError()));
    // Room for both headers; they are written last.
    const std::string placeholder(fzip::kHeaderSize + fzip::kSectionHeaderSize, '\0');
    return writeOut(placeholder);
}

bool PackageWriter::writeOut(const std::string& bytes)
{
    if (!fzip::writeAll(fd, bytes.data(), bytes.size()))
        return fail(QString("cannot write %1: %2").arg(partialPath, systemError()));
    return true;
}

bool PackageWriter::addEntry(const std::string& name, uint64_t size)
{
    // finish() stores the count as a uint16_t, so it is bounded before an entry is added.
    if (members == fzip::kMaxMembers)
        return fail(QString("more than %1 members").arg(fzip::kMaxMembers));
    if (name.size() > fzip::kMaxNameLength)
        return fail(QString("name longer than %1 bytes: %2")
                        .arg(fzip::kMaxNameLength)
                        .arg(QString::fromStdString(name)));
    // size is tested alone first so that decoded + size cannot wrap, even if a negative file size
    // arrived as a huge unsigned one.
    if (size > fzip::kMaxDecodedSize || decoded + size > fzip::kMaxDecodedSize)
        return fail(QString("the contents would exceed %1 bytes at %2")
                        .arg(fzip::kMaxDecodedSize)
                        .arg(QString::fromStdString(name)));
    fzip::appendMemberEntry(table, name, static_cast<uint32_t>(size));
    ++members;
    return true;
}

bool PackageWriter::addDirectory(const std::string& name)
{
    return addEntry(name, 0);
}

// The size goes into the table before the content is read, so a file that changes length meanwhile
// is refused: its entry would no longer match the data, and later members would not line up.
// progress receives the size of each chunk, not a running total; runCreate() adds them up.
bool PackageWriter::addFile(
    const std::string& name, const QString& sourcePath, const std::function<void(qint64)>& progress)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return fail(QString("cannot read %1: %2").arg(sourcePath, source.errorString()));
    const qint64 size = source.size();
    if (!addEntry(name, static_cast<uint64_t>(size)))
        return false;
    std::vector<char> chunk(kChunk);
    qint64 done = 0;
    for (;;) {
        const qint64 n = source.read(chunk.data(), qint64(chunk.size()));
        if (n < 0)
            return fail(QString("cannot read %1: %2").arg(sourcePath, source.errorString()));
        if (n == 0)
            break;
        if (done + n > size)
            return fail(QString("%1 grew while it was packed").arg(sourcePath));
        // The encoder may hold data back, so pending can stay empty here; finish() collects the
        // rest.
        pending.clear();
        if (!encoder.encode(chunk.data(), size_t(n), false, pending))
            return fail("the LZMA encoder failed");
        if (!writeOut(pending))
            return false;
        sectionLength += pending.size();
        done += n;
        if (progress)
            progress(n);
    }
    if (done != size)
        return fail(QString("%1 shrank while it was packed").arg(sourcePath));
    decoded += uint64_t(size);
    return true;
}

bool PackageWriter::finish()
{
    pending.clear();
    if (!encoder.encode(nullptr, 0, true, pending))
        return fail("the LZMA encoder failed");
    if (!writeOut(pending))
        return false;
    // Until now only compressed bytes were counted; the stored length includes the section header
    // too. The limit below makes the cast to uint32_t in patchHeaders() exact.
    sectionLength += pending.size() + fzip::kSectionHeaderSize;
    if (sectionLength > UINT32_MAX)
        return fail("the compressed section exceeds 4 GiB");
    if (!writeOut(fzip::tableCount(static_cast<uint16_t>(members)) + table) || !patchHeaders())
        return false;
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        fd = -1;
        ::unlink(QFile::encodeName(partialPath).constData());
        return fail(QString("cannot write %1: %2").arg(partialPath, systemError()));
    }
    fd = -1;
    // The partial file is in the same directory as path, so the rename stays on one file system
    // and replaces an older package in one step.
    if (::rename(QFile::encodeName(partialPath).constData(), QFile::encodeName(path).constData()) != 0) {
        // Taken before unlink() can change errno.
        const QString reason = systemError();
        ::unlink(QFile::encodeName(partialPath).constData());
        return fail(QString("cannot rename %1 to %2: %3").arg(partialPath, path, reason));
    }
    return true;
}

// The section header needs the decoded size and the package header the body's
// checksum, so both are written once everything else is in the file.
bool PackageWriter::patchHeaders()
{
    // The section header has to be written before the checksum pass, which starts right after the
    // package header and so covers these bytes.
    unsigned char sectionHeader[fzip::kSectionHeaderSize];
    LzmaSectionHeader header = encoder.header();
    header.decodedSizeField = decoded;
    header.serialize(sectionHeader);
    if (!fzip::pwriteAll(fd, sectionHeader, sizeof sectionHeader, fzip::kHeaderSize))
        return fail(QString("cannot write %1: %2").arg(partialPath, systemError()));

    struct stat st;
    if (::fstat(fd, &st) != 0)
        return fail(QString("cannot read back %1: %2").arg(partialPath, systemError()));
    FzipCrc32 crc(fzip::kCrcPolynomial);
    std::vector<unsigned char> chunk(kChunk);
    // The last block may be short: a body of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB.
    for (uint64_t offset = fzip::kHeaderSize; offset < uint64_t(st.st_size);) {
        const size_t n = size_t(std::min<uint64_t>(chunk.size(), uint64_t(st.st_size) - offset));
        if (!fzip::preadAll(fd, chunk.data(), n, offset))
            return fail(QString("cannot read back %1: %2").arg(partialPath, systemError()));
        crc.update(chunk.data(), n);
        offset += n;
    }
    const std::string packageHeader = fzip::packageHeader(crc.value(), static_cast<uint32_t>(sectionLength));
    if (!fzip::pwriteAll(
            fd, reinterpret_cast<const unsigned char*>(packageHeader.data()), packageHeader.size(), 0))
        return fail(QString("cannot write %1: %2").arg(partialPath, systemError()));
    return true;
}
