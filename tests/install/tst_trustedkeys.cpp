#include "trustedpackagekeys.h"

#include <QtTest>

// The trusted keys are the build's own unless a test replaces them in process.
class TestTrustedKeys : public QObject
{
    Q_OBJECT
private slots:
    void compiledInAreTheConfiguredOnes()
    {
        const QString configured = QStringLiteral(KORVANE_CONFIGURED_KEYS);
        QCOMPARE(TrustedPackageKeys::compiledIn().join(','), configured);
        QCOMPARE(TrustedPackageKeys::keys(), TrustedPackageKeys::compiledIn());
    }

    void replacedUntilRestored()
    {
        TrustedPackageKeys::replaceForTesting({"a2V5IG9uZQ==", "a2V5IHR3bw=="});
        QCOMPARE(TrustedPackageKeys::keys(), QStringList({"a2V5IG9uZQ==", "a2V5IHR3bw=="}));
        // An empty replacement means no trusted key at all, not the build's.
        TrustedPackageKeys::replaceForTesting({});
        QVERIFY(TrustedPackageKeys::keys().isEmpty());
        TrustedPackageKeys::restoreCompiledIn();
        QCOMPARE(TrustedPackageKeys::keys(), TrustedPackageKeys::compiledIn());
    }
};

QTEST_GUILESS_MAIN(TestTrustedKeys)
#include "tst_trustedkeys.moc"
