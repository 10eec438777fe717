#include "checkphaseenv.h"
#include "creadermodulemanager.h"
#include "dlgdownload.h"
#include "feedstate.h"
#include "installenv.h"
#include "messagelog.h"
#include "modaldriver.h"
#include "packagesigningkey.h"
#include "testfeed.h"
#include "trustedpackagekeys.h"
#include "updaterapp.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

class TestFeedAttacks;
// Sets up what the attacker serves (and what the updater remembers).
using Attack = std::function<void(TestFeedAttacks&)>;
Q_DECLARE_METATYPE(Attack)
// Checks what is left of the feed state after a run between two clock times.
using StateCheck = std::function<void(TestFeedAttacks&, int64_t runStart, int64_t runEnd)>;
Q_DECLARE_METATYPE(StateCheck)

namespace {

const QString refusedText = "The update information could not be verified. Please try again later.";
const QString noConnectionText = "Could not connect to the server. Please check your network connection.";

// One module of a reply: what the publisher signed, or what the attacker made of it.
struct Entry
{
    QString name;
    QString version;
    QByteArray path; // where the reply says the package is
    QByteArray body; // the package, for its size and signature
    bool silent = false;
};

int64_t now()
{
    return QDateTime::currentSecsSinceEpoch();
}

bool isRoot()
{
    return ::geteuid() == 0;
}

} // namespace

// An attacker on the network between the updater and its service, who has
// every package and feed the publisher ever signed and may change or replay
// any of them. Each row is a real run of the check phase against the
// in-process service; a refused feed leaves nothing offered, downloaded,
// unpacked, copied or run, and the user who asked is told the truth.
class TestFeedAttacks : public QObject
{
    Q_OBJECT

public:
    std::unique_ptr<CheckPhaseEnvironment> env;
    std::unique_ptr<InstallEnvironment> install;
    std::unique_ptr<UpdaterApp> app;

    // The packages of the publisher: A and B at version 2, and B's old version.
    QByteArray packageA, packageB, oldPackageB;

    QString marker(const QString& name) const { return install->workPath() + "/" + name + ".marker"; }

    // The publisher's current modules, each at its own path with its signature.
    QList<Entry> currentEntries() const
    {
        return {{"Module A", "2.0.0.1", "/packages/a.zqf", packageA},
            {"Module B", "2.0.0.1", "/packages/b.zqf", packageB}};
    }

    QByteArray replyOf(const QList<Entry>& entries) const
    {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons>\n";
        for (const Entry& entry : entries) {
            xml += QString(
                "  <addon name=\"%1\" version=\"%2\" size=\"%3B\" description=\"%1 %2\" url=\"%4\" "
                "result=\"true\" SilentInstall=\"%5\" signature=\"%6\"/>\n")
                       .arg(entry.name, entry.version)
                       .arg(entry.body.size())
                       .arg(env->service().url(entry.path).toString(), entry.silent ? "true" : "false",
                           install->sign(entry.body))
                       .toUtf8();
        }
        return xml + "</addons>\n";
    }

    // The publisher's feed of its current modules, signed now.
    QByteArray currentFeed() const { return TestFeed::sign(replyOf(currentEntries())); }

    void serve(const QByteArray& reply) { env->setQueryResponse(FixtureResponse::ok(reply)); }

    // A feed the publisher signed, with one text replaced after signing.
    Attack changedAfterSigning(const QByteArray& from, const QByteArray& to)
    {
        return [from, to](TestFeedAttacks& t) {
            QByteArray reply = t.currentFeed();
            const int at = reply.indexOf(from);
            QVERIFY2(at >= 0, from.constData());
            t.serve(reply.replace(at, from.size(), to));
        };
    }

    // The updater accepted a feed issued at issued on an earlier run.
    void rememberAccepted(int64_t issued) { QVERIFY(FeedState().recordAccepted(issued)); }

    QByteArray stateFile() const { return InstallEnvironment::readFile(FeedState().path()); }
    QString stateFolder() const { return QFileInfo(FeedState().path()).path(); }
    bool writeState(const QByteArray& content) const
    {
        return QDir().mkpath(stateFolder()) && InstallEnvironment::writeFile(FeedState().path(), content);
    }
    // A feed the publisher signed two days ago, still valid: what an attacker
    // replays to undo what was installed since.
    QByteArray oldFeed() const
    {
        return TestFeed::sign(replyOf(currentEntries()), TestFeed::times(now() - 2 * 86400, 7 * 86400));
    }
    // The user's own file that a link at the state's place points to.
    QString victimFile() const { return install->workPath() + "/notes.txt"; }

    // Runs a check as the reader starts it; the message shown, when told.
    QStringList runCheck(const QString& told)
    {
        ModalDriver driver;
        QStringList shown;
        if (!told.isEmpty()) {
            driver.clickButton("DlgMessage", "pushButton_ok", [&shown](QWidget* dialog) {
                shown << ModalDriver::labelText(dialog, "label");
                QCOMPARE(ModalDriver::visibleButtons(dialog), QStringList {"pushButton_ok"});
            });
        }
        driver.rejectUnexpectedDialogs({"DlgUpdateChecking"});
        app->runUpdate(QLocale::English, QLocale::UnitedStates);
        [&] {
            QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
            QVERIFY2(driver.unexpectedDialogs().isEmpty(), qPrintable(driver.unexpectedDialogs().join(", ")));
        }();
        return shown;
    }

    // Whether anything of the packages reached the user's system or the
    // service was asked for one.
    QStringList traces() const
    {
        QStringList found;
        for (const FixtureRequest& request : env->service().requests()) {
            if (request.path().startsWith("/packages/"))
                found << "requested " + QString::fromLatin1(request.path());
        }
        for (const char* name : {"a", "b", "old b"}) {
            if (QFile::exists(marker(name)))
                found << QString("ran ") + name;
        }
        for (const QString& folder : {install->unpackPath(), install->javaScriptPath()}) {
            const QStringList inside = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
            if (!inside.isEmpty())
                found << folder + ": " + inside.join(", ");
        }
        const QStringList stored = QDir(install->storagePath()).entryList(QDir::Files);
        for (const QString& file : stored) {
            if (file != "update_tmpfile.xml")
                found << "stored " + file;
        }
        return found;
    }

private slots:
    void init()
    {
        env = std::make_unique<CheckPhaseEnvironment>();
        install = std::make_unique<InstallEnvironment>();
        QVERIFY(install->isValid());
        env->setReaderWindow(QPoint(100, 200), QSize(800, 600));
        app = std::make_unique<UpdaterApp>(nullptr, 0);
        app->setCheckTimeout(5000);
        packageA = InstallEnvironment::scriptPackage(marker("a"), "a.run");
        packageB = InstallEnvironment::scriptPackage(marker("b"), "b.run");
        oldPackageB = InstallEnvironment::scriptPackage(marker("old b"), "b.run");
        env->service().setResponse("/packages/a.zqf", FixtureResponse::ok(packageA));
        env->service().setResponse("/packages/b.zqf", FixtureResponse::ok(packageB));
        env->service().setResponse("/packages/b-1.0.zqf", FixtureResponse::ok(oldPackageB));
    }
    void cleanup()
    {
        app.reset();
        install.reset();
        env.reset();
    }

    void refusedRun_data()
    {
        QTest::addColumn<Attack>("attack");
        QTest::addColumn<QString>("told"); // the message of a manual run; empty: none
        QTest::addColumn<QString>("logged"); // the reason in the log; empty: no feed refused

        const auto refused = [](FeedCheck check) { return QString(feedCheckMeaning(check)); };
        const QList<std::tuple<const char*, Attack, QString, QString>> rows {
            {"unsigned feed", [](TestFeedAttacks& t) { t.serve(t.replyOf(t.currentEntries())); }, refusedText,
                refused(FeedCheck::Missing)},
            {"version changed after signing",
                changedAfterSigning("version=\"2.0.0.1\"", "version=\"2.0.0.9\""), refusedText,
                refused(FeedCheck::NotSigned)},
            {"description changed after signing",
                changedAfterSigning(
                    "description=\"Module A 2.0.0.1\"", "description=\"Urgent: install now\""),
                refusedText, refused(FeedCheck::NotSigned)},
            {"url changed after signing", changedAfterSigning("/packages/b.zqf", "/packages/a.zqf"),
                refusedText, refused(FeedCheck::NotSigned)},
            {"further address added after signing",
                changedAfterSigning(" result=\"true\" SilentInstall=\"false\"",
                    " mirrors=\"http://attacker.example/a.zqf\" result=\"true\" SilentInstall=\"false\""),
                refusedText, refused(FeedCheck::NotSigned)},
            {"size changed after signing",
                [](TestFeedAttacks& t) {
                    const QByteArray size = "size=\"" + QByteArray::number(t.packageA.size()) + "B\"";
                    t.changedAfterSigning(size, "size=\"1B\"")(t);
                },
                refusedText, refused(FeedCheck::NotSigned)},
            {"silent flag set after signing",
                changedAfterSigning("SilentInstall=\"false\"", "SilentInstall=\"true\""), refusedText,
                refused(FeedCheck::NotSigned)},
            {"package signature changed after signing",
                [](TestFeedAttacks& t) {
                    const QByteArray signatureB = t.install->sign(t.packageB).toLatin1();
                    const QByteArray signatureA = t.install->sign(t.packageA).toLatin1();
                    t.changedAfterSigning(signatureB, signatureA)(t);
                },
                refusedText, refused(FeedCheck::NotSigned)},
            {"feed signed by an untrusted key",
                [](TestFeedAttacks& t) {
                    const std::unique_ptr<PackageSigningKey> foreign(PackageSigningKey::generate());
                    QVERIFY(foreign);
                    t.serve(
                        TestFeed::sign(t.replyOf(t.currentEntries()), TestFeed::current(), foreign.get()));
                },
                refusedText, refused(FeedCheck::NotSigned)},
            {"a build without keys",
                [](TestFeedAttacks& t) {
                    t.serve(t.currentFeed());
                    TrustedPackageKeys::replaceForTesting({});
                },
                refusedText, refused(FeedCheck::NoTrustedKeys)},
            {"expired feed",
                [](TestFeedAttacks& t) {
                    t.serve(TestFeed::sign(
                        t.replyOf(t.currentEntries()), TestFeed::times(now() - 10 * 86400, 7 * 86400)));
                },
                refusedText, refused(FeedCheck::Expired)},
            // The tool signs no feed valid for longer than 366 days.
            {"feed valid until the year 9999",
                [](TestFeedAttacks& t) {
                    FeedTimes times = TestFeed::current();
                    QVERIFY(parseFeedTime("9999-12-31T23:59:59Z", &times.expiresUtc));
                    const QByteArray reply
                        = TestFeed::signBeyondTheTool(t.replyOf(t.currentEntries()), times);
                    QVERIFY(!reply.isEmpty());
                    t.serve(reply);
                },
                refusedText, refused(FeedCheck::LifeTooLong)},
            {"feed issued in the future",
                [](TestFeedAttacks& t) {
                    t.serve(TestFeed::sign(
                        t.replyOf(t.currentEntries()), TestFeed::times(now() + 86400, 7 * 86400)));
                },
                refusedText, refused(FeedCheck::IssuedInFuture)},
            {"feed older than the last accepted (replay, freeze)",
                [](TestFeedAttacks& t) {
                    // Still within its validity, but a newer one was accepted.
                    t.serve(TestFeed::sign(
                        t.replyOf(t.currentEntries()), TestFeed::times(now() - 3600, 7 * 86400)));
                    t.rememberAccepted(now() - 60);
                },
                refusedText, refused(FeedCheck::OlderThanAccepted)},
            // Package A with its own valid signature, served under B's name and address.
            {"A's package under B's entry (substitution)",
                [](TestFeedAttacks& t) {
                    QByteArray reply = t.currentFeed();
                    const QByteArray signatureB = t.install->sign(t.packageB).toLatin1();
                    reply.replace(signatureB, t.install->sign(t.packageA).toLatin1());
                    t.serve(reply);
                    t.env->service().setResponse("/packages/b.zqf", FixtureResponse::ok(t.packageA));
                },
                refusedText, refused(FeedCheck::NotSigned)},
            // The publisher's own feed of the old version, validly signed then.
            {"an old version's package in an old feed (rollback)",
                [](TestFeedAttacks& t) {
                    const QList<Entry> old {{"Module B", "3.0.0.1", "/packages/b-1.0.zqf", t.oldPackageB}};
                    t.serve(TestFeed::sign(t.replyOf(old), TestFeed::times(now() - 2 * 86400, 7 * 86400)));
                    t.rememberAccepted(now() - 60);
                },
                refusedText, refused(FeedCheck::OlderThanAccepted)},
            {"endless reply",
                [](TestFeedAttacks& t) {
                    FixtureResponse endless = FixtureResponse::ok(t.currentFeed());
                    endless.endlessBody = true;
                    endless.endlessMaxBytes = qint64(64) * 1024 * 1024;
                    t.env->setQueryResponse(endless);
                },
                noConnectionText, QString()},
            {"reply compressed into a bomb",
                [](TestFeedAttacks& t) {
                    t.env->setQueryResponse(FixtureResponse::gzipBomb(qint64(1) << 30));
                },
                noConnectionText, QString()},
            // Too slow to ever end: the check's own time-out ends the run, and
            // a check that ran out of time tells nothing.
            {"reply dripping below any usable rate",
                [](TestFeedAttacks& t) {
                    FixtureResponse drip = FixtureResponse::ok(t.currentFeed());
                    drip.dripBytes = 1;
                    drip.dripIntervalMs = 50;
                    t.env->setQueryResponse(drip);
                    t.app->setCheckTimeout(1500);
                },
                QString(), QString()},
        };
        for (const auto& row : rows) {
            QTest::newRow(qPrintable(QString("manual, ") + std::get<0>(row)))
                << std::get<1>(row) << std::get<2>(row) << std::get<3>(row);
            QTest::newRow(qPrintable(QString("automatic, ") + std::get<0>(row)))
                << std::get<1>(row) << QString() << std::get<3>(row);
        }
    }
    void refusedRun()
    {
        QFETCH(Attack, attack);
        QFETCH(QString, told);
        QFETCH(QString, logged);
        const bool manual = QByteArray(QTest::currentDataTag()).startsWith("manual");
        env->setUpdateListRun(manual ? "Manual" : "Auto");
        attack(*this);
        if (QTest::currentTestFailed())
            return;
        const QByteArray stateBefore = stateFile();

        MessageLog log;
        const QStringList shown = runCheck(told);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(shown, told.isEmpty() ? QStringList() : QStringList {told});
        QVERIFY(app->moduleManager);
        QVERIFY(app->moduleManager->offeredModules.isEmpty());
        QVERIFY(!app->moduleManager->lastQuerySucceeded());
        QCOMPARE(app->moduleManager->lastQueryFeedRefused(), !logged.isEmpty());
        QCOMPARE(log.withText("Update feed refused: " + logged).size(), logged.isEmpty() ? 0 : 1);
        // The entry routine returns 0 at once: no event loop is left waiting.
        QVERIFY(app->skipEventLoop);
        QVERIFY(app->downloadWindow->isHidden());
        QCoreApplication::processEvents();
        QCOMPARE(traces(), QStringList());
        QCOMPARE(stateFile(), stateBefore);
    }

    // The remembered feed time that an earlier run, another program or the
    // user left broken. A state that cannot be relied on never lets an old
    // feed through, and never keeps refusing genuine feeds for ever: the run
    // says the update could not be verified (manual) or does nothing
    // (automatic), and what it could replace gives way to the clock's time.
    void brokenStateRun_data()
    {
        QTest::addColumn<Attack>("setup");
        QTest::addColumn<QString>("logged"); // the feed state's log line
        QTest::addColumn<QString>("reason"); // after "Update feed refused: "
        QTest::addColumn<StateCheck>("left");
        QTest::addColumn<int>("runsAs"); // 0 anyone, 1 root only, 2 not as root
        const QString older = feedCheckMeaning(FeedCheck::OlderThanAccepted);
        // The state after the run: the clock's time of the run, in a regular file.
        const StateCheck clockTime = [](TestFeedAttacks& t, int64_t start, int64_t end) {
            int64_t stored = 0;
            QByteArray text = t.stateFile();
            QVERIFY2(text.endsWith('\n') && parseFeedTime(text.chopped(1).toStdString(), &stored), text);
            QVERIFY(stored >= start && stored <= end);
            QVERIFY(!QFileInfo(FeedState().path()).isSymLink());
        };
        const QList<std::tuple<const char*, Attack, QString, QString, StateCheck, int>> rows {
            {"stored issue time far ahead of the clock",
                [](TestFeedAttacks& t) {
                    QVERIFY(t.writeState("9999-12-31T23:59:59Z\n"));
                    t.serve(t.currentFeed());
                },
                "Feed state ahead of the clock, taken as the clock's time:", older, clockTime, 0},
            {"corrupt state, old feed served",
                [](TestFeedAttacks& t) {
                    QVERIFY(t.writeState("garbage"));
                    t.serve(t.oldFeed());
                },
                "Feed state corrupt:", older, clockTime, 0},
            {"a folder in the state file's place, old feed served",
                [](TestFeedAttacks& t) {
                    QVERIFY(QDir().mkpath(FeedState().path() + "/inside"));
                    t.serve(t.oldFeed());
                },
                "Feed state unreadable:", older,
                [](TestFeedAttacks&, int64_t, int64_t) {
                    QVERIFY(QFileInfo(FeedState().path() + "/inside").isDir());
                },
                0},
            {"the state file a link to another file of the user, old feed served",
                [](TestFeedAttacks& t) {
                    QVERIFY(InstallEnvironment::writeFile(t.victimFile(), "the user's own notes"));
                    QVERIFY(QDir().mkpath(t.stateFolder()));
                    QCOMPARE(::symlink(QFile::encodeName(t.victimFile()).constData(),
                                 QFile::encodeName(FeedState().path()).constData()),
                        0);
                    t.serve(t.oldFeed());
                },
                "Feed state unreadable:", older,
                [clockTime](TestFeedAttacks& t, int64_t start, int64_t end) {
                    QCOMPARE(
                        InstallEnvironment::readFile(t.victimFile()), QByteArray("the user's own notes"));
                    clockTime(t, start, end);
                },
                0},
            {"a state file its owner may not read, old feed served",
                [](TestFeedAttacks& t) {
                    QVERIFY(t.writeState("1970-01-02T00:00:00Z\n"));
                    QCOMPARE(::chmod(QFile::encodeName(FeedState().path()).constData(), 0), 0);
                    t.serve(t.oldFeed());
                },
                "Feed state unreadable:", older, clockTime, 2},
            {"the state folder of another user, old feed served",
                [](TestFeedAttacks& t) {
                    QVERIFY(t.writeState("1970-01-02T00:00:00Z\n"));
                    QCOMPARE(::chown(QFile::encodeName(t.stateFolder()).constData(), 54321, 54321), 0);
                    t.serve(t.oldFeed());
                },
                "Feed state folder refused:", older,
                [](TestFeedAttacks& t, int64_t, int64_t) {
                    QCOMPARE(t.stateFile(), QByteArray("1970-01-02T00:00:00Z\n"));
                    QCOMPARE(QDir(t.stateFolder())
                                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                        QStringList {"feed-state"});
                },
                1},
            // Nothing stored and nothing can be: even the publisher's current
            // feed is not taken without its time kept.
            {"a state that cannot be written, current feed served",
                [](TestFeedAttacks& t) {
                    qputenv("XDG_STATE_HOME", "/proc/self/korvane-state");
                    t.serve(t.currentFeed());
                },
                "Feed state folder cannot be made:", "its issue time cannot be stored",
                [](TestFeedAttacks&, int64_t, int64_t) { QVERIFY(!QFile::exists(FeedState().path())); }, 0},
        };
        for (const auto& row : rows) {
            QTest::newRow(qPrintable(QString("manual, ") + std::get<0>(row)))
                << std::get<1>(row) << std::get<2>(row) << std::get<3>(row) << std::get<4>(row)
                << std::get<5>(row);
            QTest::newRow(qPrintable(QString("automatic, ") + std::get<0>(row))) << std::get<1>(
                row) << std::get<2>(row) << std::get<3>(row) << std::get<4>(row) << std::get<5>(row);
        }
    }
    void brokenStateRun()
    {
        QFETCH(Attack, setup);
        QFETCH(QString, logged);
        QFETCH(QString, reason);
        QFETCH(StateCheck, left);
        QFETCH(int, runsAs);
        if (runsAs == 1 && !isRoot())
            QSKIP("only root gives a folder to another user");
        if (runsAs == 2 && isRoot())
            QSKIP("root reads every file");
        const bool manual = QByteArray(QTest::currentDataTag()).startsWith("manual");
        env->setUpdateListRun(manual ? "Manual" : "Auto");
        setup(*this);
        if (QTest::currentTestFailed())
            return;

        MessageLog log;
        const int64_t start = now();
        const QStringList shown = runCheck(manual ? refusedText : QString());
        const int64_t end = now();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(shown, manual ? QStringList {refusedText} : QStringList());
        QVERIFY(app->moduleManager->offeredModules.isEmpty());
        QVERIFY(!app->moduleManager->lastQuerySucceeded());
        QVERIFY(app->moduleManager->lastQueryFeedRefused());
        QCOMPARE(log.startingWith(logged).size(), 1);
        QCOMPARE(log.withText("Update feed refused: " + reason).size(), 1);
        QVERIFY(app->skipEventLoop);
        QCoreApplication::processEvents();
        QCOMPARE(traces(), QStringList());
        left(*this, start, end);
        ::chmod(QFile::encodeName(FeedState().path()).constData(), 0600);
    }

    // A stored time far ahead of the clock holds back the feed of that day,
    // not every later one: the next feed the publisher signs is taken.
    void stateAheadOfTheClockGivesWay()
    {
        env->setUpdateListRun("Manual");
        QVERIFY(writeState("9999-12-31T23:59:59Z\n"));
        serve(currentFeed());
        QCOMPARE(runCheck(refusedText), QStringList {refusedText});
        int64_t floor = 0;
        QVERIFY(parseFeedTime(stateFile().chopped(1).toStdString(), &floor));

        const FeedTimes next = TestFeed::times(floor + 1, 7 * 86400);
        serve(TestFeed::sign(replyOf(currentEntries()), next));
        UpdaterApp nextRun(nullptr, 0);
        ModalDriver driver;
        QString question;
        driver.clickButton("DlgMessage", "pushButton_cancel",
            [&question](QWidget* dialog) { question = ModalDriver::labelText(dialog, "label"); });
        driver.rejectUnexpectedDialogs({"DlgUpdateChecking"});
        nextRun.runUpdate(QLocale::English, QLocale::UnitedStates);
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(question,
            QString("A new version (2.0.0.1) of Korvane Reader is available. Do you want to download it?"));
        QVERIFY(nextRun.moduleManager->lastQuerySucceeded());
        QCOMPARE(stateFile(), QByteArray::fromStdString(formatFeedTime(next.issuedUtc)) + "\n");
    }

    // The newest feed served again is accepted again and changes nothing
    // that is remembered: what it offers is what the publisher last signed.
    void replayOfTheNewestFeed()
    {
        env->setUpdateListRun("Manual");
        const FeedTimes times = TestFeed::current();
        serve(TestFeed::sign(replyOf(currentEntries()), times));

        for (int run = 1; run <= 2; ++run) {
            UpdaterApp runApp(nullptr, 0);
            ModalDriver driver;
            QString question;
            driver.clickButton("DlgMessage", "pushButton_cancel",
                [&question](QWidget* dialog) { question = ModalDriver::labelText(dialog, "label"); });
            driver.rejectUnexpectedDialogs({"DlgUpdateChecking"});
            runApp.runUpdate(QLocale::English, QLocale::UnitedStates);
            QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
            QCOMPARE(question,
                QString(
                    "A new version (2.0.0.1) of Korvane Reader is available. Do you want to download it?"));
            QVERIFY(runApp.moduleManager->lastQuerySucceeded());
            QCOMPARE(runApp.moduleManager->offeredModules.size(), 2);
            QCOMPARE(stateFile(), QByteArray::fromStdString(formatFeedTime(times.issuedUtc)) + "\n");
            QVERIFY(runApp.skipEventLoop);
        }
        QCOMPARE(env->queryCount(), 2);
        QCOMPARE(traces(), QStringList());
    }
};

QTEST_MAIN(TestFeedAttacks)
#include "tst_feedattacks.moc"
