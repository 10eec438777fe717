#include "nginxfixture.h"
#include "tufjs.h"
#include "tufrepository.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString kReaderOf1x = "product=KorvaneReader,platform=x86,language=en-US,version=1.5.0.0";

QByteArray manifest(const QString& readerVersion)
{
    return QString(R"({ "for": { "product": "KorvaneReader", "platform": "x86",
                          "languages": ["en-US"], "versions": ["1.0.0.0", "2.9.9.9"] },
      "modules": [ { "name": "Korvane Reader", "version": "%1", "description": "Faster pages.",
                     "package": "reader.fzip" } ] })")
        .arg(readerVersion)
        .toUtf8();
}

QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

} // namespace

class TestTufJs;
using Attack = std::function<void(TestTufJs&)>;
Q_DECLARE_METATYPE(Attack)

// Our trust metadata held against an independent implementation of TUF,
// tuf-js (the client npm's own signature checks use) and its @tufjs/models:
// tuf-js refreshes from repositories korvane-pack wrote, served by nginx, and
// downloads their reply and package, also across a rotation of the root;
// korvane-pack verify-repo takes a repository written with @tufjs/models
// alone; and what one refuses, the other refuses too.
class TestTufJs : public QObject
{
    Q_OBJECT

public:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<NginxFixture> nginx;
    std::unique_ptr<TufRepository> repo;

    // tuf-js's Updater from the root file, with its own metadata folder (kept
    // across calls with the same folder), downloading the targets named.
    QJsonObject tufjsRefresh(const QString& root, const QString& metadataDir, const QStringList& download)
    {
        QDir().mkpath(metadataDir);
        QDir().mkpath(metadataDir + "-targets");
        if (!QFile::exists(metadataDir + "/root.json"))
            QFile::copy(root, metadataDir + "/root.json");
        QJsonObject spec;
        spec["metadataDir"] = metadataDir;
        spec["metadataBaseUrl"] = nginx->url("/metadata").toString();
        spec["targetBaseUrl"] = nginx->url("/targets").toString();
        spec["targetDir"] = metadataDir + "-targets";
        spec["download"] = QJsonArray::fromStringList(download);
        return runNode("refresh.js", spec);
    }

    QJsonObject runNode(const QString& script, const QJsonObject& spec)
    {
        return TufJs::run(script, spec, dir->filePath("spec.json"));
    }

    int verifyRepo(const QString& root, QByteArray* output = nullptr)
    {
        int status = 0;
        const QByteArray out = repo->run({"verify-repo", repo->repository(), root, "--query", kReaderOf1x}, &status);
        if (output)
            *output = out;
        return status;
    }

    void releaseAndFreshen(const QString& version, const QStringList& targetsKeys = {"targets"})
    {
        QVERIFY2(repo->release("feed", manifest(version), nginx->url("/targets").toString(), targetsKeys),
            repo->lastOutput().constData());
        QVERIFY2(repo->freshen(), repo->lastOutput().constData());
    }

private slots:
    void initTestCase()
    {
        const QString missing = TufJs::unavailable();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        if (!NginxFixture::isAvailable())
            QSKIP("nginx is not installed");
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        nginx = std::make_unique<NginxFixture>();
        QVERIFY2(nginx->start(), qPrintable(nginx->errorString()));
        repo = std::make_unique<TufRepository>(QStringLiteral(KORVANE_PACK), dir->filePath("release"), nginx->documentRoot());
        QVERIFY2(repo->create(), repo->lastOutput().constData());
        QVERIFY(repo->write("reader.fzip", "the reader's package, version one"));
    }
    void cleanup()
    {
        repo.reset();
        nginx.reset();
        dir.reset();
    }

    // (a) tuf-js takes what korvane-pack wrote, before and after root
    // version 2 replaces the targets and the timestamp keys.
    void tufjsTakesOurRepository()
    {
        releaseAndFreshen("2.0.0.1");
        const QString metadata = dir->filePath("tufjs-metadata");
        QJsonObject result = tufjsRefresh(repo->rootFile(1), metadata, {"replies/feed.xml", "packages/reader.fzip"});
        QVERIFY2(result["ok"].toBool(), qPrintable(result["error"].toString()));
        const QJsonObject downloaded = result["downloaded"].toObject();
        QCOMPARE(downloaded["replies/feed.xml"].toObject()["sha256"].toString().toLatin1(),
            sha256Of(repo->repository() + "/targets/replies/feed.xml"));
        QCOMPARE(downloaded["packages/reader.fzip"].toObject()["sha256"].toString().toLatin1(), sha256Of(repo->path("reader.fzip")));

        QVERIFY(repo->makeKey("targets2"));
        QVERIFY(repo->makeKey("timestamp2"));
        QVERIFY2(repo->nextRoot({"--targets-key", repo->publicKeyFile("targets2"), "--timestamp-key",
                     repo->publicKeyFile("timestamp2")}),
            repo->lastOutput().constData());
        QVERIFY(QFile::remove(repo->keyFile("timestamp")));
        QVERIFY(QFile::copy(repo->keyFile("timestamp2"), repo->keyFile("timestamp")));
        QVERIFY(repo->write("reader.fzip", "the reader's package, version two"));
        releaseAndFreshen("2.0.0.2", {"targets2"});
        result = tufjsRefresh(repo->rootFile(1), metadata, {"replies/feed.xml", "packages/reader.fzip"});
        QVERIFY2(result["ok"].toBool(), qPrintable(result["error"].toString()));
        QCOMPARE(result["downloaded"].toObject()["packages/reader.fzip"].toObject()["sha256"].toString().toLatin1(),
            sha256Of(repo->path("reader.fzip")));
        // tuf-js walked to root version 2 and keeps it.
        QFile trusted(metadata + "/root.json");
        QVERIFY(trusted.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(trusted.readAll()).object()["signed"].toObject()["version"].toInt(), 2);
        QCOMPARE(verifyRepo(repo->rootFile(1)), 0);
    }

    // What one implementation refuses, the other refuses too.
    void bothRefuse_data()
    {
        QTest::addColumn<Attack>("attack");
        QTest::addColumn<QString>("ours");
        QTest::newRow("targets signed with a key the root does not name")
            << Attack([](TestTufJs& t) {
                   QVERIFY(t.repo->makeKey("stranger"));
                   t.releaseAndFreshen("2.0.0.1", {"stranger"});
               })
            << "targets: not signed by a threshold";
        QTest::newRow("a package changed after the release")
            << Attack([](TestTufJs& t) {
                   t.releaseAndFreshen("2.0.0.1");
                   QFile package(t.repo->consistentTarget("packages", "reader.fzip"));
                   QVERIFY(package.open(QIODevice::ReadWrite));
                   QVERIFY(package.write("X") == 1);
               })
            << "the package's length or hashes differ";
        QTest::newRow("an expired timestamp")
            << Attack([](TestTufJs& t) {
                   QVERIFY(t.repo->release("feed", manifest("2.0.0.1"), t.nginx->url("/targets").toString()));
                   QVERIFY(t.repo->freshen({"--issued", "2021-01-01T00:00:00Z", "--expires", "2d"}));
               })
            << "timestamp: expired";
        QTest::newRow("root version 2 signed by one root holder")
            << Attack([](TestTufJs& t) {
                   t.releaseAndFreshen("2.0.0.1");
                   QVERIFY(t.repo->nextRoot({"--timestamp-key", t.repo->publicKeyFile("root3")}, {"root3"}));
                   QVERIFY(QFile::copy(t.repo->rootFile(2), t.repo->repository() + "/metadata/2.root.json"));
               })
            << "root: not signed by a threshold";
    }
    void bothRefuse()
    {
        QFETCH(Attack, attack);
        QFETCH(QString, ours);
        attack(*this);
        if (QTest::currentTestFailed())
            return;
        QByteArray output;
        QCOMPARE(verifyRepo(repo->rootFile(1), &output), 1);
        QVERIFY2(output.contains(ours.toUtf8()), output.constData());
        const QJsonObject result
            = tufjsRefresh(repo->rootFile(1), dir->filePath("tufjs"), {"replies/feed.xml", "packages/reader.fzip"});
        QVERIFY2(result.contains("ok"), "tuf-js gave no answer");
        QVERIFY2(!result["ok"].toBool(), "tuf-js took it");
        qInfo() << "tuf-js refused it:" << result["error"].toString();
    }

    // (b) A repository written with @tufjs/models alone: a 2-of-3 root and
    // targets with a reply and a package, as the updater would meet them.
    void weTakeATufjsRepository()
    {
        QVERIFY(repo->write("reply.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons>\n  <addon name=\"Korvane Reader\" "
            "version=\"2.0.0.1\" size=\"33\" description=\"d\" url=\"http://example.com/p\" result=\"true\" "
            "target=\"packages/reader.fzip\"/>\n</addons>\n"));
        QJsonObject audience {{"product", "KorvaneReader"}, {"platform", "x86"},
            {"languages", QJsonArray {"en-US"}}, {"versions", QJsonArray {"1.0.0.0", "2.9.9.9"}}};
        QJsonObject reply {{"path", "replies/feed.xml"}, {"file", repo->path("reply.xml")}, {"plain", true},
            {"custom", audience}};
        QJsonObject package {{"path", "packages/reader.fzip"}, {"file", repo->path("reader.fzip")}};
        QDir(repo->repository()).removeRecursively();
        const QJsonObject made = runNode("makerepo.js",
            {{"repo", repo->repository()}, {"expires", QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODate)}, {"targets", QJsonArray {reply, package}}});
        const QString root = made["root"].toString();
        QVERIFY2(QFile::exists(root), "makerepo.js wrote no root");
        QByteArray output;
        QCOMPARE(verifyRepo(root, &output), 0);
        QVERIFY2(output.contains("valid: replies/feed.xml answers the query, 1 module(s)"), output.constData());
        QVERIFY2(output.contains("packages/reader.fzip the package is its target"), output.constData());
        // tuf-js takes its own repository as well.
        const QJsonObject result = tufjsRefresh(root, dir->filePath("tufjs"), {"replies/feed.xml"});
        QVERIFY2(result["ok"].toBool(), qPrintable(result["error"].toString()));
    }
};

QTEST_GUILESS_MAIN(TestTufJs)
#include "tst_tufjs.moc"
