#ifndef ZQFZIP_H
#define ZQFZIP_H

#include <QString>

#include <cstddef>
#include <cstdint>

class FzipBodyChecksum;

// Checks a package container and extracts its members into a folder. Create
// one on the stack per extraction; it keeps no state between calls.
class CZQ_Fzip
{
public:
    CZQ_Fzip() = default;
    virtual ~CZQ_Fzip();

    // 1: every member extracted. 0: a member's file could not be created or its
    // name was rejected. -1: not a package. -2: checksum mismatch. -3: the
    // package cannot be opened. -4: the compressed section or the member table
    // cannot be decoded. After 0 and -4 nothing this call made stays in the
    // destination.
    int Unzip2(QString& package, QString& destination);
    // The same from an open package into an open folder, both left open and
    // the caller's. A body checksum fed the whole package (by its signature
    // check) spares the checksum pass.
    int UnzipFrom(int packageFd, int destinationFd, const FzipBodyChecksum* bodyChecksum = nullptr);

    // Decodes a file in the compressed-section layout into a plain file.
    bool UnzipFileToFile(QString& in, QString& out);

    static uint32_t RunCRC32(const unsigned char* data, size_t length, uint32_t polynomial);
    // Fills the 256 entries of the byte-at-a-time table.
    static void BuildTable64(uint32_t polynomial, uint32_t* table);
};

#endif
