#include "creadermodulemanager.h"
#include "fixturehttpserver.h"
#include "loopbackport.h"
#include "messagelog.h"
#include "setup_commandline.h"
#include "storagefolder.h"
#include "temporaryworkdirs.h"
#include "testtrust.h"
#include "trustedmetadatafolder.h"
#include "updaterapp.h"

#include <QLocale>
#include <QProgressBar>
#include <QtTest>

#include <limits>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

// Lets a whole response travel through a QVariant, which addColumn and QFETCH need for the
// response column of replyOutcome.
Q_DECLARE_METATYPE(FixtureResponse)

namespace {

const QByteArray QueryPath = "/addons/get_addons.php/get_addons.php";
// A reply of two modules, its feed signed with the test key.
QByteArray twoModules()
{
    static const QByteArray reply
        = TestTrust::vouched("<?xml version='1.0' encoding='UTF-8'?>\n<addons>\n"
                         "  <addon name='Reader' version='2.0.0.1' result='true' url='http://h/r.bin'/>\n"
                         "  <addon name='OCR_Engine' version='1.0' result='true'/>\n"
                         "</addons>\n");
    return reply;
}

// Points the request host at a local server for one test.
class RequestHost
{
public:
    // The host is passed through the environment, so it holds for the whole process and must be in
    // place before the query that should use it starts.
    explicit RequestHost(const QString& hostAndPort) { qputenv("KORVANE_UPDATE_HOST", hostAndPort.toUtf8()); }
    // Unsets the variable instead of restoring an earlier value. When a second RequestHost is
    // destroyed before the rig's own, no host is set for the remaining life of the rig.
    ~RequestHost() { qunsetenv("KORVANE_UPDATE_HOST"); }
};

QString localHost(quint16 port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

int queryRequests(const FixtureHttpServer& server)
{
    int count = 0;
    for (const FixtureRequest& request : server.requests())
        count += request.path() == QueryPath ? 1 : 0;
    return count;
}

// Keeps the order of the offer, so comparing with a list also checks that modules come out in the
// order of the reply.
QStringList names(const CReaderModuleManager& manager)
{
    QStringList result;
    for (const MODULEINFO* record : manager.offeredModules)
        result << record->name;
    return result;
}

// One query's surroundings: private folders, a fixture server that the request
// host points at, a controller holding the run's parameters, and the manager.
struct QueryRig
{
    explicit QueryRig(const QString& type = "Update List")
        : manager(type, &app)
    {
        // The product the test's replies are published for.
        setParameter("product", "KorvaneReader");
    }
    TemporaryWorkDirs dirs;
    FixtureHttpServer server;
    RequestHost host {localHost(server.port())};
    UpdaterApp app {nullptr, 0};
    CReaderModuleManager manager;
    QSignalSpy finished {&manager, &CReaderModuleManager::sQueryModuleInfoFinish};
    // The process's trust metadata, served beside the query.
    bool served = (TestTrust::current()->serveOn(server), true);

    // Writes straight into the parsed parameters, so no command line has to be built. Call it
    // before the query whose request should carry the value.
    void setParameter(const QString& key, const QString& value)
    {
        app.commandLine->params.insert(key, value);
    }
};

} // namespace

// The update query end to end against the fixture server: the request as the
// server receives it, what each kind of answer leaves in the offer, the end
// signal and whether the query counts as answered.
class TestUpdateQuery : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestTrust> trustMetadata;

private slots:
    void initTestCase() { trustMetadata = std::make_unique<TestTrust>(); }
    void cleanupTestCase() { trustMetadata.reset(); }

    void exactRequest_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("parameters"); // key=value
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("country");
        QTest::addColumn<QByteArray>("query");
        const int ja = QLocale::Japanese, jp = QLocale::Japan, zh = QLocale::Chinese, cn = QLocale::China;
        QTest::newRow("four-part version, Japanese")
            << "Update List" << QStringList {"product=P", "version=1.0.1.1234"} << ja << jp
            << QByteArray("addon=Update%20List&product=P&version=1.0&build=1.1234&platform=x86&"
                          "EmbededLanguage=ja-JP");
        QTest::newRow("two-part version, Chinese/China")
            << "Update List" << QStringList {"product=Reader", "version=7.0"} << zh << cn
            << QByteArray("addon=Update%20List&product=Reader&version=7.0&build=7.0&platform=x86&"
                          "EmbededLanguage=zh-CN");
        QTest::newRow("one-part version, Chinese/Taiwan")
            << "Update List" << QStringList {"product=P", "version=7"} << zh << int(QLocale::Taiwan)
            << QByteArray(
                   "addon=Update%20List&product=P&version=7&build=7&platform=x86&EmbededLanguage=en-US");
        QTest::newRow("no version")
            << "Update List" << QStringList {"product=P"} << 0 << 0
            << QByteArray("addon=Update%20List&product=P&platform=x86&EmbededLanguage=en-US");
        QTest::newRow("empty version")
            << "Update List" << QStringList {"product=P", "version="} << 0 << 0
            << QByteArray("addon=Update%20List&product=P&platform=x86&EmbededLanguage=en-US");
        QTest::newRow("no product")
            << "Update List" << QStringList {"version=1.0.1.1234"} << 0 << 0
            << QByteArray("addon=Update%20List&product=&version=1.0&build=1.1234&platform=x86"
                          "&EmbededLanguage=en-US");
        QTest::newRow("no product, no version") << "Update List" << QStringList {} << 0 << 0
                                                << QByteArray("addon=Update%20List&product=&platform=x86"
                                                              "&EmbededLanguage=en-US");
        // The address goes through QUrl, which sends percent-encoded unreserved
        // characters (- . _ ~) as themselves and writes hexadecimal digits in
        // capitals: the same URI.
        QTest::newRow("addon encoded")
            << "a-b_c.d~e/f g&h=i" << QStringList {"product=P"} << 0 << 0
            << QByteArray("addon=a-b_c.d~e%2Ff%20g%26h%3Di&product=P&platform=x86&EmbededLanguage=en-US");
        QTest::newRow("express does not change the request")
            << "Update List" << QStringList {"product=P", "bExpress=1"} << 0 << 0
            << QByteArray("addon=Update%20List&product=P&platform=x86&EmbededLanguage=en-US");
    }
    void exactRequest()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, parameters);
        QFETCH(int, language);
        QFETCH(int, country);
        QFETCH(QByteArray, query);
        QueryRig rig(type);
        QVERIFY(rig.dirs.isValid() && rig.server.isListening());
        rig.server.setResponse(QueryPath, FixtureResponse::ok("<r/>"));
        rig.app.commandLine->params.clear();
        for (const QString& pair : parameters)
            rig.setParameter(pair.section('=', 0, 0), pair.section('=', 1));
        rig.manager.setLangParm(language, country);
        QCOMPARE(rig.manager.QueryModuleInfo(false), 0);
        QVERIFY(rig.finished.wait(5000));

        // The query, then the trust metadata beside it.
        QCOMPARE(queryRequests(rig.server), 1);
        const FixtureRequest request = rig.server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path(), QueryPath);
        QCOMPARE(request.query(), query);
        QCOMPARE(request.header("Host"), localHost(rig.server.port()).toUtf8());
        QVERIFY(!request.hasHeader("Range"));
    }

    void replyOutcome_data()
    {
        const QByteArray TwoModules = twoModules();
        QTest::addColumn<FixtureResponse>("response");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<bool>("succeeded");
        QTest::newRow("two modules") << FixtureResponse::ok(TwoModules)
                                     << QStringList {"Reader", "OCR_Engine"} << true;
        FixtureResponse chunked = FixtureResponse::ok(TwoModules);
        chunked.framing = FixtureResponse::Framing::Chunked;
        QTest::newRow("chunked") << chunked << QStringList {"Reader", "OCR_Engine"} << true;
        FixtureResponse closeDelimited = FixtureResponse::ok(TwoModules);
        closeDelimited.framing = FixtureResponse::Framing::CloseDelimited;
        QTest::newRow("without Content-Length")
            << closeDelimited << QStringList {"Reader", "OCR_Engine"} << true;
        // Without a Content-Length the end of the connection is the end of the
        // body: only a closed root tells a whole reply from one cut short.
        const auto cutAt = [&](int bytes) {
            FixtureResponse cut = closeDelimited;
            cut.closeAfterBytes = bytes;
            return cut;
        };
        // What arrived of a reply cut inside a module is not what was signed.
        QTest::newRow("cut inside a module")
            << cutAt(TwoModules.indexOf("OCR_Engine")) << QStringList {} << false;
        // Nothing of a reply that is not the published one is offered, however
        // much of it arrived.
        QTest::newRow("cut before the root's end tag")
            << cutAt(TwoModules.indexOf("</addons>")) << QStringList {} << false;
        QTest::newRow("cut inside the root's end tag")
            << cutAt(TwoModules.indexOf("</addons>") + 5) << QStringList {} << false;
        QTest::newRow("cut after the root's end tag")
            << cutAt(TwoModules.indexOf("</addons>") + 9) << QStringList {} << false;
        QTest::newRow("empty root cut short") << cutAt(7) << QStringList {} << false;
        FixtureResponse emptyRoot = FixtureResponse::ok(TestTrust::vouched("<addons/>"));
        emptyRoot.framing = FixtureResponse::Framing::CloseDelimited;
        QTest::newRow("empty-element root without Content-Length") << emptyRoot << QStringList {} << true;
        QTest::newRow("nothing offered")
            << FixtureResponse::ok(TestTrust::vouched("<addons/>")) << QStringList {} << true;
        QTest::newRow("only unknown attributes")
            << FixtureResponse::ok(TestTrust::vouched("<addons><addon a='1' b='2'/><x foo='bar'/></addons>"))
            << QStringList {} << true;
        QTest::newRow("empty body") << FixtureResponse::ok("") << QStringList {} << false;
        QTest::newRow("not XML") << FixtureResponse::ok("Service temporarily unavailable") << QStringList {}
                                 << false;
        QTest::newRow("HTML page") << FixtureResponse::ok(
            "<!DOCTYPE html><html><body><p>Welcome<br></body></html>")
                                   << QStringList {} << false;
        QTest::newRow("login page of a captive portal")
            << FixtureResponse::ok("<html><head><title>Sign in</title></head><body><form/></body></html>")
            << QStringList {} << false;
        QTest::newRow("XHTML page") << FixtureResponse::ok(
            "<?xml version='1.0'?><h:HTML xmlns:h='http://www.w3.org/1999/xhtml'/>")
                                    << QStringList {} << false;
        QTest::newRow("404 page") << FixtureResponse::error(
            404, "Not Found", "<html><body>Not Found</body></html>")
                                  << QStringList {} << false;
        // An answer with another status than 200 is no answer: nothing of it
        // is offered.
        QTest::newRow("500 with a module list")
            << FixtureResponse::error(500, "Internal Server Error", TwoModules) << QStringList {} << false;
        FixtureResponse redirect
            = FixtureResponse::error(302, "Found", TestTrust::vouched("<r><m name='Moved' result='true'/></r>"));
        redirect.headers.append(
            qMakePair(QByteArray("Location"), QByteArray("http://127.0.0.1:1/elsewhere")));
        QTest::newRow("redirection not followed") << redirect << QStringList {} << false;
        QByteArray deep = "<r>";
        for (int i = 0; i < 50000; ++i)
            deep += "<a>";
        QTest::newRow("deeply nested, unclosed") << FixtureResponse::ok(deep) << QStringList {} << false;
        QByteArray enormous = "<r><m result='true' name='A'/>";
        enormous += QByteArray(17 * 1024 * 1024, ' ');
        enormous += "</r>";
        QTest::newRow("enormous") << FixtureResponse::ok(enormous) << QStringList {} << false;
        FixtureResponse enormousUnannounced = FixtureResponse::ok(enormous);
        enormousUnannounced.framing = FixtureResponse::Framing::CloseDelimited;
        QTest::newRow("enormous without Content-Length") << enormousUnannounced << QStringList {} << false;
        FixtureResponse endless = FixtureResponse::ok("<r><m result='true' name='A'/>");
        endless.endlessBody = true;
        endless.endlessMaxBytes = qint64(64) * 1024 * 1024;
        endless.endlessMaxMs = 20000;
        QTest::newRow("endless") << endless << QStringList {} << false;
        FixtureResponse silent;
        silent.neverAnswer = true;
        QTest::newRow("never answers") << silent << QStringList {} << false;
        FixtureResponse late = FixtureResponse::ok(TwoModules);
        late.answerDelayMs = 5000;
        QTest::newRow("answers too late") << late << QStringList {} << false;
    }
    void replyOutcome()
    {
        QFETCH(FixtureResponse, response);
        QFETCH(QStringList, offered);
        QFETCH(bool, succeeded);
        QueryRig rig;
        QVERIFY(rig.dirs.isValid());
        rig.server.setResponse(QueryPath, response);
        rig.manager.setDownloaderIntervals(300, 10000);
        QVERIFY(!rig.manager.lastQuerySucceeded());

        QCOMPARE(rig.manager.QueryModuleInfo(false), 0);
        QVERIFY(rig.finished.wait(10000));
        QCOMPARE(rig.finished.count(), 1);
        QCOMPARE(names(rig.manager), offered);
        QCOMPARE(rig.manager.lastQuerySucceeded(), succeeded);
        // No more is kept on disk than may be read.
        const QFileInfo reply(rig.dirs.tempPath() + "/KorvaneQuillet/update_tmpfile.xml");
        QVERIFY2(
            !reply.exists() || reply.size() <= 16 * 1024 * 1024, qPrintable(QString::number(reply.size())));
        rig.server.closeAllConnections();
        QVERIFY(!rig.finished.wait(100));
    }

    // The trust metadata decides whether a whole answer is taken: its bytes
    // must be a reply target for this reader, in metadata that is current
    // by the clock; the accepted metadata is kept.
    void trustOutcome_data()
    {
        QTest::addColumn<QString>("reply"); // published, unpublished, other readers, cut, error
        QTest::addColumn<qint64>("clock"); // seconds after now
        QTest::addColumn<bool>("metadata"); // served at all
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("logged"); // empty: nothing refused
        const qint64 month = 31 * 86400;
        QTest::newRow("a published reply") << "published" << qint64(0) << true << true << false << QString();
        QTest::newRow("a reply no target has")
            << "unpublished" << qint64(0) << true << false << true
            << "no reply target has these bytes";
        QTest::newRow("a reply made for other readers")
            << "other readers" << qint64(0) << true << false << true << "is made for other readers: product";
        QTest::newRow("metadata expired by the clock")
            << "published" << month << true << false << true << "root: expired";
        QTest::newRow("no metadata on the service")
            << "published" << qint64(0) << false << false << true << "timestamp: not available";
        // An answer that is not whole is no answer: nothing is fetched for it.
        QTest::newRow("cut short before the root's end tag") << "cut" << qint64(0) << true << false << false << QString();
        QTest::newRow("error page with a published reply") << "error" << qint64(0) << true << false << false << QString();
    }
    void trustOutcome()
    {
        QFETCH(QString, reply);
        QFETCH(qint64, clock);
        QFETCH(bool, metadata);
        QFETCH(bool, succeeded);
        QFETCH(bool, refused);
        QFETCH(QString, logged);
        QueryRig rig;
        QVERIFY(rig.dirs.isValid());
        // A reply of this row's own (the process's repository keeps every one).
        const QByteArray document = "<addons><addon name='Reader' version='2.0.0.1' result='true' title='"
            + QByteArray(QTest::currentDataTag()) + "'/></addons>";
        TestTrust& trust = *TestTrust::current();
        if (reply == "other readers") {
            trust::ReplyAudience editors = TestTrust::everyReader();
            editors.product = "KorvaneEditor";
            trust.addReply(document, editors);
            trust.publish();
        } else if (reply != "unpublished") {
            TestTrust::vouched(document);
        }
        FixtureResponse response = FixtureResponse::ok(document);
        if (reply == "cut") {
            response.framing = FixtureResponse::Framing::CloseDelimited;
            response.closeAfterBytes = document.indexOf("</addons>");
        } else if (reply == "error") {
            response = FixtureResponse::error(500, "Internal Server Error", document);
        }
        rig.server.setResponse(QueryPath, response);
        if (!metadata)
            rig.server.setResponder({});
        rig.manager.setTrustClock([clock] { return QDateTime::currentSecsSinceEpoch() + clock; });

        MessageLog log;
        QCOMPARE(rig.manager.QueryModuleInfo(true), 0);
        QCOMPARE(rig.finished.count(), 1);
        QCOMPARE(rig.manager.lastQuerySucceeded(), succeeded);
        QCOMPARE(rig.manager.lastQueryFeedRefused(), refused);
        QCOMPARE(names(rig.manager), succeeded ? QStringList {"Reader"} : QStringList());
        const QList<MessageLog::Entry> refusals
            = log.startingWith("Update reply refused:") + log.startingWith("Update information refused:");
        QCOMPARE(refusals.size(), logged.isEmpty() ? 0 : 1);
        if (!logged.isEmpty())
            QVERIFY2(refusals.first().text.contains(logged), qPrintable(refusals.first().text));
        // The metadata accepted is kept for the next run, also when the reply
        // it was fetched for is refused.
        const bool metadataTaken = succeeded || reply == "unpublished" || reply == "other readers";
        QCOMPARE(QFile::exists(TrustedMetadataFolder::defaultPath() + "/timestamp.json"), metadataTaken);
        QCOMPARE(bool(rig.manager.trustedTargets()), metadataTaken);
    }

    void connectionRefused()
    {
        QueryRig rig;
        const LoopbackPort refusing;
        QVERIFY(refusing.isValid());
        RequestHost closedPort(localHost(refusing.port()));
        QCOMPARE(rig.manager.QueryModuleInfo(false), 0);
        QVERIFY(rig.finished.wait(10000));
        QCOMPARE(rig.finished.count(), 1);
        QVERIFY(rig.manager.offeredModules.isEmpty());
        QVERIFY(!rig.manager.lastQuerySucceeded());
    }

    void replyFileAndProgress()
    {
        const QByteArray TwoModules = twoModules();
        QueryRig rig;
        rig.server.setResponse(QueryPath, FixtureResponse::ok(TwoModules));
        rig.setParameter("bExpress", "1");
        CReaderModuleManager& manager = rig.manager;
        QSignalSpy& finished = rig.finished;
        QProgressBar bar;
        connect(&manager, &CReaderModuleManager::queryProgress, &bar, &QProgressBar::setValue);

        QCOMPARE(manager.QueryModuleInfo(true), 0);
        // The waiting form returns only after the reply has been parsed.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(names(manager), QStringList {"Reader"});
        QVERIFY(manager.lastQuerySucceeded());
        QCOMPARE(bar.value(), 100);

        const QString replyPath = rig.dirs.tempPath() + "/KorvaneQuillet/update_tmpfile.xml";
        QFile reply(replyPath);
        QVERIFY(reply.open(QIODevice::ReadOnly));
        QCOMPARE(reply.readAll(), TwoModules);
        reply.close();
        const QFileDevice::Permissions everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(rig.dirs.tempPath() + "/KorvaneQuillet").permissions() & everyone,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // The next query replaces the reply file instead of appending to it.
        const QByteArray next = TestTrust::vouched("<r><m name='Next' result='true'/></r>");
        rig.server.setResponse(QueryPath, FixtureResponse::ok(next));
        QCOMPARE(manager.QueryModuleInfo(true), 0);
        QCOMPARE(finished.count(), 2);
        QCOMPARE(names(manager), QStringList {"Next"});
        QVERIFY(reply.open(QIODevice::ReadOnly));
        QCOMPARE(reply.readAll(), next);
    }

    void secondQueryReplacesTheFirst()
    {
        QueryRig rig;
        CReaderModuleManager& manager = rig.manager;
        QSignalSpy& finished = rig.finished;
        FixtureResponse silent;
        silent.neverAnswer = true;
        rig.server.setResponse(QueryPath, silent);
        manager.setDownloaderIntervals(200, 10000);
        QCOMPARE(manager.QueryModuleInfo(false), 0);
        QTRY_COMPARE(rig.server.requestCount(), 1);

        rig.server.setResponse(QueryPath, FixtureResponse::ok(twoModules()));
        QCOMPARE(manager.QueryModuleInfo(false), 0);
        QVERIFY(finished.wait(5000));
        QCOMPARE(names(manager), QStringList({"Reader", "OCR_Engine"}));
        // The first downloader is gone: its first-response timer never ends the query a second time.
        QVERIFY(!finished.wait(1000));
        QCOMPARE(finished.count(), 1);
        QVERIFY(manager.lastQuerySucceeded());
    }

    void queryFromInsideTheFinishSignal()
    {
        QueryRig rig;
        CReaderModuleManager& manager = rig.manager;
        FixtureHttpServer& server = rig.server;
        server.setResponse(QueryPath, FixtureResponse::ok(twoModules()));
        int again = 1;
        connect(&manager, &CReaderModuleManager::sQueryModuleInfoFinish, this, [&] {
            if (again-- > 0) {
                server.setResponse(
                    QueryPath, FixtureResponse::ok(TestTrust::vouched("<r><m name='Again' result='true'/></r>")));
                QCOMPARE(manager.QueryModuleInfo(false), 0);
            }
        });
        QCOMPARE(manager.QueryModuleInfo(true), 0);
        QTRY_COMPARE(rig.finished.count(), 2);
        QCOMPARE(names(manager), QStringList {"Again"});
        QCOMPARE(queryRequests(server), 2);
    }

    // The reply folder is checked before anything in it is touched. Whatever
    // stands at the fixed name without being this user's folder (someone
    // else's files, links to the user's own) stays as it was: the query goes
    // to this user's own folder beside it, and is refused before it starts
    // when that name is taken too, or when the folder cannot be used at all.
    void unsafeReplyFolder_data()
    {
        QTest::addColumn<QString>("obstacle"); // what stands where the reply directory should be
        QTest::addColumn<bool>("needsRoot"); // another user's folder can only be made by root
        QTest::addColumn<bool>("perUserTaken"); // a file has the per-user folder's name too
        QTest::addColumn<QString>("logLine"); // empty: the query goes on in the per-user folder
        const QString cannotMake = "can not make path: \"%1\"";
        QTest::newRow("temporary directory is a file") << "tmpfile" << false << false << cannotMake;
        const struct
        {
            const char* name;
            const char* obstacle;
            bool needsRoot;
        } taken[] = {
            {"reply directory is a file", "file", false},
            {"reply directory is a link", "link", false},
            {"link to a folder holding a reply", "link with reply", false},
            {"another user's folder linking to the user's file", "foreign with link", true},
            {"another user's folder holding a reply", "foreign with reply", true},
        };
        for (const auto& row : taken) {
            QTest::newRow(row.name) << row.obstacle << row.needsRoot << false << QString();
            QTest::newRow(qPrintable(QString(row.name) + ", per-user name taken"))
                << row.obstacle << row.needsRoot << true << cannotMake;
        }
        QTest::newRow("old reply cannot be removed") << "reply is a directory" << false << false
                                                     << "can not remove old reply: \"%1/update_tmpfile.xml\"";
    }
    void unsafeReplyFolder()
    {
        QFETCH(QString, obstacle);
        QFETCH(bool, needsRoot);
        QFETCH(bool, perUserTaken);
        QFETCH(QString, logLine);
        if (needsRoot && ::geteuid() != 0)
            QSKIP("only root can make a folder of another user");
        QueryRig rig;
        const TemporaryWorkDirs& dirs = rig.dirs;
        rig.server.setResponse(QueryPath, FixtureResponse::ok(twoModules()));
        QString directory = dirs.tempPath() + "/KorvaneQuillet";
        const QString perUser = dirs.tempPath() + "/" + StorageFolder::perUserName(::geteuid());
        const QByteArray seeded = "<r><m name='Injected' result='true'/></r>";
        // Files that must come out of the query as they went in.
        QString victim;
        QString seededReply;
        if (obstacle == "tmpfile") {
            QVERIFY(dirs.writeFile("not-a-directory", "x"));
            qputenv("TMPDIR", (dirs.workPath() + "/not-a-directory").toLocal8Bit());
            directory = dirs.workPath() + "/not-a-directory/KorvaneQuillet";
        } else if (obstacle == "file") {
            QVERIFY(dirs.writeFile(directory, "x"));
        } else if (obstacle.startsWith("link")) {
            QVERIFY(QDir().mkpath(dirs.workPath() + "/elsewhere"));
            QVERIFY(QFile::link(dirs.workPath() + "/elsewhere", directory));
            if (obstacle == "link with reply") {
                seededReply = dirs.workPath() + "/elsewhere/update_tmpfile.xml";
                QVERIFY(dirs.writeFile(seededReply, seeded));
            }
        } else if (obstacle.startsWith("foreign")) {
            QVERIFY(QDir().mkpath(directory));
            if (obstacle == "foreign with link") {
                victim = dirs.workPath() + "/private.txt";
                QVERIFY(dirs.writeFile(victim, "the user's own words\n"));
                QVERIFY(QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
                QVERIFY(QFile::link(victim, directory + "/update_tmpfile.xml"));
            } else {
                seededReply = directory + "/update_tmpfile.xml";
                QVERIFY(dirs.writeFile(seededReply, seeded));
                QCOMPARE(::chown(QFile::encodeName(seededReply).constData(), 65534, 65534), 0);
            }
            QVERIFY(QFile::setPermissions(directory, QFileDevice::Permissions(0x7755)));
            QCOMPARE(::chown(QFile::encodeName(directory).constData(), 65534, 65534), 0);
        } else {
            QVERIFY(QDir().mkpath(directory + "/update_tmpfile.xml/inside"));
        }
        if (perUserTaken)
            QVERIFY(dirs.writeFile(perUser, "x"));

        MessageLog log;
        if (logLine.isEmpty()) {
            QCOMPARE(rig.manager.QueryModuleInfo(false), 0);
            QVERIFY(rig.finished.wait(5000));
            QCOMPARE(names(rig.manager), QStringList({"Reader", "OCR_Engine"}));
            QVERIFY(QFileInfo(perUser + "/update_tmpfile.xml").isFile());
            const QList<MessageLog::Entry> lines
                = log.startingWith("Storage folder taken: \"" + directory + "\"");
            QCOMPARE(lines.size(), 1);
            QVERIFY2(
                lines.first().text.endsWith("using: \"" + perUser + "/\""), qPrintable(lines.first().text));
            QCOMPARE(lines.first().file, QString("src/storagefolder"));
        } else {
            QCOMPARE(rig.manager.QueryModuleInfo(false), 1);
            const QList<MessageLog::Entry> lines = log.withText(logLine.arg(directory));
            QCOMPARE(lines.size(), 1);
            QCOMPARE(lines.first().file, QString("src/creadermodulemanager"));
            QVERIFY(rig.manager.replyFolderRefused());
            QVERIFY(!rig.finished.wait(200));
            QCOMPARE(rig.server.connectionCount(), 0);
            QVERIFY(!rig.manager.lastQuerySucceeded());
            QVERIFY(rig.manager.offeredModules.isEmpty());
        }
        QVERIFY(!QFile::exists(dirs.workPath() + "/elsewhere/update_tmpfile.xml") || !seededReply.isEmpty());
        if (!victim.isEmpty()) {
            QCOMPARE(QFileInfo(directory + "/update_tmpfile.xml").symLinkTarget(), victim);
            QFile file(victim);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("the user's own words\n"));
        }
        if (!seededReply.isEmpty()) {
            QFile file(seededReply);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), seeded);
        }
        rig.server.closeAllConnections();
    }

    // A reply left in the folder by an earlier run (or put there while the
    // folder was open to others) is removed before the query and never read,
    // whatever becomes of the transfer.
    void oldReplyNeverRead_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<bool>("succeeded");
        // Folders of the user that the user may not change (or not even list),
        // open to everyone: made the user's alone before anything else.
        QTest::newRow("answers") << "answers" << 0555 << QStringList {"Reader", "OCR_Engine"} << true;
        QTest::newRow("never answers") << "silent" << 0555 << QStringList {} << false;
        QTest::newRow("connection refused") << "refused" << 0555 << QStringList {} << false;
        QTest::newRow("answers, folder not listable")
            << "answers" << 0311 << QStringList {"Reader", "OCR_Engine"} << true;
    }
    void oldReplyNeverRead()
    {
        QFETCH(QString, service);
        QFETCH(int, folderMode);
        QFETCH(QStringList, offered);
        QFETCH(bool, succeeded);
        QueryRig rig;
        const QString directory = rig.dirs.tempPath() + "/KorvaneQuillet";
        QVERIFY(QDir().mkpath(directory));
        QVERIFY(rig.dirs.writeFile(
            directory + "/update_tmpfile.xml", "<r><m name='Injected' result='true'/></r>"));
        QCOMPARE(::chmod(QFile::encodeName(directory).constData(), mode_t(folderMode)), 0);
        LoopbackPort refusing;
        quint16 closedPort = 0;
        if (service == "answers") {
            rig.server.setResponse(QueryPath, FixtureResponse::ok(twoModules()));
        } else if (service == "silent") {
            FixtureResponse silent;
            silent.neverAnswer = true;
            rig.server.setResponse(QueryPath, silent);
        } else {
            QVERIFY(refusing.isValid());
            closedPort = refusing.port();
        }
        std::unique_ptr<RequestHost> refused;
        if (closedPort)
            refused.reset(new RequestHost(localHost(closedPort)));
        rig.manager.setDownloaderIntervals(200, 10000);

        QCOMPARE(rig.manager.QueryModuleInfo(false), 0);
        QVERIFY(rig.finished.wait(5000));
        QCOMPARE(names(rig.manager), offered);
        QCOMPARE(rig.manager.lastQuerySucceeded(), succeeded);
        QCOMPARE(QFileInfo(directory).permissions() & QFileDevice::Permissions(0x7077),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        rig.server.closeAllConnections();
    }

    void finishWithoutQuery()
    {
        CReaderModuleManager manager("Update List", nullptr);
        QSignalSpy finished(&manager, &CReaderModuleManager::sQueryModuleInfoFinish);
        // Calling the slot directly, with no query before it and no controller, must still signal
        // the end once. It leaves an empty offer and no success, and the signal comes during the
        // call, so no wait is needed.
        manager.slotQueryModuleInfoFinish("ignored");
        QCOMPARE(finished.count(), 1);
        QVERIFY(manager.offeredModules.isEmpty());
        QVERIFY(!manager.lastQuerySucceeded());
    }
};

// Supplies the main function with an application object; the progress bar in replyFileAndProgress
// needs one that supports widgets. The include after it brings in the meta-object code for the
// class defined in this source file.
QTEST_MAIN(TestUpdateQuery)
#include "tst_updatequery.moc"
