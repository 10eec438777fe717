#ifndef TESTPACKAGE_H
#define TESTPACKAGE_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

#include <cstdint>

// Builds package containers for tests, entry by entry. By default the result
// is a well-formed package: the decoded stream is the files' contents in
// entry order, the section is encoded with liblzma, and the header carries the
// right section length and checksum. Each setter breaks exactly one thing.
//
//   TestPackage().addDirectory("bin/").addFile("bin/a.run", script).addFile("Setup.xml", xml)
//       .writeTo(path);
class TestPackage
{
public:
    // A directory entry (the name should end with '/' or '\\'), size 0.
    TestPackage& addDirectory(const QByteArray& name);
    // A file entry whose content goes into the decoded stream.
    TestPackage& addFile(const QByteArray& name, const QByteArray& content);
    // An entry with any stated size; streamBytes (possibly of another length)
    // go into the decoded stream at its place.
    TestPackage& addEntry(const QByteArray& name, uint32_t size, const QByteArray& streamBytes = {});
    // Raw bytes of an entry, appended to the table as they are.
    TestPackage& addRawEntry(const QByteArray& bytes);

    // Replaces the decoded stream made from the entries.
    TestPackage& setStream(const QByteArray& decoded);
    // Replaces the whole compressed section (header and range-coded data).
    TestPackage& setSection(const QByteArray& section);
    // Sets the section length field of the header to another value.
    TestPackage& setSectionLength(uint32_t length);
    // Sets the table's member count to another value.
    TestPackage& setCount(uint16_t count);
    // Cuts this many bytes off the end of the table.
    TestPackage& truncateTable(int bytes);
    // Sets the header checksum to another value.
    TestPackage& setChecksum(uint32_t checksum);
    // liblzma preset of the section (default 6).
    TestPackage& setPreset(uint32_t preset);

    QByteArray build() const;
    bool writeTo(const QString& path) const;

    // The section for a decoded stream (header with the real size, no end marker).
    static QByteArray section(const QByteArray& decoded, uint32_t preset = 6);
    // A package around the given section and table bytes, with the right
    // section length and checksum.
    static QByteArray container(const QByteArray& section, const QByteArray& table);

    // length bytes of a linear congruential sequence from seed: content that
    // compresses badly and is the same in every run, like a program's.
    static QByteArray pseudoRandom(int length, uint32_t seed);

private:
    struct Entry
    {
        QByteArray raw; // used when not empty
        QByteArray name;
        uint32_t size = 0;
        QByteArray streamBytes;
    };
    QVector<Entry> entries;
    QByteArray streamOverride;
    bool hasStreamOverride = false;
    QByteArray sectionOverride;
    bool hasSectionOverride = false;
    int64_t sectionLengthOverride = -1;
    int countOverride = -1;
    int tableCut = 0;
    int64_t checksumOverride = -1;
    uint32_t lzmaPreset = 6;
};

// Reproducible incompressible bytes for test content.
QByteArray randomTestBytes(int length, quint32 seed);

// Everything below a folder, without following symbolic links: relative path
// -> content for files, "<dir>" for directories, "<link>" for symbolic links.
using FileTree = QMap<QString, QByteArray>;
FileTree readFileTree(const QString& folder);

#endif
