#ifndef KORVANE_PACK_PACKAGEWRITER_H
#define KORVANE_PACK_PACKAGEWRITER_H

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "lzmasectionencoder.h"

// Writes a package file in one pass: member contents are compressed as they
// are added, the table is written at the end, then the header gets the
// section length and the body's checksum. The file appears under its name only
// when finish() succeeds.
class PackageWriter
{
public:
    explicit PackageWriter(const QString& path);
    ~PackageWriter();
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    // Compressed with liblzma at this preset (0..9).
    bool open(uint32_t preset);
    // name: '/'-separated, relative; directories end with '/'.
    bool addDirectory(const std::string& name);
    // Copies the file's content; progress gets the bytes read so far.
    bool addFile(
        const std::string& name, const QString& sourcePath, const std::function<void(qint64)>& progress);
    bool finish();

    QString errorString() const { return error; }

private:
    bool addEntry(const std::string& name, uint64_t size);
    bool writeOut(const std::string& bytes);
    bool patchHeaders();
    bool fail(const QString& message);

    QString path;
    QString partialPath;
    int fd = -1;
    LzmaSectionEncoder encoder;
    std::string table;
    std::string pending;
    uint32_t members = 0;
    uint64_t decoded = 0;
    uint64_t sectionLength = 0;
    QString error;
};

#endif
