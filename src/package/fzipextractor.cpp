#include "fzipextractor.h"

#include "fzipcrc.h"
#include "fzipcursor.h"
#include "fzipdestination.h"
#include "fzipfile.h"
#include "fzipformat.h"
#include "fzipmembertable.h"
#include "lzmasection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr size_t kReadChunk = 256 * 1024;
constexpr size_t kWriteChunk = 256 * 1024;

// The decoded stream of a section, read out in pieces of the caller's size.
class DecodedStream
{
public:
    enum class Status { Ok, End, Failed };

    explicit DecodedStream(FileRegionCursor& section)
        : section(section)
    {
    }

    // Must succeed before read() is called. The stated size is checked against the format's limit
    // before the decoder sees the header. Finished is accepted too, as the decoder may have
    // nothing to deliver.
    bool start()
    {
        unsigned char header[fzip::kSectionHeaderSize];
        if (!section.read(header, sizeof header))
            return false;
        const LzmaSectionHeader parsed = LzmaSectionHeader::parse(header);
        if (parsed.decodedSize() > fzip::kMaxDecodedSize)
            return false;
        const LzmaSectionDecoder::Status status = decoder.start(parsed);
        return status == LzmaSectionDecoder::Status::Ok || status == LzmaSectionDecoder::Status::Finished;
    }

    // Fills up to length bytes; produced tells how many. End: nothing is left.
    Status read(unsigned char* destination, size_t length, size_t& produced)
    {
        unsigned char* out = destination;
        size_t room = length;
        while (room > 0) {
            // New input is fetched only once the previous chunk is used up, because the chunk
            // points into the cursor's buffer and the next call overwrites it. At the section's
            // end the decoder is still called without input, so that it can deliver what it holds
            // or report the end.
            if (inLength == 0 && !section.atEnd() && !section.nextChunk(in, inLength))
                return Status::Failed;
            switch (decoder.decode(in, inLength, section.atEnd(), out, room)) {
            case LzmaSectionDecoder::Status::Ok:
                continue;
            case LzmaSectionDecoder::Status::Finished:
                // If 100 bytes are asked for and 30 remain, this call returns Ok with 30. End is
                // reported only when nothing at all was produced, so no final bytes are lost.
                produced = length - room;
                return produced > 0 ? Status::Ok : Status::End;
            default:
                return Status::Failed;
            }
        }
        produced = length;
        return Status::Ok;
    }

    uint64_t remaining() const { return decoder.remaining(); }

private:
    FileRegionCursor& section;
    LzmaSectionDecoder decoder;
    const unsigned char* in = nullptr;
    size_t inLength = 0;
};

// What one call has created (or replaced), so that an extraction stopped
// part-way leaves nothing of itself behind.
class CreatedEntries
{
public:
    void add(std::string path, bool isDirectory) { entries.emplace_back(std::move(path), isDirectory); }
    void removeAll(ExtractionDirectory& destination)
    {
        // Newest first: files and inner directories go before the directory holding them, since
        // only an empty directory can be removed.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            destination.remove(it->first, it->second);
        entries.clear();
    }

private:
    std::vector<std::pair<std::string, bool>> entries;
};

// The two failures stay apart because they lead to different results: CannotDecode for the stream,
// MemberRejected for the file.
enum class CopyResult { Done, StreamFailed, WriteFailed };

// Copies the next size bytes of the stream into fd. Past the stream's end the
// file is extended to its stated size: the rest reads as zero bytes without
// being written out.
CopyResult copyMember(DecodedStream& stream, std::vector<unsigned char>& buffer, int fd, uint32_t size)
{
    // The buffer must not be empty: want would be 0, left would never shrink and the loop would
    // not end.
    uint64_t left = size;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        size_t got = 0;
        const DecodedStream::Status status = stream.read(buffer.data(), want, got);
        if (status == DecodedStream::Status::Failed)
            return CopyResult::StreamFailed;
        if (!fzip::writeAll(fd, buffer.data(), got))
            return CopyResult::WriteFailed;
        left -= got;
        // A short read means the stream is finished. With size 10 and 4 bytes left in the stream,
        // 4 are written and ftruncate sets the length to 10. Later members then get no bytes and
        // consist of zeros alone.
        if (got < want)
            return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? CopyResult::Done
                                                                  : CopyResult::WriteFailed;
    }
    return CopyResult::Done;
}

// Decodes what the table did not claim: a broken tail fails the package just
// as a broken member does.
bool drain(DecodedStream& stream, std::vector<unsigned char>& buffer)
{
    // The decoded bytes are thrown away; only whether the stream reaches its end matters.
    for (;;) {
        size_t got = 0;
        switch (stream.read(buffer.data(), buffer.size(), got)) {
        case DecodedStream::Status::Ok:
            continue;
        case DecodedStream::Status::End:
            return true;
        case DecodedStream::Status::Failed:
            return false;
        }
    }
}

// Reads the whole table once before anything is written: a table cut short
// or sizes beyond the format's limit fail the package without a trace.
bool tableIsComplete(int fd, uint64_t begin, uint64_t end)
{
    // A cursor of its own leaves the caller's table cursor at the start, ready for the real walk.
    FileRegionCursor cursor(fd, begin, end, 64 * 1024);
    FzipMemberTable table(cursor);
    if (table.readCount() != FzipMemberTable::Status::Ok)
        return false;
    uint64_t claimed = 0;
    FzipMember member;
    for (;;) {
        switch (table.next(member)) {
        case FzipMemberTable::Status::End:
            return true;
        case FzipMemberTable::Status::Truncated:
            return false;
        case FzipMemberTable::Status::Ok:
            // The sum is 64-bit and checked after every entry, so 32-bit member sizes cannot wrap
            // it. Directories do not count, as they take nothing from the stream.
            if (!member.isDirectory())
                claimed += member.size;
            if (claimed > fzip::kMaxDecodedSize)
                return false;
        }
    }
}

} // namespace

FzipBodyChecksum::FzipBodyChecksum()
    : crc(fzip::kCrcPolynomial)
{
}

void FzipBodyChecksum::consume(const unsigned char* data, size_t length)
{
    const size_t header = seen < fzip::kHeaderSize
        ? static_cast<size_t>(std::min<uint64_t>(fzip::kHeaderSize - seen, length))
        : 0;
    crc.update(data + header, length - header);
    seen += length;
}

int FzipExtractor::extract(const std::string& packagePath, const std::string& destination)
{
    fzip::FileDescriptor package(::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (package.get() < 0)
        return fzip::CannotOpen;
    ExtractionDirectory folder;
    return extractOpen(package.get(), folder, &destination, nullptr);
}

int FzipExtractor::extract(int packageFd, int destinationFd, const FzipBodyChecksum* bodyChecksum)
{
    ExtractionDirectory folder;
    if (!folder.adopt(destinationFd))
        return fzip::MemberRejected;
    return extractOpen(packageFd, folder, nullptr, bodyChecksum);
}

int FzipExtractor::extractOpen(int packageFd, ExtractionDirectory& folder, const std::string* destination,
    const FzipBodyChecksum* bodyChecksum)
{
    struct stat st;
    if (packageFd < 0 || ::fstat(packageFd, &st) != 0 || S_ISDIR(st.st_mode))
        return fzip::CannotOpen;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

    unsigned char header[fzip::kHeaderSize] = {};
    FileRegionCursor headerCursor(packageFd, 0, std::min<uint64_t>(fileSize, fzip::kHeaderSize), 64);
    headerCursor.read(header, static_cast<size_t>(headerCursor.remaining()));
    if (fileSize < fzip::kHeaderSize || fzip::getLe32(header + fzip::kMagicOffset) != fzip::kMagic)
        return fzip::BadMagic;

    uint32_t checksum = 0;
    if (bodyChecksum && bodyChecksum->fileBytesSeen() == fileSize) {
        checksum = bodyChecksum->value();
    } else {
        FzipCrc32 crc(fzip::kCrcPolynomial);
        FileRegionCursor body(packageFd, fzip::kHeaderSize, fileSize, kReadChunk);
        const unsigned char* chunk = nullptr;
        size_t chunkLength = 0;
        while (body.nextChunk(chunk, chunkLength))
            crc.update(chunk, chunkLength);
        if (body.ioError())
            return fzip::CannotDecode;
        checksum = crc.value();
    }
    if (checksum != fzip::getLe32(header + fzip::kChecksumOffset))
        return fzip::BadChecksum;

    const uint64_t sectionLength = fzip::getLe32(header + fzip::kSectionLengthOffset);
    if (sectionLength > fileSize - fzip::kHeaderSize)
        return fzip::CannotDecode;
    const uint64_t sectionEnd = fzip::kHeaderSize + sectionLength;
    return extractMembers(packageFd, fzip::kHeaderSize, sectionEnd, fileSize, folder, destination);
}

int FzipExtractor::extractMembers(int fd, uint64_t sectionBegin, uint64_t sectionEnd, uint64_t fileSize,
    ExtractionDirectory& folder, const std::string* destination)
{
    FileRegionCursor section(fd, sectionBegin, sectionEnd, kReadChunk);
    FileRegionCursor tableCursor(fd, sectionEnd, fileSize, 64 * 1024);
    DecodedStream stream(section);
    FzipMemberTable table(tableCursor);
    if (!tableIsComplete(fd, sectionEnd, fileSize) || !stream.start()
        || table.readCount() != FzipMemberTable::Status::Ok)
        return fzip::CannotDecode;

    CreatedEntries created;
    // Whatever stops the extraction part-way, a broken section or a rejected
    // member, takes back what this call made.
    auto stop = [&](fzip::Result result) {
        created.removeAll(folder);
        return result;
    };
    auto broken = [&]() { return stop(fzip::CannotDecode); };
    auto rejected = [&]() { return stop(fzip::MemberRejected); };
    std::vector<unsigned char> buffer(
        static_cast<size_t>(std::min<uint64_t>(kWriteChunk, std::max<uint64_t>(stream.remaining(), 1))));
    uint64_t claimed = 0;
    FzipMember member;
    std::string path;
    for (;;) {
        const FzipMemberTable::Status status = table.next(member);
        if (status == FzipMemberTable::Status::End)
            break;
        if (status == FzipMemberTable::Status::Truncated)
            return broken();
        if (destination)
            folder.open(*destination);
        if (!member.relativePath(path))
            return rejected();
        if (member.isDirectory()) {
            if (member.size != 0)
                return rejected();
            // A failure shows later, when a member inside cannot be created.
            bool made = false;
            folder.createDirectory(path, &made);
            if (made)
                created.add(path, true);
            continue;
        }
        claimed += member.size;
        if (claimed > fzip::kMaxDecodedSize)
            return broken();
        fzip::FileDescriptor file(folder.createFile(path));
        if (file.get() < 0)
            return rejected();
        created.add(path, false);
        const CopyResult copied = copyMember(stream, buffer, file.get(), member.size);
        if (copied == CopyResult::StreamFailed)
            return broken();
        if (copied == CopyResult::WriteFailed || !file.close())
            return rejected();
    }
    if (!drain(stream, buffer))
        return broken();
    return fzip::Extracted;
}

bool FzipExtractor::decodeSectionFile(const std::string& inPath, const std::string& outPath)
{
    fzip::FileDescriptor in(::open(inPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    FileRegionCursor section(in.get(), 0, static_cast<uint64_t>(st.st_size), kReadChunk);
    DecodedStream stream(section);
    if (!stream.start())
        return false;

    // Decoded into a file beside the target, which replaces the target only
    // once the whole section has decoded.
    std::string partialPath;
    fzip::FileDescriptor out;
    // O_EXCL never opens a file that is already there. A taken name moves on to the next attempt
    // number, up to 100 names; any other error gives up at once.
    for (int attempt = 0; attempt < 100 && out.get() < 0; ++attempt) {
        // The same directory as the target keeps both on one file system, which rename needs.
        partialPath = outPath + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        out.reset(::open(partialPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (out.get() < 0 && errno != EEXIST)
            return false;
    }
    if (out.get() < 0)
        return false;
    std::vector<unsigned char> buffer(kWriteChunk);
    bool ok = true;
    for (;;) {
        size_t got = 0;
        const DecodedStream::Status status = stream.read(buffer.data(), buffer.size(), got);
        if (status == DecodedStream::Status::End)
            break;
        if (status == DecodedStream::Status::Failed || !fzip::writeAll(out.get(), buffer.data(), got)) {
            ok = false;
            break;
        }
    }
    // close() stands first so that it runs even after a failed copy. The rename happens only if
    // decoding, writing and closing all succeeded; otherwise the partial file is deleted and the
    // target stays as it was.
    ok = out.close() && ok && ::rename(partialPath.c_str(), outPath.c_str()) == 0;
    if (!ok)
        ::unlink(partialPath.c_str());
    return ok;
}
