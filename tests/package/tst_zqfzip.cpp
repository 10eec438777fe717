/*
 * Builds packages in memory, writes them to disk and compares the result code and the files left
 * by CZQ_Fzip::Unzip2 with what is expected. TestPackage makes sound packages as well as ones with
 * a spoilt table, section or checksum, and readFileTree turns a folder into a FileTree that can be
 * compared in one step. init() gives each run new folders, so nothing carries over between rows.
 * Other tests address smaller parts directly: the CRC, the file cursor that is bounded to a
 * region, and the start of the LZMA decoder.
 */
#include "fzipcrc.h"
#include "fzipcursor.h"
#include "fzipformat.h"
#include "lzmasection.h"
#include "testpackage.h"
#include "zqfzip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Lets FileTree be the type of a test data column, as addColumn and QFETCH work through Qt's
// meta-type system.
Q_DECLARE_METATYPE(FileTree)

namespace {

// Takes the array by value, so the caller's bytes stay as they are and one good package can serve
// several rows. The index must lie inside the array.
QByteArray withFlippedByte(QByteArray bytes, int index)
{
    bytes[index] = char(bytes[index] ^ 0x40);
    return bytes;
}

} // namespace

// Every extraction runs in a sandbox: the package lies in sandbox/in, the
// destination is sandbox/out/dest, and nothing may appear in sandbox/out
// besides dest.
class TestZqFzip : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QString sandbox;
    QString outside;
    QString destination;

    // A second call in the same run overwrites the package. Returns a null string when the file
    // cannot be written in full; the file is closed on return, before Unzip2 opens it.
    QString writePackage(const QByteArray& bytes)
    {
        const QString path = sandbox + "/in/package.fzip";
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // QDir::tempPath() follows TMPDIR, and unzipLeavesNoWorkingFiles() builds its folder from
        // it, so that folder too lies inside tmp.
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
    }

    void init()
    {
        // Qt Test calls init() before each test function and each data row, so the counter gives
        // sandbox1, sandbox2 and so on. The destination itself is not made here: a tree without
        // dest then shows that Unzip2 returned before it created the folder.
        static int run = 0;
        sandbox = tmp.path() + "/sandbox" + QString::number(++run);
        outside = sandbox + "/out";
        destination = outside + "/dest";
        QVERIFY(QDir().mkpath(sandbox + "/in"));
        QVERIFY(QDir().mkpath(outside));
    }

    void checksumCheckValue()
    {
        const unsigned char abc[] = {'a', 'b', 'c'};
        QCOMPARE(CZQ_Fzip::RunCRC32(abc, 3, fzip::kCrcPolynomial), 0xF4AE1735u);
        // No bytes give 0, which the row "header only, magic and zeros" relies on.
        QCOMPARE(CZQ_Fzip::RunCRC32(abc, 0, fzip::kCrcPolynomial), 0u);
    }

    void checksumTable()
    {
        uint32_t table[256];
        CZQ_Fzip::BuildTable64(fzip::kCrcPolynomial, table);
        QCOMPARE(table[0], 0u);
        // Entry 1 equals the polynomial when bits are taken from the most significant end; in a
        // table for the reflected order the (reflected) polynomial would stand at entry 128.
        QCOMPARE(table[1], fzip::kCrcPolynomial);
        // The top bit of the polynomial's multiple is shifted out: entry 2 is
        // poly << 1 reduced once more.
        QCOMPARE(table[2],
            (fzip::kCrcPolynomial << 1) ^ ((fzip::kCrcPolynomial & 0x80000000u) ? fzip::kCrcPolynomial : 0u));
    }

    void slicedMatchesOneTable_data()
    {
        QTest::addColumn<quint32>("polynomial");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("split");
        // The list has polynomials with the top bit clear (0x04C11DB7) and set (0xFFFFFFFF). Many
        // lengths lie at or next to multiples of 8, and the offsets 1 and 3 start the data at
        // unaligned addresses. A length of 1000 is split into 333 and 667, a length of 1 into 0
        // and 1, which also covers an empty update.
        const quint32 polynomials[] = {fzip::kCrcPolynomial, 0x04C11DB7u, 0x1EDC6F41u, 0xFFFFFFFFu};
        for (quint32 polynomial : polynomials)
            for (int length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 1000, 65537})
                for (int offset : {0, 1, 3})
                    QTest::addRow("poly %08x len %d off %d", polynomial, length, offset)
                        << polynomial << length << offset << length / 3;
    }

    void slicedMatchesOneTable()
    {
        QFETCH(quint32, polynomial);
        QFETCH(int, length);
        QFETCH(int, offset);
        QFETCH(int, split);
        const QByteArray data = randomTestBytes(length + offset, polynomial ^ quint32(length));
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData()) + offset;

        uint32_t table[256];
        CZQ_Fzip::BuildTable64(polynomial, table);
        // The one-table result is the reference. RunCRC32 in one call and FzipCrc32 fed in two
        // pieces have to agree with it, so the state must carry over between updates.
        const uint32_t expected = FzipCrc32::oneTable(table, bytes, size_t(length));

        QCOMPARE(CZQ_Fzip::RunCRC32(bytes, size_t(length), polynomial), expected);
        FzipCrc32 pieces(polynomial);
        pieces.update(bytes, size_t(split));
        pieces.update(bytes + split, size_t(length - split));
        QCOMPARE(pieces.value(), expected);
    }

    // The result is 1 for an extracted package, 0 when a member is refused on the way, -1 for a
    // header that is too short or has the wrong magic, -2 for a checksum mismatch and -4 for a
    // table or section that cannot be used. The tree is that of the out folder: an empty one means
    // the destination was never made, one with dest alone means that it was made but no member
    // stayed.
    void unzip_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<int>("result");
        QTest::addColumn<FileTree>("tree");

        const QByteArray xml = "<Setup><file name=\"a.run\"/></Setup>";
        const QByteArray good = TestPackage().addFile("Setup.xml", xml).build();
        const QByteArray big = randomTestBytes(700000, 7);

        QTest::newRow("empty file") << QByteArray() << -1 << FileTree();
        QTest::newRow("shorter than the header") << good.left(27) << -1 << FileTree();
        // 28 bytes are a full header with no body. Its checksum field of 0 agrees with the CRC of
        // no bytes, so the package gets past the checksum and fails at the table.
        QTest::newRow("header only, magic and zeros")
            << QByteArray::fromHex("25067819") + QByteArray(24, '\0') << -4 << FileTree();
        QTest::newRow("wrong magic") << withFlippedByte(good, 3) << -1 << FileTree();
        QTest::newRow("body byte changed") << withFlippedByte(good, 40) << -2 << FileTree();
        QTest::newRow("table byte changed") << withFlippedByte(good, good.size() - 1) << -2 << FileTree();
        QTest::newRow("checksum field changed")
            << TestPackage().addFile("a", "x").setChecksum(1).build() << -2 << FileTree();
        QTest::newRow("no members") << TestPackage().build() << 1 << FileTree();
        QTest::newRow("one file") << good << 1 << FileTree {{"dest", "<dir>"}, {"dest/Setup.xml", xml}};
        QTest::newRow("empty file member") << TestPackage().addFile("empty", "").build() << 1
                                           << FileTree {{"dest", "<dir>"}, {"dest/empty", ""}};
        QTest::newRow("directory with slash, file inside")
            << TestPackage().addDirectory("bin/").addFile("bin/a.run", "#!/bin/sh\n").build() << 1
            << FileTree {{"dest", "<dir>"}, {"dest/bin", "<dir>"}, {"dest/bin/a.run", "#!/bin/sh\n"}};
        QTest::newRow("backslash names") << TestPackage()
                                                .addDirectory("lib\\")
                                                .addDirectory("lib\\x\\")
                                                .addFile("lib\\x\\b.so", "elf")
                                                .build()
                                         << 1
                                         << FileTree {{"dest", "<dir>"}, {"dest/lib", "<dir>"},
                                                {"dest/lib/x", "<dir>"}, {"dest/lib/x/b.so", "elf"}};
        // A file does not bring its parent directory into being: sub has no entry of its own, so
        // the second member is refused, and "first", already extracted, is removed again.
        QTest::newRow("file in a directory never created")
            << TestPackage().addFile("first", "1").addFile("sub\\second", "2").addFile("third", "3").build()
            << 0 << FileTree {{"dest", "<dir>"}};
        // The members take bytes 0 to 299999, byte 300000 and bytes 300001 to 699999 of the
        // stream, so their borders fall in the middle of the decoded data.
        QTest::newRow("members across buffer boundaries")
            << TestPackage()
                   .addFile("a", big.left(300000))
                   .addFile("b", big.mid(300000, 1))
                   .addFile("c", big.mid(300001))
                   .build()
            << 1
            << FileTree {{"dest", "<dir>"}, {"dest/a", big.left(300000)}, {"dest/b", big.mid(300000, 1)},
                   {"dest/c", big.mid(300001)}};
        // The table asks for 3 + 5 bytes and the stream holds 5, so b gets "de" and three zeros.
        // The explicit length 5 keeps those zeros in the expected value.
        QTest::newRow("stream shorter than the table: zero fill")
            << TestPackage().addEntry("a", 3, "abc").addEntry("b", 5, "de").build() << 1
            << FileTree {{"dest", "<dir>"}, {"dest/a", "abc"}, {"dest/b", QByteArray("de\0\0\0", 5)}};
        QTest::newRow("empty stream, sized member")
            << TestPackage().addEntry("z", 4).build() << 1
            << FileTree {{"dest", "<dir>"}, {"dest/z", QByteArray(4, '\0')}};
        QTest::newRow("stream longer than the table")
            << TestPackage().addFile("a", "abc").setStream("abcdefgh").build() << 1
            << FileTree {{"dest", "<dir>"}, {"dest/a", "abc"}};
        // The length 9 counts the zero byte and the four letters after it; without it the literal
        // would end at the zero.
        QTest::newRow("name cut at a zero byte")
            << TestPackage().addFile(QByteArray("name\0junk", 9), "v").build() << 1
            << FileTree {{"dest", "<dir>"}, {"dest/name", "v"}};
        QTest::newRow("bytes after the counted entries are ignored")
            << TestPackage().addFile("a", "1").addRawEntry("trailing bytes").setCount(1).build() << 1
            << FileTree {{"dest", "<dir>"}, {"dest/a", "1"}};
        QTest::newRow("section with padding after the data")
            << TestPackage().addFile("a", "abc").setSection(TestPackage::section("abc") + "padding").build()
            << 1 << FileTree {{"dest", "<dir>"}, {"dest/a", "abc"}};

        // Hostile names.
        QTest::newRow("dot-dot component")
            << TestPackage().addFile("ok", "1").addFile("../escaped", "x").build() << 0
            << FileTree {{"dest", "<dir>"}};
        // The two steps up would lead from dest/a to out/escaped, where the tree of the out folder
        // would show the file.
        QTest::newRow("dot-dot inside the path")
            << TestPackage().addDirectory("a/").addFile("a/../../escaped", "x").build() << 0
            << FileTree {{"dest", "<dir>"}};
        QTest::newRow("dot-dot through backslashes")
            << TestPackage().addFile("..\\escaped", "x").build() << 0 << FileTree {{"dest", "<dir>"}};
        QTest::newRow("dot-dot directory entry")
            << TestPackage().addDirectory("..\\").build() << 0 << FileTree {{"dest", "<dir>"}};
        QTest::newRow("absolute name")
            << TestPackage().addFile("/escaped", "x").build() << 0 << FileTree {{"dest", "<dir>"}};
        QTest::newRow("absolute name through a backslash")
            << TestPackage().addFile("\\escaped", "x").build() << 0 << FileTree {{"dest", "<dir>"}};
        // Two dots are refused as a whole component, not as the start of a longer name.
        QTest::newRow("dot-dot-dot is an ordinary name") << TestPackage().addFile("...", "x").build() << 1
                                                         << FileTree {{"dest", "<dir>"}, {"dest/...", "x"}};

        // Tables and sections that cannot be honoured.
        QTest::newRow("section length beyond the body")
            << TestPackage().addFile("a", "abc").setSectionLength(100000).build() << -4 << FileTree();
        // The section header alone takes 13 bytes: one for the properties, four for the dictionary
        // size, eight for the decoded size.
        QTest::newRow("section length below its header")
            << TestPackage().addFile("a", "abc").setSectionLength(5).build() << -4 << FileTree();
        QTest::newRow("no table") << TestPackage().addFile("a", "abc").truncateTable(1000).build() << -4
                                  << FileTree();
        QTest::newRow("table shorter than its count")
            << TestPackage().addFile("a", "abc").addFile("b", "def").setCount(3).build() << -4 << FileTree();
        QTest::newRow("table cut inside an entry")
            << TestPackage().addFile("a", "abc").addFile("b", "def").truncateTable(2).build() << -4
            << FileTree();
        // 0x80000000 is one more than the largest signed 32-bit value. The sizes are judged before
        // extraction starts, so even the sound member a is not written and dest is not made.
        QTest::newRow("member above 2 GiB")
            << TestPackage().addFile("a", "abc").addEntry("huge", 0x80000000u).build() << -4 << FileTree();
        // Each size is allowed on its own; the sum 0x80000000 is one too many.
        QTest::newRow("members together above 2 GiB")
            << TestPackage().addEntry("a", 0x40000000u).addEntry("b", 0x40000000u).build() << -4
            << FileTree();
        QTest::newRow("member of 0xFFFFFFFF")
            << TestPackage().addFile("a", "abc").addEntry("huge", 0xFFFFFFFFu).build() << -4 << FileTree();
        // Summed in 32 bits these would come to 0 again.
        QTest::newRow("members together exactly 4 GiB")
            << TestPackage().addEntry("a", 0x7FFFFFFFu).addEntry("b", 0x7FFFFFFFu).addEntry("c", 2).build()
            << -4 << FileTree();
        // Unlike the size limits, this is found when the member's turn comes: the result is 0 and
        // dest exists.
        QTest::newRow("directory entry with a size")
            << TestPackage().addEntry("dir/", 3, "abc").build() << 0 << FileTree {{"dest", "<dir>"}};
        QTest::newRow("decoded size field above 2 GiB")
            << TestPackage()
                   .addFile("a", "abc")
                   .setSection(QByteArray::fromHex("5d00001000000000800000000000") + QByteArray(16, '\0'))
                   .build()
            << -4 << FileTree();

        // The decoded size is the low word of its 64-bit field: a high word
        // changes nothing.
        QByteArray highWord = TestPackage::section("abc");
        // The size field begins at byte 5, its low word first, so byte 9 starts the high word. The
        // low word keeps 3, the length of "abc".
        fzip::putLe32(reinterpret_cast<unsigned char*>(highWord.data()) + 9, 1);
        QTest::newRow("decoded size field above 4 GiB, low word 3")
            << TestPackage().addFile("a", "abc").setSection(highWord).build() << 1
            << FileTree {{"dest", "<dir>"}, {"dest/a", "abc"}};
        // The high word is still 1 from above. Now the low word is 2147483651, which is past the
        // limit of 2147483647.
        fzip::putLe32(reinterpret_cast<unsigned char*>(highWord.data()) + 5, 0x80000003u);
        QTest::newRow("decoded size field above 4 GiB, low word above 2 GiB")
            << TestPackage().addFile("a", "abc").setSection(highWord).build() << -4 << FileTree();

        // Broken sections: nothing of the package stays.
        const QByteArray noisy = randomTestBytes(400000, 11);
        const QByteArray noisySection = TestPackage::section(noisy);
        // Byte 13 is the first behind the section header. LZMA's range-coded data starts with a
        // zero byte, which becomes 0x40 here.
        QTest::newRow("corrupt range-coded data")
            << TestPackage()
                   .addFile("a", "abc")
                   .setSection(withFlippedByte(TestPackage::section("abc"), 13))
                   .build()
            << -4 << FileTree {{"dest", "<dir>"}};
        // The second copy of the noise is one match 400000 bytes back, which a
        // 4 KiB dictionary cannot reach: the stream breaks after the first
        // member has been written, and that member is removed again.
        QByteArray shortDictionary = TestPackage::section(noisy + noisy);
        fzip::putLe32(reinterpret_cast<unsigned char*>(shortDictionary.data()) + 1, 4096);
        // The dictionary size is changed before build() runs, and the expected -4 instead of -2
        // means that the checksum fits the altered bytes: the decoder itself has to notice the
        // break.
        QTest::newRow("stream breaks after a member was written") << TestPackage()
                                                                         .addDirectory("d/")
                                                                         .addFile("d/a", noisy)
                                                                         .addFile("b", noisy)
                                                                         .setSection(shortDictionary)
                                                                         .build()
                                                                  << -4 << FileTree {{"dest", "<dir>"}};
        QTest::newRow("section ends before the decoded size")
            << TestPackage()
                   .addFile("a", noisy.left(1000))
                   .addFile("b", noisy.mid(1000))
                   .setSection(noisySection.left(noisySection.size() / 2))
                   .build()
            << -4 << FileTree {{"dest", "<dir>"}};
        // The 1000 bytes of the table can be decoded, yet the package fails: the stream is
        // followed further even after the last member is full. Compare "stream longer than the
        // table", where the surplus is sound and the result is 1.
        QTest::newRow("broken tail the table does not claim")
            << TestPackage()
                   .addFile("a", noisy.left(1000))
                   .setSection(noisySection.left(noisySection.size() / 2))
                   .build()
            << -4 << FileTree {{"dest", "<dir>"}};
        // An LZMA properties byte is at most 224, from (4 * 5 + 4) * 9 + 8, so 0xff fails before
        // the destination is made.
        QTest::newRow("invalid properties byte")
            << TestPackage()
                   .addFile("a", "abc")
                   .setSection(QByteArray::fromHex("ff00001000030000000000000000") + QByteArray(16, '\0'))
                   .build()
            << -4 << FileTree();
    }

    // Reads stay inside their region and deliver all bytes or none.
    void cursorStaysInsideItsRegion()
    {
        const QString path = writePackage("0123456789");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The cursors read through this descriptor, so file must stay open as long as they are
        // used.
        const int fd = file.handle();

        // The region is bytes 2 to 7, the end being exclusive: "234567". readU16 takes '2' as the
        // low and '3' as the high byte, which leaves four bytes.
        FileRegionCursor region(fd, 2, 8, 3);
        uint16_t u16 = 0;
        QVERIFY(region.readU16(u16));
        QCOMPARE(u16, uint16_t('2' | '3' << 8));
        char four[4];
        QVERIFY(!region.read(four, 5)); // more than is left: nothing is consumed
        QCOMPARE(region.remaining(), uint64_t(4));
        QVERIFY(region.read(four, 4));
        QCOMPARE(QByteArray(four, 4), QByteArray("4567"));
        uint8_t u8 = 0;
        // Reaching the end of the region is an ordinary refusal: ioError() stays false, unlike for
        // the region past the end of the file below.
        QVERIFY(!region.readU8(u8));
        QVERIFY(region.atEnd());
        QVERIFY(!region.ioError());

        // A region reaching past the end of the file: the missing bytes are an
        // error, not zeros.
        FileRegionCursor beyond(fd, 6, 20);
        uint32_t u32 = 0;
        // Bytes 6 to 9 are the last four of the file, so this read succeeds and the next one
        // fails.
        QVERIFY(beyond.readU32(u32));
        QCOMPARE(u32, uint32_t('6' | '7' << 8 | '8' << 16 | '9' << 24));
        QVERIFY(!beyond.readU8(u8));
        QVERIFY(beyond.ioError());

        FileRegionCursor chunks(fd, 0, 10, 4);
        const unsigned char* data = nullptr;
        size_t length = 0;
        QByteArray all;
        while (chunks.nextChunk(data, length, 3)) {
            QVERIFY(length <= 3);
            all.append(reinterpret_cast<const char*>(data), int(length));
        }
        QCOMPARE(all, QByteArray("0123456789"));
    }

    // Positions past 2 GiB and 4 GiB in a sparse file reach the bytes there,
    // not those at the position cut to 32 bits.
    void cursorAtLargeOffsets_data()
    {
        QTest::addColumn<qulonglong>("offset");
        QTest::newRow("2 GiB") << 0x80000000ULL;
        QTest::newRow("past 2 GiB") << 0x80000010ULL;
        QTest::newRow("4 GiB") << 0x100000000ULL;
        QTest::newRow("past 4 GiB") << 0x100000010ULL;
        QTest::newRow("past 6 GiB") << 0x180000123ULL;
    }

    void cursorAtLargeOffsets()
    {
        QFETCH(qulonglong, offset);
        const QByteArray marker = "MARKER-8";
        const QString path = sandbox + "/in/sparse";
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        // Something else where a position cut to 32 bits would read.
        QVERIFY(file.seek(qint64(offset & 0xFFFFFFFFu)));
        QCOMPARE(file.write("decoy-16"), qint64(8));
        QVERIFY(file.seek(qint64(offset)));
        QCOMPARE(file.write(marker), qint64(marker.size()));
        // The cursor reads through the raw descriptor and would not see bytes still held in
        // QFile's buffer.
        QVERIFY(file.flush());
        const int fd = file.handle();

        FileRegionCursor cursor(fd, offset, offset + 8, 4);
        char read[8] = {};
        QVERIFY(cursor.read(read, 8));
        QCOMPARE(QByteArray(read, 8), marker);
        QVERIFY(cursor.atEnd());
        QVERIFY(!cursor.ioError());

        // The file ends at offset + 8, so the first word is "ER-8" and the second lies beyond the
        // end of the file, though inside the region.
        FileRegionCursor beyond(fd, offset + 4, offset + 12);
        uint32_t word = 0;
        QVERIFY(beyond.readU32(word));
        QCOMPARE(word, fzip::getLe32(reinterpret_cast<const unsigned char*>(marker.constData()) + 4));
        QVERIFY(!beyond.readU32(word));
        QVERIFY(beyond.ioError());
        file.close();
        QVERIFY(QFile::remove(path));
    }

    // A package file past 2 GiB or 4 GiB (sparse) opens and is judged by its
    // header like any other.
    void unzipLargePackageFile_data()
    {
        QTest::addColumn<qulonglong>("size");
        QTest::newRow("past 2 GiB") << 0x80000100ULL;
        QTest::newRow("past 4 GiB") << 0x100000100ULL;
    }

    void unzipLargePackageFile()
    {
        QFETCH(qulonglong, size);
        QByteArray header(int(fzip::kHeaderSize), '\0');
        // A wrong magic gives a definite answer from the header: BadMagic shows that the large
        // file was opened and its first bytes were read.
        fzip::putLe32(reinterpret_cast<unsigned char*>(header.data()), fzip::kMagic ^ 1);
        QString path = writePackage(header);
        QVERIFY(!path.isEmpty());
        // Growing the file leaves a hole, so the gigabytes take hardly any disk space where the
        // file system supports sparse files.
        QVERIFY(QFile::resize(path, qint64(size)));
        QCOMPARE(CZQ_Fzip().Unzip2(path, destination), int(fzip::BadMagic));
        QCOMPARE(readFileTree(outside), FileTree());
        QVERIFY(QFile::remove(path));
    }

    // The decoder's memory follows the section's dictionary, bounded by the
    // decoded size and by a fixed limit.
    void decoderDictionary_data()
    {
        QTest::addColumn<quint32>("dictionary");
        QTest::addColumn<quint32>("decodedSize");
        QTest::addColumn<int>("status");
        const int ok = int(LzmaSectionDecoder::Status::Ok);
        const int tooLarge = int(LzmaSectionDecoder::Status::OutOfMemory);
        QTest::newRow("preset 6") << 8u * 1024 * 1024 << 200u * 1000 * 1000 << ok;
        // The decoded size is as large as the format allows here, so it cannot bring the
        // dictionary down below the limit.
        QTest::newRow("at the limit") << LzmaSectionDecoder::kDictionaryLimit << 0x7FFFFFFFu << ok;
        QTest::newRow("above the limit")
            << LzmaSectionDecoder::kDictionaryLimit * 2 << 0x7FFFFFFFu << tooLarge;
        // 1000 decoded bytes need no more than 1000 bytes of dictionary, so the huge stated size
        // is accepted.
        QTest::newRow("above the limit, small stream") << 0xFFFFFFFFu << 1000u << ok;
        QTest::newRow("empty stream") << 0xFFFFFFFFu << 0u << int(LzmaSectionDecoder::Status::Finished);
    }

    void decoderDictionary()
    {
        QFETCH(quint32, dictionary);
        QFETCH(quint32, decodedSize);
        QFETCH(int, status);
        LzmaSectionHeader header;
        header.properties = 0x5d;
        header.dictionarySize = dictionary;
        header.decodedSizeField = decodedSize;
        LzmaSectionDecoder decoder;
        QCOMPARE(int(decoder.start(header)), status);
    }

    void unzip()
    {
        QFETCH(QByteArray, package);
        QFETCH(int, result);
        QFETCH(FileTree, tree);
        QString path = writePackage(package);
        QVERIFY(!path.isEmpty());
        QCOMPARE(CZQ_Fzip().Unzip2(path, destination), result);
        // The tree is read from the parent of the destination, so a file written beside dest would
        // show up as a difference.
        QCOMPARE(readFileTree(outside), tree);
    }

    // Zero filling up to the format's limit: the file gets its stated size
    // without the zeros being written out.
    void unzipZeroFillsUpToTheLimit()
    {
        // 2 + 0x7FFFFFFD is 0x7FFFFFFF, the largest total accepted; the rows of unzip_data with a
        // total of 0x80000000 are refused. The stream holds just "ab", so the whole of huge is
        // zero fill.
        QString path
            = writePackage(TestPackage().addEntry("head", 2, "ab").addEntry("huge", 0x7FFFFFFDu).build());
        QCOMPARE(CZQ_Fzip().Unzip2(path, destination), 1);
        QCOMPARE(QFileInfo(destination + "/huge").size(), qint64(0x7FFFFFFD));
        QFile huge(destination + "/huge");
        QVERIFY(huge.open(QIODevice::ReadOnly));
        QVERIFY(huge.seek(0x7FFFFFFD - 4));
        QCOMPARE(huge.readAll(), QByteArray(4, '\0'));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(destination + "/huge").constData(), &st), 0);
        // st_blocks counts units of 512 bytes. Less than 1 MiB may be allocated for almost 2 GiB
        // of content, which works out when the zeros are a hole in the file.
        QVERIFY(st.st_blocks * 512 < 1024 * 1024);
        QVERIFY(huge.remove());
    }

    // Undoing a broken package removes what it made, not what was there.
    void unzipBrokenPackageKeepsWhatItDidNotMake()
    {
        QVERIFY(QDir().mkpath(destination + "/kept"));
        const QByteArray noisy = randomTestBytes(100000, 12);
        // The noise repeats 100000 bytes back, out of reach for a dictionary of 4096, so decoding
        // breaks once the first copy, the content of made/a, has come out.
        QByteArray section = TestPackage::section(noisy + noisy);
        fzip::putLe32(reinterpret_cast<unsigned char*>(section.data()) + 1, 4096);
        QString path = writePackage(TestPackage()
                                        .addDirectory("kept/")
                                        .addDirectory("made/")
                                        .addFile("made/a", noisy)
                                        .addFile("b", noisy)
                                        .setSection(section)
                                        .build());
        QCOMPARE(CZQ_Fzip().Unzip2(path, destination), -4);
        // The package names kept/ too, but that folder was there before and stays. made/ goes
        // along with its file.
        QCOMPARE(readFileTree(outside), (FileTree {{"dest", "<dir>"}, {"dest/kept", "<dir>"}}));
    }

    // A member rejected part-way removes what the call made before it, as a
    // broken section does: the directories and files it created, and files it
    // replaced (their old content is gone with the truncation). What was there
    // and the package did not touch stays, and so does a directory the package
    // names that was there before.
    void unzipRejectedMemberRemovesWhatTheCallMade_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<quint32>("size");
        QTest::addColumn<bool>("linkInTheWay");

        QTest::newRow("dot-dot component") << QByteArray("../x") << 1u << false;
        // made/ exists when this name is reached, so it is the name that is refused and not a
        // missing directory.
        QTest::newRow("dot-dot through backslashes") << QByteArray("made\\..\\..\\x") << 1u << false;
        QTest::newRow("absolute name") << QByteArray("/tmp/x") << 1u << false;
        QTest::newRow("directory entry with a size") << QByteArray("dir/") << 3u << false;
        QTest::newRow("file in a directory never created") << QByteArray("missing/x") << 1u << false;
        QTest::newRow("file named like a directory it made") << QByteArray("made") << 1u << false;
        QTest::newRow("file named like a directory that was there") << QByteArray("kept") << 1u << false;
        QTest::newRow("file below a link to a directory") << QByteArray("link/x") << 1u << true;
    }

    void unzipRejectedMemberRemovesWhatTheCallMade()
    {
        QFETCH(QByteArray, name);
        QFETCH(quint32, size);
        QFETCH(bool, linkInTheWay);
        QVERIFY(QDir().mkpath(destination + "/kept"));
        QFile old(destination + "/kept/old");
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        QFile replaced(destination + "/replaced");
        QVERIFY(replaced.open(QIODevice::WriteOnly) && replaced.write("before") == 6);
        replaced.close();
        // Neither replaced nor kept/new is listed: the call wrote both, so both go, while kept/old
        // beside them stays.
        FileTree leftOver {{"dest", "<dir>"}, {"dest/kept", "<dir>"}, {"dest/kept/old", "old"}};
        if (linkInTheWay) {
            QVERIFY(QDir().mkpath(outside + "/victim"));
            // victim is empty and has to stay so: link/x written through the link would appear as
            // victim/x.
            QVERIFY(QFile::link(outside + "/victim", destination + "/link"));
            leftOver.insert("dest/link", "<link>");
            leftOver.insert("victim", "<dir>");
        }

        // The rejected member comes after directories and files of every kind
        // the call can make, and one more member follows it.
        QString path = writePackage(TestPackage()
                                        .addDirectory("kept/")
                                        .addDirectory("made/")
                                        .addDirectory("made/deeper\\")
                                        .addFile("made/deeper/a", "a")
                                        .addFile("kept/new", "new")
                                        .addFile("replaced", "after")
                                        .addFile("b", "")
                                        .addEntry(name, size, QByteArray(int(size), 'r'))
                                        .addFile("after", "never")
                                        .build());
        QCOMPARE(CZQ_Fzip().Unzip2(path, destination), 0);
        QCOMPARE(readFileTree(outside), leftOver);
    }

    void unzipDestinationWithTrailingSlash()
    {
        QString path = writePackage(TestPackage().addFile("a", "1").build());
        QString slashed = destination + "/";
        QCOMPARE(CZQ_Fzip().Unzip2(path, slashed), 1);
        QCOMPARE(readFileTree(outside), (FileTree {{"dest", "<dir>"}, {"dest/a", "1"}}));
    }

    void unzipReplacesExistingFiles()
    {
        QVERIFY(QDir().mkpath(destination));
        QFile old(destination + "/a");
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Longer than "new", so a file that was not truncated would show old bytes behind the new
        // ones.
        old.write("an older and longer content");
        old.close();
        QString path = writePackage(TestPackage().addFile("a", "new").build());
        QCOMPARE(CZQ_Fzip().Unzip2(path, destination), 1);
        QCOMPARE(readFileTree(outside), (FileTree {{"dest", "<dir>"}, {"dest/a", "new"}}));
    }

    // A symbolic link inside the destination must neither be written through
    // nor lead outside it.
    void unzipDoesNotFollowSymbolicLinks_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<int>("result");
        QTest::addColumn<FileTree>("tree");
        // The link itself is replaced by a regular file; its target keeps "secret".
        QTest::newRow("member in place of a link to a file")
            << TestPackage().addFile("file-link", "new").build() << 1
            << FileTree {{"dest", "<dir>"}, {"dest/dir-link", "<link>"}, {"dest/file-link", "new"},
                   {"victim", "<dir>"}, {"victim/file", "secret"}};
        QTest::newRow("member below a link to a directory")
            << TestPackage().addFile("dir-link/file", "overwritten").build() << 0
            << FileTree {{"dest", "<dir>"}, {"dest/dir-link", "<link>"}, {"dest/file-link", "<link>"},
                   {"victim", "<dir>"}, {"victim/file", "secret"}};
        // A directory entry below the link does not fail the package, in contrast to a file there;
        // what counts is that victim gains no sub.
        QTest::newRow("directory below a link to a directory")
            << TestPackage().addDirectory("dir-link/sub/").build() << 1
            << FileTree {{"dest", "<dir>"}, {"dest/dir-link", "<link>"}, {"dest/file-link", "<link>"},
                   {"victim", "<dir>"}, {"victim/file", "secret"}};
    }

    void unzipDoesNotFollowSymbolicLinks()
    {
        QFETCH(QByteArray, package);
        QFETCH(int, result);
        QFETCH(FileTree, tree);
        QVERIFY(QDir().mkpath(destination));
        QVERIFY(QDir().mkpath(outside + "/victim"));
        QFile victim(outside + "/victim/file");
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("secret");
        victim.close();
        QVERIFY(QFile::link(outside + "/victim", destination + "/dir-link"));
        QVERIFY(QFile::link(outside + "/victim/file", destination + "/file-link"));
        QString path = writePackage(package);
        QCOMPARE(CZQ_Fzip().Unzip2(path, destination), result);
        QCOMPARE(readFileTree(outside), tree);
    }

    void unzipUnreadablePackage_data()
    {
        QTest::addColumn<QString>("package");
        QTest::newRow("missing") << "missing.fzip";
        QTest::newRow("a directory") << "";
    }

    void unzipUnreadablePackage()
    {
        QFETCH(QString, package);
        QString path = sandbox + "/in/" + package;
        QCOMPARE(CZQ_Fzip().Unzip2(path, destination), -3);
        QCOMPARE(readFileTree(outside), FileTree());
    }

    // The updater extracts into the very folder the container's working files
    // would be named in; a successful extraction leaves only the members there.
    void unzipLeavesNoWorkingFiles()
    {
        // This folder lies in the temporary path and not below out, hence the tree is read from
        // here and the folder is removed at the end.
        QString unpack = QDir::tempPath() + "/KorvaneQuillet/uncompress/";
        QVERIFY(QDir().mkpath(unpack));
        QString path = writePackage(
            TestPackage().addDirectory("d/").addFile("d/f", "x").addFile("Setup.xml", "<a/>").build());
        QCOMPARE(CZQ_Fzip().Unzip2(path, unpack), 1);
        QCOMPARE(readFileTree(unpack), (FileTree {{"Setup.xml", "<a/>"}, {"d", "<dir>"}, {"d/f", "x"}}));
        QVERIFY(QDir(unpack).removeRecursively());
    }

    void unzipFileToFile_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QByteArray>("decoded");
        const QByteArray text = QByteArray("Korvane Reader ").repeated(5000);
        const QByteArray section = TestPackage::section(text);
        QTest::newRow("section") << section << true << text;
        QTest::newRow("empty stream") << TestPackage::section("") << true << QByteArray();
        // A good part of the 75000 bytes may be decoded before the end is missed; none of it may
        // reach the output file.
        QTest::newRow("truncated") << section.left(section.size() - 10) << false << QByteArray("previous");
        // 13 bytes are a whole header that promises data which does not follow; 12 are not even a
        // header.
        QTest::newRow("header only") << section.left(13) << false << QByteArray("previous");
        QTest::newRow("shorter than a header") << section.left(12) << false << QByteArray("previous");
    }

    // On failure the output file keeps what it held.
    void unzipFileToFile()
    {
        QFETCH(QByteArray, section);
        QFETCH(bool, result);
        QFETCH(QByteArray, decoded);
        QString in = sandbox + "/in/section";
        QString out = outside + "/decoded";
        QFile inFile(in);
        QVERIFY(inFile.open(QIODevice::WriteOnly));
        inFile.write(section);
        inFile.close();
        QFile outFile(out);
        QVERIFY(outFile.open(QIODevice::WriteOnly));
        outFile.write("previous");
        outFile.close();
        QCOMPARE(CZQ_Fzip().UnzipFileToFile(in, out), result);
        QCOMPARE(readFileTree(outside), (FileTree {{"decoded", decoded}}));
    }

    // A section made by xz itself (an independent LZMA-alone encoder), with the
    // size field set to the real decoded size, since xz writes it as unknown.
    void unzipSectionMadeByXz()
    {
        // 50000 bytes of noise and 150000 of repeated text give the stream both literal data and
        // long matches.
        const QByteArray content = randomTestBytes(50000, 3) + QByteArray("text ").repeated(30000);
        QProcess xz;
        xz.start("xz", {"--format=lzma", "-6", "-c"});
        QVERIFY(xz.waitForStarted());
        xz.write(content);
        // xz reads its input to the end before it finishes, so without closing the channel the
        // wait below would time out.
        xz.closeWriteChannel();
        QVERIFY(xz.waitForFinished(60000));
        QCOMPARE(xz.exitCode(), 0);
        QByteArray section = xz.readAllStandardOutput();
        QVERIFY(section.size() > 13);
        QCOMPARE(section.mid(5, 8), QByteArray(8, '\xff'));
        // Eight 0xff bytes would give a low word of 0xFFFFFFFF, above the 2 GiB limit, so the true
        // size of 200000 goes in.
        fzip::putLe64(reinterpret_cast<unsigned char*>(section.data()) + 5, uint64_t(content.size()));

        std::string table = fzip::tableCount(2);
        fzip::appendMemberEntry(table, "dir\\", 0);
        fzip::appendMemberEntry(table, "dir\\content", uint32_t(content.size()));
        QString path
            = writePackage(TestPackage::container(section, QByteArray(table.data(), int(table.size()))));
        QCOMPARE(CZQ_Fzip().Unzip2(path, destination), 1);
        QCOMPARE(readFileTree(outside),
            (FileTree {{"dest", "<dir>"}, {"dest/dir", "<dir>"}, {"dest/dir/content", content}}));
    }
};

QTEST_GUILESS_MAIN(TestZqFzip)
#include "tst_zqfzip.moc"
