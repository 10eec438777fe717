#include "checkphaseenv.h"
#include "creadermodulemanager.h"
#include "dlgdownload.h"
#include "installenv.h"
#include "messagelog.h"
#include "modaldriver.h"
#include "packagesigningkey.h"
#include "testtrust.h"
#include "trustedmetadatafolder.h"
#include "trustedroot.h"
#include "updaterapp.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

class TestUpdateAttacks;
// Sets up what the attacker serves (and what the updater remembers).
using Attack = std::function<void(TestUpdateAttacks&)>;
Q_DECLARE_METATYPE(Attack)

namespace {

const QString refusedText = "The update information could not be verified. Please try again later.";
const QString noConnectionText = "Could not connect to the server. Please check your network connection.";

// One module of a reply: what the publisher signed, or what the attacker made of it.
struct Entry
{
    QString name;
    QString version;
    QByteArray path; // where the reply says the package is
    QByteArray body; // the package, for its size and its target
    bool silent = false;
};

// The target a module names for the package at path: "packages/" and its file name.
QString targetOf(const QByteArray& path)
{
    return "packages/" + QString::fromLatin1(path.mid(path.lastIndexOf('/') + 1));
}

// bytes cut or padded with zeros to size: what an attacker sends at a
// module's address must have the size the reply announces to be checked.
QByteArray sized(QByteArray bytes, int size)
{
    const int had = bytes.size();
    bytes.resize(size);
    for (int i = had; i < size; ++i)
        bytes[i] = '\0';
    return bytes;
}

int64_t now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

// An attacker on the network between the updater and its service, who has
// every reply, package and trust metadata file the publisher ever released
// and may change or replay any of them, or holds a key that signs metadata.
// Each row is a real run of the check phase against the in-process service;
// a refused reply leaves nothing offered, downloaded, unpacked, copied or
// run, and the user who asked is told the truth.
class TestUpdateAttacks : public QObject
{
    Q_OBJECT

public:
    std::unique_ptr<CheckPhaseEnvironment> env;
    std::unique_ptr<InstallEnvironment> install;
    std::unique_ptr<UpdaterApp> app;

    // The packages of the publisher: A and B at version 2, and B's old version.
    QByteArray packageA, packageB, oldPackageB;

    QString marker(const QString& name) const { return install->workPath() + "/" + name + ".marker"; }

    // The publisher's current modules, each at its own path with its target.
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
                "result=\"true\" SilentInstall=\"%5\" target=\"%6\"/>\n")
                       .arg(entry.name, entry.version)
                       .arg(entry.body.size())
                       .arg(env->service().url(entry.path).toString(), entry.silent ? "true" : "false",
                           targetOf(entry.path))
                       .toUtf8();
        }
        return xml + "</addons>\n";
    }

    // The publisher's reply of its current modules, released now.
    QByteArray currentFeed() const { return TestTrust::vouched(replyOf(currentEntries())); }
    RepositorySimulator& repository() { return env->trust().repository(); }

    void serve(const QByteArray& reply) { env->setQueryResponse(FixtureResponse::ok(reply)); }
    // The publisher's reply released for readers that differ from this one in
    // one field of the audience.
    void serveFor(std::string trust::ReplyAudience::*field, const std::string& value)
    {
        const QByteArray reply = replyOf(currentEntries());
        trust::ReplyAudience audience = TestTrust::everyReader();
        audience.product = "Korvane Reader";
        audience.*field = value;
        env->trust().addReply(reply, audience);
        env->trust().publish();
        serve(reply);
    }

    // A reply the publisher released, with one text replaced afterwards.
    Attack changedAfterSigning(const QByteArray& from, const QByteArray& to)
    {
        return [from, to](TestUpdateAttacks& t) {
            QByteArray reply = t.currentFeed();
            const int at = reply.indexOf(from);
            QVERIFY2(at >= 0, from.constData());
            t.serve(reply.replace(at, from.size(), to));
        };
    }

    // The updater took the repository as it stands now on an earlier run:
    // its newest files are what this user trusts.
    void rememberAccepted()
    {
        RepositorySimulator& repo = repository();
        TrustedMetadataFolder store;
        QVERIFY(store.save(trust::Role::Root, repo.files[std::to_string(repo.version(trust::Role::Root)) + ".root.json"]));
        QVERIFY(store.save(trust::Role::Timestamp, repo.files["timestamp.json"]));
        QVERIFY(store.save(trust::Role::Snapshot, repo.files[std::to_string(repo.version(trust::Role::Snapshot)) + ".snapshot.json"]));
        QVERIFY(store.save(trust::Role::Targets, repo.files[std::to_string(repo.version(trust::Role::Targets)) + ".targets.json"]));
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
            // The check's own files: the reply and the trust metadata's download.
            if (file != "update_tmpfile.xml" && file != "trust-metadata.part")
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
        env->trust().addPackage("a.zqf", packageA);
        env->trust().addPackage("b.zqf", packageB);
        env->trust().addPackage("b-1.0.zqf", oldPackageB);
    }

    // A root of the next version as a holder of the given root keys alone
    // would sign it (the simulator's roleKeys and thresholds say what it
    // lists), published in place of a genuine one.
    void forgeRoot(const std::vector<const PackageSigningKey*>& signedBy)
    {
        RepositorySimulator& repo = repository();
        const int64_t version = repo.version(trust::Role::Root) + 1;
        repo.files[std::to_string(version) + ".root.json"] = repo.signedFile(repo.rootContent(version), signedBy);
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
        QTest::addColumn<QString>("logged"); // the reason in the log; empty: no reply refused

        const QString noTarget = "no reply target has these bytes";
        const QList<std::tuple<const char*, Attack, QString, QString>> rows {
            {"a reply no target vouches for", [](TestUpdateAttacks& t) { t.serve(t.replyOf(t.currentEntries())); },
                refusedText, noTarget},
            {"version changed after the release", changedAfterSigning("version=\"2.0.0.1\"", "version=\"2.0.0.9\""),
                refusedText, noTarget},
            {"description changed after the release",
                changedAfterSigning("description=\"Module A 2.0.0.1\"", "description=\"Urgent: install now\""),
                refusedText, noTarget},
            {"url changed after the release", changedAfterSigning("/packages/b.zqf", "/packages/a.zqf"), refusedText,
                noTarget},
            {"size changed after the release",
                [](TestUpdateAttacks& t) {
                    const QByteArray size = "size=\"" + QByteArray::number(t.packageA.size()) + "B\"";
                    t.changedAfterSigning(size, "size=\"1B\"")(t);
                },
                refusedText, noTarget},
            {"further address added after the release",
                changedAfterSigning(" result=\"true\" SilentInstall=\"false\"",
                    " mirrors=\"http://attacker.example/a.zqf\" result=\"true\" SilentInstall=\"false\""),
                refusedText, noTarget},
            {"silent flag set after the release",
                changedAfterSigning("SilentInstall=\"false\"", "SilentInstall=\"true\""), refusedText, noTarget},
            {"package target changed after the release",
                changedAfterSigning("target=\"packages/b.zqf\"", "target=\"packages/a.zqf\""), refusedText,
                noTarget},
            {"targets signed by a key the root does not name",
                [](TestUpdateAttacks& t) {
                    t.repository().signers[trust::Role::Targets] = {&t.repository().newKey()};
                    t.serve(t.currentFeed());
                },
                refusedText, "targets: not signed by a threshold"},
            {"forged targets signed with the stolen online key",
                [](TestUpdateAttacks& t) {
                    RepositorySimulator& repo = t.repository();
                    repo.signers[trust::Role::Targets] = {repo.roleKeys[trust::Role::Timestamp].front()};
                    t.serve(t.currentFeed());
                },
                refusedText, "targets: not signed by a threshold"},
            {"targets signed by the stolen targets key alone (never made current)",
                [](TestUpdateAttacks& t) {
                    t.currentFeed();
                    const QByteArray forged = t.replyOf({{"Module A", "9.0.0.1", "/packages/b.zqf", t.packageB}});
                    t.env->trust().addReply(forged);
                    t.repository().publishTargets();
                    t.serve(forged);
                },
                refusedText, noTarget},
            {"targets of a later release under the listed version (releases mixed)",
                [](TestUpdateAttacks& t) {
                    t.currentFeed();
                    RepositorySimulator& repo = t.repository();
                    const std::string listed = std::to_string(repo.version(trust::Role::Targets)) + ".targets.json";
                    const std::string timestamp = repo.files["timestamp.json"];
                    const QByteArray later = t.replyOf({{"Module A", "9.0.0.1", "/packages/a.zqf", t.packageA}});
                    TestTrust::vouched(later);
                    repo.files[listed] = repo.files[std::to_string(repo.version(trust::Role::Targets)) + ".targets.json"];
                    repo.files["timestamp.json"] = timestamp;
                    t.serve(later);
                },
                refusedText, "targets: larger than its bound"},
            {"a root signed by one stolen key of the 2-of-3 root",
                [](TestUpdateAttacks& t) {
                    RepositorySimulator& repo = t.repository();
                    const PackageSigningKey* stolen = repo.roleKeys[trust::Role::Root].front();
                    repo.roleKeys[trust::Role::Timestamp] = {&repo.newKey()};
                    t.forgeRoot({stolen});
                    t.serve(t.currentFeed());
                },
                refusedText, "root: not signed by a threshold"},
            {"a root signed twice by one stolen key of the 2-of-3 root",
                [](TestUpdateAttacks& t) {
                    RepositorySimulator& repo = t.repository();
                    const PackageSigningKey* stolen = repo.roleKeys[trust::Role::Root].front();
                    repo.roleKeys[trust::Role::Targets] = {&repo.newKey()};
                    t.forgeRoot({stolen, stolen});
                    t.serve(t.currentFeed());
                },
                refusedText, "root: not signed by a threshold"},
            {"a root that lowers its own threshold to the one stolen key",
                [](TestUpdateAttacks& t) {
                    RepositorySimulator& repo = t.repository();
                    const PackageSigningKey* stolen = repo.roleKeys[trust::Role::Root].front();
                    repo.roleKeys[trust::Role::Root] = {stolen};
                    repo.thresholds[trust::Role::Root] = 1;
                    t.forgeRoot({stolen});
                    t.serve(t.currentFeed());
                },
                refusedText, "root: not signed by a threshold"},
            // Root 2 gives the targets role T2 in place of T1; what T1 signs
            // afterwards is refused however fresh it is.
            {"targets signed with the rotated-out key after the rotation",
                [](TestUpdateAttacks& t) {
                    RepositorySimulator& repo = t.repository();
                    const PackageSigningKey* retired = repo.roleKeys[trust::Role::Targets].front();
                    repo.roleKeys[trust::Role::Targets] = {&repo.newKey()};
                    repo.publishRoot();
                    repo.signers[trust::Role::Targets] = {retired};
                    t.serve(t.currentFeed());
                },
                refusedText, "targets: not signed by a threshold"},
            {"the repository of root 1 served again after the rotation",
                [](TestUpdateAttacks& t) {
                    RepositorySimulator& repo = t.repository();
                    const PackageSigningKey* retired = repo.roleKeys[trust::Role::Targets].front();
                    repo.roleKeys[trust::Role::Targets] = {&repo.newKey()};
                    repo.publishRoot();
                    t.serve(t.currentFeed());
                    t.rememberAccepted();
                    repo.files.erase("2.root.json");
                    repo.signers[trust::Role::Targets] = {retired};
                    repo.publish();
                },
                refusedText, "targets: not signed by a threshold"},
            {"a build without a root",
                [](TestUpdateAttacks& t) {
                    t.serve(t.currentFeed());
                    TrustedRoot::replaceForTesting({});
                },
                refusedText, "the build trusts no root"},
            {"expired trust metadata (freeze)",
                [](TestUpdateAttacks& t) {
                    t.repository().expires[trust::Role::Timestamp] = now() - 60;
                    t.serve(t.currentFeed());
                },
                refusedText, "timestamp: expired"},
            {"old targets kept fresh past their expiry",
                [](TestUpdateAttacks& t) {
                    t.repository().expires[trust::Role::Targets] = now() - 60;
                    t.serve(t.currentFeed());
                },
                refusedText, "targets: expired"},
            {"an older timestamp than the trusted (replay)",
                [](TestUpdateAttacks& t) {
                    t.serve(t.currentFeed());
                    const std::string old = t.repository().files["timestamp.json"];
                    t.repository().publish();
                    t.rememberAccepted();
                    t.repository().files["timestamp.json"] = old;
                },
                refusedText, "timestamp: older than the trusted version"},
            // B's entry naming A's target, with A's package served at B's address.
            {"A's target under B's entry (substitution)",
                [](TestUpdateAttacks& t) {
                    QByteArray reply = t.currentFeed();
                    reply.replace("target=\"packages/b.zqf\"", "target=\"packages/a.zqf\"");
                    t.serve(reply);
                    t.env->service().setResponse("/packages/b.zqf", FixtureResponse::ok(t.packageA));
                },
                refusedText, noTarget},
            // The publisher's own reply of the old version, a target of an
            // earlier release.
            {"an old release's reply with its old package (rollback)",
                [](TestUpdateAttacks& t) {
                    const QList<Entry> old {{"Module B", "3.0.0.1", "/packages/b-1.0.zqf", t.oldPackageB}};
                    const QByteArray oldReply = TestTrust::vouched(t.replyOf(old));
                    t.repository().targets.clear();
                    t.currentFeed();
                    t.serve(oldReply);
                },
                refusedText, noTarget},
            {"a reply made for another product",
                [](TestUpdateAttacks& t) { t.serveFor(&trust::ReplyAudience::product, "KorvaneEditor"); }, refusedText,
                "made for other readers: product"},
            {"a reply made for another platform",
                [](TestUpdateAttacks& t) { t.serveFor(&trust::ReplyAudience::platform, "arm64"); }, refusedText,
                "made for other readers: platform"},
            {"a reply made for other languages",
                [](TestUpdateAttacks& t) {
                    const QByteArray reply = t.replyOf(t.currentEntries());
                    trust::ReplyAudience audience = TestTrust::everyReader();
                    audience.product = "Korvane Reader";
                    audience.languages = {"ja-JP"};
                    t.env->trust().addReply(reply, audience);
                    t.env->trust().publish();
                    t.serve(reply);
                },
                refusedText, "made for other readers: not the language"},
            {"a reply made for readers of 3.x",
                [](TestUpdateAttacks& t) {
                    const QByteArray reply = t.replyOf(t.currentEntries());
                    trust::ReplyAudience audience = TestTrust::everyReader();
                    audience.product = "Korvane Reader";
                    audience.lowestVersion = "3.0.0.0";
                    audience.highestVersion = "3.9.9.9";
                    t.env->trust().addReply(reply, audience);
                    t.env->trust().publish();
                    t.serve(reply);
                },
                refusedText, "made for other readers: installed versions"},
            {"a root chain longer than the bound",
                [](TestUpdateAttacks& t) {
                    RepositorySimulator& repo = t.repository();
                    for (int i = 0; i < 39; ++i)
                        repo.publishRoot();
                    repo.roleKeys[trust::Role::Timestamp] = {&repo.newKey()};
                    repo.publishRoot();
                    t.serve(t.currentFeed());
                },
                refusedText, "timestamp: not signed by a threshold"},
            {"an oversized timestamp",
                [](TestUpdateAttacks& t) {
                    t.serve(t.currentFeed());
                    t.repository().files["timestamp.json"] += std::string(17 * 1024, ' ');
                },
                refusedText, "timestamp: larger than its bound"},
            {"endless trust metadata",
                [](TestUpdateAttacks& t) {
                    t.serve(t.currentFeed());
                    FixtureResponse endless = FixtureResponse::ok("{");
                    endless.endlessBody = true;
                    endless.endlessMaxBytes = qint64(64) * 1024 * 1024;
                    t.env->service().setResponse(TestTrust::metadataPath + "timestamp.json", endless);
                },
                refusedText, "timestamp: larger than its bound"},
            {"endless reply",
                [](TestUpdateAttacks& t) {
                    FixtureResponse endless = FixtureResponse::ok(t.currentFeed());
                    endless.endlessBody = true;
                    endless.endlessMaxBytes = qint64(64) * 1024 * 1024;
                    t.env->setQueryResponse(endless);
                },
                noConnectionText, QString()},
            {"reply compressed into a bomb",
                [](TestUpdateAttacks& t) { t.env->setQueryResponse(FixtureResponse::gzipBomb(qint64(1) << 30)); },
                noConnectionText, QString()},
            // Too slow to ever end: the check's own time-out ends the run, and
            // a check that ran out of time tells nothing.
            {"reply dripping below any usable rate",
                [](TestUpdateAttacks& t) {
                    FixtureResponse drip = FixtureResponse::ok(t.currentFeed());
                    drip.dripBytes = 1;
                    drip.dripIntervalMs = 50;
                    t.env->setQueryResponse(drip);
                    t.app->setCheckTimeout(1500);
                },
                QString(), QString()},
            {"trust metadata dripping below any usable rate",
                [](TestUpdateAttacks& t) {
                    t.serve(t.currentFeed());
                    FixtureResponse drip = FixtureResponse::ok(QByteArray::fromStdString(t.repository().files["timestamp.json"]));
                    drip.dripBytes = 1;
                    drip.dripIntervalMs = 50;
                    t.env->service().setResponse(TestTrust::metadataPath + "timestamp.json", drip);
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

        ModalDriver driver;
        QStringList shown;
        if (!told.isEmpty()) {
            driver.clickButton("DlgMessage", "pushButton_ok", [&shown](QWidget* dialog) {
                shown << ModalDriver::labelText(dialog, "label");
                QCOMPARE(ModalDriver::visibleButtons(dialog), QStringList {"pushButton_ok"});
            });
        }
        driver.rejectUnexpectedDialogs({"DlgUpdateChecking"});
        MessageLog log;

        app->runUpdate(QLocale::English, QLocale::UnitedStates);

        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QVERIFY2(driver.unexpectedDialogs().isEmpty(), qPrintable(driver.unexpectedDialogs().join(", ")));
        QCOMPARE(shown, told.isEmpty() ? QStringList() : QStringList {told});
        QVERIFY(app->moduleManager);
        QVERIFY(app->moduleManager->offeredModules.isEmpty());
        QVERIFY(!app->moduleManager->lastQuerySucceeded());
        QCOMPARE(app->moduleManager->lastQueryFeedRefused(), !logged.isEmpty());
        const QList<MessageLog::Entry> refusals
            = log.startingWith("Update reply refused:") + log.startingWith("Update information refused:");
        QCOMPARE(refusals.size(), logged.isEmpty() ? 0 : 1);
        if (!logged.isEmpty())
            QVERIFY2(refusals.first().text.contains(logged), qPrintable(refusals.first().text));
        // The entry routine returns 0 at once: no event loop is left waiting.
        QVERIFY(app->skipEventLoop);
        QVERIFY(app->downloadWindow->isHidden());
        QCoreApplication::processEvents();
        QCOMPARE(traces(), QStringList());
    }

    // The newest release served again is taken again: what it offers is what
    // the publisher last released, and a run that finds the same timestamp
    // fetches nothing but it (and the next root, not there).
    void replayOfTheNewestRelease()
    {
        env->setUpdateListRun("Manual");
        serve(currentFeed());
        for (int run = 1; run <= 2; ++run) {
            const int requestsBefore = env->service().requestCount();
            UpdaterApp runApp(nullptr, 0);
            ModalDriver driver;
            QString question;
            driver.clickButton("DlgMessage", "pushButton_cancel",
                [&question](QWidget* dialog) { question = ModalDriver::labelText(dialog, "label"); });
            driver.rejectUnexpectedDialogs({"DlgUpdateChecking"});
            runApp.runUpdate(QLocale::English, QLocale::UnitedStates);
            QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
            QCOMPARE(question,
                QString("A new version (2.0.0.1) of Korvane Reader is available. Do you want to download it?"));
            QVERIFY(runApp.moduleManager->lastQuerySucceeded());
            QCOMPARE(runApp.moduleManager->offeredModules.size(), 2);
            QVERIFY(runApp.skipEventLoop);
            QStringList metadata;
            for (const FixtureRequest& request : env->service().requests().mid(requestsBefore))
                if (request.path().startsWith(TestTrust::metadataPath))
                    metadata << QString::fromLatin1(request.path().mid(TestTrust::metadataPath.size()));
            QCOMPARE(metadata, run == 1 ? QStringList({"2.root.json", "timestamp.json", "2.snapshot.json", "2.targets.json"})
                                        : QStringList({"2.root.json", "timestamp.json"}));
        }
        QCOMPARE(env->queryCount(), 2);
        QCOMPARE(traces(), QStringList());
    }

    // An offer of the reader itself that is not newer than the installed
    // version is dropped, unless its package target marks a rollback.
    void downgradeRefused_data()
    {
        QTest::addColumn<bool>("rollback");
        QTest::addColumn<QString>("updater");
        QTest::addColumn<QString>("told");
        QTest::newRow("manual, a downgrade") << false << "Manual" << "Korvane Reader is already up to date.";
        QTest::newRow("manual, a deliberate rollback")
            << true << "Manual" << "A new version (1.0.0.1) of Korvane Reader is available. Do you want to download it?";
        // Nothing is offered, and an automatic run tells nothing of it.
        QTest::newRow("automatic, a downgrade") << false << "Auto" << QString();
    }
    void downgradeRefused()
    {
        QFETCH(bool, rollback);
        QFETCH(QString, updater);
        QFETCH(QString, told);
        env->setUpdateListRun(updater);
        const QString target = env->trust().addPackage("reader-1.0.zqf", oldPackageB, rollback);
        QByteArray reply = replyOf({{"Korvane Reader", "1.0.0.1", "/packages/b-1.0.zqf", oldPackageB}});
        reply.replace("target=\"packages/b-1.0.zqf\"", "target=\"" + target.toUtf8() + "\"");
        serve(TestTrust::vouched(reply));
        ModalDriver driver;
        QString shown;
        if (!told.isEmpty()) {
            driver.clickButton("DlgMessage", told.startsWith("A new") ? "pushButton_cancel" : "pushButton_ok",
                [&shown](QWidget* dialog) { shown = ModalDriver::labelText(dialog, "label"); });
        }
        driver.rejectUnexpectedDialogs({"DlgUpdateChecking"});
        MessageLog log;
        app->runUpdate(QLocale::English, QLocale::UnitedStates);
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(shown, told);
        QVERIFY(app->moduleManager->lastQuerySucceeded());
        QCOMPARE(log.startingWith("Downgrade refused:").size(), rollback ? 0 : 1);
        QCOMPARE(app->moduleManager->offeredModules.size(), rollback ? 1 : 0);
        QCOMPARE(traces(), QStringList());
    }

    // A run up to the end of its queue, answering the question (manual), the
    // Install confirmation (install) and the notices expected; the notices
    // told, in order.
    QStringList runToTheEnd(bool manual, bool install, int notices)
    {
        ModalDriver driver;
        QStringList told;
        if (manual)
            driver.clickButton("DlgMessage", "pushButton_ok", [](QWidget*) {});
        if (install)
            driver.clickButton("DlgMessage", "pushButton_ok", [](QWidget*) {});
        for (int i = 0; i < notices; ++i) {
            driver.clickButton("DlgMessage", "pushButton_ok",
                [&told](QWidget* dialog) { told << ModalDriver::labelText(dialog, "label"); });
        }
        driver.rejectUnexpectedDialogs({"DlgUpdateChecking", "DlgDownload"});
        app->runUpdate(QLocale::English, QLocale::UnitedStates);
        if (!app->skipEventLoop && !QTest::qWaitFor([this] { return !app->downloadWindow->isQueueRunning(); }, 20000))
            told << "the queue did not end";
        if (!driver.allDone())
            told << "not every dialog came: " + driver.errorText();
        return told;
    }

    // A reply the trust metadata vouches for, whose package is not the
    // target its module names: the package is refused on its own, never
    // unpacked or run, and removed; the user hears the refused-package
    // notice (in an automatic run too: its queue shows the download window).
    void refusedPackageRun_data()
    {
        QTest::addColumn<Attack>("attack");
        QTest::addColumn<QString>("logged");
        const QString mismatch = trust::packageCheckMeaning(trust::PackageCheck::Mismatch);
        const QList<std::tuple<const char*, Attack, QString>> rows {
            {"A's package at B's address (substitution)",
                [](TestUpdateAttacks& t) {
                    t.env->service().setResponse(
                        "/packages/b.zqf", FixtureResponse::ok(sized(t.packageA, t.packageB.size())));
                },
                mismatch},
            {"B's package changed in one byte",
                [](TestUpdateAttacks& t) {
                    QByteArray changed = t.packageB;
                    changed[changed.size() / 2] = char(changed.at(changed.size() / 2) ^ 0x20);
                    t.env->service().setResponse("/packages/b.zqf", FixtureResponse::ok(changed));
                },
                mismatch},
            {"the old release's package at the current address (rollback)",
                [](TestUpdateAttacks& t) {
                    t.env->service().setResponse(
                        "/packages/b.zqf", FixtureResponse::ok(sized(t.oldPackageB, t.packageB.size())));
                },
                mismatch},
        };
        for (const auto& row : rows) {
            QTest::newRow(qPrintable(QString("manual, ") + std::get<0>(row))) << std::get<1>(row) << std::get<2>(row);
            QTest::newRow(qPrintable(QString("automatic, ") + std::get<0>(row))) << std::get<1>(row) << std::get<2>(row);
        }
    }
    void refusedPackageRun()
    {
        QFETCH(Attack, attack);
        QFETCH(QString, logged);
        const bool manual = QByteArray(QTest::currentDataTag()).startsWith("manual");
        env->setUpdateListRun(manual ? "Manual" : "Auto");
        serve(TestTrust::vouched(replyOf({currentEntries().at(1)})));
        attack(*this);
        MessageLog log;
        const QStringList told = runToTheEnd(manual, false, 1);
        QCOMPARE(told, QStringList {"The downloaded update could not be verified and is not installed."});
        QVERIFY(app->moduleManager->lastQuerySucceeded());
        const QList<MessageLog::Entry> refusal = log.startingWith("Package refused:");
        QCOMPARE(refusal.size(), 1);
        QVERIFY2(refusal.first().text.contains("targets: packages/b.zqf: " + logged), qPrintable(refusal.first().text));
        QCOMPARE(traces(), QStringList {"requested /packages/b.zqf"});
    }

    // Root 2 gives the targets role a new key (the old one lost or stolen):
    // the same build walks to it and takes what the new key signs, and keeps
    // root 2 for the next runs.
    void rotationTaken_data()
    {
        QTest::addColumn<QString>("updater");
        QTest::newRow("manual") << "Manual";
        QTest::newRow("automatic") << "Auto";
    }
    void rotationTaken()
    {
        QFETCH(QString, updater);
        env->setUpdateListRun(updater);
        RepositorySimulator& repo = repository();
        repo.roleKeys[trust::Role::Targets] = {&repo.newKey()};
        repo.publishRoot();
        serve(TestTrust::vouched(replyOf({currentEntries().at(0)})));
        const QStringList told = runToTheEnd(updater == "Manual", true, 0);
        QCOMPARE(told, QStringList());
        QVERIFY(app->moduleManager->lastQuerySucceeded());
        QCOMPARE(app->moduleManager->offeredModules.size(), 1);
        QTRY_VERIFY(QFile::exists(marker("a")));
        std::string kept;
        QCOMPARE(TrustedMetadataFolder().load(trust::Role::Root, &kept), trust::MetadataStore::Stored::Loaded);
        QCOMPARE(kept, repo.files["2.root.json"]);
    }

    // The trusted metadata kept by this user that an earlier run, another
    // program or the user left broken or that cannot be kept: nothing is
    // offered, a manual run says the update could not be verified and an
    // automatic one says nothing, and nothing is written through a link.
    void brokenStoreRun_data()
    {
        QTest::addColumn<Attack>("setup");
        QTest::addColumn<QString>("logged"); // the store's log line
        QTest::addColumn<QString>("reason"); // the refresh's refusal
        QTest::addColumn<int>("runsAs"); // 0 anyone, 1 root only, 2 not as root
        const QString unusable = "timestamp: the trusted metadata could not be stored: the stored file cannot be used";
        const QList<std::tuple<const char*, Attack, QString, QString, int>> rows {
            {"a store that cannot be written",
                [](TestUpdateAttacks& t) {
                    qputenv("XDG_STATE_HOME", "/proc/self/korvane-state");
                    t.serve(t.currentFeed());
                },
                "Trusted metadata folder cannot be made:",
                "timestamp: the trusted metadata could not be stored: the accepted file could not be written", 0},
            {"a folder in the timestamp's place",
                [](TestUpdateAttacks& t) {
                    QVERIFY(QDir().mkpath(TrustedMetadataFolder::defaultPath() + "/timestamp.json/inside"));
                    t.serve(t.currentFeed());
                },
                "Trusted metadata unusable:", unusable, 0},
            {"the timestamp a link to another file of the user",
                [](TestUpdateAttacks& t) {
                    QVERIFY(InstallEnvironment::writeFile(t.install->workPath() + "/notes", "the user's own notes"));
                    QVERIFY(QDir().mkpath(TrustedMetadataFolder::defaultPath()));
                    QVERIFY(QFile::link(t.install->workPath() + "/notes",
                        TrustedMetadataFolder::defaultPath() + "/timestamp.json"));
                    t.serve(t.currentFeed());
                },
                "Trusted metadata unusable:", unusable, 0},
            {"a stored timestamp its owner may not read",
                [](TestUpdateAttacks& t) {
                    QVERIFY(InstallEnvironment::writeFile(TrustedMetadataFolder::defaultPath() + "/timestamp.json", "{}"));
                    QVERIFY(QFile::setPermissions(TrustedMetadataFolder::defaultPath() + "/timestamp.json", {}));
                    t.serve(t.currentFeed());
                },
                "Trusted metadata unusable:", unusable, 2},
            {"the trust folder of another user",
                [](TestUpdateAttacks& t) {
                    QVERIFY(QDir().mkpath(TrustedMetadataFolder::defaultPath()));
                    QCOMPARE(::chown(QFile::encodeName(TrustedMetadataFolder::defaultPath()).constData(), 54321, 54321), 0);
                    t.serve(t.currentFeed());
                },
                "Trusted metadata folder refused:", "root: the trusted metadata could not be stored: the stored file cannot be used", 1},
        };
        for (const auto& row : rows) {
            QTest::newRow(qPrintable(QString("manual, ") + std::get<0>(row)))
                << std::get<1>(row) << std::get<2>(row) << std::get<3>(row) << std::get<4>(row);
            QTest::newRow(qPrintable(QString("automatic, ") + std::get<0>(row)))
                << std::get<1>(row) << std::get<2>(row) << std::get<3>(row) << std::get<4>(row);
        }
    }
    void brokenStoreRun()
    {
        QFETCH(Attack, setup);
        QFETCH(QString, logged);
        QFETCH(QString, reason);
        QFETCH(int, runsAs);
        if (runsAs == 1 && ::geteuid() != 0)
            QSKIP("only root gives a folder to another user");
        if (runsAs == 2 && ::geteuid() == 0)
            QSKIP("root reads every file");
        const bool manual = QByteArray(QTest::currentDataTag()).startsWith("manual");
        env->setUpdateListRun(manual ? "Manual" : "Auto");
        const QByteArray stateHome = qgetenv("XDG_STATE_HOME");
        setup(*this);
        ModalDriver driver;
        QStringList shown;
        if (manual) {
            driver.clickButton("DlgMessage", "pushButton_ok",
                [&shown](QWidget* dialog) { shown << ModalDriver::labelText(dialog, "label"); });
        }
        driver.rejectUnexpectedDialogs({"DlgUpdateChecking"});
        MessageLog log;
        app->runUpdate(QLocale::English, QLocale::UnitedStates);
        qputenv("XDG_STATE_HOME", stateHome);
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(shown, manual ? QStringList {refusedText} : QStringList());
        QVERIFY(app->moduleManager->offeredModules.isEmpty());
        QVERIFY(app->moduleManager->lastQueryFeedRefused());
        QVERIFY(!log.startingWith(logged).isEmpty());
        const QList<MessageLog::Entry> refusals = log.startingWith("Update information refused:");
        QCOMPARE(refusals.size(), 1);
        QVERIFY2(refusals.first().text.contains(reason), qPrintable(refusals.first().text));
        QCoreApplication::processEvents();
        QCOMPARE(traces(), QStringList());
        if (QFile::exists(install->workPath() + "/notes"))
            QCOMPARE(InstallEnvironment::readFile(install->workPath() + "/notes"), QByteArray("the user's own notes"));
        QFile::setPermissions(TrustedMetadataFolder::defaultPath() + "/timestamp.json", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
};

QTEST_MAIN(TestUpdateAttacks)
#include "tst_updateattacks.moc"
