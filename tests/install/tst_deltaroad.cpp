// A module's road through a delta, step by step, and every way off it: each
// refusal names its cause, for the log line of the full download that
// follows.
#include "deltaroad.h"
#include "deltawriter.h"
#include "digest.h"
#include "packagecache.h"
#include "packageimage.h"
#include "strictjson.h"
#include "testpackage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

TargetDigests digestsOf(const QByteArray& bytes)
{
    return {bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(),
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha512).toHex()};
}

QByteArray readAll(int fd)
{
    QByteArray bytes;
    char buffer[65536];
    off_t at = 0;
    for (ssize_t got; (got = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += got)
        bytes.append(buffer, int(got));
    return bytes;
}

} // namespace

class tst_DeltaRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void road_data();
    void road();
    void offers();

private:
    QString write(const QString& name, const QByteArray& bytes);
    QByteArray image(const QByteArray& package);
    QByteArray delta(const QByteArray& fromImage, const QByteArray& toImage);

    QTemporaryDir scratch;
    QScopedPointer<QTemporaryDir> run;
    int cacheFolder = -1;
    int workFolder = -1;
    QByteArray oldPackage, newPackage, otherPackage, lookalikePackage;
};

QString tst_DeltaRoad::write(const QString& name, const QByteArray& bytes)
{
    const QString path = scratch.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

QByteArray tst_DeltaRoad::image(const QByteArray& package)
{
    const int in = ::open(QFile::encodeName(write("image-in.fzip", package)).constData(), O_RDONLY);
    const int out = ::open(
        QFile::encodeName(scratch.filePath("image-out")).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const bool made = fzimage::writeImage(in, out) == fzimage::Status::Ok;
    const QByteArray bytes = made ? readAll(out) : QByteArray();
    ::close(in);
    ::close(out);
    return bytes;
}

QByteArray tst_DeltaRoad::delta(const QByteArray& fromImage, const QByteArray& toImage)
{
    DeltaWriter writer;
    if (!writer.write(QFile::encodeName(write("from.image", fromImage)).toStdString(),
            QFile::encodeName(write("to.image", toImage)).toStdString(),
            QFile::encodeName(scratch.filePath("made.fzdelta")).toStdString(), 6))
        return {};
    QFile made(scratch.filePath("made.fzdelta"));
    return made.open(QIODevice::ReadOnly) ? made.readAll() : QByteArray();
}

void tst_DeltaRoad::initTestCase()
{
    QVERIFY(scratch.isValid());
    QByteArray program = TestPackage::pseudoRandom(60000, 1);
    oldPackage = TestPackage().addFile("reader", program).addFile("update.run", "#!/bin/sh\n").build();
    program.replace(30000, 200, TestPackage::pseudoRandom(200, 2));
    newPackage = TestPackage().addFile("reader", program).addFile("update.run", "#!/bin/sh\n# 2.1\n").build();
    program[7] = char(program[7] ^ 1);
    lookalikePackage
        = TestPackage().addFile("reader", program).addFile("update.run", "#!/bin/sh\n# 2.1\n").build();
    otherPackage = TestPackage().addFile("reader", TestPackage::pseudoRandom(60000, 9)).build();
}

void tst_DeltaRoad::init()
{
    run.reset(new QTemporaryDir);
    QVERIFY(run->isValid());
    QVERIFY(QDir(run->path()).mkdir("cache") && QDir(run->path()).mkdir("work"));
    cacheFolder = ::open(QFile::encodeName(run->filePath("cache")).constData(), O_RDONLY | O_DIRECTORY);
    workFolder = ::open(QFile::encodeName(run->filePath("work")).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(cacheFolder >= 0 && workFolder >= 0);
}

void tst_DeltaRoad::cleanup()
{
    ::close(cacheFolder);
    ::close(workFolder);
}

void tst_DeltaRoad::road_data()
{
    QTest::addColumn<QString>("kept"); // what the cache holds: package, image, altered or nothing
    QTest::addColumn<QString>("offerFrom");
    QTest::addColumn<QString>("deltaFile"); // the delta fetched: made, altered, longer, foreign
    QTest::addColumn<QString>("imageTarget"); // the image its target names: new, lookalike, short
    QTest::addColumn<QString>("cause"); // empty: the road holds

    QTest::newRow("from a kept package") << "package"
                                         << "2.0.0.1"
                                         << "made"
                                         << "new"
                                         << "";
    QTest::newRow("from a kept image") << "image"
                                       << "2.0.0.1"
                                       << "made"
                                       << "new"
                                       << "";
    QTest::newRow("no base") << "nothing"
                             << "2.0.0.1"
                             << "made"
                             << "new"
                             << "no base in the cache: nothing is kept of it";
    QTest::newRow("a base altered in the cache")
        << "altered"
        << "2.0.0.1"
        << "made"
        << "new"
        << "no base in the cache: its file no longer matches its target";
    QTest::newRow("no delta from the kept version") << "package"
                                                    << "1.9.0.0"
                                                    << "made"
                                                    << "new"
                                                    << "no delta starts from the kept version 2.0.0.1";
    QTest::newRow("a delta altered after signing")
        << "package"
        << "2.0.0.1"
        << "altered"
        << "new"
        << "the delta does not match its target: its hashes differ from its target's";
    QTest::newRow("a delta over its signed size") << "package"
                                                  << "2.0.0.1"
                                                  << "longer"
                                                  << "new"
                                                  << "the delta does not match its target: it has ";
    QTest::newRow("a delta from another base")
        << "package"
        << "2.0.0.1"
        << "foreign"
        << "new"
        << "the rebuild failed: the delta starts from another version than the base";
    QTest::newRow("a delta signed as starting from another base")
        << "image"
        << "2.0.0.1"
        << "otherbase"
        << "new"
        << "the kept version 2.0.0.1 is not the image the delta starts from";
    QTest::newRow("a delta whose result differs from the signed package")
        << "package"
        << "2.0.0.1"
        << "made"
        << "lookalike"
        << "the rebuilt image differs from the one its target names";
    QTest::newRow("a result over its signed length")
        << "package"
        << "2.0.0.1"
        << "made"
        << "short"
        << "the rebuild failed: the result would be longer than its limit";
}

void tst_DeltaRoad::road()
{
    QFETCH(QString, kept);
    QFETCH(QString, offerFrom);
    QFETCH(QString, deltaFile);
    QFETCH(QString, imageTarget);
    QFETCH(QString, cause);

    const QByteArray oldImage = image(oldPackage), newImage = image(newPackage);
    QVERIFY(!oldImage.isEmpty() && !newImage.isEmpty());
    PackageCache cache(cacheFolder);
    if (kept != "nothing") {
        const bool asImage = kept == "image";
        const QByteArray bytes = asImage ? oldImage : oldPackage;
        PackageCache::Record record;
        record.module = "Korvane Reader";
        record.version = "2.0.0.1";
        record.kind = asImage ? PackageCache::Kind::Image : PackageCache::Kind::Package;
        record.target = "KorvaneReader-2.0.0.1.fzip";
        const TargetDigests digests = digestsOf(bytes);
        record.length = digests.length;
        record.sha256 = digests.sha256;
        record.sha512 = digests.sha512;
        const int source = ::open(QFile::encodeName(write("kept-source", bytes)).constData(), O_RDONLY);
        QString why;
        QVERIFY2(cache.keep(record, source, why), qPrintable(why));
        ::close(source);
        if (kept == "altered") {
            QFile file(run->filePath(
                "cache/" + QString::fromLatin1(PackageCache::entryName("Korvane Reader")) + ".kept"));
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(40);
            file.write("X");
        }
    }

    const QByteArray made = delta(oldImage, newImage);
    QVERIFY(!made.isEmpty());
    DeltaOffer offer;
    offer.fromVersion = offerFrom;
    offer.target = "KorvaneReader-2.0.0.1-to-2.1.0.1200.fzdelta";
    offer.delta = digestsOf(made);
    // As a release signs it: the base by its length and SHA-256.
    offer.base = digestsOf(oldImage);
    offer.base.sha512.clear();
    offer.image = digestsOf(imageTarget == "lookalike" ? image(lookalikePackage) : newImage);
    if (imageTarget == "short")
        offer.image.length -= 1;
    QByteArray fetched = made;
    if (deltaFile == "altered")
        fetched[fetched.size() / 2] = char(fetched[fetched.size() / 2] ^ 4);
    else if (deltaFile == "longer")
        fetched += "more";
    else if (deltaFile == "foreign")
        offer.delta = digestsOf(fetched = delta(image(otherPackage), newImage));
    else if (deltaFile == "otherbase")
        offer.base = digestsOf(image(otherPackage));

    DeltaRoad road(cache, workFolder);
    QString said;
    const bool prepared = road.prepare("Korvane Reader", {offer}, said);
    const int deltaFd = ::open(QFile::encodeName(write("fetched.fzdelta", fetched)).constData(), O_RDONLY);
    const int outFd = ::openat(workFolder, "rebuilt.image", O_RDWR | O_CREAT | O_TRUNC, 0600);
    const bool rebuilt = prepared && road.rebuild(deltaFd, outFd, said);
    const QByteArray result = readAll(outFd);
    ::close(deltaFd);
    ::close(outFd);
    if (cause.isEmpty()) {
        QVERIFY2(rebuilt, qPrintable(said));
        QCOMPARE(result, newImage);
    } else {
        QVERIFY(!rebuilt);
        QVERIFY2(said.startsWith(cause), qPrintable(said));
    }
    // The base image made from a kept package is an unnamed file: nothing
    // of it stays in the folder.
    QCOMPARE(QDir(run->filePath("work")).entryList(QDir::Files), QStringList {"rebuilt.image"});
}

// What the targets offer for a package: only deltas that name it as what
// they rebuild with every field a delta's target needs, and each served
// beside the package under its own consistent name.
void tst_DeltaRoad::offers()
{
    using trust::JsonValue;
    const auto digests = [](int64_t length, bool withSha512) {
        JsonValue hashes = JsonValue::object();
        hashes.set("sha256", JsonValue::string(std::string(64, 'a')));
        if (withSha512)
            hashes.set("sha512", JsonValue::string(std::string(128, 'b')));
        JsonValue value = JsonValue::object();
        value.set("hashes", hashes);
        value.set("length", JsonValue::integer(length));
        return value;
    };
    const auto delta = [&](const std::string& rebuilds, const std::string& from) {
        trust::TargetFile target;
        target.length = 300;
        target.hashes = {{"sha256", std::string(64, 'c')}, {"sha512", std::string(128, 'd')}};
        target.custom = JsonValue::object();
        target.custom.set("base", digests(1000, false));
        target.custom.set("from", JsonValue::string(from));
        target.custom.set("image", digests(2000, true));
        target.custom.set("rebuilds", JsonValue::string(rebuilds));
        return target;
    };
    trust::TargetsSigned targets;
    trust::TargetFile package;
    package.length = 500;
    package.hashes = {{"sha256", std::string(64, 'e')}};
    targets.targets["packages/reader 2.1.fzip"] = package;
    targets.targets["deltas/good.fzdelta"] = delta("packages/reader 2.1.fzip", "2.0.0.1");
    targets.targets["deltas/other-package.fzdelta"] = delta("packages/dictionary.fzip", "2.0.0.1");
    trust::TargetFile noBase = delta("packages/reader 2.1.fzip", "1.9");
    noBase.custom.remove("base");
    targets.targets["deltas/no-base.fzdelta"] = noBase;
    trust::TargetFile shortHash = delta("packages/reader 2.1.fzip", "1.8");
    shortHash.custom.set("image", JsonValue::object());
    targets.targets["deltas/no-image.fzdelta"] = shortHash;

    const QVector<DeltaOffer> offered = DeltaRoad::offersFor(targets, "packages/reader 2.1.fzip");
    QCOMPARE(offered.size(), 1);
    const DeltaOffer& offer = offered.first();
    QCOMPARE(offer.target, QString("deltas/good.fzdelta"));
    QCOMPARE(offer.fromVersion, QString("2.0.0.1"));
    QCOMPARE(offer.delta.length, qint64(300));
    QCOMPARE(offer.base.length, qint64(1000));
    QCOMPARE(offer.base.sha256, QByteArray(64, 'a'));
    QVERIFY(offer.base.sha512.isEmpty());
    QCOMPARE(offer.image.length, qint64(2000));
    QCOMPARE(offer.image.sha512, QByteArray(128, 'b'));

    const QString base = "http://updates.example.com/addons/targets";
    const QString packageAddress = base + "/packages/" + QString(64, 'e') + ".reader%202.1.fzip";
    QCOMPARE(DeltaRoad::deltaAddress(packageAddress, "packages/reader 2.1.fzip", package, offer),
        base + "/deltas/" + QString(64, 'c') + ".good.fzdelta");
    // A package served elsewhere, or under another name: no address for its delta.
    QVERIFY(DeltaRoad::deltaAddress(
        "http://mirror.example.com/reader-2.1.fzip", "packages/reader 2.1.fzip", package, offer)
                .isEmpty());
}

QTEST_GUILESS_MAIN(tst_DeltaRoad)
#include "tst_deltaroad.moc"
