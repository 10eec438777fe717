#include "loopbackclient.h"
#include "loopbackport.h"
#include "nginxfixture.h"
#include "releaseservice.h"
#include "repositorysimulator.h"
#include "updaterrun.h"
#include "updaterwindows.h"
#include "xvfbdisplay.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The real korvane-updater as the reader starts it: a child process on a
// virtual X display, against nginx serving a reply and packages made with
// korvane-pack, with its own configuration, data and temporary folders. The
// test answers the dialogs with mouse clicks and keeps a screenshot of every
// window it meets (in the build tree, below e2e-screenshots/).
namespace {

const QString kProgram = QStringLiteral(KORVANE_UPDATER_TESTKEYS);
const QString kScreenshots = QStringLiteral(KORVANE_E2E_SCREENSHOTS);

// Manifests of korvane-pack feed.
const char kNothingNew[] = R"({ "modules": [] })";
const char kSilentJavaScriptModule[] = R"({ "modules": [ { "name": "JS_StampTools", "version": "1.2",
    "description": "Stamp tools", "package": "JSStampTools.fzip", "SilentInstall": true } ] })";

using Kind = UpdaterWindow;

// The notices of a manual check, in English.
const QString kUpToDate = QStringLiteral("Korvane Reader is already up to date.");
const QString kUnreachable = QStringLiteral("Could not connect to the server. Please check your network connection.");
const QString kFeedRefused = QStringLiteral("The update information could not be verified. Please try again later.");

// Whether the process holds the socket listening on 127.0.0.1:port. Tests of
// other checkouts on the same machine may hold port 8999 themselves.
bool listensOnLoopback(qint64 pid, quint16 port)
{
    const QByteArray local
        = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QByteArray inode;
    for (const QByteArray& line : UpdaterRun::readFile("/proc/net/tcp").split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local remote state ... inode; state 0A is LISTEN
        if (fields.size() > 9 && fields[1] == local && fields[3] == "0A")
            inode = fields[9];
    }
    if (inode.isEmpty())
        return false;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(fds + '/' + fd).endsWith("socket:[" + QString::fromLatin1(inode) + ']'))
            return true;
    return false;
}

} // namespace

class TestUpdaterRun : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    XvfbDisplay display;
    NginxFixture service;
    ReleaseService release {service, QStringLiteral(KORVANE_PACK), QStringLiteral(KORVANE_E2E_SECRET_KEY)};
    // The notices as they must look on this display, by their text; see
    // expectedMessage().
    QMap<QString, QImage> expectedMessages;

    // The picture of the updater's notice with this text, made by the
    // updater's own message window in a program of its own
    // (korvane-message-picture) on the same display, with the same font: a
    // run's notice must be exactly this picture to say this text.
    QImage expectedMessage(const QString& text)
    {
        if (expectedMessages.contains(text))
            return expectedMessages.value(text);
        UpdaterRun picture(display, QStringLiteral(KORVANE_MESSAGE_PICTURE), kScreenshots,
            "expected-" + QString::number(expectedMessages.size() + 1));
        QProcessEnvironment environment = display.environment(QProcessEnvironment::systemEnvironment());
        environment.insert("KORVANE_MESSAGE_TEXT", text);
        picture.setEnvironment(environment);
        XvfbDisplay::Window message;
        if (!picture.start(QString()) || !picture.waitForWindow(Kind::Message, &message)
            || !picture.clickRightButton(message) || picture.finish() != 0) {
            qWarning() << "no picture of" << text << picture.output();
            return QImage();
        }
        expectedMessages.insert(text, picture.lastScreenshot());
        return picture.lastScreenshot();
    }

    // A manual check that ends in a notice: the run shows exactly that
    // notice, once, and no download window.
    void checkShowsNotice(const QString& runName, const QString& host, const QString& notice)
    {
        const QImage expected = expectedMessage(notice);
        QVERIFY(!expected.isNull());
        UpdaterRun run(display, kProgram, kScreenshots, runName);
        run.writeSettings(parameters("Manual"));
        QVERIFY(run.start(host));
        XvfbDisplay::Window message;
        QVERIFY2(run.waitForWindow(Kind::Message, &message), qPrintable(run.windowsMet().join(' ')));
        QVERIFY2(run.lastScreenshot() == expected, qPrintable("the notice does not read \"" + notice + '"'));
        QVERIFY(run.clickRightButton(message));
        QCOMPARE(run.finish(), 0);
        QCOMPARE(run.windowsMet().count("message"), 1);
        QVERIFY(!run.windowsMet().contains("download"));
        QVERIFY(run.noProcessLeft());
    }

    static QString parameters(const QString& updater)
    {
        return QStringLiteral(
            "type:\"Update List\",updater:\"%1\",product:\"KorvaneReader\",version:\"2.0.3.1500\"")
            .arg(updater);
    }

private slots:
    void initTestCase()
    {
        if (!XvfbDisplay::isAvailable() || !NginxFixture::isAvailable())
            QSKIP("needs Xvfb, xdotool, ImageMagick, xprop and nginx (scripts/setup installs them)");
        QVERIFY(work.isValid());
        qputenv("TMPDIR", QFile::encodeName(work.path()));
        QVERIFY2(display.start(), qPrintable(display.errorString()));
        // Slow enough that the checking dialog and the download window stay up
        // long enough to be seen and photographed.
        service.setRateLimit(400);
        QVERIFY2(service.start(), qPrintable(service.errorString()));
    }

    void cleanupTestCase()
    {
        service.stop();
        display.stop();
    }

    // The pictures of the notices tell them apart: an equal picture means
    // the same text.
    void noticesLookDifferent()
    {
        const QImage upToDate = expectedMessage(kUpToDate);
        const QImage unreachable = expectedMessage(kUnreachable);
        const QImage refused = expectedMessage(kFeedRefused);
        QVERIFY(!upToDate.isNull() && !unreachable.isNull() && !refused.isNull());
        QVERIFY(upToDate != unreachable);
        QVERIFY(upToDate != refused);
        QVERIFY(unreachable != refused);
    }

    // A manual check that finds nothing new says so, and the run ends.
    void manualCheckFindsNothing()
    {
        QVERIFY(release.publish(kNothingNew));
        checkShowsNotice("manual-nothing-new", service.hostAndPort(), kUpToDate);
    }

    // An automatic check that finds only a silent module: the user is told
    // that the reader is up to date, and the module is installed without any
    // further window.
    void automaticCheckWithOnlySilentModules()
    {
        const QImage reference = expectedMessage(kUpToDate);
        QVERIFY(!reference.isNull());
        QVERIFY(release.makePackage("JSStampTools.fzip", {{"stamps.js", "function stamp() {}\n"}}));
        QVERIFY(release.publish(kSilentJavaScriptModule));

        UpdaterRun run(display, kProgram, kScreenshots, "automatic-silent");
        run.writeSettings(parameters("Auto"));
        QVERIFY(run.start(service.hostAndPort()));
        XvfbDisplay::Window message;
        QVERIFY2(run.waitForWindow(Kind::Message, &message), qPrintable(run.windowsMet().join(' ')));
        QCOMPARE(run.lastScreenshot(), reference);
        QVERIFY(run.clickRightButton(message));
        QCOMPARE(run.finish(), 0);

        QVERIFY2(!run.windowsMet().contains("download"), qPrintable(run.windowsMet().join(' ')));
        const QString copied
            = run.dataPath("Korvane Software/Korvane Reader/SilentInstall/JavaScripts/JSStampTools.fzip");
        QCOMPARE(UpdaterRun::readFile(copied), UpdaterRun::readFile(service.documentRoot() + "/packages/JSStampTools.fzip"));
        QVERIFY(run.noProcessLeft());
    }

    // A manual check that finds one module: the question, the download window,
    // the confirmation, and the package's installer script runs.
    void manualCheckInstallsTheModule()
    {
        QVERIFY(release.makeReaderUpdatePackage());
        QVERIFY(release.publish(ReleaseService::readerUpdate));

        UpdaterRun run(display, kProgram, kScreenshots, "manual-install");
        run.writeSettings(parameters("Manual"));
        QVERIFY(run.start(service.hostAndPort()));
        XvfbDisplay::Window checking;
        QVERIFY2(run.waitForWindow(Kind::Checking, &checking), qPrintable(run.windowsMet().join(' ')));
        XvfbDisplay::Window question;
        QVERIFY2(run.waitForWindow(Kind::Message, &question), qPrintable(run.windowsMet().join(' ')));

        // While the updater runs, the reader can tell from the loopback port.
        QVERIFY2(listensOnLoopback(run.processId(), 8999),
            "the updater does not hold 127.0.0.1:8999 (is another program using the port?)");
        const ConnectionOutcome announcement = connectAndRead(QHostAddress::LocalHost, 8999);
        QVERIFY(announcement.connected);
        QCOMPARE(announcement.received, QByteArray("UpdaterRuning"));
        QVERIFY(announcement.closedByPeer);

        QVERIFY(run.clickRightButton(question));
        XvfbDisplay::Window download;
        QVERIFY2(run.waitForWindow(Kind::Download, &download), qPrintable(run.windowsMet().join(' ')));
        XvfbDisplay::Window confirmation;
        QVERIFY2(run.waitForWindow(Kind::Message, &confirmation), qPrintable(run.windowsMet().join(' ')));
        QVERIFY(run.clickRightButton(confirmation));
        QCOMPARE(run.finish(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(
            UpdaterRun::readFile(run.markerPath()), QByteArray("update.run ran\n"), 10000);
        QVERIFY(run.noProcessLeft());
    }

    // A manual check while the service is down: the user hears that the
    // server could not be reached (not that the reader is up to date).
    void serviceDown()
    {
        // A port held here that nothing listens on.
        const LoopbackPort down;
        QVERIFY(down.isValid());
        checkShowsNotice("service-down", down.hostAndPort(), kUnreachable);
    }

    // A manual check whose reply is not the publisher's current feed: the user
    // is told that the update information could not be verified, and nothing
    // the reply names is fetched or installed, nor is the feed remembered.
    void manualCheckRefusesTheFeed_data()
    {
        // A change to the reply after it was released, and to the trust
        // metadata that vouches for it.
        QTest::addColumn<QByteArray>("releasedText");
        QTest::addColumn<QByteArray>("servedText");
        QTest::addColumn<QString>("metadata"); // "", "expired", "other readers"
        QTest::addColumn<QByteArray>("reason");

        QTest::newRow("version changed after the release")
            << QByteArray("version=\"2.1.0.1200\"") << QByteArray("version=\"2.1.0.1300\"") << QString()
            << QByteArray("no reply target has these bytes");
        QTest::newRow("expired trust metadata")
            << QByteArray() << QByteArray() << "expired" << QByteArray("timestamp: expired");
        QTest::newRow("a reply for other readers")
            << QByteArray() << QByteArray() << "other readers" << QByteArray("made for other readers");
    }

    void manualCheckRefusesTheFeed()
    {
        QFETCH(QByteArray, releasedText);
        QFETCH(QByteArray, servedText);
        QFETCH(QString, metadata);
        QFETCH(QByteArray, reason);

        const QImage refusedMessage = expectedMessage(kFeedRefused);
        QVERIFY(!refusedMessage.isNull());
        QVERIFY(release.makeReaderUpdatePackage());
        QByteArray reply = release.signedReply(ReleaseService::readerUpdate);
        QVERIFY(!reply.isEmpty());
        QVERIFY(release.trustRepository());
        if (metadata == "expired")
            release.trustRepository()->expires[trust::Role::Timestamp] = QDateTime::currentSecsSinceEpoch() - 60;
        QVERIFY(release.vouchFor(reply, metadata == "other readers" ? QStringList {"KorvaneEditor"}
                                                                    : QStringList {"KorvaneReader", "Korvane Reader"}));
        release.trustRepository()->expires[trust::Role::Timestamp] = QDateTime::currentSecsSinceEpoch() + 30 * 86400;
        if (!releasedText.isEmpty()) {
            QCOMPARE(reply.count(releasedText), 1);
            reply.replace(releasedText, servedText);
        }
        QVERIFY(service.setUpdateReply(reply));

        UpdaterRun run(display, kProgram, kScreenshots,
            "manual-refused-feed-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        run.writeSettings(parameters("Manual"));
        const int requestsBefore = service.accessLog().size();
        QVERIFY(run.start(service.hostAndPort()));

        XvfbDisplay::Window message;
        QVERIFY2(run.waitForWindow(Kind::Message, &message), qPrintable(run.windowsMet().join(' ')));
        QVERIFY2(run.lastScreenshot() == refusedMessage, "a refused reply says that it could not be verified");
        QVERIFY2(run.output().contains(reason), run.output().constData());

        QVERIFY(run.clickRightButton(message));
        QCOMPARE(run.finish(), 0);
        QCOMPARE(run.windowsMet().count("message"), 1);
        QVERIFY(!run.windowsMet().contains("download"));

        const QStringList requests = service.accessLog().mid(requestsBefore);
        QVERIFY2(!requests.filter("get_addons.php").isEmpty(), qPrintable(requests.join('\n')));
        QVERIFY2(!requests.filter("/addons/metadata/timestamp.json").isEmpty(), qPrintable(requests.join('\n')));
        QVERIFY2(requests.filter("/packages/").isEmpty(), qPrintable(requests.join('\n')));
        QVERIFY(!QFile::exists(run.markerPath()));
        QVERIFY(!QFile::exists(run.readerPath("install.log")));
        QVERIFY(run.noProcessLeft());
    }
};

QTEST_MAIN(TestUpdaterRun)
#include "tst_updaterrun.moc"
