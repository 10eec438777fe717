// The cache of installed packages: what it keeps is what was checked, what
// it hands out is checked again, and it stays within its size, oldest first.
#include "digest.h"
#include "packagecache.h"
#include "packageimage.h"
#include "testpackage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray content(int length, char seed)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = char(seed + i * 7);
    return bytes;
}

PackageCache::Record recordFor(
    const QString& module, const QString& version, const QByteArray& bytes, qint64 keptAt)
{
    PackageCache::Record record;
    record.module = module;
    record.version = version;
    record.target = module + "-" + version + ".fzip";
    record.length = bytes.size();
    record.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    record.sha512 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha512).toHex();
    record.keptAt = keptAt;
    return record;
}

} // namespace

class tst_PackageCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void keepsAndHandsOutWhatWasChecked();
    void refusesToKeep_data();
    void refusesToKeep();
    void refusesWhatChangedSince_data();
    void refusesWhatChangedSince();
    void staysWithinItsSize();
    void keepsImages_data();
    void keepsImages();
    void itsFolder_data();
    void itsFolder();

private:
    bool keep(
        const PackageCache::Record& record, const QByteArray& bytes, QString& cause, qint64 limit = 1 << 20);
    QString keptPath(const QString& module, const char* suffix) const;

    QScopedPointer<QTemporaryDir> scratch;
    int folder = -1;
};

void tst_PackageCache::init()
{
    scratch.reset(new QTemporaryDir);
    QVERIFY(scratch->isValid());
    folder = ::open(QFile::encodeName(scratch->path()).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(folder >= 0);
}

void tst_PackageCache::cleanup()
{
    ::close(folder);
}

QString tst_PackageCache::keptPath(const QString& module, const char* suffix) const
{
    return scratch->filePath(QString::fromLatin1(PackageCache::entryName(module) + suffix));
}

bool tst_PackageCache::keep(
    const PackageCache::Record& record, const QByteArray& bytes, QString& cause, qint64 limit)
{
    const QString source = scratch->filePath("source.fzip");
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY);
    const bool kept = PackageCache(folder, limit).keep(record, fd, cause);
    ::close(fd);
    QFile::remove(source);
    return kept;
}

void tst_PackageCache::keepsAndHandsOutWhatWasChecked()
{
    const QByteArray bytes = content(5000, 1);
    QString cause;
    QVERIFY2(keep(recordFor("Korvane Reader", "2.0.0.1", bytes, 0), bytes, cause), qPrintable(cause));

    PackageCache cache(folder);
    PackageCache::Record record;
    const int fd = cache.open("Korvane Reader", record, cause);
    QVERIFY2(fd >= 0, qPrintable(cause));
    QByteArray read(bytes.size() + 1, '\0');
    QCOMPARE(::pread(fd, read.data(), size_t(read.size()), 0), ssize_t(bytes.size()));
    QCOMPARE(read.left(bytes.size()), bytes);
    ::close(fd);
    QCOMPARE(record.version, QString("2.0.0.1"));
    QCOMPARE(record.target, QString("Korvane Reader-2.0.0.1.fzip"));
    QVERIFY(record.keptAt > 0);

    // Private files, and nothing else left beside them.
    for (const char* suffix : {".kept", ".record"}) {
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(keptPath("Korvane Reader", suffix)).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }
    QCOMPARE(QDir(scratch->path()).entryList(QDir::Files).size(), 2);
    QCOMPARE(cache.open("Dictionary_Pack", record, cause), -1);
    QCOMPARE(cause, QString("nothing is kept of it"));
}

void tst_PackageCache::refusesToKeep_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("recordedBytes");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("cause");

    const QByteArray bytes = content(3000, 2);
    QByteArray other = bytes;
    other[100] = char(other[100] ^ 1);
    QTest::newRow("a file that differs from its target")
        << other << bytes << qint64(1 << 20) << "it does not match its target";
    QTest::newRow("a file longer than its target")
        << bytes + "x" << bytes << qint64(1 << 20) << "it is longer than its target";
    QTest::newRow("a file shorter than its target")
        << bytes.left(2999) << bytes << qint64(1 << 20) << "it does not match its target";
    QTest::newRow("a file larger than the whole cache")
        << bytes << bytes << qint64(2999) << "it is larger (3000 bytes) than the whole cache (2999 bytes)";
}

void tst_PackageCache::refusesToKeep()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, recordedBytes);
    QFETCH(qint64, limit);
    QFETCH(QString, cause);
    QString said;
    QVERIFY(!keep(recordFor("Korvane Reader", "2.0.0.1", recordedBytes, 0), bytes, said, limit));
    QCOMPARE(said, cause);
    QVERIFY2(QDir(scratch->path()).entryList(QDir::Files).isEmpty(), "nothing half-written stays");
}

void tst_PackageCache::refusesWhatChangedSince_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("cause");
    QTest::newRow("a byte altered") << "alter"
                                    << "its file no longer matches its target";
    QTest::newRow("cut short") << "cut"
                               << "its file no longer matches its target";
    QTest::newRow("a link in its place") << "link"
                                         << "its file cannot be opened: ";
    QTest::newRow("a record that is no record") << "record"
                                                << "its record is unreadable";
    QTest::newRow("another module's record") << "foreign"
                                             << "its record is unreadable";
}

void tst_PackageCache::refusesWhatChangedSince()
{
    QFETCH(QString, change);
    QFETCH(QString, cause);
    const QByteArray bytes = content(4000, 3);
    QString said;
    QVERIFY(keep(recordFor("Korvane Reader", "2.0.0.1", bytes, 0), bytes, said));
    const QString kept = keptPath("Korvane Reader", ".kept");
    const QString record = keptPath("Korvane Reader", ".record");
    if (change == "alter" || change == "cut") {
        QFile file(kept);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (change == "cut") {
            QVERIFY(file.resize(3999));
        } else {
            file.seek(2000);
            file.write("!");
        }
    } else if (change == "link") {
        QVERIFY(QFile::rename(kept, scratch->filePath("elsewhere")));
        QVERIFY(QFile::link(scratch->filePath("elsewhere"), kept));
    } else if (change == "record") {
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("module Korvane Reader\nnonsense\n");
    } else {
        // A record copied from another module's entry names that module.
        const QByteArray other = content(10, 4);
        QVERIFY(keep(recordFor("Dictionary_Pack", "1.4", other, 0), other, said));
        QVERIFY(QFile::remove(record));
        QVERIFY(QFile::copy(keptPath("Dictionary_Pack", ".record"), record));
    }
    PackageCache::Record found;
    QCOMPARE(PackageCache(folder).open("Korvane Reader", found, said), -1);
    QVERIFY2(said.startsWith(cause), qPrintable(said));
    // An entry that failed its check is gone, so it is not checked again.
    QVERIFY(!QFileInfo::exists(record) && !QFileInfo(kept).isFile());
}

void tst_PackageCache::staysWithinItsSize()
{
    const qint64 limit = 3000;
    const QByteArray a = content(1000, 5), b = content(1000, 6), c = content(1500, 7), b2 = content(900, 8);
    QString cause;
    QVERIFY(keep(recordFor("A", "1", a, 1000), a, cause, limit));
    QVERIFY(keep(recordFor("B", "1", b, 2000), b, cause, limit));
    QVERIFY(keep(recordFor("C", "1", c, 3000), c, cause, limit));
    // A, the oldest, made room for C.
    QStringList kept;
    for (const PackageCache::Record& record : PackageCache(folder, limit).records())
        kept << record.module + " " + record.version;
    QCOMPARE(kept, QStringList({"B 1", "C 1"}));
    // A newer version replaces the module's entry.
    QVERIFY(keep(recordFor("B", "2", b2, 4000), b2, cause, limit));
    kept.clear();
    for (const PackageCache::Record& record : PackageCache(folder, limit).records())
        kept << record.module + " " + record.version;
    QCOMPARE(kept, QStringList({"C 1", "B 2"}));
    QCOMPARE(QDir(scratch->path()).entryList(QDir::Files).size(), 4);
}

// What the updater keeps of an installed package: its image, measured as it
// is copied when made from the package here, held to the digests the caller
// checked a rebuilt image against; no image, or other digests, kept nothing.
void tst_PackageCache::keepsImages_data()
{
    QTest::addColumn<QString>("given"); // package, image, image with other digests, no image
    QTest::addColumn<bool>("kept");
    QTest::newRow("made from the package") << "package" << true;
    QTest::newRow("a rebuilt image held to its digests") << "image" << true;
    QTest::newRow("a rebuilt image with other digests") << "other digests" << false;
    QTest::newRow("a file that is no image") << "no image" << false;
}

void tst_PackageCache::keepsImages()
{
    QFETCH(QString, given);
    QFETCH(bool, kept);
    const QByteArray package
        = TestPackage().addFile("reader", content(30000, 3)).addFile("update.run", "#!/bin/sh\n").build();
    const auto fileOf = [&](const QString& name, const QByteArray& bytes) {
        QFile file(scratch->filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return -1;
        file.close();
        return ::open(QFile::encodeName(scratch->filePath(name)).constData(), O_RDWR);
    };
    const int packageFd = fileOf("package.fzip", package);
    const int imageFd = fileOf("image", QByteArray());
    QVERIFY(packageFd >= 0 && imageFd >= 0);
    QCOMPARE(fzimage::writeImage(packageFd, imageFd), fzimage::Status::Ok);
    QByteArray image(int(::lseek(imageFd, 0, SEEK_END)), '\0');
    QCOMPARE(::pread(imageFd, image.data(), size_t(image.size()), 0), ssize_t(image.size()));

    PackageCache cache(folder);
    PackageCache::Record record = recordFor("Korvane Reader", "2.1.0.1200", image, 0);
    QString cause;
    bool done = false;
    if (given == "package") {
        record.length = 0;
        record.sha256.clear();
        record.sha512.clear();
        done = cache.keepImageOfPackage(record, packageFd, folder, cause);
    } else if (given == "no image") {
        done = cache.keepImage(recordFor("Korvane Reader", "2.1.0.1200", package, 0), packageFd, cause);
    } else {
        if (given == "other digests")
            record.sha512 = recordFor("x", "1", package, 0).sha512;
        done = cache.keepImage(record, imageFd, cause);
    }
    ::close(packageFd);
    ::close(imageFd);
    QCOMPARE(done, kept);
    PackageCache::Record found;
    QString why;
    const int fd = cache.open("Korvane Reader", found, why);
    if (!kept) {
        QVERIFY(!cause.isEmpty());
        QCOMPARE(fd, -1);
        return;
    }
    QVERIFY2(fd >= 0, qPrintable(why));
    ::close(fd);
    QVERIFY(found.kind == PackageCache::Kind::Image);
    QCOMPARE(found.length, qint64(image.size()));
    QCOMPARE(found.sha256, recordFor("", "", image, 0).sha256);
    QCOMPARE(found.sha512, recordFor("", "", image, 0).sha512);
    // The scratch image of a package is an unnamed file: nothing of it stays.
    QCOMPARE(QDir(scratch->path()).entryList(QDir::Files).size(), 4);
}

void tst_PackageCache::itsFolder_data()
{
    QTest::addColumn<QString>("before"); // what stands at the folder's place
    QTest::addColumn<bool>("usable");
    QTest::newRow("nothing yet") << "" << true;
    QTest::newRow("a folder open to others") << "wide" << true;
    QTest::newRow("a parent open to others") << "wide parent" << true;
    QTest::newRow("a link to a folder") << "link" << false;
    QTest::newRow("a link in the parent's place") << "parent link" << false;
    QTest::newRow("a file") << "file" << false;
}

void tst_PackageCache::itsFolder()
{
    QFETCH(QString, before);
    QFETCH(bool, usable);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch->filePath("cache")));
    const QString path = PackageCache::defaultFolder();
    QCOMPARE(path, scratch->filePath("cache/Korvane Software/Korvane Updater"));
    const QString parent = scratch->filePath("cache/Korvane Software");
    const QString elsewhere = scratch->filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    if (before == "wide" || before == "wide parent") {
        QVERIFY(QDir().mkpath(path));
        QVERIFY(::chmod(QFile::encodeName(before == "wide" ? path : parent).constData(), 0755) == 0);
    } else if (before == "link") {
        QVERIFY(QDir().mkpath(parent));
        QVERIFY(QFile::link(elsewhere, path));
    } else if (before == "parent link") {
        QVERIFY(QDir().mkpath(scratch->filePath("cache")));
        QVERIFY(QFile::link(elsewhere, parent));
    } else if (before == "file") {
        QVERIFY(QDir().mkpath(parent));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QString cause;
    const int fd = PackageCache::openFolder(path, cause);
    qunsetenv("XDG_CACHE_HOME");
    QCOMPARE(fd >= 0, usable);
    if (fd >= 0) {
        ::close(fd);
        for (const QString& level : {parent, path}) {
            struct stat st;
            QCOMPARE(::lstat(QFile::encodeName(level).constData(), &st), 0);
            QVERIFY(S_ISDIR(st.st_mode));
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
        }
    } else {
        QVERIFY(cause.contains("not a private folder"));
        QVERIFY2(QDir(elsewhere).isEmpty(), "nothing is made through a link");
    }
}

QTEST_GUILESS_MAIN(tst_PackageCache)
#include "tst_packagecache.moc"
