#include "installenv.h"
#include "partialdownload.h"
#include "storagefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Files = InstallEnvironment;
using PartialDownload::Record;

const QString kAddress = QStringLiteral("http://downloads.example.com/packages/Reader.fzip");
const QString kMirror = QStringLiteral("http://mirror.example.com/Reader.fzip");
const qint64 kSize = 1000;
const QByteArray kValidator = "\"65f2a3c1-3e8\"";

Record aRecord(const QString& address = kAddress, qint64 size = kSize, const QByteArray& validator = kValidator)
{
    Record record;
    record.address = address;
    record.size = size;
    record.validator = validator;
    return record;
}

mode_t modeOf(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

bool isLink(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool link(const QString& target, const QString& path)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

bool hardLink(const QString& target, const QString& path)
{
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

bool giveAway(const QString& path)
{
    return ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

} // namespace

class TestPartialDownload;
// Leaves something in the storage folder for the package "Reader.fzip".
using FolderSetup = std::function<bool(TestPartialDownload&)>;
Q_DECLARE_METATYPE(FolderSetup)

// What a broken-off transfer keeps in the storage folder, and when a later
// transfer may continue it: the record's form, how it is written, and every
// doubt that makes the next transfer start from zero.
class TestPartialDownload : public QObject
{
    Q_OBJECT

    std::unique_ptr<InstallEnvironment> env;
    std::shared_ptr<const StorageFolder> folder;

public:
    QString place(const QString& name = QStringLiteral("Reader.fzip")) const { return folder->path() + name; }
    QString recordPath() const { return place(PartialDownload::recordName("Reader.fzip")); }
    QString outside(const QString& name) const { return env->workPath() + "/" + name; }
    bool keepRecord(const Record& record = aRecord())
    {
        QString cause;
        return PartialDownload::keep(*folder, "Reader.fzip", record, cause);
    }
    bool keepPartial(qint64 bytes = 400) { return Files::writeFile(place(), QByteArray(int(bytes), 'p')); }
    bool keepBoth() { return keepRecord() && keepPartial(); }
    QString skipReason;

private slots:
    void init()
    {
        env = std::make_unique<InstallEnvironment>();
        QVERIFY(env->isValid());
        folder = StorageFolder::ofThisRun();
        QVERIFY(folder);
        skipReason.clear();
    }
    void cleanup()
    {
        folder.reset();
        env.reset();
    }

    void recordText()
    {
        QCOMPARE(PartialDownload::format(aRecord()),
            QByteArray("korvane-resume 1\naddress " + kAddress.toUtf8() + "\nsize 1000\nvalidator " + kValidator
                + "\n"));
        Record read;
        QVERIFY(PartialDownload::parse(PartialDownload::format(aRecord()), &read));
        QCOMPARE(read.address, kAddress);
        QCOMPARE(read.size, kSize);
        QCOMPARE(read.validator, kValidator);
        QCOMPARE(PartialDownload::recordName("Reader.fzip"), QString(".Reader.fzip.resume"));
        // An address beyond ASCII is kept as UTF-8.
        const QString wide = QStringLiteral("http://example.com/P\u00e4ket.fzip");
        QVERIFY(PartialDownload::parse(PartialDownload::format(aRecord(wide)), &read));
        QCOMPARE(read.address, wide);
    }

    // What cannot be written as a record is not written at all.
    void recordsNotWritten_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("validator");
        QTest::newRow("no validator") << kAddress << kSize << QByteArray();
        QTest::newRow("validator with a line break") << kAddress << kSize << QByteArray("\"a\"\nsize 5");
        QTest::newRow("validator beyond ASCII") << kAddress << kSize << QByteArray("\"\xc3\xa4\"");
        QTest::newRow("address with a line break") << kAddress + "\nsize 5" << kSize << kValidator;
        QTest::newRow("address with a tab") << kAddress + "\t" << kSize << kValidator;
        QTest::newRow("no address") << QString() << kSize << kValidator;
        QTest::newRow("size 0") << kAddress << qint64(0) << kValidator;
        QTest::newRow("negative size") << kAddress << qint64(-5) << kValidator;
        QTest::newRow("longer than a record may be") << kAddress + QString(20000, 'a') << kSize << kValidator;
    }
    void recordsNotWritten()
    {
        QFETCH(QString, address);
        QFETCH(qint64, size);
        QFETCH(QByteArray, validator);
        QCOMPARE(PartialDownload::format(aRecord(address, size, validator)), QByteArray());
        QString cause;
        QVERIFY(!PartialDownload::keep(*folder, "Reader.fzip", aRecord(address, size, validator), cause));
        QVERIFY(!cause.isEmpty());
        QVERIFY(!QFileInfo::exists(recordPath()));
    }

    // Anything but exactly a record's text is no record.
    void recordsNotRead_data()
    {
        QTest::addColumn<QByteArray>("text");
        const QByteArray good = PartialDownload::format(aRecord());
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no final line break") << good.chopped(1);
        QTest::newRow("line break doubled at the end") << good + "\n";
        QTest::newRow("another version") << QByteArray(good).replace("resume 1", "resume 2");
        QTest::newRow("a line more") << good + "offset 5\n";
        QTest::newRow("lines swapped") << QByteArray("korvane-resume 1\nsize 1000\naddress " + kAddress.toUtf8()
                                              + "\nvalidator " + kValidator + "\n");
        QTest::newRow("size 0") << QByteArray(good).replace("size 1000", "size 0");
        QTest::newRow("size with a sign") << QByteArray(good).replace("size 1000", "size +1000");
        QTest::newRow("size with a leading zero") << QByteArray(good).replace("size 1000", "size 01000");
        QTest::newRow("size past 64 bits")
            << QByteArray(good).replace("size 1000", "size 99999999999999999999");
        QTest::newRow("size in words") << QByteArray(good).replace("size 1000", "size many");
        QTest::newRow("carriage returns") << QByteArray(good).replace("\n", "\r\n");
        QTest::newRow("empty validator") << QByteArray(good).replace("validator " + kValidator, "validator ");
        QTest::newRow("address not UTF-8") << QByteArray(good).replace("Reader", "R\xe4" "\xe4" "der");
        QTest::newRow("a NUL in the address") << QByteArray(good).replace("Reader", QByteArray("Rea\0der", 7));
    }
    void recordsNotRead()
    {
        QFETCH(QByteArray, text);
        Record read;
        QVERIFY(!PartialDownload::parse(text, &read));
    }

    // The record is written whole or not at all, 0600, and replaces whatever
    // had its name, a link as a link: nothing is written through one.
    void recordWrittenBeside_data()
    {
        QTest::addColumn<QString>("before"); // what has the record's name, or its new file's
        QTest::newRow("nothing") << "nothing";
        QTest::newRow("an earlier record") << "record";
        QTest::newRow("a link to a file elsewhere") << "link";
        QTest::newRow("a dangling link") << "dangling";
        QTest::newRow("a link in the new file's place") << "new link";
    }
    void recordWrittenBeside()
    {
        QFETCH(QString, before);
        const QString victim = outside("victim");
        QVERIFY(Files::writeFile(victim, "victim's own"));
        if (before == "record")
            QVERIFY(keepRecord(aRecord(kMirror, 5, "\"old\"")));
        if (before == "link")
            QVERIFY(link(victim, recordPath()));
        if (before == "dangling")
            QVERIFY(link(outside("nowhere"), recordPath()));
        if (before == "new link")
            QVERIFY(link(victim, recordPath() + ".new"));

        QVERIFY(keepRecord());
        QCOMPARE(Files::readFile(recordPath()), PartialDownload::format(aRecord()));
        QVERIFY(!isLink(recordPath()));
        QCOMPARE(modeOf(recordPath()), mode_t(0600));
        QVERIFY(!QFileInfo::exists(recordPath() + ".new") && !isLink(recordPath() + ".new"));
        QCOMPARE(Files::readFile(victim), QByteArray("victim's own"));
        QVERIFY(!QFileInfo::exists(outside("nowhere")));

        QVERIFY(PartialDownload::forget(*folder, "Reader.fzip"));
        QVERIFY(!QFileInfo::exists(recordPath()));
        QVERIFY(PartialDownload::forget(*folder, "Reader.fzip"));
    }

    // A partial file is continued only when nothing about it or its record
    // is in doubt; otherwise the transfer starts from zero, with the cause
    // logged where something was kept.
    void continuation_data()
    {
        QTest::addColumn<FolderSetup>("setup");
        QTest::addColumn<QString>("cause"); // empty: continued; "-": nothing kept, no cause

        const auto both = [](TestPartialDownload& t) { return t.keepBoth(); };
        QTest::newRow("record and partial file") << FolderSetup(both) << QString();
        QTest::newRow("from the further address") << FolderSetup([](TestPartialDownload& t) {
            return t.keepRecord(aRecord(kMirror)) && t.keepPartial();
        }) << QString();
        QTest::newRow("nothing kept") << FolderSetup([](TestPartialDownload&) { return true; }) << "-";
        QTest::newRow("a record without its file") << FolderSetup([](TestPartialDownload& t) {
            return t.keepRecord();
        }) << "the partial file cannot be opened";
        QTest::newRow("a file without its record") << FolderSetup([](TestPartialDownload& t) {
            return t.keepPartial();
        }) << "no record of it is kept";
        QTest::newRow("a record of another address") << FolderSetup([](TestPartialDownload& t) {
            return t.keepRecord(aRecord("http://elsewhere.example.com/Reader.fzip")) && t.keepPartial();
        }) << "its record is of another address";
        QTest::newRow("a record of another size") << FolderSetup([](TestPartialDownload& t) {
            return t.keepRecord(aRecord(kAddress, kSize + 1)) && t.keepPartial();
        }) << "its record is of another size";
        QTest::newRow("a record that cannot be read") << FolderSetup([](TestPartialDownload& t) {
            return Files::writeFile(t.recordPath(), "korvane-resume 1\ngarbage\n") && t.keepPartial();
        }) << "its record cannot be read";
        QTest::newRow("a record too long to be one") << FolderSetup([](TestPartialDownload& t) {
            return Files::writeFile(t.recordPath(), QByteArray(PartialDownload::kLongestRecordBytes + 1, 'x'))
                && t.keepPartial();
        }) << "its record is too long";
        QTest::newRow("a record that is a link") << FolderSetup([](TestPartialDownload& t) {
            const QString elsewhere = t.outside("record");
            return Files::writeFile(elsewhere, PartialDownload::format(aRecord())) && link(elsewhere, t.recordPath())
                && t.keepPartial();
        }) << "its record is a link";
        QTest::newRow("a record linked twice") << FolderSetup([](TestPartialDownload& t) {
            return t.keepBoth() && hardLink(t.recordPath(), t.place("other"));
        }) << "its record is not a regular file of this user";
        QTest::newRow("a record that is a folder") << FolderSetup([](TestPartialDownload& t) {
            return QDir().mkpath(t.recordPath()) && t.keepPartial();
        }) << "its record is not a regular file of this user";
        QTest::newRow("a partial file swapped for a link") << FolderSetup([](TestPartialDownload& t) {
            const QString elsewhere = t.outside("partial");
            return Files::writeFile(elsewhere, QByteArray(400, 'p')) && t.keepRecord() && link(elsewhere, t.place());
        }) << "the partial file is a link";
        QTest::newRow("a partial file linked twice") << FolderSetup([](TestPartialDownload& t) {
            return t.keepBoth() && hardLink(t.place(), t.place("other"));
        }) << "the partial file is not a regular file of this user linked once";
        QTest::newRow("a pipe in the partial file's place") << FolderSetup([](TestPartialDownload& t) {
            return t.keepRecord() && ::mkfifo(QFile::encodeName(t.place()).constData(), 0600) == 0;
        }) << "the partial file cannot be opened";
        QTest::newRow("an empty partial file") << FolderSetup([](TestPartialDownload& t) {
            return t.keepRecord() && t.keepPartial(0);
        }) << "the partial file holds 0 bytes of 1000";
        QTest::newRow("a partial file as long as the package") << FolderSetup([](TestPartialDownload& t) {
            return t.keepRecord() && t.keepPartial(kSize);
        }) << "the partial file holds 1000 bytes of 1000";
        QTest::newRow("a partial file longer than the package") << FolderSetup([](TestPartialDownload& t) {
            return t.keepRecord() && t.keepPartial(kSize + 1);
        }) << "the partial file holds 1001 bytes of 1000";
        QTest::newRow("a partial file of another user") << FolderSetup([](TestPartialDownload& t) {
            if (::geteuid() != 0) {
                t.skipReason = "only root can make a file of another user";
                return true;
            }
            return t.keepBoth() && giveAway(t.place());
        }) << "the partial file is not a regular file of this user linked once";
        QTest::newRow("a record of another user") << FolderSetup([](TestPartialDownload& t) {
            if (::geteuid() != 0) {
                t.skipReason = "only root can make a file of another user";
                return true;
            }
            return t.keepBoth() && giveAway(t.recordPath());
        }) << "its record is not a regular file of this user";
    }
    void continuation()
    {
        QFETCH(FolderSetup, setup);
        QFETCH(QString, cause);
        QVERIFY(setup(*this));
        if (!skipReason.isEmpty())
            QSKIP(qPrintable(skipReason));
        QString found;
        PartialDownload::Continuation partial
            = PartialDownload::find(*folder, "Reader.fzip", {kAddress, kMirror}, kSize, found);
        if (cause.isEmpty()) {
            QVERIFY2(partial.isUsable(), qPrintable(found));
            QCOMPARE(partial.offset, qint64(400));
            QCOMPARE(partial.record.validator, kValidator);
            // Open for writing at its end.
            QCOMPARE(::lseek(partial.file.get(), 0, SEEK_CUR), off_t(400));
            QCOMPARE(::write(partial.file.get(), "q", 1), ssize_t(1));
            QCOMPARE(QFileInfo(place()).size(), qint64(401));
            return;
        }
        QVERIFY(!partial.isUsable());
        if (cause == "-")
            QCOMPARE(found, QString());
        else
            QVERIFY2(found.startsWith(cause), qPrintable(found));
        // Nothing outside the folder was touched.
        if (QFileInfo::exists(outside("partial")))
            QCOMPARE(Files::readFile(outside("partial")), QByteArray(400, 'p'));
    }
};

QTEST_GUILESS_MAIN(TestPartialDownload)
#include "tst_partialdownload.moc"
