#include "checkphaseenv.h"
#include "creadermodulemanager.h"
#include "dlgdownload.h"
#include "installenv.h"
#include "modaldriver.h"
#include "moduleinfo.h"
#include "testfeed.h"
#include "updaterapp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

namespace {

using Files = InstallEnvironment;

struct OfferedPackage
{
    QString name;
    QString fileName;
    QByteArray body;
    bool silent;
};

} // namespace

// Whole runs in process, as the entry routine drives them: the parameter string
// in the reader's settings, the check against the in-process update service,
// the offer, the download, "Install", the started script, and the end of the
// event loop.
class TestInstallRun : public QObject
{
    Q_OBJECT

    // Publishes the packages on the service and answers the query with a reply
    // that offers them, each with its signature.
    static void offer(CheckPhaseEnvironment& check, const InstallEnvironment& install,
        const QList<OfferedPackage>& packages)
    {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons>\n";
        for (const OfferedPackage& package : packages) {
            const QByteArray path = "/packages/" + package.fileName.toUtf8();
            check.service().setResponse(path, FixtureResponse::ok(package.body));
            xml += QString("  <addon name=\"%1\" version=\"2.0.0.1\" size=\"%2B\" description=\"%1 update\" "
                           "url=\"%3\" result=\"true\" SilentInstall=\"%4\" signature=\"%5\"/>\n")
                       .arg(package.name)
                       .arg(package.body.size())
                       .arg(check.service().url(path).toString(), package.silent ? "true" : "false",
                           install.sign(package.body))
                       .toUtf8();
        }
        xml += "</addons>\n";
        check.setQueryResponse(FixtureResponse::ok(TestTrust::vouched(xml)));
    }

    // What the entry routine does after runUpdate: the event loop unless the
    // controller says it is not needed. False when the loop had to be stopped.
    static bool finishLikeMain(UpdaterApp& app, bool& ranEventLoop)
    {
        ranEventLoop = !app.skipEventLoop;
        if (app.skipEventLoop)
            return true;
        bool stopped = false;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&] {
            stopped = true;
            qApp->exit(99);
        });
        limit.start(30000);
        const int code = qApp->exec();
        return !stopped && code == 0;
    }

private slots:
    // A manual check that finds one new module, up to its started script.
    void manualRunInstallsOneModule()
    {
        CheckPhaseEnvironment check;
        InstallEnvironment install;
        QVERIFY(install.isValid());
        const QString marker = install.workPath() + "/reader.marker";
        offer(check, install,
            {{"Korvane Reader", "reader.zqf", InstallEnvironment::scriptPackage(marker), false}});
        check.setUpdateListRun("Manual");

        UpdaterApp app(nullptr, 0);
        ModalDriver driver;
        driver.setStepTimeout(20000);
        driver.clickButton("DlgMessage", "pushButton_ok", [](QWidget* dialog) {
            QCOMPARE(ModalDriver::labelText(dialog, "label"),
                QString(
                    "A new version (2.0.0.1) of Korvane Reader is available. Do you want to download it?"));
        });
        driver.clickButton("DlgMessage", "pushButton_ok", [](QWidget* dialog) {
            QCOMPARE(ModalDriver::buttonText(dialog, "pushButton_ok"), QString("Install"));
        });
        app.runUpdate(QLocale::English, QLocale::UnitedStates);
        QVERIFY(app.moduleManager);
        QCOMPARE(app.moduleManager->offeredModules.size(), 1);
        QVERIFY(!app.moduleManager->offeredModules.first()->signature.isEmpty());

        bool ranEventLoop = false;
        QVERIFY(finishLikeMain(app, ranEventLoop));
        QVERIFY(ranEventLoop);
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QTRY_COMPARE(Files::readFile(marker), QByteArray("install.run"));
        QVERIFY(app.downloadWindow->isHidden());
    }

    // An automatic check offering only silent JavaScript modules: the notice
    // that nothing is new is the only click; no window; no event loop.
    void silentRunCopiesJavaScriptModules()
    {
        CheckPhaseEnvironment check;
        InstallEnvironment install;
        QVERIFY(install.isValid());
        offer(check, install,
            {{"Plugin one", "JSone.zip", "one();", true}, {"Plugin two", "JStwo.zip", "two();", true}});
        check.setUpdateListRun("Auto");

        UpdaterApp app(nullptr, 0);
        ShowCounter shows;
        app.downloadWindow->installEventFilter(&shows);
        ModalDriver driver;
        driver.setStepTimeout(20000);
        driver.clickButton("DlgMessage", "pushButton_ok", [](QWidget* dialog) {
            QCOMPARE(
                ModalDriver::labelText(dialog, "label"), QString("Korvane Reader is already up to date."));
        });
        app.runUpdate(QLocale::English, QLocale::UnitedStates);
        bool ranEventLoop = true;
        QVERIFY(finishLikeMain(app, ranEventLoop));
        QVERIFY(!ranEventLoop);
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(driver.handledDialogs().size(), 1);
        QCOMPARE(shows.shows, 0);
        QCOMPARE(Files::readFile(install.javaScriptPath() + "/JSone.zip"), QByteArray("one();"));
        QCOMPARE(Files::readFile(install.javaScriptPath() + "/JStwo.zip"), QByteArray("two();"));
    }
};

QTEST_MAIN(TestInstallRun)
#include "tst_installrun.moc"
