#ifndef FZIPEXTRACTOR_H
#define FZIPEXTRACTOR_H

#include <cstdint>
#include <string>

// Checks and extracts one package in constant memory: one pass over the body
// for the checksum, then the section is decoded in chunks straight into the
// member files while the member table is walked alongside. The results are
// those of fzip::Result. Paths are in the local 8-bit encoding.
class FzipExtractor
{
public:
    int extract(const std::string& packagePath, const std::string& destination);

    // Decodes a file holding one section into a plain file.
    static bool decodeSectionFile(const std::string& inPath, const std::string& outPath);

private:
    int extractMembers(int fd, uint64_t sectionBegin, uint64_t sectionEnd, uint64_t fileSize,
        const std::string& destination);
};

#endif
