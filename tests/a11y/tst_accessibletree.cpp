#include "accessibilitybus.h"
#include "atspiwalker.h"
#include "installenv.h"
#include "loopbackport.h"
#include "nginxfixture.h"
#include "packagesigningkey.h"
#include "testfeed.h"
#include "testpackage.h"
#include "xvfbdisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

// The real korvane-updater as a screen-reader user meets it: on a virtual X
// display with Qt's AT-SPI bridge on, in a desktop session of its own (D-Bus
// session bus, accessibility bus, AT-SPI registry), against nginx serving a
// signed reply. Every window of a run is read through AT-SPI, as a screen
// reader reads it, and the run goes on only through the buttons' AT-SPI
// actions, up to the started installer.
namespace {

const int kWindowWaitMs = 30000;
const int kRunWaitMs = 60000;
const int kPollMs = 100;

// Slow enough that the checking dialog stays up while the reply arrives and
// the download window while the package does.
const int kReplyBytesPerSecond = 300;
const int kPackageBytesPerSecond = 16 * 1024;
const int kPayloadBytes = 64 * 1024;

const char kOfferedVersion[] = "2.1.0.1200";
const char kDescription[] = "Korvane Reader 2.1";

// What the updater says, in the English it shows when the reader chose no
// language.
const char kChecking[] = "Checking for Updates...";
const char kUpToDate[] = "Korvane Reader is already up to date.";
const char kQueryFailed[] = "Could not connect to the server. Please check your network connection.";
const char kFeedRefused[] = "The update information could not be verified. Please try again later.";
const char kDownloadFailed[] = "The update could not be downloaded. Please check your network connection.";
const char kInstallMessage[] = "Download completed. Please close Korvane Reader when you complete your job, "
                               "and click \"Install\".";
const char kTimeRemaining[] = "Time Remaining: ";

QString question()
{
    return QStringLiteral("A new version (%1) of Korvane Reader is available. Do you want to download it?")
        .arg(QLatin1String(kOfferedVersion));
}

// The press action as Qt's bridge names it (or as other toolkits do).
bool canBePressed(const AccessibleNode& node)
{
    for (const char* action : {"Press", "press", "click"})
        if (node.actions.contains(QLatin1String(action)))
            return true;
    return false;
}

// What every window of the updater must give a screen reader: a name, and
// for every button a name and an action to press it, for every progress bar
// a name and its value within its range, and a name for every text field.
void checkReadable(const AccessibleWindow& window)
{
    const QString tree = window.dump();
    QVERIFY2(!window.window.name.trimmed().isEmpty(), qPrintable("window without a name:\n" + tree));
    for (const AccessibleNode& button : window.withRole("push button")) {
        QVERIFY2(!button.name.trimmed().isEmpty(), qPrintable("button without a name:\n" + tree));
        QVERIFY2(canBePressed(button), qPrintable("button without a press action:\n" + tree));
    }
    for (const AccessibleNode& bar : window.withRole("progress bar")) {
        QVERIFY2(!bar.name.trimmed().isEmpty(), qPrintable("progress bar without a name:\n" + tree));
        QVERIFY2(bar.hasValue, qPrintable("progress bar without a value:\n" + tree));
        QVERIFY2(bar.minimum < bar.maximum && bar.minimum <= bar.current && bar.current <= bar.maximum,
            qPrintable("progress bar value outside its range:\n" + tree));
    }
    for (const AccessibleNode& field : window.withRole("text"))
        QVERIFY2(!field.name.trimmed().isEmpty(), qPrintable("text field without a name:\n" + tree));
}

// The node of that role whose name starts so; null when there is none.
const AccessibleNode* nodeNamed(const AccessibleWindow& window, const QString& role, const QString& start)
{
    for (const AccessibleNode& node : window.nodes)
        if (node.role == role && node.name.startsWith(start))
            return &node;
    return nullptr;
}

// One run of the updater: its reader settings and folders, and the process.
class AccessibleRun
{
public:
    AccessibleRun(AtspiWalker& walker, const QProcessEnvironment& session)
        : walker(walker)
        , session(session)
    {
        for (const char* sub : {"config/Korvane Software", "tmp", "data", "state", "reader"})
            QDir().mkpath(root.filePath(QString::fromLatin1(sub)));
        QDir().mkdir(root.filePath("runtime"));
        QFile::setPermissions(root.filePath("runtime"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        for (const char* program : {"installUpdate", "countinstalltion"}) {
            const QString path = root.filePath(QStringLiteral("reader/") + program);
            InstallEnvironment::writeFile(path, "#!/bin/sh\nexit 0\n");
            QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
        }
    }

    ~AccessibleRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString markerPath() const { return root.filePath("installer.marker"); }
    QByteArray output() const { return InstallEnvironment::readFile(root.filePath("updater.log")); }

    bool start(const QString& host)
    {
        QString parameters = QStringLiteral(
            R"(type:"Update List",updater:"Manual",product:"KorvaneReader",version:"2.0.3.1500")");
        parameters.replace('\\', "\\\\").replace('"', "\\\"");
        InstallEnvironment::writeFile(root.filePath("config/Korvane Software/Korvane Reader.conf"),
            ("[General]\nQuillet_UpdateParam=\"" + parameters + "\"\nQuillet_UpdateOldPath="
                + root.filePath("reader") + "\nWindow%20Position=@Point(200 100)\nWindow%20Size=@Size(800 600)\n")
                .toUtf8());

        QProcessEnvironment environment = session;
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.insert("QT_ACCESSIBILITY", "1");
        environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
        environment.insert("XDG_DATA_HOME", root.filePath("data"));
        environment.insert("XDG_STATE_HOME", root.filePath("state"));
        environment.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
        environment.insert("TMPDIR", root.filePath("tmp"));
        environment.insert("LC_ALL", "C.UTF-8");
        environment.remove("LANGUAGE");
        environment.insert("KORVANE_UPDATE_HOST", host);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(root.filePath("reader"));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(root.filePath("updater.log"));
        process.start(QStringLiteral(KORVANE_UPDATER_TESTKEYS), QStringList());
        return process.waitForStarted(10000);
    }

    // Reads the program's windows until one of that role shows that fits;
    // false when none did in time or the program ended.
    bool waitForWindow(const QString& role, const std::function<bool(const AccessibleWindow&)>& fits,
        AccessibleWindow* found)
    {
        const QDeadlineTimer deadline(kWindowWaitMs);
        while (!deadline.hasExpired() && process.state() == QProcess::Running) {
            QVector<AccessibleWindow> windows;
            // Before the program's bridge has registered, the registry does
            // not list it yet.
            if (walker.windows(process.processId(), &windows)) {
                for (const AccessibleWindow& window : windows) {
                    if (window.window.role == role && fits(window)) {
                        *found = window;
                        return true;
                    }
                }
                lastSeen = windows;
            }
            QTest::qWait(kPollMs);
        }
        return false;
    }

    // A window of that role reading this text.
    bool waitForMessage(const QString& role, const QString& text, AccessibleWindow* found)
    {
        return waitForWindow(role, [&](const AccessibleWindow& window) { return window.reads(text); }, found);
    }

    bool press(const QString& role, const QString& button)
    {
        return walker.press(process.processId(), role, button);
    }

    // The windows read at the last look, with the program's output.
    QString lastSeenText() const
    {
        QString text = "windows read last (" + walker.errorString() + "):";
        for (const AccessibleWindow& window : lastSeen)
            text += '\n' + window.dump();
        return text + "\noutput:\n" + QString::fromLocal8Bit(output());
    }

    // The exit code, or -1.
    int finish()
    {
        if (!process.waitForFinished(kRunWaitMs))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

private:
    AtspiWalker& walker;
    QProcessEnvironment session;
    QTemporaryDir root;
    QProcess process;
    QVector<AccessibleWindow> lastSeen;
};

} // namespace

class TestAccessibleTree : public QObject
{
    Q_OBJECT

    enum Offer { NothingNew, ServiceDown, UntrustedFeed, MissingPackage };

    QTemporaryDir work;
    XvfbDisplay display;
    AccessibilityBus bus;
    AtspiWalker walker {QStringLiteral(KORVANE_ATSPI_WALK)};
    NginxFixture service;
    // The key korvane-updater-testkeys trusts.
    std::unique_ptr<PackageSigningKey> trustedKey;

    QProcessEnvironment sessionEnvironment() const
    {
        return bus.environment(display.environment(QProcessEnvironment::systemEnvironment()));
    }

    // The reply offering the reader update at url, its package signed with
    // the trusted key and the feed with signer.
    QByteArray replyOffering(const QString& url, const QByteArray& package, const PackageSigningKey& signer)
    {
        const QByteArray record = QString("  <addon name=\"Korvane Reader\" version=\"%1\" size=\"%2B\" "
                                          "description=\"%3\" url=\"%4\" result=\"true\" "
                                          "SilentInstall=\"false\" signature=\"%5\"/>\n")
                                      .arg(QLatin1String(kOfferedVersion))
                                      .arg(package.size())
                                      .arg(QLatin1String(kDescription), url, trustedKey->signData(package))
                                      .toUtf8();
        return TestFeed::sign(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons>\n" + record + "</addons>\n",
            TestFeed::current(), &signer);
    }

    // A package whose script writes its name into markerPath, with enough
    // incompressible bytes that its download takes a few seconds.
    QByteArray installerPackage(const QString& markerPath)
    {
        return TestPackage()
            .addFile("Setup.xml", "<setup><file name=\"install.run\" parameter=\"\" iscommon=\"false\"/></setup>")
            .addFile("install.run", InstallEnvironment::markerScript(markerPath, "install.run"))
            .addFile("payload.bin", randomTestBytes(kPayloadBytes, 2026))
            .build();
    }

    // The checking dialog as it shows while the reply arrives.
    void readCheckingDialog(AccessibleRun& run)
    {
        AccessibleWindow checking;
        QVERIFY2(run.waitForMessage("dialog", kChecking, &checking), qPrintable(run.lastSeenText()));
        checkReadable(checking);
        QCOMPARE(checking.buttonNames(), QStringList {"Cancel"});
        QCOMPARE(checking.withRole("progress bar").size(), 1);
    }

    // A notice with OK alone: read, then pressed through AT-SPI.
    void acknowledgeNotice(AccessibleRun& run, const QString& text)
    {
        AccessibleWindow notice;
        QVERIFY2(run.waitForMessage("dialog", text, &notice), qPrintable(run.lastSeenText()));
        checkReadable(notice);
        QCOMPARE(notice.buttonNames(), QStringList {"OK"});
        QVERIFY2(run.press("dialog", "OK"), qPrintable(walker.errorString()));
    }

private slots:
    void initTestCase()
    {
        if (!XvfbDisplay::isAvailable() || !NginxFixture::isAvailable() || !AccessibilityBus::isAvailable()
            || !AtspiWalker::isAvailable())
            QSKIP("needs Xvfb, xdotool, ImageMagick, nginx, dbus-daemon, at-spi2-core and python3-pyatspi "
                  "(scripts/setup installs them)");
        QVERIFY(work.isValid());
        qputenv("TMPDIR", QFile::encodeName(work.path()));
        QString error;
        trustedKey.reset(PackageSigningKey::readSecretKeyFile(QStringLiteral(KORVANE_E2E_SECRET_KEY), &error));
        QVERIFY2(trustedKey, qPrintable(error));
        QVERIFY2(display.start(), qPrintable(display.errorString()));
        QVERIFY2(bus.start(display.environment(QProcessEnvironment::systemEnvironment())),
            qPrintable(bus.errorString()));
        QVERIFY2(walker.start(sessionEnvironment()), qPrintable(walker.errorString()));
        service.setRateLimit(kPackageBytesPerSecond);
        service.setReplyRateLimit(kReplyBytesPerSecond);
        QVERIFY2(service.start(), qPrintable(service.errorString()));
    }

    void cleanupTestCase()
    {
        walker.stop();
        service.stop();
        bus.stop();
        display.stop();
    }

    // A manual check that ends in a notice: its window, its text and its one
    // button are read, and OK pressed through AT-SPI ends the run.
    void noticeIsReadAndAcknowledged_data()
    {
        QTest::addColumn<int>("offer");
        QTest::addColumn<QString>("notice");
        QTest::newRow("already up to date") << int(NothingNew) << QString(kUpToDate);
        QTest::newRow("failed query") << int(ServiceDown) << QString(kQueryFailed);
        QTest::newRow("refused feed") << int(UntrustedFeed) << QString(kFeedRefused);
        QTest::newRow("failed download") << int(MissingPackage) << QString(kDownloadFailed);
    }

    void noticeIsReadAndAcknowledged()
    {
        QFETCH(int, offer);
        QFETCH(QString, notice);

        const QString missing = service.url("/packages/missing.zqf").toString();
        switch (Offer(offer)) {
        case NothingNew:
            QVERIFY(service.setUpdateReply(TestFeed::sign(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons>\n</addons>\n", TestFeed::current(),
                trustedKey.get())));
            break;
        case ServiceDown:
            break;
        case UntrustedFeed:
            // Signed, but by a key the updater does not trust.
            QVERIFY(service.setUpdateReply(replyOffering(missing, "package", TestFeed::key())));
            break;
        case MissingPackage:
            QVERIFY(service.setUpdateReply(replyOffering(missing, "package", *trustedKey)));
            break;
        }
        const LoopbackPort down;
        QVERIFY(down.isValid());

        AccessibleRun run(walker, sessionEnvironment());
        QVERIFY(run.start(offer == ServiceDown ? down.hostAndPort() : service.hostAndPort()));
        if (offer != ServiceDown) {
            readCheckingDialog(run);
            if (QTest::currentTestFailed())
                return;
        }
        if (offer == MissingPackage) {
            AccessibleWindow asking;
            QVERIFY2(run.waitForMessage("dialog", question(), &asking), qPrintable(run.lastSeenText()));
            QVERIFY2(run.press("dialog", "OK"), qPrintable(walker.errorString()));
        }
        acknowledgeNotice(run, notice);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(run.finish(), 0);
    }

    // The whole road of an update read and driven through AT-SPI: the
    // checking dialog, the question, the download window with its progress
    // and remaining time, the Install message; the package's installer runs.
    void updateIsInstalledThroughTheTree()
    {
        AccessibleRun run(walker, sessionEnvironment());
        const QByteArray package = installerPackage(run.markerPath());
        QVERIFY(service.addFile("packages/reader.zqf", package));
        QVERIFY(service.setUpdateReply(
            replyOffering(service.url("/packages/reader.zqf").toString(), package, *trustedKey)));
        QVERIFY(run.start(service.hostAndPort()));

        readCheckingDialog(run);
        if (QTest::currentTestFailed())
            return;

        AccessibleWindow asking;
        QVERIFY2(run.waitForMessage("dialog", question(), &asking), qPrintable(run.lastSeenText()));
        checkReadable(asking);
        QCOMPARE(asking.buttonNames(), (QStringList {"Cancel", "OK"}));
        QVERIFY2(run.press("dialog", "OK"), qPrintable(walker.errorString()));

        // The download window: its bar moves, the remaining time is read out.
        QSet<double> values;
        QString timeRemaining;
        AccessibleWindow download;
        const bool followed = run.waitForWindow("frame",
            [&](const AccessibleWindow& window) {
                download = window;
                if (const AccessibleNode* time = nodeNamed(window, "label", kTimeRemaining))
                    timeRemaining = time->name;
                const QVector<AccessibleNode> bars = window.withRole("progress bar");
                if (bars.size() == 1 && bars.first().hasValue)
                    values.insert(bars.first().current);
                return values.size() >= 2 && !timeRemaining.isEmpty();
            },
            &download);
        QVERIFY2(followed,
            qPrintable(QStringLiteral("progress values read: %1, remaining time read: \"%2\"\n")
                           .arg(values.size())
                           .arg(timeRemaining)
                + download.dump() + '\n' + run.lastSeenText()));
        QCOMPARE(download.window.name, QString("Korvane Updater"));
        checkReadable(download);
        QVERIFY2(download.reads(kDescription), qPrintable(download.dump()));
        QCOMPARE(download.buttonNames(), QStringList {"Cancel"});
        QVERIFY2(QRegularExpression(R"(^Time Remaining: \d+ seconds \( \d+\.\d\d/\d+\.\d\d MB\)$)")
                     .match(timeRemaining)
                     .hasMatch(),
            qPrintable(timeRemaining));

        AccessibleWindow install;
        QVERIFY2(run.waitForMessage("dialog", kInstallMessage, &install), qPrintable(run.lastSeenText()));
        checkReadable(install);
        QCOMPARE(install.buttonNames(), (QStringList {"Cancel", "Install"}));
        QVERIFY2(run.press("dialog", "Install"), qPrintable(walker.errorString()));
        QCOMPARE(run.finish(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(InstallEnvironment::readFile(run.markerPath()), QByteArray("install.run"), 10000);
    }
};

QTEST_MAIN(TestAccessibleTree)
#include "tst_accessibletree.moc"
