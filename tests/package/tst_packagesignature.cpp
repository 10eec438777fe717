/*
 * Signs byte strings with freshly made keys and checks them through verifyPackageSignature, and
 * writes a secret key to disk and reads it back. initTestCase makes two key pairs that the later
 * tests share: key signs, otherKey plays the stranger. The rows of verify state what was signed,
 * what is checked, how the signature is spoilt in between and which keys are trusted, so a failing
 * row points at one link of that chain. Files go into one temporary directory that disappears with
 * the test object.
 */
#include "packagesignature.h"
#include "packagesigningkey.h"
#include "testpackage.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

class TestPackageSignature : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    std::unique_ptr<PackageSigningKey> key;
    std::unique_ptr<PackageSigningKey> otherKey;

    // Returns the path of the written file, or a null string when opening or writing fails. The
    // file is closed as the function returns, which brings buffered bytes to disk before the
    // caller hands the path on.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = tmp.path() + "/" + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    // Flips the lowest bit of the first decoded byte and encodes again, so the signature keeps its
    // length and stays well-formed base64: it fails as a mismatch, not as malformed. The input
    // must decode to at least one byte.
    static QString flipFirstByte(const QString& base64)
    {
        QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
        bytes[0] = char(bytes[0] ^ 1);
        return QString::fromLatin1(bytes.toBase64());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // Qt takes its temporary path from TMPDIR, so files made there during the tests land in
        // tmp and go away with it.
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        key.reset(PackageSigningKey::generate());
        otherKey.reset(PackageSigningKey::generate());
        QVERIFY(key && otherKey);
        QVERIFY(key->publicKeyBase64() != otherKey->publicKeyBase64());
    }

    void verify_data()
    {
        QTest::addColumn<QByteArray>("signedBytes");
        QTest::addColumn<QByteArray>("checkedBytes");
        QTest::addColumn<int>("signatureKind");
        QTest::addColumn<QStringList>("trusted");
        QTest::addColumn<int>("expected");

        // verify() switches on the bare numbers 1 to 5, so the order here must match its cases:
        // Flipped is 1, WithNewline is 5.
        enum { Good, Flipped, NotBase64, ShortSignature, Empty, WithNewline };
        const QString right = key->publicKeyBase64();
        const QString wrong = otherKey->publicKeyBase64();
        const QByteArray package = randomTestBytes(3 * 1024 * 1024 + 17, 42); // more than one read chunk
        QByteArray changed = package;
        changed[changed.size() - 1] = char(changed[changed.size() - 1] ^ 0x01);
        QByteArray changedFirst = package;
        changedFirst[0] = char(changedFirst[0] ^ 0x80);
        const int valid = int(PackageSignatureCheck::Valid);
        const int mismatch = int(PackageSignatureCheck::Mismatch);
        const int malformed = int(PackageSignatureCheck::MalformedSignature);
        const int noKey = int(PackageSignatureCheck::NoUsableKey);

        QTest::newRow("good signature") << package << package << int(Good) << QStringList {right} << valid;
        QTest::newRow("empty package")
            << QByteArray() << QByteArray() << int(Good) << QStringList {right} << valid;
        QTest::newRow("last byte flipped")
            << package << changed << int(Good) << QStringList {right} << mismatch;
        QTest::newRow("first byte flipped")
            << package << changedFirst << int(Good) << QStringList {right} << mismatch;
        QTest::newRow("package cut short")
            << package << package.left(package.size() - 1) << int(Good) << QStringList {right} << mismatch;
        QTest::newRow("signature byte flipped")
            << package << package << int(Flipped) << QStringList {right} << mismatch;
        QTest::newRow("wrong key") << package << package << int(Good) << QStringList {wrong} << mismatch;
        // The right key stands last, behind a wrong one and one that does not parse: neither may
        // end the search.
        QTest::newRow("right key among others")
            << package << package << int(Good) << QStringList {wrong, "not a key", right} << valid;
        QTest::newRow("malformed base64 signature")
            << package << package << int(NotBase64) << QStringList {right} << malformed;
        // Proper base64, but one byte short of the 64 of an Ed25519 signature.
        QTest::newRow("signature of 63 bytes")
            << package << package << int(ShortSignature) << QStringList {right} << malformed;
        QTest::newRow("empty signature")
            << package << package << int(Empty) << QStringList {right} << malformed;
        QTest::newRow("signature with a trailing newline")
            << package << package << int(WithNewline) << QStringList {right} << valid;
        // Four base64 characters give three bytes, too few for a public key. With no key left to
        // try, the answer is NoUsableKey, not Mismatch.
        QTest::newRow("malformed key only")
            << package << package << int(Good) << QStringList {"AAAA"} << noKey;
        QTest::newRow("key that is a signature")
            << package << package << int(Good) << QStringList {key->signData("x")} << noKey;
        QTest::newRow("no trusted key") << package << package << int(Good) << QStringList() << noKey;
    }

    void verify()
    {
        QFETCH(QByteArray, signedBytes);
        QFETCH(QByteArray, checkedBytes);
        QFETCH(int, signatureKind);
        QFETCH(QStringList, trusted);
        QFETCH(int, expected);

        const QString signedPath = writeFile("signed", signedBytes);
        QString signature = key->signFile(signedPath);
        QVERIFY(!signature.isEmpty());
        // Ed25519 signatures are deterministic, so signing the file and signing the same bytes in
        // memory can be compared as strings.
        QCOMPARE(signature, key->signData(signedBytes));
        switch (signatureKind) {
        case 1:
            signature = flipFirstByte(signature);
            break;
        case 2:
            signature = "this is not base64!";
            break;
        case 3:
            signature = QString::fromLatin1(QByteArray::fromBase64(signature.toLatin1()).left(63).toBase64());
            break;
        case 4:
            signature.clear();
            break;
        case 5:
            signature += "\n";
            break;
        }
        const QString checkedPath = writeFile("checked", checkedBytes);
        QCOMPARE(int(verifyPackageSignature(checkedPath, signature, trusted)), expected);
    }

    void verifyUnreadablePackage()
    {
        const QString signature = key->signData("x");
        QCOMPARE(verifyPackageSignature(tmp.path() + "/missing", signature, {key->publicKeyBase64()}),
            PackageSignatureCheck::Unreadable);
        QCOMPARE(key->signFile(tmp.path() + "/missing"), QString());
    }

    void verifyReportsProgress()
    {
        // With chunks of 1 MiB this size would be reported as 1048576, 2097152 and 2097157, which
        // just meets the three calls asked for below.
        const QByteArray package = randomTestBytes(2 * 1024 * 1024 + 5, 43);
        const QString path = writeFile("progress", package);
        qint64 last = -1;
        int calls = 0;
        const auto check = verifyPackageSignature(
            path, key->signFile(path), {key->publicKeyBase64()}, [&](qint64 done, qint64 total) {
                // A failed check in here returns from the lambda alone; the verification goes on
                // and the test is still marked as failed.
                QVERIFY(done > last);
                QCOMPARE(total, qint64(package.size()));
                last = done;
                ++calls;
            });
        QCOMPARE(check, PackageSignatureCheck::Valid);
        QCOMPARE(last, qint64(package.size()));
        QVERIFY(calls >= 3);
    }

    void secretKeyFileRoundTrip()
    {
        const QString path = tmp.path() + "/secret.key";
        QString error;
        QVERIFY2(key->writeSecretKeyFile(path, &error), qPrintable(error));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits. Owner-only access is also what reading demands:
        // secretKeyFileRejected expects 0640 and 0644 to be refused.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));

        std::unique_ptr<PackageSigningKey> read(PackageSigningKey::readSecretKeyFile(path, &error));
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(read->publicKeyBase64(), key->publicKeyBase64());
        // Equal public keys alone would not show that the secret half came back whole; an equal
        // signature does.
        QCOMPARE(read->signData("package"), key->signData("package"));

        // An existing file is never replaced.
        QVERIFY(!otherKey->writeSecretKeyFile(path, &error));
        QVERIFY(!error.isEmpty());
        read.reset(PackageSigningKey::readSecretKeyFile(path, &error));
        QVERIFY(read);
        QCOMPARE(read->publicKeyBase64(), key->publicKeyBase64());
    }

    void secretKeyFileRejected_data()
    {
        // A null content leaves the key file as written, "+" appends junk to it, and other content
        // replaces it. QByteArray("") is empty but not null, so the "empty" row really truncates
        // the file.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("readable by the group") << QByteArray() << 0640 << "can be read by others";
        QTest::newRow("readable by everyone") << QByteArray() << 0644 << "can be read by others";
        QTest::newRow("empty") << QByteArray("") << 0600 << "not a korvane-pack secret key";
        QTest::newRow("no heading") << QByteArray("QUFBQQ==\n") << 0600 << "not a korvane-pack secret key";
        QTest::newRow("short key") << QByteArray("korvane-pack Ed25519 secret key\nQUFBQQ==\n") << 0600
                                   << "not a korvane-pack secret key";
        QTest::newRow("trailing junk") << QByteArray("+") << 0600 << "not a korvane-pack secret key";
    }

    void secretKeyFileRejected()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QString, message);
        const QString path = tmp.path() + "/rejected.key";
        // The rows share one file name, and writeSecretKeyFile refuses to replace a file, so the
        // file of the previous row has to go first.
        QFile::remove(path);
        QString error;
        QVERIFY(key->writeSecretKeyFile(path, &error));
        if (content == "+") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("junk");
        } else if (!content.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        std::unique_ptr<PackageSigningKey> read(PackageSigningKey::readSecretKeyFile(path, &error));
        QVERIFY(!read);
        QVERIFY2(error.contains(message), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestPackageSignature)
#include "tst_packagesignature.moc"
