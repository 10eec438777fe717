#include "packageimage.h"

#include "fzipcontent.h"
#include "fzipcursor.h"
#include "fzipextractor.h"
#include "fzipfile.h"
#include "fzipformat.h"

#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace fzimage {

namespace {

constexpr size_t kChunk = 256 * 1024;

// Sequential writes to the image, hashed as they go out.
class HashedWriter
{
public:
    explicit HashedWriter(int fd)
        : fd(fd)
    {
    }
    bool write(const void* data, size_t length)
    {
        sha.update(data, length);
        written += length;
        return fzip::writeAll(fd, data, length);
    }
    digest::Sha256Stream sha;
    uint64_t written = 0;

private:
    int fd;
};

} // namespace

const char* statusMeaning(Status status)
{
    switch (status) {
    case Status::Ok:
        return "the image was made";
    case Status::NotAPackage:
        return "not a package (no magic number, or shorter than the header)";
    case Status::BadChecksum:
        return "the package's checksum does not hold";
    case Status::Undecodable:
        return "the package's section or member table cannot be decoded";
    case Status::ReadFailed:
        return "the input could not be read";
    case Status::WriteFailed:
        return "the image could not be written";
    case Status::NotAnImage:
        return "not an image of a package";
    }
    return "unknown";
}

Status writeImage(int packageFd, int outFd, digest::Sha256* sha256, uint64_t* length)
{
    struct stat st;
    if (::fstat(packageFd, &st) != 0 || !S_ISREG(st.st_mode))
        return Status::ReadFailed;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    uint64_t sectionEnd = 0;
    switch (FzipExtractor::checkContainer(packageFd, fileSize, sectionEnd)) {
    case fzip::Extracted:
        break;
    case fzip::BadMagic:
        return Status::NotAPackage;
    case fzip::BadChecksum:
        return Status::BadChecksum;
    default:
        return Status::Undecodable;
    }
    const uint64_t tableLength = fileSize - sectionEnd;
    if (tableLength > kMaxTableLength
        || !FzipExtractor::memberTableIsComplete(packageFd, sectionEnd, fileSize))
        return Status::Undecodable;

    FileRegionCursor section(packageFd, fzip::kHeaderSize, sectionEnd, kChunk);
    FzipDecodedStream stream(section);
    if (!stream.start())
        return Status::Undecodable;
    const uint64_t contentLength = stream.remaining();

    HashedWriter out(outFd);
    unsigned char header[kHeaderSize];
    std::memcpy(header, kMagic, sizeof kMagic);
    fzip::putLe32(header + 8, static_cast<uint32_t>(tableLength));
    fzip::putLe32(header + 12, static_cast<uint32_t>(contentLength));
    if (!out.write(header, sizeof header))
        return Status::WriteFailed;

    std::vector<unsigned char> buffer(kChunk);
    FileRegionCursor table(packageFd, sectionEnd, fileSize, kChunk);
    const unsigned char* chunk = nullptr;
    size_t chunkLength = 0;
    while (table.nextChunk(chunk, chunkLength))
        if (!out.write(chunk, chunkLength))
            return Status::WriteFailed;
    if (table.ioError())
        return Status::ReadFailed;

    for (;;) {
        size_t got = 0;
        const FzipContent::Status status = stream.read(buffer.data(), buffer.size(), got);
        if (status == FzipContent::Status::End)
            break;
        if (status == FzipContent::Status::Failed)
            return Status::Undecodable;
        if (!out.write(buffer.data(), got))
            return Status::WriteFailed;
    }
    if (out.written != kHeaderSize + tableLength + contentLength)
        return Status::Undecodable;
    const digest::Sha256 digestOut = out.sha.final();
    if (sha256)
        *sha256 = digestOut;
    if (length)
        *length = out.written;
    return Status::Ok;
}

Status readLayout(int fd, Layout& layout)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Status::ReadFailed;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    unsigned char header[kHeaderSize];
    if (fileSize < kHeaderSize || !fzip::preadAll(fd, header, sizeof header, 0)
        || std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return Status::NotAnImage;
    layout.tableLength = fzip::getLe32(header + 8);
    layout.contentLength = fzip::getLe32(header + 12);
    if (layout.tableLength > kMaxTableLength || layout.contentLength > fzip::kMaxDecodedSize
        || layout.imageLength() != fileSize)
        return Status::NotAnImage;
    if (!FzipExtractor::memberTableIsComplete(fd, layout.tableOffset(), layout.contentOffset()))
        return Status::NotAnImage;
    return Status::Ok;
}

namespace {

template<typename Destination>
int extractImageInto(int imageFd, const Destination& destination)
{
    Layout layout;
    switch (readLayout(imageFd, layout)) {
    case Status::Ok:
        break;
    case Status::ReadFailed:
        return fzip::CannotOpen;
    default:
        return fzip::CannotDecode;
    }
    FileRegionCursor content(imageFd, layout.contentOffset(), layout.imageLength(), kChunk);
    FzipStoredContent stored(content);
    return FzipExtractor().extractContent(
        imageFd, layout.tableOffset(), layout.contentOffset(), stored, destination);
}

} // namespace

int extractImage(int imageFd, const std::string& destination)
{
    return extractImageInto(imageFd, destination);
}

int extractImage(int imageFd, int destinationFd)
{
    return extractImageInto(imageFd, destinationFd);
}

} // namespace fzimage
