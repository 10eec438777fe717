// The delta applier against deltas made by the writer and deltas written by
// hand, record by record: what it rebuilds, and how it refuses each kind of
// broken, foreign or oversized delta.
#include "deltaapplier.h"
#include "deltaformat.h"
#include "deltarebuild.h"
#include "deltawriter.h"
#include "fzipextractor.h"
#include "fzipformat.h"
#include "packageimage.h"
#include "testpackage.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <lzma.h>

#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_METATYPE(DeltaApplier::Status)

namespace {

using Status = DeltaApplier::Status;

// A program-like file: mostly the same from one version to the next.
QByteArray program(int version)
{
    QByteArray bytes = TestPackage::pseudoRandom(48 * 1024, 7);
    for (int i = 1000 * version; i < 1000 * version + 40; ++i)
        bytes[i] = char(version);
    bytes.insert(20000, QByteArray(version * 100, 'v'));
    return bytes;
}

QByteArray imageOf(const QByteArray& package, const QString& folder)
{
    const QString packagePath = folder + "/image-source.fzip";
    QFile file(packagePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(package) != package.size())
        return {};
    file.close();
    const int in = ::open(QFile::encodeName(packagePath).constData(), O_RDONLY);
    const QString imagePath = folder + "/image.out";
    const int out = ::open(QFile::encodeName(imagePath).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const fzimage::Status status = fzimage::writeImage(in, out);
    ::close(in);
    ::close(out);
    QFile image(imagePath);
    if (status != fzimage::Status::Ok || !image.open(QIODevice::ReadOnly))
        return {};
    return image.readAll();
}

QByteArray xz(const QByteArray& raw, lzma_check check = LZMA_CHECK_CRC64)
{
    QByteArray out(int(lzma_stream_buffer_bound(size_t(raw.size()))), '\0');
    size_t written = 0;
    if (lzma_easy_buffer_encode(0, check, nullptr, reinterpret_cast<const uint8_t*>(raw.constData()),
            size_t(raw.size()), reinterpret_cast<uint8_t*>(out.data()), &written, size_t(out.size()))
        != LZMA_OK)
        return {};
    out.resize(int(written));
    return out;
}

digest::Sha256 sha256(const QByteArray& bytes)
{
    digest::Sha256Stream sha;
    sha.update(bytes.constData(), size_t(bytes.size()));
    return sha.final();
}

// Hand-made records: control numbers and the bytes that follow them.
struct Records
{
    QByteArray raw;
    Records& record(uint64_t add, uint64_t copy, int64_t seek, const QByteArray& bytes = {})
    {
        std::string control;
        fzdelta::appendNumber(control, add);
        fzdelta::appendNumber(control, copy);
        fzdelta::appendNumber(control, fzdelta::zigzag(seek));
        raw += QByteArray(control.data(), int(control.size())) + bytes;
        return *this;
    }
    Records& bytes(const QByteArray& more)
    {
        raw += more;
        return *this;
    }
};

QByteArray deltaFor(const QByteArray& base, const QByteArray& result, const QByteArray& body)
{
    fzdelta::Header header;
    header.baseLength = uint64_t(base.size());
    header.baseSha256 = sha256(base);
    header.resultLength = uint64_t(result.size());
    header.resultSha256 = sha256(result);
    const std::string bytes = header.serialize();
    return QByteArray(bytes.data(), int(bytes.size())) + body;
}

class MemoryOutput : public DeltaOutput
{
public:
    bool write(const unsigned char* data, size_t length) override
    {
        if (refuse)
            return false;
        bytes.append(reinterpret_cast<const char*>(data), int(length));
        return true;
    }
    QByteArray bytes;
    bool refuse = false;
};

// A base held in a file (the applier reads it by position).
class BaseFile
{
public:
    BaseFile(const QString& folder, const QByteArray& bytes)
    {
        const QByteArray path = QFile::encodeName(folder + "/base.image");
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
            qFatal("cannot write the base");
        base.fd = fd;
        base.length = uint64_t(bytes.size());
        base.sha256 = sha256(bytes);
    }
    ~BaseFile() { ::close(fd); }
    DeltaBase base;

private:
    int fd = -1;
};

struct Outcome
{
    Status status;
    QByteArray output;
    Status later;
    digest::FileDigests result;
};

Outcome apply(const QString& folder, const QByteArray& base, const QByteArray& delta, int piece,
    uint64_t maxResult = fzimage::kMaxImageLength, uint64_t ceiling = DeltaApplier::kDefaultMemoryCeiling,
    bool refuseOutput = false)
{
    BaseFile file(folder, base);
    MemoryOutput output;
    output.refuse = refuseOutput;
    DeltaApplier applier(file.base, output, DeltaLimits {maxResult, ceiling});
    Status status = applier.start();
    for (int at = 0; status == Status::Ok && at < delta.size(); at += piece)
        status = applier.feed(reinterpret_cast<const unsigned char*>(delta.constData()) + at,
            size_t(std::min(piece, delta.size() - at)));
    if (status == Status::Ok)
        status = applier.finish();
    // A failure is final: more input changes nothing.
    const unsigned char more[1] = {0};
    const Status later = applier.feed(more, 1);
    return {status, output.bytes, later, applier.result()};
}

} // namespace

class tst_DeltaApplier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rebuildsTheNewImage_data();
    void rebuildsTheNewImage();
    void refuses_data();
    void refuses();
    void imageOfAPackage_data();
    void imageOfAPackage();
    void extractsAsThePackage_data();
    void extractsAsThePackage();

private:
    QTemporaryDir scratch;
    QByteArray oldImage;
    QByteArray newImage;
    QByteArray otherImage;
    QByteArray madeDelta;

    QByteArray makeDelta(const QByteArray& from, const QByteArray& to);
};

QByteArray tst_DeltaApplier::makeDelta(const QByteArray& from, const QByteArray& to)
{
    const QString a = scratch.filePath("a.image"), b = scratch.filePath("b.image"), d = scratch.filePath("d");
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::WriteOnly) || !fb.open(QIODevice::WriteOnly))
        return {};
    fa.write(from);
    fb.write(to);
    fa.close();
    fb.close();
    DeltaWriter writer;
    if (!writer.write(QFile::encodeName(a).toStdString(), QFile::encodeName(b).toStdString(),
            QFile::encodeName(d).toStdString(), 6))
        return {};
    QFile fd(d);
    return fd.open(QIODevice::ReadOnly) ? fd.readAll() : QByteArray();
}

void tst_DeltaApplier::initTestCase()
{
    QVERIFY(scratch.isValid());
    oldImage = imageOf(TestPackage()
                           .addDirectory("bin/")
                           .addFile("bin/reader", program(1))
                           .addFile("Setup.xml", "<setup><file name=\"a.run\"/></setup>")
                           .build(),
        scratch.path());
    newImage = imageOf(TestPackage()
                           .addDirectory("bin/")
                           .addFile("bin/reader", program(2))
                           .addFile("bin/new-helper", TestPackage::pseudoRandom(3000, 99))
                           .addFile("Setup.xml", "<setup><file name=\"b.run\"/></setup>")
                           .build(),
        scratch.path());
    otherImage
        = imageOf(TestPackage().addFile("other", TestPackage::pseudoRandom(5000, 3)).build(), scratch.path());
    QVERIFY(!oldImage.isEmpty() && !newImage.isEmpty() && !otherImage.isEmpty());
    madeDelta = makeDelta(oldImage, newImage);
    QVERIFY(madeDelta.size() > int(fzdelta::kHeaderSize));
    // Most of the new image comes from the old one.
    QVERIFY2(madeDelta.size() < newImage.size() / 4, QByteArray::number(madeDelta.size()));
}

void tst_DeltaApplier::rebuildsTheNewImage_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<int>("piece");

    QTest::newRow("a new version, in large pieces") << oldImage << newImage << 65536;
    QTest::newRow("a new version, byte by byte") << oldImage << newImage << 1;
    QTest::newRow("a new version, in pieces of 7 bytes") << oldImage << newImage << 7;
    QTest::newRow("the same version again") << newImage << newImage << 4096;
    QTest::newRow("a version that shares nothing") << otherImage << newImage << 4096;
    QTest::newRow("back to the old version") << newImage << oldImage << 4096;
}

void tst_DeltaApplier::rebuildsTheNewImage()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, result);
    QFETCH(int, piece);
    const QByteArray delta = base == oldImage && result == newImage ? madeDelta : makeDelta(base, result);
    QVERIFY(!delta.isEmpty());
    const Outcome outcome = apply(scratch.path(), base, delta, piece, uint64_t(result.size()));
    QCOMPARE(outcome.status, Status::Finished);
    QCOMPARE(outcome.output, result);
    // The hashes a target check compares, taken as the result was written.
    QCOMPARE(outcome.result.length, uint64_t(result.size()));
    QVERIFY(outcome.result.sha256 == sha256(result));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(outcome.result.sha512.data()), 64),
        QCryptographicHash::hash(result, QCryptographicHash::Sha512));
    // Once finished, more bytes belong to no delta.
    QCOMPARE(outcome.later, Status::Finished);
}

void tst_DeltaApplier::refuses_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("delta");
    QTest::addColumn<qulonglong>("maxResult");
    QTest::addColumn<qulonglong>("ceiling");
    QTest::addColumn<bool>("refuseOutput");
    QTest::addColumn<DeltaApplier::Status>("expected");

    const qulonglong any = fzimage::kMaxImageLength;
    const qulonglong ceiling = DeltaApplier::kDefaultMemoryCeiling;
    const QByteArray made = madeDelta;
    const int header = int(fzdelta::kHeaderSize);

    QByteArray notADelta = made;
    notADelta[0] = 'X';
    QTest::newRow("not a delta") << oldImage << notADelta << any << ceiling << false << Status::Corrupt;
    QTest::newRow("empty") << oldImage << QByteArray() << any << ceiling << false << Status::Truncated;
    QTest::newRow("cut in its header")
        << oldImage << made.left(40) << any << ceiling << false << Status::Truncated;
    QTest::newRow("cut after its header")
        << oldImage << made.left(header) << any << ceiling << false << Status::Truncated;
    QTest::newRow("cut in its records")
        << oldImage << made.left(made.size() - 30) << any << ceiling << false << Status::Truncated;
    QByteArray flipped = made;
    flipped[header + (made.size() - header) / 2] = char(flipped[header + (made.size() - header) / 2] ^ 0x20);
    QTest::newRow("a byte of its records altered")
        << oldImage << flipped << any << ceiling << false << Status::Corrupt;
    QTest::newRow("bytes after its records")
        << oldImage << made + "tail" << any << ceiling << false << Status::Corrupt;
    QTest::newRow("made for another base")
        << otherImage << made << any << ceiling << false << Status::WrongBase;
    QByteArray alteredBase = oldImage;
    alteredBase[alteredBase.size() - 5] = char(alteredBase[alteredBase.size() - 5] ^ 1);
    QTest::newRow("a base altered, same length")
        << alteredBase << made << any << ceiling << false << Status::WrongBase;
    QByteArray wrongResult = made;
    wrongResult[60] = char(wrongResult[60] ^ 1);
    QTest::newRow("a result that differs from its digest")
        << oldImage << wrongResult << any << ceiling << false << Status::Corrupt;
    QTest::newRow("a result over the limit")
        << oldImage << made << qulonglong(newImage.size() - 1) << ceiling << false << Status::OverBounds;
    QByteArray huge = made;
    for (int i = 0; i < 8; ++i)
        huge[48 + i] = char(i == 5 ? 1 : 0); // 2^40 bytes
    QTest::newRow("a result claimed larger than any image")
        << oldImage << huge << qulonglong(~0ull) << ceiling << false << Status::OverBounds;
    QTest::newRow("a memory ceiling below the buffers")
        << oldImage << made << any << qulonglong(512 * 1024) << false << Status::OutOfMemory;
    QTest::newRow("a dictionary above the memory ceiling")
        << oldImage << made << any << qulonglong(3 * DeltaApplier::kBufferSize + 64 * 1024) << false
        << Status::OutOfMemory;
    QTest::newRow("an output that refuses the result")
        << oldImage << made << any << ceiling << true << Status::WriteFailed;

    // Records written by hand against a small base.
    const QByteArray base = TestPackage::pseudoRandom(100, 5);
    auto hand = [&](const QByteArray& result, const Records& records) {
        return deltaFor(base, result, xz(records.raw));
    };
    const QByteArray ten = TestPackage::pseudoRandom(10, 8);
    QTest::newRow("hand-made records that rebuild the result")
        << base << hand(ten, Records().record(0, 10, 0, ten)) << any << ceiling << false << Status::Finished;
    QTest::newRow("an add longer than the result")
        << base << hand(ten, Records().record(11, 0, 0, TestPackage::pseudoRandom(11, 1))) << any << ceiling
        << false << Status::Corrupt;
    QTest::newRow("a copy longer than the result")
        << base << hand(ten, Records().record(0, 11, 0, TestPackage::pseudoRandom(11, 1))) << any << ceiling
        << false << Status::Corrupt;
    QTest::newRow("an add beyond the base's end")
        << base << hand(ten, Records().record(0, 0, 95).record(10, 0, 0, QByteArray(10, '\0'))) << any
        << ceiling << false << Status::Corrupt;
    QTest::newRow("a seek before the base's start")
        << base << hand(ten, Records().record(0, 5, -1, ten.left(5)).record(0, 5, 0, ten.mid(5))) << any
        << ceiling << false << Status::Corrupt;
    QTest::newRow("a seek past the base's end")
        << base << hand(ten, Records().record(0, 5, 101, ten.left(5)).record(0, 5, 0, ten.mid(5))) << any
        << ceiling << false << Status::Corrupt;
    QTest::newRow("a seek that would overflow")
        << base << hand(ten, Records().record(0, 5, INT64_MAX, ten.left(5)).record(0, 5, 0, ten.mid(5)))
        << any << ceiling << false << Status::Corrupt;
    QTest::newRow("a number longer than 64 bits")
        << base << hand(ten, Records().bytes(QByteArray(10, char(0xFF)) + QByteArray(1, '\x01'))) << any
        << ceiling << false << Status::Corrupt;
    QTest::newRow("an empty record after the first")
        << base
        << hand(ten, Records().record(0, 5, 0, ten.left(5)).record(0, 0, 3).record(0, 5, 0, ten.mid(5)))
        << any << ceiling << false << Status::Corrupt;
    QTest::newRow("a record past the result's end")
        << base << hand(ten, Records().record(0, 10, 0, ten).record(0, 1, 0, "x")) << any << ceiling << false
        << Status::Corrupt;
    QTest::newRow("records that end short of the result")
        << base << hand(ten, Records().record(0, 9, 0, ten.left(9))) << any << ceiling << false
        << Status::Corrupt;
    QTest::newRow("records that end inside a number")
        << base << hand(ten, Records().record(0, 10, 0, ten).bytes("\x85")) << any << ceiling << false
        << Status::Corrupt;
    QTest::newRow("records that end inside their bytes")
        << base << hand(ten, Records().record(0, 10, 0, ten.left(6))) << any << ceiling << false
        << Status::Corrupt;
    QTest::newRow("records without an integrity check")
        << base << deltaFor(base, ten, xz(Records().record(0, 10, 0, ten).raw, LZMA_CHECK_NONE)) << any
        << ceiling << false << Status::Corrupt;
}

void tst_DeltaApplier::refuses()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, delta);
    QFETCH(qulonglong, maxResult);
    QFETCH(qulonglong, ceiling);
    QFETCH(bool, refuseOutput);
    QFETCH(DeltaApplier::Status, expected);
    for (const int piece : {65536, 1}) {
        const Outcome outcome = apply(scratch.path(), base, delta, piece, maxResult, ceiling, refuseOutput);
        QCOMPARE(outcome.status, expected);
        QCOMPARE(outcome.later, expected == Status::Finished ? Status::Finished : expected);
        if (expected == Status::WrongBase || expected == Status::OverBounds
            || expected == Status::OutOfMemory)
            QVERIFY2(outcome.output.isEmpty(), "nothing is written before the delta is known to fit");
    }
}

void tst_DeltaApplier::imageOfAPackage_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<int>("expected");

    const TestPackage good = TestPackage().addDirectory("d/").addFile("d/a", "alpha").addFile("b", "beta");
    QTest::newRow("a package") << good.build() << int(fzimage::Status::Ok);
    QTest::newRow("not a package") << QByteArray("not a package at all, long enough")
                                   << int(fzimage::Status::NotAPackage);
    QTest::newRow("a checksum that does not hold")
        << TestPackage(good).setChecksum(1).build() << int(fzimage::Status::BadChecksum);
    QTest::newRow("a table cut short")
        << TestPackage(good).truncateTable(2).build() << int(fzimage::Status::Undecodable);
    QTest::newRow("a section that does not decode")
        << TestPackage(good).setSection(QByteArray(40, '\x5d')).build() << int(fzimage::Status::Undecodable);
}

void tst_DeltaApplier::imageOfAPackage()
{
    QFETCH(QByteArray, package);
    QFETCH(int, expected);
    const QString path = scratch.filePath("image-test.fzip");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(package);
    file.close();
    const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    const QByteArray outPath = QFile::encodeName(scratch.filePath("image-test.image"));
    const int out = ::open(outPath.constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    digest::Sha256 sha {};
    uint64_t length = 0;
    const fzimage::Status status = fzimage::writeImage(in, out, &sha, &length);
    QCOMPARE(int(status), expected);
    if (status == fzimage::Status::Ok) {
        QFile image(QFile::decodeName(outPath));
        QVERIFY(image.open(QIODevice::ReadOnly));
        const QByteArray bytes = image.readAll();
        QCOMPARE(uint64_t(bytes.size()), length);
        QVERIFY(sha == sha256(bytes));
        QVERIFY(bytes.endsWith("alphabeta"));
        fzimage::Layout layout;
        QCOMPARE(fzimage::readLayout(out, layout), fzimage::Status::Ok);
        QCOMPARE(layout.contentLength, 9u);
        // An image whose lengths do not add up to its size is no image.
        QVERIFY(::ftruncate(out, off_t(length - 1)) == 0);
        QCOMPARE(fzimage::readLayout(out, layout), fzimage::Status::NotAnImage);
    }
    ::close(in);
    ::close(out);
}

namespace {

// Every entry below a folder with its content ("/" after folders).
QMap<QString, QByteArray> listing(const QString& root)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            entries.insert(name + "/", {});
        } else {
            QFile file(path);
            entries.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
        }
    }
    return entries;
}

} // namespace

void tst_DeltaApplier::extractsAsThePackage_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("entries");

    QTest::newRow("folders and files") << TestPackage()
                                              .addDirectory("bin/")
                                              .addFile("bin/a.run", "#!/bin/sh\n")
                                              .addFile("Setup.xml", "<s/>")
                                              .build()
                                       << int(fzip::Extracted) << 3;
    QTest::newRow("a name written with backslashes")
        << TestPackage().addDirectory("d\\").addFile("d\\f", "x").build() << int(fzip::Extracted) << 2;
    QTest::newRow("a member longer than the stream, filled with zeros")
        << TestPackage().addEntry("short", 10, "abc").build() << int(fzip::Extracted) << 1;
    QTest::newRow("no members") << TestPackage().build() << int(fzip::Extracted) << 0;
    QTest::newRow("a member outside the destination, after another")
        << TestPackage().addFile("first", "1").addFile("../escape", "2").build() << int(fzip::MemberRejected)
        << 0;
    QTest::newRow("a folder with a size")
        << TestPackage().addEntry("d/", 3, "abc").build() << int(fzip::MemberRejected) << 0;
}

// What is installed from a rebuilt image is what the package would have
// installed: the same result, the same files.
void tst_DeltaApplier::extractsAsThePackage()
{
    QFETCH(QByteArray, package);
    QFETCH(int, expected);
    QFETCH(int, entries);
    const QString packagePath = scratch.filePath("extract.fzip");
    QFile file(packagePath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(package);
    file.close();
    const QString fromPackage = scratch.filePath("from-package"), fromImage = scratch.filePath("from-image");
    QDir(fromPackage).removeRecursively();
    QDir(fromImage).removeRecursively();
    QVERIFY(QDir().mkpath(fromPackage) && QDir().mkpath(fromImage));
    QCOMPARE(FzipExtractor().extract(
                 QFile::encodeName(packagePath).toStdString(), QFile::encodeName(fromPackage).toStdString()),
        expected);

    const QByteArray image = imageOf(package, scratch.path());
    QVERIFY(!image.isEmpty());
    const QString imagePath = scratch.filePath("extract.image");
    QFile imageFile(imagePath);
    QVERIFY(imageFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    imageFile.write(image);
    imageFile.close();
    const int fd = ::open(QFile::encodeName(imagePath).constData(), O_RDONLY);
    QCOMPARE(fzimage::extractImage(fd, QFile::encodeName(fromImage).toStdString()), expected);
    QCOMPARE(listing(fromImage), listing(fromPackage));
    QCOMPARE(listing(fromImage).size(), entries);
    // Into an open folder, as the installer extracts.
    QVERIFY(QDir(fromImage).removeRecursively() && QDir().mkpath(fromImage));
    const int folderFd = ::open(QFile::encodeName(fromImage).constData(), O_RDONLY | O_DIRECTORY);
    QCOMPARE(fzimage::extractImage(fd, folderFd), expected);
    ::close(folderFd);
    ::close(fd);
    QCOMPARE(listing(fromImage), listing(fromPackage));
}

QTEST_GUILESS_MAIN(tst_DeltaApplier)
#include "tst_deltaapplier.moc"
