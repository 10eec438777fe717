#include "creadermodulemanager.h"
#include "moduleinfo.h"
#include "packagesignature.h"
#include "trustedpackagekeys.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A manifest of two modules, with texts that need escaping in XML.
const char kTwoModules[] = R"({ "modules": [
            { "name": "Korvane Reader", "title": "Korvane Reader 2.1", "version": "2.1.0.1200",
              "description": "Faster <pages> & \"night\" mode,\nwith 日本語 and 𝄞",
              "package": "Reader 2.1.fzip", "update_mode": 2, "forcedUpgrade": false,
              "mirrors": "http://mirror-a.example/dl/Reader%202.1.fzip http://mirror-b.example/Reader.fzip" },
            { "name": "JS_FormTools", "version": "1.0", "description": "Form tools",
              "package": "js/JSFormTools.fzip", "SilentInstall": true, "plugin": true }
        ] })";

// A manifest of one module whose attributes are changed by the given edit:
// "-key" drops an attribute, anything else is added to the object.
QByteArray oneModule(const QString& edit = {})
{
    // Each field is kept as finished JSON text, so an edit can drop or append one as a plain
    // string. The package is a file that initTestCase writes, so the unedited manifest is
    // accepted.
    QStringList fields {"\"name\": \"A\"", "\"version\": \"1\"", "\"description\": \"d\"",
        "\"package\": \"Reader 2.1.fzip\""};
    // "-version" becomes the pattern ^(?!"version"), which matches the fields that do not begin
    // with that quoted key. filter() keeps what matches, so one of the four fields drops out. The
    // key goes into the pattern unescaped and must hold no regular expression characters.
    if (edit.startsWith('-'))
        fields = fields.filter(QRegularExpression("^(?!\"" + edit.mid(1) + "\")"));
    else if (!edit.isEmpty())
        fields << edit;
    // An added attribute ends up last in the object. It does not replace a field with the same
    // key; use a text replacement, as the package rows below do, to change a value.
    return ("{ \"modules\": [ { " + fields.join(", ") + " } ] }").toUtf8();
}

} // namespace

// korvane-pack feed writes the update reply from a manifest next to the
// packages; the updater's own parser reads what it wrote.
class TestKorvanePackFeed : public QObject
{
    Q_OBJECT

    struct Result
    {
        // Stays -1 when the program could not be started, crashed or ran out of time. Such a run
        // fails the checks for 0 and also those for "> 0", so a crash cannot pass as a refusal.
        int exitCode = -1;
        // Both streams are filled only after a normal exit; after a crash or a timeout they are
        // empty and so is the failure message made from them.
        QByteArray out;
        QByteArray err;
    };

    // Runs korvane-pack to its end and collects what it printed. QProcess buffers both streams
    // while it waits, so they can be read afterwards without blocking the child.
    static Result pack(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral(KORVANE_PACK), arguments);
        Result result;
        // waitForFinished() is also false when the program never started. The exit status is asked
        // separately, because the exit code means nothing after a crash.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // Creates or replaces a file below the temporary folder, along with its parent folders. A
    // folder that cannot be made shows up as a failed open, and a short write also gives false.
    // Truncating matters because manifests of different lengths go to the same path.
    bool write(const QString& relative, const QByteArray& content) const
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }

    // Holds the keys, packages, manifests and replies, and is deleted with its contents when the
    // test object goes.
    QTemporaryDir dir;
    QString keyPath;
    // The base64 text that keygen printed. It serves as the updater's trusted key, as an argument
    // of verify-feed and as the key for checking package signatures.
    QString publicKey;
    QByteArray readerPackage;

private slots:
    // Qt runs this once before the other tests and skips them when it fails, so they may rely on
    // the key and the packages without checking again.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Set before the first pack() call, because a child process takes over the environment as
        // it is when it starts. The folder itself is made on the next line, also before any child
        // needs it.
        qputenv("TMPDIR", QFile::encodeName(dir.filePath("tmp")));
        QVERIFY(QDir().mkpath(dir.filePath("tmp")));
        keyPath = dir.filePath("release.key");
        const Result keygen = pack({"keygen", keyPath});
        QVERIFY2(keygen.exitCode == 0, keygen.err.constData());
        // 44 base64 characters ending in one "=" encode 32 bytes. The pattern searches the whole
        // output, so other text around the key does not matter; without a match the captured text
        // is empty and the check below fails.
        const QRegularExpression base64(QStringLiteral("[A-Za-z0-9+/]{43}="));
        publicKey = base64.match(QString::fromLatin1(keygen.out)).captured();
        QVERIFY2(!publicKey.isEmpty(), keygen.out.constData());
        // The updater's parser below takes the feed signed with this key, and
        // keeps its newest accepted feed in this folder.
        TrustedPackageKeys::replaceForTesting({publicKey});
        qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath("state")));

        // 21 bytes of text and 5000 of filling make 5021, the size the reply must give for this
        // package.
        readerPackage = QByteArray("reader package bytes ") + QByteArray(5000, 'x');
        QVERIFY(write("packages/Reader 2.1.fzip", readerPackage));
        QVERIFY(write("packages/js/JSFormTools.fzip", "form tools"));
    }

    void replyParsesWithTheUpdatersParser()
    {
        QVERIFY(write("packages/feed.json", kTwoModules));
        const QString reply = dir.filePath("reply.xml");
        const Result feed = pack(
            {"feed", dir.filePath("packages/feed.json"), "http://127.0.0.1:8080/dl/", keyPath, "-o", reply});
        QVERIFY2(feed.exitCode == 0, feed.err.constData());
        QVERIFY(feed.out.isEmpty());

        CReaderModuleManager manager("Update List", nullptr);
        manager.OnPaserModuleInfo(reply);
        QCOMPARE(manager.offeredModules.size(), 2);

        const MODULEINFO* reader = manager.offeredModules[0];
        QCOMPARE(reader->name, QStringLiteral("Korvane Reader"));
        QCOMPARE(reader->title, QStringLiteral("Korvane Reader 2.1"));
        QCOMPARE(reader->version, QStringLiteral("2.1.0.1200"));
        QCOMPARE(
            reader->description, QString::fromUtf8("Faster <pages> & \"night\" mode,\nwith 日本語 and 𝄞"));
        QCOMPARE(reader->size, QString::number(readerPackage.size()));
        QCOMPARE(reader->downloadUrl, QStringLiteral("http://127.0.0.1:8080/dl/Reader%202.1.fzip"));
        QVERIFY(reader->result);
        QCOMPARE(reader->updateMode, 2);
        QCOMPARE(reader->mirrorUrls,
            QStringList({"http://mirror-a.example/dl/Reader%202.1.fzip", "http://mirror-b.example/Reader.fzip"}));
        QVERIFY(!reader->silentInstall);
        QCOMPARE(
            verifyPackageSignature(dir.filePath("packages/Reader 2.1.fzip"), reader->signature, {publicKey}),
            PackageSignatureCheck::Valid);

        const MODULEINFO* js = manager.offeredModules[1];
        QCOMPARE(js->name, QStringLiteral("JS_FormTools"));
        QCOMPARE(js->downloadUrl, QStringLiteral("http://127.0.0.1:8080/dl/js/JSFormTools.fzip"));
        QCOMPARE(js->size, QStringLiteral("10"));
        QVERIFY(js->silentInstall);
        QVERIFY(js->isPlugin);
        QCOMPARE(
            verifyPackageSignature(dir.filePath("packages/js/JSFormTools.fzip"), js->signature, {publicKey}),
            PackageSignatureCheck::Valid);
        // Each signature belongs to its own package.
        QCOMPARE(verifyPackageSignature(
                     dir.filePath("packages/js/JSFormTools.fzip"), reader->signature, {publicKey}),
            PackageSignatureCheck::Mismatch);
    }

    // Without -o the reply is printed, so a caller can pipe it.
    void replyGoesToStandardOutput()
    {
        QVERIFY(write("packages/feed.json", oneModule()));
        const Result feed
            = pack({"feed", dir.filePath("packages/feed.json"), "http://updates.example/p", keyPath});
        QVERIFY2(feed.exitCode == 0, feed.err.constData());
        QVERIFY2(
            feed.out.contains("url=\"http://updates.example/p/Reader%202.1.fzip\""), feed.out.constData());
    }

    // Each row holds a manifest, a base address and a part of the message expected on standard
    // error. A row spoils one thing and leaves the rest valid, so the refusal can be traced to it;
    // the last three pair a good manifest with a bad address.
    void refusesBadInput_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("message");
        const QByteArray good = oneModule();
        QTest::newRow("not json") << QByteArray("{ modules") << "http://h/p"
                                  << "is not JSON";
        QTest::newRow("no list") << QByteArray("{ \"module\": [] }") << "http://h/p"
                                 << "no \"modules\" list";
        // Attribute names are case-sensitive: "SilentInstall" is accepted in kTwoModules, this
        // spelling is not. A misspelt attribute is refused instead of being dropped silently.
        QTest::newRow("unknown attribute") << oneModule("\"silentinstall\": true") << "http://h/p"
                                           << "unknown attribute \"silentinstall\"";
        QTest::newRow("size given") << oneModule("\"size\": \"12\"") << "http://h/p"
                                    << "\"size\" is filled in from the package";
        QTest::newRow("signature given") << oneModule("\"signature\": \"x\"") << "http://h/p"
                                         << "\"signature\" is filled in";
        QTest::newRow("version missing") << oneModule("-version") << "http://h/p"
                                         << "\"version\" is missing";
        QTest::newRow("package missing from the manifest") << oneModule("-package") << "http://h/p"
                                                           << "must name a file";
        // From the manifest's folder this path leads to the key file made by initTestCase. The
        // file exists, so the refusal must come from where it lies and not from its absence.
        QTest::newRow("package outside")
            << QString::fromUtf8(oneModule()).replace("Reader 2.1.fzip", "../release.key").toUtf8()
            << "http://h/p"
            << "below the manifest's folder";
        QTest::newRow("absolute package")
            << QString::fromUtf8(oneModule()).replace("Reader 2.1.fzip", "/etc/passwd").toUtf8()
            << "http://h/p"
            << "below the manifest's folder";
        QTest::newRow("package not there")
            << QString::fromUtf8(oneModule()).replace("Reader 2.1.fzip", "gone.fzip").toUtf8() << "http://h/p"
            << "not found";
        QTest::newRow("control character") << oneModule("\"title\": \"A\\u0001\"") << "http://h/p"
                                           << "control character";
        QTest::newRow("object value") << oneModule("\"level\": {}") << "http://h/p"
                                      << "must be a text";
        // The same attribute with the whole number 2 is accepted in kTwoModules.
        QTest::newRow("fraction") << oneModule("\"update_mode\": 1.5") << "http://h/p"
                                  << "whole number";
        QTest::newRow("https base") << good << "https://h/p"
                                    << "plain http://";
        // The package path is appended to the base address, so behind a "?" it would become part
        // of the query.
        QTest::newRow("base with query") << good << "http://h/p?x=1"
                                         << "plain http://";
        QTest::newRow("relative base") << good << "/p"
                                       << "plain http://";
    }
    void refusesBadInput()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, baseUrl);
        QFETCH(QString, message);
        QVERIFY(write("packages/feed.json", manifest));
        const QString reply = dir.filePath("refused.xml");
        // The rows share this path; removing the file makes the last check speak of this run
        // alone.
        QFile::remove(reply);
        const Result feed = pack({"feed", dir.filePath("packages/feed.json"), baseUrl, keyPath, "-o", reply});
        QVERIFY(feed.exitCode > 0);
        QVERIFY2(QString::fromUtf8(feed.err).contains(message), feed.err.constData());
        QVERIFY(!QFile::exists(reply));
    }

    // Key files are named relative to the temporary folder. For the missing file and the one that
    // is no key the message must name the file, for the shared one it must give the reason.
    void refusesAnUnusableKey_data()
    {
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "no-such.key"
                                 << "no-such.key";
        QTest::newRow("readable by others") << "shared.key"
                                            << "read by others";
        QTest::newRow("not a key") << "packages/feed.json"
                                   << "feed.json";
    }
    void refusesAnUnusableKey()
    {
        QFETCH(QString, keyFile);
        QFETCH(QString, message);
        QVERIFY(write("packages/feed.json", oneModule()));
        // QFile::copy() does not overwrite, so the copy left by the previous row has to go first.
        QFile::remove(dir.filePath("shared.key"));
        QVERIFY(QFile::copy(keyPath, dir.filePath("shared.key")));
        // The copy is a valid key; only the read permission for others (mode 0604) makes it
        // unacceptable.
        QVERIFY(QFile::setPermissions(dir.filePath("shared.key"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        const Result feed
            = pack({"feed", dir.filePath("packages/feed.json"), "http://h/p", dir.filePath(keyFile)});
        QVERIFY(feed.exitCode > 0);
        // No -o is given, so a reply would have appeared here.
        QVERIFY(feed.out.isEmpty());
        QVERIFY2(QString::fromUtf8(feed.err).contains(message), feed.err.constData());
    }

    void feedCarriesAStatementThatVerifyFeedAccepts()
    {
        QVERIFY(write("packages/feed.json", kTwoModules));
        const QString reply = dir.filePath("signed.xml");
        // Only the issue time is given. The expected expiry on 25 December shows the default
        // lifetime of seven days.
        const Result feed = pack({"feed", dir.filePath("packages/feed.json"), "http://127.0.0.1:8080/dl/",
            keyPath, "-o", reply, "--issued", "2026-12-18T20:00:00Z"});
        QVERIFY2(feed.exitCode == 0, feed.err.constData());
        QFile file(reply);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray xml = file.readAll();
        QVERIFY2(xml.contains("feed_issued=\"2026-12-18T20:00:00Z\" feed_expires=\"2026-12-25T20:00:00Z\" "
                              "feed_signature=\""),
            xml.constData());

        // Valid now only if the clock has not passed the week; the statement
        // itself is checked against the clock by the updater's own rows.
        const Result fresh = pack({"feed", dir.filePath("packages/feed.json"), "http://127.0.0.1:8080/dl/",
            keyPath, "-o", dir.filePath("fresh.xml")});
        QVERIFY2(fresh.exitCode == 0, fresh.err.constData());
        const Result check = pack({"verify-feed", dir.filePath("fresh.xml"), publicKey});
        QVERIFY2(check.exitCode == 0, check.err.constData());
        // The count matches the two entries of kTwoModules.
        QVERIFY2(check.out.startsWith("valid, issued ") && check.out.contains(", 2 module(s)"),
            check.out.constData());

        // The public key may also be given as the file keygen's output went to.
        QVERIFY(write("release.pub", publicKey.toLatin1() + "\n"));
        // The file holds the key followed by a line break, which must not spoil it.
        const Result fromFile = pack({"verify-feed", dir.filePath("fresh.xml"), dir.filePath("release.pub")});
        QVERIFY2(fromFile.exitCode == 0, fromFile.err.constData());
    }

    // Each row replaces bytes in a freshly signed reply. The first changes signed content and
    // leaves the statement complete; the other two rename an attribute to x, which keeps the XML
    // well-formed but leaves the statement without a part. The closing quote in version="1" keeps
    // the row from matching a version="1.0" in an XML declaration.
    void verifyFeedRefuses_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("message");
        QTest::newRow("altered version")
            << QByteArray("version=\"1\"") << QByteArray("version=\"2\"")
            << "the feed signature does not match the reply and the trusted keys";
        QTest::newRow("signature removed") << QByteArray(" feed_signature=\"") << QByteArray(" x=\"")
                                           << "the feed statement is incomplete or malformed";
        QTest::newRow("issue time removed") << QByteArray("<addons feed_issued=") << QByteArray("<addons x=")
                                      << "the feed statement is incomplete or malformed";
    }
    void verifyFeedRefuses()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, message);
        QVERIFY(write("packages/feed.json", oneModule()));
        const QString reply = dir.filePath("altered.xml");
        const Result feed
            = pack({"feed", dir.filePath("packages/feed.json"), "http://h/p", keyPath, "-o", reply});
        QVERIFY2(feed.exitCode == 0, feed.err.constData());
        QFile file(reply);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray xml = file.readAll();
        // If the text no longer occurred, replace() would change nothing and the reply would still
        // be valid.
        QVERIFY(xml.contains(from));
        xml.replace(from, to);
        // readAll() leaves the position at the end; resize(0) empties the file and moves back to
        // its start, so the altered text takes the place of the old one.
        QVERIFY(file.resize(0) && file.write(xml) == xml.size());
        // Closing writes out what is still buffered; the child process must see the whole file.
        file.close();
        const Result check = pack({"verify-feed", reply, publicKey});
        QCOMPARE(check.exitCode, 1);
        QVERIFY(check.out.isEmpty());
        QVERIFY2(QString::fromUtf8(check.err).contains(message), check.err.constData());
    }

    void verifyFeedRefusesAForeignKeyAndAnOldFeed()
    {
        QVERIFY(write("packages/feed.json", oneModule()));
        const QString reply = dir.filePath("old.xml");
        // One day after 1 January 2020 is 2 January, long past, so the feed is correctly signed
        // and fails on its age alone.
        const Result old = pack({"feed", dir.filePath("packages/feed.json"), "http://h/p", keyPath, "-o",
            reply, "--issued", "2020-01-01T00:00:00Z", "--expires", "1d"});
        QVERIFY2(old.exitCode == 0, old.err.constData());
        const Result expired = pack({"verify-feed", reply, publicKey});
        QCOMPARE(expired.exitCode, 1);
        QVERIFY2(expired.err.contains(
                     "the feed has expired (issued 2020-01-01T00:00:00Z, expires 2020-01-02T00:00:00Z)"),
            expired.err.constData());

        const QString otherKey = dir.filePath("other.key");
        QFile::remove(otherKey);
        const Result keygen = pack({"keygen", otherKey});
        QVERIFY2(keygen.exitCode == 0, keygen.err.constData());
        // This reply is correctly signed and not expired; only its key differs from the one
        // verify-feed is given.
        const Result fresh
            = pack({"feed", dir.filePath("packages/feed.json"), "http://h/p", otherKey, "-o", reply});
        QVERIFY2(fresh.exitCode == 0, fresh.err.constData());
        const Result foreign = pack({"verify-feed", reply, publicKey});
        QCOMPARE(foreign.exitCode, 1);
        QVERIFY2(
            foreign.err.contains("does not match the reply and the trusted keys"), foreign.err.constData());

        // Without a key the command line is incomplete, which gives exit code 2; a feed that was
        // checked and refused gives 1.
        const Result usage = pack({"verify-feed", reply});
        QCOMPARE(usage.exitCode, 2);
        QVERIFY2(usage.err.contains("usage"), usage.err.constData());
    }

    // Durations are counted from 2026-12-18T20:00:00Z. For example 36h is one day and twelve
    // hours, which gives 20 December 08:00.
    void expiresOption_data()
    {
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("expires"); // empty: refused
        QTest::newRow("days") << "7d"
                              << "2026-12-25T20:00:00Z";
        QTest::newRow("hours") << "36h"
                               << "2026-12-20T08:00:00Z";
        QTest::newRow("minutes") << "90m"
                                 << "2026-12-18T21:30:00Z";
        QTest::newRow("seconds") << "3600s"
                                 << "2026-12-18T21:00:00Z";
        // The longest duration accepted: no 29 February lies in between, so 366 days end one day
        // past the same date of the next year.
        QTest::newRow("longest") << "366d"
                                 << "2027-12-19T20:00:00Z";
        QTest::newRow("zero") << "0d" << QString();
        QTest::newRow("negative") << "-1d" << QString();
        QTest::newRow("over a year") << "367d" << QString();
        // 366 days are 8784 hours, so this is one hour too long: the limit applies to the
        // duration, whatever its unit.
        QTest::newRow("over a year in hours") << "8785h" << QString();
        QTest::newRow("no unit") << "3600" << QString();
        QTest::newRow("unknown unit") << "2w" << QString();
        QTest::newRow("no number") << "d" << QString();
        QTest::newRow("sign") << "+5d" << QString();
        QTest::newRow("fraction") << "1.5d" << QString();
        // This number does not fit in 64 bits; it must be refused and not wrap round to a small
        // duration.
        QTest::newRow("huge") << "99999999999999999999s" << QString();
    }
    void expiresOption()
    {
        QFETCH(QString, duration);
        QFETCH(QString, expires);
        QVERIFY(write("packages/feed.json", oneModule()));
        // --expires stands before --issued here and after it in
        // verifyFeedRefusesAForeignKeyAndAnOldFeed; both orders work.
        const Result feed = pack({"feed", dir.filePath("packages/feed.json"), "http://h/p", keyPath,
            "--expires", duration, "--issued", "2026-12-18T20:00:00Z"});
        if (expires.isEmpty()) {
            QCOMPARE(feed.exitCode, 1);
            QVERIFY(feed.out.isEmpty());
            QVERIFY2(feed.err.contains("--expires takes a duration"), feed.err.constData());
        } else {
            QVERIFY2(feed.exitCode == 0, feed.err.constData());
            QVERIFY2(feed.out.contains("feed_expires=\"" + expires.toLatin1() + '"'), feed.out.constData());
        }
    }

    void issuedOptionIsChecked()
    {
        QVERIFY(write("packages/feed.json", oneModule()));
        // The time has a space in place of the "T" and lacks the closing "Z"; a near miss is
        // refused and not guessed at.
        const Result feed = pack({"feed", dir.filePath("packages/feed.json"), "http://h/p", keyPath,
            "--issued", "2026-12-18 20:00:00"});
        QCOMPARE(feed.exitCode, 1);
        QVERIFY2(feed.err.contains("--issued takes a UTC time"), feed.err.constData());
    }

    void usageOnWrongArguments()
    {
        // The base address and the key are left out.
        const Result feed = pack({"feed", dir.filePath("packages/feed.json")});
        QVERIFY(feed.exitCode > 0);
        QVERIFY2(feed.err.contains("usage"), feed.err.constData());
    }
};

QTEST_MAIN(TestKorvanePackFeed)
#include "tst_korvanepackfeed.moc"
