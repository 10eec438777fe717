#include "checkphaseenv.h"
#include "creadermodulemanager.h"
#include "dlgdownload.h"
#include "installenv.h"
#include "messagelog.h"
#include "modaldriver.h"
#include "moduleinfo.h"
#include "storagefolder.h"
#include "testpackage.h"
#include "updaterapp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <memory>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Files = InstallEnvironment;

const QString installText
    = "Download completed. Please close Korvane Reader when you complete your job, and click \"Install\".";
const QString notStartedText
    = "The installer of the update could not be started. The update is not installed.";

// As root, the mounts this test makes (a temporary folder mounted noexec)
// live in a mount namespace of this process alone, made before any thread
// runs: nothing stays mounted however the test ends.
const bool privateMounts = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
    && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;

// A tmpfs mounted noexec over a folder while it lives.
class NoexecMount
{
public:
    explicit NoexecMount(const QString& folder)
        : folder(QFile::encodeName(folder))
    {
        mounted = ::mount("tmpfs", this->folder.constData(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV,
                      "mode=0700,size=64m")
            == 0;
    }
    ~NoexecMount()
    {
        if (mounted)
            ::umount2(folder.constData(), MNT_DETACH);
    }
    bool isMounted() const { return mounted; }

private:
    QByteArray folder;
    bool mounted = false;
};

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
    // that offers them, each naming its target, and releases the targets.
    static void offer(CheckPhaseEnvironment& check, const QList<OfferedPackage>& packages)
    {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons>\n";
        for (const OfferedPackage& package : packages) {
            const QByteArray path = "/packages/" + package.fileName.toUtf8();
            check.service().setResponse(path, FixtureResponse::ok(package.body));
            xml += QString("  <addon name=\"%1\" version=\"2.0.0.1\" size=\"%2B\" description=\"%1 update\" "
                           "url=\"%3\" result=\"true\" SilentInstall=\"%4\" target=\"%5\"/>\n")
                       .arg(package.name)
                       .arg(package.body.size())
                       .arg(check.service().url(path).toString(), package.silent ? "true" : "false",
                           check.trust().addPackage(package.fileName, package.body))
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

    // Runs an update of one module whose package carries the given script,
    // as the reader would start it (updater "Manual" or "Auto"), answering
    // the question (manual) and Install, and the notices named. False when
    // the run did not end by itself with code 0 or a dialog step failed.
    static bool installOne(CheckPhaseEnvironment& check,
        const QString& updater, const QByteArray& package, const QStringList& notices = {})
    {
        offer(check, {{"Korvane Reader", "reader.zqf", package, false}});
        check.setUpdateListRun(updater);
        UpdaterApp app(nullptr, 0);
        ModalDriver driver;
        driver.setStepTimeout(20000);
        driver.rejectUnexpectedDialogs({"DlgUpdateChecking"});
        if (updater == "Manual")
            driver.clickButton("DlgMessage", "pushButton_ok");
        driver.clickButton("DlgMessage", "pushButton_ok",
            [](QWidget* dialog) { QCOMPARE(ModalDriver::labelText(dialog, "label"), installText); });
        for (const QString& notice : notices) {
            driver.clickButton("DlgMessage", "pushButton_ok",
                [notice](QWidget* dialog) { QCOMPARE(ModalDriver::labelText(dialog, "label"), notice); });
        }
        app.runUpdate(QLocale::English, QLocale::UnitedStates);
        bool ranEventLoop = false;
        const bool ended = finishLikeMain(app, ranEventLoop);
        if (!driver.allDone())
            qWarning("%s", qPrintable(driver.errorText()));
        return ended && ranEventLoop && driver.allDone() && app.downloadWindow->isHidden();
    }

private slots:
    // Something not this user's has the storage folder's fixed name (another
    // user made it first, or it is a link or a file): the run keeps it out of
    // the way, uses this user's own folder beside it for the reply, the
    // package and the unpacking, logs that once, and the update goes
    // through, manual and automatic alike.
    void fixedNameTaken_data()
    {
        QTest::addColumn<QString>("updater");
        QTest::addColumn<QString>("taken");
        for (const QString taken : {"another user's folder", "a link", "a file"}) {
            QTest::newRow(qPrintable("manual, " + taken)) << "Manual" << taken;
            QTest::newRow(qPrintable("automatic, " + taken)) << "Auto" << taken;
        }
    }
    void fixedNameTaken()
    {
        QFETCH(QString, updater);
        QFETCH(QString, taken);
        if (taken.startsWith("another user") && ::geteuid() != 0)
            QSKIP("only root can make a folder of another user");
        CheckPhaseEnvironment check;
        InstallEnvironment install;
        QVERIFY(install.isValid());
        const QString fixed = QDir::cleanPath(install.storagePath());
        const QString perUser = QDir::tempPath() + "/" + StorageFolder::perUserName(::geteuid());
        const QString elsewhere = install.workPath() + "/elsewhere";
        if (taken == "a link") {
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(QFile::link(elsewhere, fixed));
        } else if (taken == "a file") {
            QVERIFY(Files::writeFile(fixed, "in the way"));
        } else {
            QVERIFY(QDir().mkpath(fixed));
            QCOMPARE(::chmod(QFile::encodeName(fixed).constData(), 01777), 0);
            QCOMPARE(::chown(QFile::encodeName(fixed).constData(), 65534, 65534), 0);
        }
        const QString marker = install.workPath() + "/reader.marker";
        MessageLog log;

        QVERIFY(installOne(check, updater, InstallEnvironment::scriptPackage(marker)));
        QTRY_COMPARE(Files::readFile(marker), QByteArray("install.run"));
        const QList<MessageLog::Entry> chosen = log.startingWith("Storage folder taken: \"" + fixed + "\"");
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().file, QString("src/storagefolder"));
        QVERIFY(QFileInfo(perUser + "/update_tmpfile.xml").isFile());
        QVERIFY(QFileInfo(perUser + "/reader.zqf").isFile());
        QVERIFY(QFileInfo(perUser + "/uncompress/install.run").isFile());
        // What had the fixed name is as it was.
        if (taken == "a link")
            QVERIFY(QDir(elsewhere).isEmpty());
        else if (taken == "a file")
            QCOMPARE(Files::readFile(fixed), QByteArray("in the way"));
        else
            QVERIFY(QDir(fixed).isEmpty());
    }

    // An installer that cannot be started (its interpreter is missing, or
    // the temporary folder is mounted noexec) is logged with its error and
    // told with its own notice; the run ends as usual.
    void installerCannotStart_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("error");
        QTest::newRow("interpreter missing") << "no interpreter"
                                             << "exec: No such file or directory";
        QTest::newRow("temporary folder mounted noexec") << "noexec"
                                                         << "exec: Permission denied";
    }
    void installerCannotStart()
    {
        QFETCH(QString, how);
        QFETCH(QString, error);
        if (how == "noexec" && !privateMounts)
            QSKIP("mounting a noexec folder needs root and a mount namespace of its own");
        CheckPhaseEnvironment check;
        InstallEnvironment install;
        QVERIFY(install.isValid());
        std::unique_ptr<NoexecMount> noexec;
        if (how == "noexec") {
            noexec = std::make_unique<NoexecMount>(QDir::tempPath());
            QVERIFY(noexec->isMounted());
        }
        const QString marker = install.workPath() + "/reader.marker";
        QByteArray package = InstallEnvironment::scriptPackage(marker);
        if (how == "no interpreter") {
            package = TestPackage()
                          .addFile("Setup.xml", "<setup><file name=\"install.run\"/></setup>")
                          .addFile("install.run", "#!/nonexistent/interpreter\n")
                          .build();
        }
        MessageLog log;

        QVERIFY(installOne(check, "Manual", package, {notStartedText}));
        const QList<MessageLog::Entry> lines = log.startingWith("Installer could not be started:");
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().text,
            QString("Installer could not be started: \"%1install.run\" \"%2\"")
                .arg(install.unpackPath(), error));
        QVERIFY(!QFileInfo::exists(marker));
    }

    // A manual check that finds one new module, up to its started script.
    void manualRunInstallsOneModule()
    {
        CheckPhaseEnvironment check;
        InstallEnvironment install;
        QVERIFY(install.isValid());
        const QString marker = install.workPath() + "/reader.marker";
        offer(check,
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
        QCOMPARE(app.moduleManager->offeredModules.first()->target, QString("packages/reader.zqf"));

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
        offer(check,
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
