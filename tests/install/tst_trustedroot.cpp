#include "trustedroot.h"

#include <QFile>
#include <QtTest>

// The trusted root is the build's own (the bytes of the file it was
// configured with, none without one) unless a test replaces it in process.
class TestTrustedRoot : public QObject
{
    Q_OBJECT
private slots:
    void compiledInIsTheConfiguredFile()
    {
        const QString configured = QStringLiteral(KORVANE_CONFIGURED_ROOT);
        QByteArray expected;
        if (!configured.isEmpty()) {
            QFile file(configured);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(configured));
            expected = file.readAll();
            QVERIFY(!expected.isEmpty());
        }
        QCOMPARE(TrustedRoot::compiledIn(), expected);
        QCOMPARE(TrustedRoot::current(), TrustedRoot::compiledIn());
    }

    void replacedUntilRestored()
    {
        TrustedRoot::replaceForTesting("{\"signed\": {}}");
        QCOMPARE(TrustedRoot::current(), QByteArray("{\"signed\": {}}"));
        // An empty replacement means no trusted root at all, not the build's.
        TrustedRoot::replaceForTesting({});
        QVERIFY(TrustedRoot::current().isEmpty());
        TrustedRoot::restoreCompiledIn();
        QCOMPARE(TrustedRoot::current(), TrustedRoot::compiledIn());
    }
};

QTEST_GUILESS_MAIN(TestTrustedRoot)
#include "tst_trustedroot.moc"
