#include "loopbackclient.h"
#include "loopbackport.h"
#include "nginxfixture.h"
#include "releaseservice.h"
#include "tufjs.h"
#include "updaterrun.h"
#include "updaterwindows.h"
#include "xvfbdisplay.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QCryptographicHash>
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

// Manifests of korvane-pack release.
const char kNothingNew[] = R"({ "modules": [] })";
const char kSilentJavaScriptModule[] = R"({ "modules": [ { "name": "JS_StampTools", "version": "1.2",
    "description": "Stamp tools", "package": "JSStampTools.fzip", "SilentInstall": true } ] })";

using Kind = UpdaterWindow;

// A time in the form korvane-pack reads.
QString feedTime(qint64 utc)
{
    return QDateTime::fromSecsSinceEpoch(utc, Qt::UTC).toString(Qt::ISODate);
}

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
    // Signed with the keys of the root korvane-updater-testkeys was built with.
    ReleaseService release {service, QStringLiteral(KORVANE_PACK), QStringLiteral(KORVANE_E2E_TRUST)};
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
    // notice, once, and no download window, and logs what is given. With a
    // state home, the run starts from what the runs before it in that state
    // home trusted.
    void checkShowsNotice(const QString& runName, const QString& host, const QString& notice,
        const QString& state = QString(), const QByteArray& logged = QByteArray())
    {
        const QImage expected = expectedMessage(notice);
        QVERIFY(!expected.isNull());
        UpdaterRun run(display, kProgram, kScreenshots, runName);
        if (!state.isEmpty())
            run.setStateHome(state);
        run.writeSettings(parameters("Manual"));
        QVERIFY(run.start(host));
        XvfbDisplay::Window message;
        QVERIFY2(run.waitForWindow(Kind::Message, &message), qPrintable(run.windowsMet().join(' ')));
        QVERIFY2(run.lastScreenshot() == expected, qPrintable("the notice does not read \"" + notice + '"'));
        QVERIFY(run.clickRightButton(message));
        QCOMPARE(run.finish(), 0);
        QCOMPARE(run.windowsMet().count("message"), 1);
        QVERIFY(!run.windowsMet().contains("download"));
        if (!logged.isEmpty())
            QVERIFY2(run.output().contains(logged), run.output().constData());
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
        QCOMPARE(UpdaterRun::readFile(copied), UpdaterRun::readFile(release.packagePath("JSStampTools.fzip")));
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

    // A check whose reply the trust metadata does not vouch for: a manual
    // one tells the user that the update information could not be
    // verified, an automatic one shows nothing; nothing the reply names is
    // fetched or installed either way.
    void checkRefusesTheReply_data()
    {
        // A change to the reply after it was released, or what the release
        // and the metadata that vouches for it say.
        QTest::addColumn<QString>("updater"); // "Manual" or "Auto"
        QTest::addColumn<QByteArray>("releasedText");
        QTest::addColumn<QByteArray>("servedText");
        QTest::addColumn<QStringList>("freshenArguments");
        QTest::addColumn<QString>("forProduct"); // empty: every reader of KorvaneReader
        QTest::addColumn<QByteArray>("reason");

        const QStringList expired {"--issued", feedTime(QDateTime::currentSecsSinceEpoch() - 3 * 86400), "--expires", "1d"};
        for (const char* updater : {"Manual", "Auto"}) {
            const QString run = QString(updater) == "Manual" ? "manual, " : "automatic, ";
            QTest::newRow(qPrintable(run + "version changed after the release"))
                << updater << QByteArray("version=\"2.1.0.1200\"") << QByteArray("version=\"2.1.0.1300\"")
                << QStringList() << QString() << QByteArray("Update reply refused: targets: no reply target has these bytes");
            QTest::newRow(qPrintable(run + "expired trust metadata"))
                << updater << QByteArray() << QByteArray() << expired << QString()
                << QByteArray("timestamp: expired");
            QTest::newRow(qPrintable(run + "a reply for other readers"))
                << updater << QByteArray() << QByteArray() << QStringList() << "KorvaneEditor"
                << QByteArray("is made for other readers: product KorvaneEditor, asked for KorvaneReader");
        }
    }

    void checkRefusesTheReply()
    {
        QFETCH(QString, updater);
        QFETCH(QByteArray, releasedText);
        QFETCH(QByteArray, servedText);
        QFETCH(QStringList, freshenArguments);
        QFETCH(QString, forProduct);
        QFETCH(QByteArray, reason);
        const bool manual = updater == "Manual";

        const QImage refusedMessage = manual ? expectedMessage(kFeedRefused) : QImage();
        QVERIFY(!manual || !refusedMessage.isNull());
        QVERIFY(release.makeReaderUpdatePackage());
        QJsonObject manifest = QJsonDocument::fromJson(ReleaseService::readerUpdate).object();
        if (!forProduct.isEmpty()) {
            manifest["for"] = QJsonObject {{"product", forProduct}, {"platform", "x86"},
                {"languages", QJsonArray {"en-US"}}, {"versions", QJsonArray {"0.0.0.0", "9.9.9.9"}}};
        }
        QByteArray reply = release.release(QJsonDocument(manifest).toJson(), {}, freshenArguments);
        QVERIFY(!reply.isEmpty());
        if (!releasedText.isEmpty()) {
            QCOMPARE(reply.count(releasedText), 1);
            reply.replace(releasedText, servedText);
        }
        QVERIFY(service.setUpdateReply(reply));

        UpdaterRun run(display, kProgram, kScreenshots,
            "refused-reply-" + QString::fromLatin1(QTest::currentDataTag()).replace(", ", "-").replace(' ', '-'));
        run.writeSettings(parameters(updater));
        const int requestsBefore = service.accessLog().size();
        QVERIFY(run.start(service.hostAndPort()));

        if (manual) {
            XvfbDisplay::Window message;
            QVERIFY2(run.waitForWindow(Kind::Message, &message), qPrintable(run.windowsMet().join(' ')));
            QVERIFY2(run.lastScreenshot() == refusedMessage, "a refused reply says that it could not be verified");
            QVERIFY(run.clickRightButton(message));
        }
        QCOMPARE(run.finish(), 0);
        QVERIFY2(run.output().contains(reason), run.output().constData());
        QCOMPARE(run.windowsMet().count("message"), manual ? 1 : 0);
        QVERIFY(!run.windowsMet().contains("download"));

        const QStringList requests = service.accessLog().mid(requestsBefore);
        QVERIFY2(!requests.filter("get_addons.php").isEmpty(), qPrintable(requests.join('\n')));
        QVERIFY2(!requests.filter("/addons/metadata/timestamp.json").isEmpty(), qPrintable(requests.join('\n')));
        QVERIFY2(requests.filter("/addons/targets/packages/").isEmpty(), qPrintable(requests.join('\n')));
        QVERIFY(!QFile::exists(run.markerPath()));
        QVERIFY(!QFile::exists(run.readerPath("install.log")));
        QVERIFY(run.noProcessLeft());
    }

    // A check that finds nothing new, in the state home of the runs before
    // it: a manual one shows the notice given, an automatic one no window at
    // all; the log has what is given (or no refusal, when nothing is).
    void checkInState(const QString& updater, const QString& runName, const QString& state, const QString& notice,
        const QByteArray& logged = QByteArray())
    {
        if (updater == "Manual") {
            checkShowsNotice(runName, service.hostAndPort(), notice, state, logged);
            return;
        }
        UpdaterRun run(display, kProgram, kScreenshots, runName);
        run.setStateHome(state);
        run.writeSettings(parameters("Auto"));
        QVERIFY(run.start(service.hostAndPort()));
        QCOMPARE(run.finish(), 0);
        QCOMPARE(run.windowsMet(), QStringList());
        if (logged.isEmpty())
            QVERIFY2(!run.output().contains("refused"), run.output().constData());
        else
            QVERIFY2(run.output().contains(logged), run.output().constData());
        QVERIFY(run.noProcessLeft());
    }

    // The runbook's steps for a lost targets key, on the real program built
    // with root version 1: the root holders publish version 2 with a new
    // targets key, the next release is signed with it, and the same build
    // takes it, keeps version 2 and from then on refuses what the old key
    // signed, also when the whole old repository is served again.
    void lostTargetsKeyReplacedWithoutANewBuild_data()
    {
        QTest::addColumn<QString>("updater");
        QTest::newRow("manual") << "Manual";
        QTest::newRow("automatic") << "Auto";
    }
    void lostTargetsKeyReplacedWithoutANewBuild()
    {
        QFETCH(QString, updater);
        const QString tag = updater == "Manual" ? "manual" : "automatic";
        QTemporaryDir state;
        QVERIFY(state.isValid());
        // A publisher of its own: its keys change here.
        ReleaseService publisher {service, QStringLiteral(KORVANE_PACK), QStringLiteral(KORVANE_E2E_TRUST)};
        QVERIFY(publisher.isValid());
        TufRepository& repo = publisher.repository();
        QVERIFY(publisher.publish(kNothingNew));
        checkInState(updater, "rotation-" + tag + "-1-before", state.path(), kUpToDate);
        if (QTest::currentTestFailed())
            return;
        // What the service served with the old key, kept by an attacker.
        QTemporaryDir old;
        QVERIFY(old.isValid());
        QProcess copy;
        copy.start("cp", {"-a", service.documentRoot() + "/addons", old.path()});
        QVERIFY(copy.waitForFinished() && copy.exitCode() == 0);

        // The ceremony: a new targets key, root 2 signed by two holders.
        QVERIFY2(repo.makeKey("targets-2"), repo.lastOutput().constData());
        QVERIFY2(repo.nextRoot({"--targets-key", repo.publicKeyFile("targets-2")}), repo.lastOutput().constData());
        QVERIFY(!publisher.release(kNothingNew, {}, {}, {"targets-2"}).isEmpty());
        checkInState(updater, "rotation-" + tag + "-2-new-key", state.path(), kUpToDate);
        if (QTest::currentTestFailed())
            return;
        const QString kept = QString::fromUtf8(UpdaterRun::readFile(state.filePath(
            "Korvane Software/Korvane Updater/trust/root.json")));
        QVERIFY2(kept.contains("\"version\":2") || kept.contains("\"version\": 2"), qPrintable(kept.left(300)));

        // The old key's repository, served again: refused.
        QProcess restore;
        restore.start("sh", {"-c", "rm -rf \"$0/addons\" && cp -a \"$1/addons\" \"$0/addons\"",
                                service.documentRoot(), old.path()});
        QVERIFY(restore.waitForFinished() && restore.exitCode() == 0);
        checkInState(updater, "rotation-" + tag + "-3-old-repository", state.path(), kFeedRefused,
            "Update information refused:");
    }

    // A repository written with @tufjs/models alone, an independent TUF
    // implementation, with the keys of the root this build trusts and a root
    // of version 2 it walks to: the real program takes its reply, downloads
    // its package and runs the installer.
    void repositoryOfTufJsIsTaken()
    {
        const QString missing = TufJs::unavailable();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY(release.makeReaderUpdatePackage());
        const QString package = release.packagePath("KorvaneReader-2.1.fzip");
        const QByteArray packageBytes = UpdaterRun::readFile(package);
        const QByteArray sha256 = QCryptographicHash::hash(packageBytes, QCryptographicHash::Sha256).toHex();
        const QString url = service.url("/addons/targets/packages/" + sha256 + ".KorvaneReader-2.1.fzip").toString();
        const QByteArray reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons>\n  <addon name=\"Korvane Reader\" "
                                 "version=\"2.1.0.1200\" size=\"" + QByteArray::number(packageBytes.size())
            + "\" description=\"Korvane Reader 2.1\" url=\"" + url.toUtf8()
            + "\" result=\"true\" target=\"packages/KorvaneReader-2.1.fzip\"/>\n</addons>\n";
        QTemporaryDir made;
        QVERIFY(made.isValid());
        QVERIFY(UpdaterRun::writeFile(made.filePath("feed.xml"), reply));
        const QJsonObject audience {{"product", "KorvaneReader"}, {"platform", "x86"},
            {"languages", QJsonArray {"en-US"}}, {"versions", QJsonArray {"2.0.0.0", "2.0.9.9"}}};
        const QJsonObject spec {{"repo", service.documentRoot() + "/addons"}, {"expires", QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODate)},
            {"keys", QString::fromUtf8(KORVANE_E2E_TRUST) + "/keys"}, {"roots", 2},
            {"targets", QJsonArray {QJsonObject {{"path", "replies/feed.xml"}, {"file", made.filePath("feed.xml")},
                                        {"custom", audience}},
                            QJsonObject {{"path", "packages/KorvaneReader-2.1.fzip"}, {"file", package}}}}};
        QVERIFY(QDir(service.documentRoot() + "/addons").removeRecursively());
        const QJsonObject written = TufJs::run("makerepo.js", spec, made.filePath("spec.json"));
        QVERIFY2(QFile::exists(written["root"].toString()), "makerepo.js wrote no root");
        QVERIFY(service.setUpdateReply(reply));

        UpdaterRun run(display, kProgram, kScreenshots, "tufjs-repository");
        run.writeSettings(parameters("Manual"));
        QVERIFY(run.start(service.hostAndPort()));
        XvfbDisplay::Window question;
        QVERIFY2(run.waitForWindow(Kind::Message, &question), qPrintable(run.windowsMet().join(' ')));
        QVERIFY(run.clickRightButton(question));
        XvfbDisplay::Window confirmation;
        QVERIFY2(run.waitForWindow(Kind::Message, &confirmation), qPrintable(run.windowsMet().join(' ')));
        QVERIFY(run.clickRightButton(confirmation));
        QCOMPARE(run.finish(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(UpdaterRun::readFile(run.markerPath()), QByteArray("update.run ran\n"), 10000);
        const QString kept = QString::fromUtf8(UpdaterRun::readFile(run.trustedMetadataPath("root.json")));
        QVERIFY2(kept.contains("\"version\":2") || kept.contains("\"version\": 2"), qPrintable(kept.left(300)));
        QVERIFY(run.noProcessLeft());
    }
};

QTEST_MAIN(TestUpdaterRun)
#include "tst_updaterrun.moc"
