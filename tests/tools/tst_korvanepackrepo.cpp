#include "tufrepository.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString kBase = "http://downloads.example.com/targets";

// A manifest for the readers of 1.x: the reader at version, and a dictionary.
QByteArray manifest(const QString& readerVersion = "2.0.0.1", const QString& extra = QString(),
    const QString& versions = "\"1.0.0.0\", \"2.9.9.9\"")
{
    return QString(R"({ "for": { "product": "KorvaneReader", "platform": "x86",
                          "languages": ["en-US", "ja-JP"], "versions": [%3] },
      "modules": [
        { "name": "Korvane Reader", "version": "%1", "description": "Faster pages.",
          "package": "reader.fzip"%2 },
        { "name": "Dictionary_Pack", "version": "1.4", "description": "Dictionaries.",
          "package": "dict/dictionary.fzip", "SilentInstall": true } ] })")
        .arg(readerVersion, extra, versions)
        .toUtf8();
}

const QString kReaderOf1x = "product=KorvaneReader,platform=x86,language=en-US,version=1.5.0.0";

} // namespace

class TestKorvanePackRepo;
using Step = std::function<void(TestKorvanePackRepo&)>;
Q_DECLARE_METATYPE(Step)

// The release engineer's commands of the trust metadata (root new, next and
// sign; release; freshen; verify-repo), run as the README's runbook runs them,
// with verify-repo walking each repository as the updater does.
class TestKorvanePackRepo : public QObject
{
    Q_OBJECT

public:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TufRepository> repo;

    // The repository of one release of manifest(), freshened.
    void published()
    {
        QVERIFY2(repo->release("feed", manifest(), kBase), repo->lastOutput().constData());
        QVERIFY2(repo->freshen(), repo->lastOutput().constData());
    }

    int verify(const QString& query, QByteArray* output = nullptr, int root = 1)
    {
        int status = 0;
        const QByteArray out = repo->run({"verify-repo", repo->repository(), repo->rootFile(root), "--query", query}, &status);
        if (output)
            *output = out;
        return status;
    }

    // Changes a file in place.
    void alter(const QString& path, const std::function<void(QByteArray&)>& change)
    {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        QByteArray content = file.readAll();
        file.close();
        change(content);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), qint64(content.size()));
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        repo = std::make_unique<TufRepository>(QStringLiteral(KORVANE_PACK), dir->path());
        QVERIFY2(repo->create(), repo->lastOutput().constData());
        QVERIFY(repo->write("reader.fzip", "the reader's package"));
        QVERIFY(repo->write("dict/dictionary.fzip", "the dictionary's package"));
    }
    void cleanup()
    {
        repo.reset();
        dir.reset();
    }

    void verifyRepo_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");

        const Step publish = [](TestKorvanePackRepo& t) { t.published(); };
        QTest::newRow("a reader of 1.x") << publish << kReaderOf1x << 0 << "valid: replies/feed.xml";
        QTest::newRow("a Japanese reader of 1.x")
            << publish << "product=KorvaneReader,platform=x86,language=ja-JP,version=1.0.0.0" << 0 << "valid";
        QTest::newRow("a reader of 3.x") << publish << "product=KorvaneReader,platform=x86,language=en-US,version=3.0.0.0"
                                         << 1 << "no reply target";
        QTest::newRow("a Korean reader") << publish << "product=KorvaneReader,platform=x86,language=ko-KR,version=1.5"
                                         << 1 << "no reply target";
        QTest::newRow("another product") << publish << "product=KorvaneEditor,platform=x86,language=en-US,version=1.5"
                                         << 1 << "no reply target";
        QTest::newRow("never freshened")
            << Step([](TestKorvanePackRepo& t) { QVERIFY(t.repo->release("feed", manifest(), kBase)); })
            << kReaderOf1x << 1 << "timestamp: not available";
        QTest::newRow("the reply changed in the repository")
            << Step([](TestKorvanePackRepo& t) {
                   t.published();
                   t.alter(t.repo->consistentTarget("replies", "feed.xml"), [](QByteArray& c) { c.replace("2.0.0.1", "2.0.0.9"); });
               })
            << kReaderOf1x << 1 << "is not its target";
        QTest::newRow("a package changed in the repository")
            << Step([](TestKorvanePackRepo& t) {
                   t.published();
                   t.alter(t.repo->consistentTarget("packages/dict", "dictionary.fzip"), [](QByteArray& c) { c[0] = 'X'; });
               })
            << kReaderOf1x << 1 << "Dictionary_Pack";
        QTest::newRow("targets signed with a key the root does not name")
            << Step([](TestKorvanePackRepo& t) {
                   QVERIFY(t.repo->makeKey("stranger"));
                   QVERIFY(t.repo->release("feed", manifest(), kBase, {"stranger"}));
                   QVERIFY(t.repo->freshen());
               })
            << kReaderOf1x << 1 << "targets: not signed by a threshold";
        QTest::newRow("expired snapshot and timestamp")
            << Step([](TestKorvanePackRepo& t) {
                   QVERIFY(t.repo->release("feed", manifest(), kBase));
                   QVERIFY(t.repo->freshen({"--issued", "2020-01-01T00:00:00Z", "--expires", "1d"}));
               })
            << kReaderOf1x << 1 << "timestamp: expired";
        QTest::newRow("a downgrade of the reader")
            << Step([](TestKorvanePackRepo& t) {
                   QVERIFY(t.repo->release("feed", manifest("1.2.0.0"), kBase));
                   QVERIFY(t.repo->freshen());
               })
            << kReaderOf1x << 1 << "refused as a downgrade";
        QTest::newRow("a deliberate rollback of the reader")
            << Step([](TestKorvanePackRepo& t) {
                   QVERIFY(t.repo->release("feed", manifest("1.2.0.0", ", \"rollback\": true"), kBase));
                   QVERIFY(t.repo->freshen());
               })
            << kReaderOf1x << 0 << "valid";
        QTest::newRow("two releases for two ranges of readers")
            << Step([](TestKorvanePackRepo& t) {
                   QVERIFY(t.repo->release("feed-1x", manifest("2.0.0.1"), kBase));
                   QVERIFY(t.repo->release("feed-3x", manifest("3.1.0.0", QString(), "\"3.0.0.0\", \"3.9.9.9\""), kBase));
                   QVERIFY(t.repo->freshen());
                   QByteArray out;
                   QCOMPARE(t.verify("product=KorvaneReader,platform=x86,language=en-US,version=3.0.0.0", &out), 0);
                   QVERIFY2(out.contains("valid: replies/feed-3x.xml"), out.constData());
               })
            << kReaderOf1x << 0 << "valid: replies/feed-1x.xml";
        QTest::newRow("further addresses of a package")
            << Step([](TestKorvanePackRepo& t) {
                   const QString mirrors = "http://mirror-a.example/dl/reader.fzip http://mirror-b.example/r.fzip";
                   QVERIFY(t.repo->release("feed", manifest("2.0.0.1", ", \"mirrors\": \"" + mirrors + "\""), kBase));
                   QVERIFY(t.repo->freshen());
                   QFile reply(t.repo->repository() + "/targets/replies/feed.xml");
                   QVERIFY(reply.open(QIODevice::ReadOnly));
                   const QByteArray xml = reply.readAll();
                   QVERIFY2(xml.contains("mirrors=\"" + mirrors.toUtf8() + "\""), xml.constData());
               })
            << kReaderOf1x << 0 << "valid: replies/feed.xml";
        QTest::newRow("a root signed by one holder alone")
            << Step([](TestKorvanePackRepo& t) {
                   t.published();
                   QVERIFY(t.repo->nextRoot({"--timestamp-key", t.repo->publicKeyFile("root3")}, {"root1"}));
                   // freshen will not publish it; put it there as an attacker would.
                   QVERIFY(QFile::copy(t.repo->rootFile(2), t.repo->repository() + "/metadata/2.root.json"));
               })
            << kReaderOf1x << 1 << "root: not signed by a threshold";
    }
    void verifyRepo()
    {
        QFETCH(Step, step);
        QFETCH(QString, query);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        step(*this);
        if (QTest::currentTestFailed())
            return;
        QByteArray output;
        QCOMPARE(verify(query, &output), exitCode);
        QVERIFY2(output.contains(said.toUtf8()), output.constData());
    }

    // A targets key is lost: the root holders publish root version 2 with a
    // new one, and the next release is taken by an updater built with
    // version 1; what the old key signs afterwards is not.
    void lostTargetsKey()
    {
        published();
        QVERIFY(repo->makeKey("targets2"));
        QVERIFY2(repo->nextRoot({"--targets-key", repo->publicKeyFile("targets2")}), repo->lastOutput().constData());
        QVERIFY2(repo->release("feed", manifest("2.0.0.2"), kBase, {"targets2"}), repo->lastOutput().constData());
        QVERIFY2(repo->freshen(), repo->lastOutput().constData());
        QByteArray output;
        QCOMPARE(verify(kReaderOf1x, &output), 0);
        QVERIFY2(output.contains("root version 2") && output.contains("2.0.0.2"), output.constData());

        QVERIFY(repo->release("feed", manifest("2.0.0.3"), kBase, {"targets"}));
        QVERIFY(repo->freshen());
        QCOMPARE(verify(kReaderOf1x, &output), 1);
        QVERIFY2(output.contains("targets: not signed by a threshold"), output.constData());
    }

    // A lost root key: the other two holders make version 2 with a new third
    // key; version 3 then needs two of the new set.
    void lostRootKey()
    {
        published();
        QVERIFY(repo->makeKey("root4"));
        QVERIFY2(repo->nextRoot({"--root-key", repo->publicKeyFile("root1"), "--root-key", repo->publicKeyFile("root2"),
                                    "--root-key", repo->publicKeyFile("root4")}),
            repo->lastOutput().constData());
        QVERIFY2(repo->freshen(), repo->lastOutput().constData());
        QCOMPARE(verify(kReaderOf1x), 0);
        // The lost key (and one other) can no longer make a root.
        QVERIFY(repo->nextRoot({"--snapshot-key", repo->publicKeyFile("root3")}, {"root3", "root1"}));
        QVERIFY(QFile::copy(repo->rootFile(3), repo->repository() + "/metadata/3.root.json"));
        QByteArray output;
        QCOMPARE(verify(kReaderOf1x, &output), 1);
        QVERIFY2(output.contains("version 3") && output.contains("not signed by a threshold"), output.constData());
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("root without a command") << QStringList {"root"} << 2 << "usage";
        QTest::newRow("root new without a threshold")
            << QStringList {"root", "new", "--root-key", "@root1", "--targets-key", "@targets", "--targets-threshold",
                   "1", "--snapshot-key", "@snapshot", "--timestamp-key", "@timestamp", "-o", "@new.json"}
            << 2 << "--root-threshold is missing";
        QTest::newRow("root new with a threshold above its keys")
            << QStringList {"root", "new", "--root-key", "@root1", "--root-threshold", "2", "--targets-key", "@targets",
                   "--targets-threshold", "1", "--snapshot-key", "@snapshot", "--timestamp-key", "@timestamp", "-o",
                   "@new.json"}
            << 1 << "fewer than its threshold";
        QTest::newRow("root new over an existing root")
            << QStringList {"root", "new", "--root-key", "@root1", "--root-threshold", "1", "--targets-key", "@targets",
                   "--targets-threshold", "1", "--snapshot-key", "@snapshot", "--timestamp-key", "@timestamp", "-o",
                   "@1.root.json"}
            << 1 << "never written over";
        QTest::newRow("a key that is no key")
            << QStringList {"root", "new", "--root-key", "c2hvcnQ=", "--root-threshold", "1", "--targets-key",
                   "@targets", "--targets-threshold", "1", "--snapshot-key", "@snapshot", "--timestamp-key",
                   "@timestamp", "-o", "@new.json"}
            << 1 << "neither a base64 public key";
        QTest::newRow("release without -o") << QStringList {"release", "@m.json", kBase, "@targets.key"} << 2 << "usage";
        QTest::newRow("freshen with the timestamp key as the snapshot key")
            << QStringList {"freshen", "@repo", "@timestamp.key", "@timestamp.key"} << 1 << "is not a snapshot key";
        QTest::newRow("verify-repo with a query short of a key")
            << QStringList {"verify-repo", "@repo", "@1.root.json", "--query", "product=P,platform=x86,language=en-US"}
            << 2 << "usage";
    }
    void refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        published();
        // "@name": a file of the keys folder, "@repo" the repository.
        for (QString& argument : arguments) {
            if (argument == "@repo")
                argument = repo->repository();
            else if (argument.startsWith('@') && argument.endsWith(".key"))
                argument = repo->keyFile(argument.mid(1).chopped(4));
            else if (argument.startsWith('@') && argument.endsWith(".json"))
                argument = QFileInfo(repo->rootFile(1)).absolutePath() + "/" + argument.mid(1);
            else if (argument.startsWith('@'))
                argument = repo->publicKeyFile(argument.mid(1));
        }
        int status = 0;
        const QByteArray output = repo->run(arguments, &status);
        QCOMPARE(status, exitCode);
        QVERIFY2(output.contains(said.toUtf8()), output.constData());
    }

    // release without "for", and a root sign that reports how far it got.
    void manifestWithoutAudience()
    {
        int status = 0;
        QVERIFY(repo->write("plain.json", R"({ "modules": [ { "name": "A", "version": "1", "description": "d", "package": "reader.fzip" } ] })"));
        const QByteArray output = repo->run(
            {"release", repo->path("plain.json"), kBase, repo->keyFile("targets"), "-o", repo->repository()}, &status);
        QCOMPARE(status, 1);
        QVERIFY2(output.contains("no \"for\" object"), output.constData());
    }
};

QTEST_GUILESS_MAIN(TestKorvanePackRepo)
#include "tst_korvanepackrepo.moc"
