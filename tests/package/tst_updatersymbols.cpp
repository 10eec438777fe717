#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// The shipped korvane-updater checks the trust metadata and the packages
// against it, decodes and extracts them; making them (key generation,
// signing, LZMA encoding) belongs to korvane-pack. The
// symbol table of the built program, imports included, shows which code it
// carries.
class TestUpdaterSymbols : public QObject
{
    Q_OBJECT

    QString symbols;

    // Matches whole words: PackageSigningKey is found in PackageSigningKey::generate(), as a colon
    // ends a word, while lzma_raw_encoder is not found in lzma_raw_encoder_memusage, as an
    // underscore does not.
    bool mentions(const QString& name) const
    {
        return symbols.contains(QRegularExpression("\\b" + QRegularExpression::escape(name) + "\\b"));
    }

private slots:
    void initTestCase()
    {
        QProcess nm;
        // -C demangles C++ names; in a mangled one the length digits run into the name, and \b
        // would find no word start there.
        nm.start("nm", {"-C", KORVANE_UPDATER});
        QVERIFY2(nm.waitForStarted(10000), qPrintable("nm (binutils): " + nm.errorString()));
        QVERIFY(nm.waitForFinished(60000));
        // The exit code means something only after a normal exit, hence this order.
        QCOMPARE(nm.exitStatus(), QProcess::NormalExit);
        QVERIFY2(nm.exitCode() == 0, nm.readAllStandardError().constData());
        symbols = QString::fromLatin1(nm.readAllStandardOutput());
    }

    void carries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("package check against its target") << "trust::checkPackageTarget";
        QTest::newRow("signature verification") << "crypto_sign_verify_detached";
        QTest::newRow("section decoder") << "LzmaSectionDecoder";
        QTest::newRow("raw LZMA decoding") << "lzma_raw_decoder";
        QTest::newRow("extractor") << "FzipExtractor";
    }

    void carries()
    {
        QFETCH(QString, name);
        QVERIFY2(mentions(name), qPrintable(name + " is missing from " KORVANE_UPDATER));
    }

    void leavesOut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("signing key") << "PackageSigningKey";
        QTest::newRow("section encoder") << "LzmaSectionEncoder";
        QTest::newRow("key pair generation") << "crypto_sign_keypair";
        QTest::newRow("key pair from a seed") << "crypto_sign_seed_keypair";
        QTest::newRow("detached signing") << "crypto_sign_detached";
        QTest::newRow("pre-hashed signing") << "crypto_sign_final_create";
        // Package signatures of earlier releases are no longer checked.
        QTest::newRow("pre-hashed verification") << "crypto_sign_final_verify";
        QTest::newRow("metadata writer") << "metadatawriter";
        QTest::newRow("public key from a secret key") << "crypto_sign_ed25519_sk_to_pk";
        QTest::newRow("xz preset encoder") << "lzma_easy_encoder";
        QTest::newRow("raw LZMA encoder") << "lzma_raw_encoder";
        QTest::newRow("xz stream encoder") << "lzma_stream_encoder";
        QTest::newRow("LZMA-alone encoder") << "lzma_alone_encoder";
        QTest::newRow("encoder presets") << "lzma_lzma_preset";
        QTest::newRow("delta writer") << "DeltaWriter";
        QTest::newRow("suffix sorting") << "divsufsort";
    }

    void leavesOut()
    {
        QFETCH(QString, name);
        QVERIFY2(!mentions(name), qPrintable(name + " is linked into " KORVANE_UPDATER));
    }
};

QTEST_GUILESS_MAIN(TestUpdaterSymbols)
#include "tst_updatersymbols.moc"
