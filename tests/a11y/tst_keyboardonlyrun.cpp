#include "nginxfixture.h"
#include "releaseservice.h"
#include "updaterrun.h"
#include "updaterwindows.h"
#include "xvfbdisplay.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QtTest>

// A whole manual update run of the real korvane-updater by keyboard alone: a
// child process on a virtual X display, against nginx serving a signed reply
// and a package made with korvane-pack. The test presses keys as a keyboard
// does (XTEST events, which go to the window holding the input focus) and
// never clicks; the pointer stays in a corner over no window, so a key reaches
// a window only when that window took the focus when it was shown.
namespace {

const QString kProgram = QStringLiteral(KORVANE_UPDATER_TESTKEYS);
const QString kScreenshots = QStringLiteral(KORVANE_E2E_SCREENSHOTS);


using Kind = UpdaterWindow;

} // namespace

class TestKeyboardOnlyRun : public QObject
{
    Q_OBJECT

    XvfbDisplay display;
    NginxFixture service;
    ReleaseService release {service, QStringLiteral(KORVANE_PACK), QStringLiteral(KORVANE_E2E_TRUST)};

    // The keys, pressed once the window has the focus.
private slots:
    void initTestCase()
    {
        if (!XvfbDisplay::isAvailable() || !NginxFixture::isAvailable())
            QSKIP("needs Xvfb, xdotool, ImageMagick, xprop and nginx (scripts/setup installs them)");
        QVERIFY2(display.start(), qPrintable(display.errorString()));
        QVERIFY(display.parkPointer());
        // Slow enough that the checking dialog and the download window stay up
        // long enough to be seen.
        service.setRateLimit(150);
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        QVERIFY(release.makeReaderUpdatePackage());
        QVERIFY(release.publish(ReleaseService::readerUpdate));
    }

    void cleanupTestCase()
    {
        service.stop();
        display.stop();
    }

    // From the question through the download window to the Install question
    // and the installer, by keys: at first Return and Space act on the
    // affirmative button (OK, Install); Tab and Shift+Tab move to the other
    // button, which Return then acts on; Escape declines.
    void keyboardOnlyRun_data()
    {
        QTest::addColumn<QStringList>("questionKeys");
        // Empty when the Install question is not to come.
        QTest::addColumn<QStringList>("installKeys");
        QTest::addColumn<bool>("installed");

        QTest::newRow("Return, Return") << QStringList {"Return"} << QStringList {"Return"} << true;
        QTest::newRow("Space, Space") << QStringList {"space"} << QStringList {"space"} << true;
        QTest::newRow("Tab to Cancel and Return: nothing downloaded")
            << QStringList {"Tab", "Return"} << QStringList() << false;
        QTest::newRow("Escape: nothing downloaded") << QStringList {"Escape"} << QStringList() << false;
        QTest::newRow("Tab, Tab back to OK and Return; Shift+Tab to Cancel and Return: not installed")
            << QStringList {"Tab", "Tab", "Return"} << QStringList {"shift+Tab", "Return"} << false;
        QTest::newRow("Return; Escape: not installed") << QStringList {"Return"} << QStringList {"Escape"} << false;
    }
    void keyboardOnlyRun()
    {
        QFETCH(QStringList, questionKeys);
        QFETCH(QStringList, installKeys);
        QFETCH(bool, installed);
        const bool downloads = !installKeys.isEmpty();

        UpdaterRun run(display, kProgram, kScreenshots,
            "keyboard-" + QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z]+"), "-"));
        run.writeSettings(
            "type:\"Update List\",updater:\"Manual\",product:\"KorvaneReader\",version:\"2.0.3.1500\"");
        const int requestsBefore = service.accessLog().size();
        QVERIFY(run.start(service.hostAndPort()));

        XvfbDisplay::Window checking;
        QVERIFY2(run.waitForWindow(Kind::Checking, &checking), qPrintable(run.windowsMet().join(' ')));
        XvfbDisplay::Window question;
        QVERIFY2(run.waitForWindow(Kind::Message, &question), qPrintable(run.windowsMet().join(' ')));
        QString why;
        QVERIFY2(run.pressKeysIn(question, questionKeys, &why), qPrintable(why));
        if (downloads) {
            XvfbDisplay::Window download;
            QVERIFY2(run.waitForWindow(Kind::Download, &download), qPrintable(run.windowsMet().join(' ')));
            QString focused;
            QVERIFY2(display.waitForFocus(download, &focused),
                qPrintable("the download window did not take the input focus; it is on \"" + focused + "\""));
            XvfbDisplay::Window confirmation;
            QVERIFY2(run.waitForWindow(Kind::Message, &confirmation), qPrintable(run.windowsMet().join(' ')));
            QVERIFY2(run.pressKeysIn(confirmation, installKeys, &why), qPrintable(why));
        }
        QCOMPARE(run.finish(), 0);

        const QStringList expectedWindows = downloads ? QStringList {"checking", "message", "download", "message"}
                                                      : QStringList {"checking", "message"};
        QCOMPARE(run.windowsMet(), expectedWindows);
        const QStringList requests = service.accessLog().mid(requestsBefore);
        QCOMPARE(requests.filter(".KorvaneReader-2.1.fzip").size(), downloads ? 1 : 0);
        QCOMPARE(QFileInfo::exists(run.folder() + "/tmp/KorvaneQuillet/KorvaneReader-2.1.fzip"), downloads);
        if (installed)
            QTRY_COMPARE_WITH_TIMEOUT(UpdaterRun::readFile(run.markerPath()), QByteArray("update.run ran\n"), 10000);
        else
            QVERIFY(!QFileInfo::exists(run.markerPath()));
        QVERIFY(!QFileInfo::exists(run.readerPath("install.log")));
        QVERIFY(run.noProcessLeft());
    }
};

QTEST_MAIN(TestKeyboardOnlyRun)
#include "tst_keyboardonlyrun.moc"
