#ifndef FZIPEXTRACTOR_H
#define FZIPEXTRACTOR_H

#include "fzipcrc.h"

#include <cstddef>
#include <cstdint>
#include <string>

class ExtractionDirectory;

// The body checksum of a package taken from a pass over the whole file that
// is made anyway (the signature check reads every byte), so that extraction
// need not read the file once more for it. It is fed the file from its first
// byte on, in order, and checksums what follows the header.
class FzipBodyChecksum
{
public:
    FzipBodyChecksum();
    void consume(const unsigned char* data, size_t length);
    // How much of the file it has been fed.
    uint64_t fileBytesSeen() const { return seen; }
    uint32_t value() const { return crc.value(); }

private:
    FzipCrc32 crc;
    uint64_t seen = 0;
};

// Checks and extracts one package in constant memory: one pass over the body
// for the checksum, then the section is decoded in chunks straight into the
// member files while the member table is walked alongside. The results are
// those of fzip::Result. Paths are in the local 8-bit encoding.
class FzipExtractor
{
public:
    int extract(const std::string& packagePath, const std::string& destination);
    // The same from an open package into an open folder, both the caller's
    // and left open; the package is read with positional reads only. A body
    // checksum fed the whole of this file replaces the checksum pass.
    int extract(int packageFd, int destinationFd, const FzipBodyChecksum* bodyChecksum = nullptr);

    // Decodes a file holding one section into a plain file.
    static bool decodeSectionFile(const std::string& inPath, const std::string& outPath);

private:
    // destination names the folder to create and open when the first member
    // needs it; null when the folder is open already.
    int extractOpen(int packageFd, ExtractionDirectory& folder, const std::string* destination,
        const FzipBodyChecksum* bodyChecksum);
    int extractMembers(int fd, uint64_t sectionBegin, uint64_t sectionEnd, uint64_t fileSize,
        ExtractionDirectory& folder, const std::string* destination);
};

#endif
