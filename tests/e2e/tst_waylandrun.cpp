#include "nginxfixture.h"
#include "releaseservice.h"
#include "updaterrun.h"
#include "updaterwindows.h"
#include "westondisplay.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QtTest>

// The real korvane-updater on a Wayland desktop: weston on its headless back
// end, no X server anywhere, and nothing telling Qt which platform to take
// (QT_QPA_PLATFORM unset, WAYLAND_DISPLAY set, as a Wayland session leaves
// it). A manual run against nginx serving a signed reply and package, answered
// by keyboard as a person would, reaches the installer; every window is
// photographed from weston's own output (build/e2e-screenshots/wayland-*/).
namespace {

const QString kProgram = QStringLiteral(KORVANE_UPDATER_TESTKEYS);
const QString kScreenshots = QStringLiteral(KORVANE_E2E_SCREENSHOTS);


using Kind = UpdaterWindow;

} // namespace

class TestWaylandRun : public QObject
{
    Q_OBJECT

    WestonDisplay display;
    NginxFixture service;
    ReleaseService release {service, QStringLiteral(KORVANE_PACK), QStringLiteral(KORVANE_E2E_TRUST)};

private slots:
    void initTestCase()
    {
        if (!WestonDisplay::isAvailable())
            QSKIP(qPrintable("needs " + WestonDisplay::missing() + " (scripts/setup installs them)"));
        if (!NginxFixture::isAvailable())
            QSKIP("needs nginx (scripts/setup installs it)");
        QVERIFY2(display.start(), qPrintable(display.errorString()));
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

    // The whole road by keyboard: Return on the question (OK), the download
    // window, Return on the Install question; the package's installer runs.
    // The windows are native Wayland clients of the updater's own process,
    // placed where the compositor put them.
    void manualRunByKeyboard()
    {
        UpdaterRun run(display, kProgram, kScreenshots, "wayland-manual");
        run.writeSettings("type:\"Update List\",updater:\"Manual\",product:\"KorvaneReader\",version:\"2.0.3.1500\"");
        QVERIFY(run.start(service.hostAndPort()));

        TestDisplay::Window checking;
        QVERIFY2(run.waitForWindow(Kind::Checking, &checking),
            qPrintable(run.windowsMet().join(' ') + '\n' + run.output()));
        TestDisplay::Window question;
        QVERIFY2(run.waitForWindow(Kind::Message, &question),
            qPrintable(run.windowsMet().join(' ') + '\n' + display.sceneGraph()));
        QCOMPARE(question.title, QString("Korvane Updater"));
        QString why;
        QVERIFY2(run.pressKeysIn(question, {"Return"}, &why), qPrintable(why));
        TestDisplay::Window download;
        QVERIFY2(run.waitForWindow(Kind::Download, &download), qPrintable(run.windowsMet().join(' ')));
        QString focused;
        QVERIFY2(display.waitForFocus(download, &focused),
            qPrintable("the download window did not get the keyboard focus; it is on \"" + focused + "\""));
        TestDisplay::Window confirmation;
        QVERIFY2(run.waitForWindow(Kind::Message, &confirmation), qPrintable(run.windowsMet().join(' ')));
        QVERIFY2(run.pressKeysIn(confirmation, {"Return"}, &why), qPrintable(why));
        const int exitCode = run.finish();
        if (exitCode != 0)
            qWarning().noquote() << "the run's output:\n" << run.output() << "\nweston's log:\n" << display.log();
        QCOMPARE(exitCode, 0);

        QCOMPARE(run.windowsMet(), (QStringList {"checking", "message", "download", "message"}));
        QTRY_COMPARE_WITH_TIMEOUT(UpdaterRun::readFile(run.markerPath()), QByteArray("update.run ran\n"), 10000);
        QVERIFY(!QFileInfo::exists(run.readerPath("install.log")));
        // Qt took its Wayland platform by itself and never looked for an X server.
        QVERIFY2(!run.output().contains("xcb"), run.output().constData());
        QVERIFY(run.noProcessLeft());
    }
};

QTEST_MAIN(TestWaylandRun)
#include "tst_waylandrun.moc"
