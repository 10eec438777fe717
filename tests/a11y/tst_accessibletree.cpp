#include "accessibilitybus.h"
#include "atspiwalker.h"
#include "loopbackport.h"
#include "nginxfixture.h"
#include "releaseservice.h"
#include "testpackage.h"
#include "updaterrun.h"
#include "xvfbdisplay.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// The real korvane-updater as a screen-reader user meets it: on a virtual X
// display with Qt's AT-SPI bridge on, in a desktop session of its own (D-Bus
// session bus, accessibility bus, AT-SPI registry), against nginx serving a
// reply, a package and the trust metadata made with korvane-pack. Every window of a run is
// read through AT-SPI, as a screen reader reads it, and the run goes on only
// through the buttons' AT-SPI actions, up to the started installer.
namespace {

const QString kProgram = QStringLiteral(KORVANE_UPDATER_TESTKEYS);
const QString kScreenshots = QStringLiteral(KORVANE_E2E_SCREENSHOTS);
const int kPollMs = 100;

// Slow enough that the checking dialog stays up while the reply arrives and
// the download window while the package does.
const int kReplyBytesPerSecond = 80;
const int kPackageBytesPerSecond = 16 * 1024;
const int kPayloadBytes = 64 * 1024;

const char kParameters[] = R"(type:"Update List",updater:"Manual",product:"KorvaneReader",version:"2.0.3.1500")";

// Manifests of korvane-pack release.
const char kNothingNew[] = R"({ "modules": [] })";
const char kReaderUpdate[] = R"({ "modules": [ { "name": "Korvane Reader", "version": "2.1.0.1200",
    "description": "Korvane Reader 2.1", "package": "KorvaneReader-2.1.fzip" } ] })";
const char kPackage[] = "KorvaneReader-2.1.fzip";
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
    for (const AccessibleNode& button : window.withRole(AtspiRole::PushButton)) {
        QVERIFY2(!button.name.trimmed().isEmpty(), qPrintable("button without a name:\n" + tree));
        QVERIFY2(canBePressed(button), qPrintable("button without a press action:\n" + tree));
    }
    for (const AccessibleNode& bar : window.withRole(AtspiRole::ProgressBar)) {
        QVERIFY2(!bar.name.trimmed().isEmpty(), qPrintable("progress bar without a name:\n" + tree));
        QVERIFY2(bar.hasValue, qPrintable("progress bar without a value:\n" + tree));
        QVERIFY2(bar.minimum < bar.maximum && bar.minimum <= bar.current && bar.current <= bar.maximum,
            qPrintable("progress bar value outside its range:\n" + tree));
    }
    for (const AccessibleNode& field : window.withRole(AtspiRole::Text))
        QVERIFY2(!field.name.trimmed().isEmpty(), qPrintable("text field without a name:\n" + tree));
}

// The node of that role whose name starts so; null when there is none.
const AccessibleNode* nodeNamed(const AccessibleWindow& window, int role, const QString& start)
{
    for (const AccessibleNode& node : window.nodes)
        if (node.role == role && node.name.startsWith(start))
            return &node;
    return nullptr;
}

// A run's windows as a screen reader reads them, over AT-SPI.
class ScreenReader
{
public:
    ScreenReader(AtspiWalker& walker, const UpdaterRun& run)
        : walker(walker)
        , run(run)
    {
    }

    // Reads the program's windows until one of that role shows that fits;
    // false when none did in time or the program ended.
    bool waitForWindow(int role, const std::function<bool(const AccessibleWindow&)>& fits,
        AccessibleWindow* found)
    {
        const QDeadlineTimer deadline(UpdaterRun::kDialogWaitMs);
        while (!deadline.hasExpired() && run.running()) {
            QVector<AccessibleWindow> windows;
            // Before the program's bridge has registered, the registry does
            // not list it yet.
            if (walker.windows(run.processId(), &windows)) {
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
    bool waitForMessage(int role, const QString& text, AccessibleWindow* found)
    {
        return waitForWindow(role, [&](const AccessibleWindow& window) { return window.reads(text); }, found);
    }

    bool press(int role, const QString& button)
    {
        return walker.press(run.processId(), role, button);
    }

    // The windows read at the last look, with the program's output.
    QString lastSeenText() const
    {
        QString text = "windows read last (" + walker.errorString() + "):";
        for (const AccessibleWindow& window : lastSeen)
            text += '\n' + window.dump();
        return text + "\noutput:\n" + QString::fromLocal8Bit(run.output());
    }

private:
    AtspiWalker& walker;
    const UpdaterRun& run;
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
    // Trust metadata signed with the keys of the root korvane-updater-testkeys
    // trusts, and with keys of a root it does not.
    ReleaseService release {service, QStringLiteral(KORVANE_PACK), QStringLiteral(KORVANE_E2E_TRUST)};
    ReleaseService untrusted {service, QStringLiteral(KORVANE_PACK), QString()};

    // The desktop session with Qt's AT-SPI bridge on, in the English the
    // updater shows when the reader chose no language.
    QProcessEnvironment accessibleEnvironment() const
    {
        QProcessEnvironment environment
            = bus.environment(display.environment(QProcessEnvironment::systemEnvironment()));
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.insert("QT_ACCESSIBILITY", "1");
        environment.insert("LC_ALL", "C.UTF-8");
        environment.remove("LANGUAGE");
        return environment;
    }

    // The reader update's package: its script writes into the run's marker
    // file, and enough incompressible bytes go with it that its download
    // takes a few seconds.
    bool makeReaderPackage(ReleaseService& publisher)
    {
        return publisher.makePackage(kPackage,
            {{"Setup.xml", "<setup><file name=\"install.run\" parameter=\"\" iscommon=\"false\"/></setup>\n"},
                {"install.run", "#!/bin/sh\nprintf '%s' install.run >\"$KORVANE_E2E_MARKER\"\n"},
                {"payload.bin", randomTestBytes(kPayloadBytes, 2026)}});
    }

    // The reader update offered in a reply released by publisher, its
    // package gone from the service.
    bool offerMissingPackage(ReleaseService& publisher)
    {
        if (!makeReaderPackage(publisher))
            return false;
        const QByteArray reply = publisher.release(kReaderUpdate);
        const QString served = service.documentRoot() + "/addons/targets/packages";
        const QStringList packages = QDir(served).entryList({"*." + QString(kPackage)});
        return !reply.isEmpty() && packages.size() == 1 && QFile::remove(served + "/" + packages.first())
            && service.setUpdateReply(reply);
    }

    // A manual run in the accessible session, started against host.
    void startRun(UpdaterRun& run, const QString& host)
    {
        run.setEnvironment(accessibleEnvironment());
        run.writeSettings(kParameters);
        QVERIFY(run.start(host));
    }

    // The checking dialog as it shows while the reply arrives.
    void readCheckingDialog(ScreenReader& reader)
    {
        AccessibleWindow checking;
        QVERIFY2(reader.waitForMessage(AtspiRole::Dialog, kChecking, &checking), qPrintable(reader.lastSeenText()));
        checkReadable(checking);
        QCOMPARE(checking.buttonNames(), QStringList {"Cancel"});
        QCOMPARE(checking.withRole(AtspiRole::ProgressBar).size(), 1);
    }

    // A notice with OK alone: read, then pressed through AT-SPI.
    void acknowledgeNotice(ScreenReader& reader, const QString& text)
    {
        AccessibleWindow notice;
        QVERIFY2(reader.waitForMessage(AtspiRole::Dialog, text, &notice), qPrintable(reader.lastSeenText()));
        checkReadable(notice);
        QCOMPARE(notice.buttonNames(), QStringList {"OK"});
        QVERIFY2(reader.press(AtspiRole::Dialog, "OK"), qPrintable(walker.errorString()));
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
        QVERIFY(release.isValid() && untrusted.isValid());
        QVERIFY2(display.start(), qPrintable(display.errorString()));
        QVERIFY2(bus.start(display.environment(QProcessEnvironment::systemEnvironment())),
            qPrintable(bus.errorString()));
        QVERIFY2(walker.start(accessibleEnvironment()), qPrintable(walker.errorString()));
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

        switch (Offer(offer)) {
        case NothingNew:
            QVERIFY(release.publish(kNothingNew));
            break;
        case ServiceDown:
            break;
        case UntrustedFeed:
            // Signed, but by keys of a root the updater does not trust.
            QVERIFY(offerMissingPackage(untrusted));
            break;
        case MissingPackage:
            QVERIFY(offerMissingPackage(release));
            break;
        }
        const LoopbackPort down;
        QVERIFY(down.isValid());

        UpdaterRun run(display, kProgram, kScreenshots,
            "accessible-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        startRun(run, offer == ServiceDown ? down.hostAndPort() : service.hostAndPort());
        if (QTest::currentTestFailed())
            return;
        ScreenReader reader(walker, run);
        if (offer != ServiceDown) {
            readCheckingDialog(reader);
            if (QTest::currentTestFailed())
                return;
        }
        if (offer == MissingPackage) {
            AccessibleWindow asking;
            QVERIFY2(reader.waitForMessage(AtspiRole::Dialog, question(), &asking), qPrintable(reader.lastSeenText()));
            QVERIFY2(reader.press(AtspiRole::Dialog, "OK"), qPrintable(walker.errorString()));
        }
        acknowledgeNotice(reader, notice);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(run.finish(), 0);
    }

    // The whole road of an update read and driven through AT-SPI: the
    // checking dialog, the question, the download window with its progress
    // and remaining time, the Install message; the package's installer runs.
    void updateIsInstalledThroughTheTree()
    {
        QVERIFY(makeReaderPackage(release));
        QVERIFY(release.publish(kReaderUpdate));
        UpdaterRun run(display, kProgram, kScreenshots, "accessible-update");
        startRun(run, service.hostAndPort());
        if (QTest::currentTestFailed())
            return;
        ScreenReader reader(walker, run);

        readCheckingDialog(reader);
        if (QTest::currentTestFailed())
            return;

        AccessibleWindow asking;
        QVERIFY2(reader.waitForMessage(AtspiRole::Dialog, question(), &asking), qPrintable(reader.lastSeenText()));
        checkReadable(asking);
        QCOMPARE(asking.buttonNames(), (QStringList {"Cancel", "OK"}));
        QVERIFY2(reader.press(AtspiRole::Dialog, "OK"), qPrintable(walker.errorString()));

        // The download window: its bar moves, the remaining time is read out.
        QSet<double> values;
        QString timeRemaining;
        AccessibleWindow download;
        const bool followed = reader.waitForWindow(AtspiRole::Frame,
            [&](const AccessibleWindow& window) {
                download = window;
                if (const AccessibleNode* time = nodeNamed(window, AtspiRole::Label, kTimeRemaining))
                    timeRemaining = time->name;
                const QVector<AccessibleNode> bars = window.withRole(AtspiRole::ProgressBar);
                if (bars.size() == 1 && bars.first().hasValue)
                    values.insert(bars.first().current);
                return values.size() >= 2 && !timeRemaining.isEmpty();
            },
            &download);
        QVERIFY2(followed,
            qPrintable(QStringLiteral("progress values read: %1, remaining time read: \"%2\"\n")
                           .arg(values.size())
                           .arg(timeRemaining)
                + download.dump() + '\n' + reader.lastSeenText()));
        QCOMPARE(download.window.name, QString("Korvane Updater"));
        checkReadable(download);
        QVERIFY2(download.reads(kDescription), qPrintable(download.dump()));
        QCOMPARE(download.buttonNames(), QStringList {"Cancel"});
        QVERIFY2(QRegularExpression(R"(^Time Remaining: \d+ seconds \( \d+\.\d\d/\d+\.\d\d MB\)$)")
                     .match(timeRemaining)
                     .hasMatch(),
            qPrintable(timeRemaining));

        AccessibleWindow install;
        QVERIFY2(reader.waitForMessage(AtspiRole::Dialog, kInstallMessage, &install), qPrintable(reader.lastSeenText()));
        checkReadable(install);
        QCOMPARE(install.buttonNames(), (QStringList {"Cancel", "Install"}));
        QVERIFY2(reader.press(AtspiRole::Dialog, "Install"), qPrintable(walker.errorString()));
        QCOMPARE(run.finish(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(UpdaterRun::readFile(run.markerPath()), QByteArray("install.run"), 10000);
    }
};

QTEST_MAIN(TestAccessibleTree)
#include "tst_accessibletree.moc"
