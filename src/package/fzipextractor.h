#ifndef FZIPEXTRACTOR_H
#define FZIPEXTRACTOR_H

#include <cstdint>
#include <string>

class FzipContent;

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

    // The checks before any member is read: the magic number, the body's
    // checksum and a section that fits the file. fzip::Extracted when they
    // hold (sectionEnd is then where the member table begins), else the
    // failing result.
    static int checkContainer(int fd, uint64_t fileSize, uint64_t& sectionEnd);
    // Whether the table in [begin, end) holds every entry it counts, with
    // sizes within the format's limit.
    static bool memberTableIsComplete(int fd, uint64_t begin, uint64_t end);

    // Extracts the members that the table in [tableBegin, tableEnd) of fd
    // names, their content read from content (a package's decoded section,
    // or an image's stored stream), with the same checks and results as a
    // package's extraction from there on.
    int extractContent(
        int fd, uint64_t tableBegin, uint64_t tableEnd, FzipContent& content, const std::string& destination);
};

#endif
