// Fuzzes package extraction. Each input runs twice: as it is, and with magic
// number and checksum mended so that the section and the table are reached.
// Each run extracts by path and again from the open package into an open
// folder, with the body checksum fed by a pass over the input as the
// check against its target feeds it: both must give the same result.
// The package is a file in memory; the destination lies in a folder of the
// scratch folder, which after each run must hold nothing but that folder,
// and that folder nothing but the destination (removed after each run).
#include "fuzzscratch.h"
#include "fzipcrc.h"
#include "fzipextractor.h"
#include "fzipformat.h"
#include "lzmasection.h"
#include "lzmasectionencoder.h"
#include "zqfzip.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A folder listed through one descriptor kept open, without memory of its own.
class ListedFolder
{
public:
    explicit ListedFolder(const std::string& path)
        : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd < 0)
            std::abort();
    }
    ~ListedFolder() { ::close(fd); }
    ListedFolder(const ListedFolder&) = delete;
    ListedFolder& operator=(const ListedFolder&) = delete;

    // Calls visit with the name of every entry but "." and "..".
    template <typename Visit>
    void forEachEntry(Visit visit) const
    {
        if (::lseek(fd, 0, SEEK_SET) != 0)
            std::abort();
        alignas(8) char buffer[4096];
        for (;;) {
            const ssize_t length = ::getdents64(fd, buffer, sizeof buffer);
            if (length < 0)
                std::abort();
            if (length == 0)
                return;
            for (ssize_t offset = 0; offset < length;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
                offset += entry->d_reclen;
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    visit(entry->d_name);
            }
        }
    }

private:
    int fd;
};

std::unique_ptr<ListedFolder> scratchFolder; // holds "out" (and "package" when on disk)
std::unique_ptr<ListedFolder> outsideFolder; // holds "dest" after an extraction
std::string destinationPath;
std::unique_ptr<FuzzScratch::InputFile> packageFile;
QString package;
QString destination;

// Only what the extraction made is there, and it is removed.
void checkAndClear();

int extractOnce(const void* data, size_t size)
{
    packageFile->store(data, size);

    const int result = CZQ_Fzip().Unzip2(package, destination);
    if (result < -4 || result > 1)
        std::abort();
    checkAndClear();
    return result;
}

int extractFromDescriptor(const void* data, size_t size)
{
    const int packageFd = ::open(packageFile->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (packageFd < 0 || ::mkdir(destinationPath.c_str(), 0700) != 0)
        std::abort();
    const int folderFd = ::open(destinationPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        std::abort();
    FzipBodyChecksum checksum;
    // Fed in uneven pieces, as a reader's chunks may fall.
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t done = 0; done < size;) {
        const size_t piece = std::min<size_t>(size - done, 1 + done % 23);
        checksum.consume(bytes + done, piece);
        done += piece;
    }
    const int result = CZQ_Fzip().UnzipFrom(packageFd, folderFd, &checksum);
    ::close(folderFd);
    ::close(packageFd);
    checkAndClear();
    return result;
}

int extract(const void* data, size_t size)
{
    const int result = extractOnce(data, size);
    if (extractFromDescriptor(data, size) != result) {
        std::fprintf(stderr, "extraction from a descriptor differs from extraction by path\n");
        std::abort();
    }
    return result;
}

void checkAndClear()
{
    bool destinationMade = false;
    outsideFolder->forEachEntry([&](const char* name) {
        if (std::strcmp(name, "dest") == 0) {
            destinationMade = true;
            return;
        }
        std::fprintf(stderr, "extraction wrote outside its destination: %s\n", name);
        std::abort();
    });
    scratchFolder->forEachEntry([](const char* name) {
        if (std::strcmp(name, "out") != 0 && std::strcmp(name, "package") != 0) {
            std::fprintf(stderr, "extraction wrote beside its folder: %s\n", name);
            std::abort();
        }
    });
    if (destinationMade)
        FuzzScratch::removeTree(destinationPath);
}

// A package of one member, "probe" holding "x".
std::string probePackage()
{
    std::string section;
    if (!LzmaSectionEncoder::encodeAll("x", 1, section))
        std::abort();
    std::string body = section + fzip::tableCount(1);
    if (!fzip::appendMemberEntry(body, "probe", 1))
        std::abort();
    const uint32_t checksum = FzipCrc32::checksum(
        reinterpret_cast<const unsigned char*>(body.data()), body.size(), fzip::kCrcPolynomial);
    return fzip::packageHeader(checksum, uint32_t(section.size())) + body;
}

void usePackage(FuzzScratch::InputFile file)
{
    packageFile = std::make_unique<FuzzScratch::InputFile>(std::move(file));
    package = QString::fromStdString(packageFile->path());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string scratch = FuzzScratch::make("fuzz_unzip");
    const std::string outside = scratch + "/out";
    if (::mkdir(outside.c_str(), 0700) != 0)
        std::abort();
    scratchFolder = std::make_unique<ListedFolder>(scratch);
    outsideFolder = std::make_unique<ListedFolder>(outside);
    destinationPath = outside + "/dest";
    destination = QString::fromStdString(destinationPath);
    // The package in memory when the extractor takes its path, else a file.
    const std::string probe = probePackage();
    usePackage(FuzzScratch::InputFile::inMemory("package"));
    if (extract(probe.data(), probe.size()) != fzip::Extracted) {
        usePackage(FuzzScratch::InputFile::onDisk(scratch + "/package"));
        if (extract(probe.data(), probe.size()) != fzip::Extracted)
            std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    extract(data, size);
    if (size >= fzip::kHeaderSize) {
        std::vector<uint8_t> mended(data, data + size);
        fzip::putLe32(mended.data() + fzip::kMagicOffset, fzip::kMagic);
        fzip::putLe32(mended.data() + fzip::kChecksumOffset,
            FzipCrc32::checksum(
                mended.data() + fzip::kHeaderSize, size - fzip::kHeaderSize, fzip::kCrcPolynomial));
        extract(mended.data(), size);
    }
    return 0;
}
