#include "nginxfixture.h"
#include "qhttpdownloads.h"
#include "temporaryworkdirs.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int Bound = 10000;

// The text for a missing file keeps it apart from an empty one, which reads as an empty array.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// i * 7 alone repeats every 256 bytes; adding i / 251 shifts each round, so a block saved at the
// wrong offset shows. Byte 0 is 0, while byte 256 is 1792 + 1, cut to eight bits: 1.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

} // namespace

// Downloads from a real nginx, started by the test on a free loopback port.
class TestNginxDownloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void download_data();
    void download();
    void resumeFromOffset();
    void updateQueryPathAnsweredByStoredReply();
    void stopLeavesNoProcess();

private:
    QString target(const QString& name) const { return work->path() + QLatin1Char('/') + name; }

    // Members are destroyed in reverse order, so the work folder and nginx go before the
    // configuration home and the directories made ahead of them.
    std::unique_ptr<TemporaryWorkDirs> dirs;
    std::unique_ptr<TemporaryConfigHome> configHome;
    std::unique_ptr<NginxFixture> nginx;
    std::unique_ptr<QTemporaryDir> work;
};

void TestNginxDownloads::initTestCase()
{
    dirs = std::make_unique<TemporaryWorkDirs>();
    QVERIFY(dirs->isValid());
    configHome = std::make_unique<TemporaryConfigHome>();

    // Checked first, so that a machine without nginx fails with a clear message. The files to
    // serve are added before start().
    QVERIFY2(NginxFixture::isAvailable(), "nginx is not installed (scripts/setup installs it)");
    nginx = std::make_unique<NginxFixture>();
    QVERIFY(nginx->addFile("packages/plain.bin", pattern(100000)));
    QVERIFY(nginx->addFile("packages/deep/path/p.zip", pattern(777)));
    QVERIFY2(nginx->start(), qPrintable(nginx->errorString()));
}

void TestNginxDownloads::cleanupTestCase()
{
    nginx.reset();
}

void TestNginxDownloads::init()
{
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
}

void TestNginxDownloads::download_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("withOffset"); // resume pointer at 0: "Range: bytes=0-"
    QTest::addColumn<QByteArray>("content"); // empty: nginx's own error page
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("logged");

    QTest::newRow("plain download") << "/packages/plain.bin" << false << pattern(100000) << 200
                                    << "/packages/plain.bin range=- status=200 bytes=100000";
    // With an offset of 0 the downloader still sends a Range header, so nginx answers 206 for what
    // is the whole file.
    QTest::newRow("range from 0") << "/packages/plain.bin" << true << pattern(100000) << 206
                                  << "/packages/plain.bin range=bytes=0- status=206 bytes=100000";
    QTest::newRow("below a deep path") << "/packages/deep/path/p.zip" << false << pattern(777) << 200
                                       << "/packages/deep/path/p.zip range=- status=200 bytes=777";
    // Empty content selects the error page branch in download(). The log prefix stops at the
    // status because the size of nginx's page is not fixed here.
    QTest::newRow("404 page") << "/packages/missing.bin" << false << QByteArray() << 404
                              << "/packages/missing.bin range=- status=404";
}

void TestNginxDownloads::download()
{
    QFETCH(QString, path);
    QFETCH(bool, withOffset);
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(QString, logged);

    const int logBefore = nginx->accessLog().size();
    qint64 resume = 0;
    QProgressBar bar;
    QHttpDownLoadS downloader(nullptr, withOffset ? &resume : nullptr);
    QObject::connect(&downloader, &QHttpDownLoadS::progressChanged, &bar, &QProgressBar::setValue);
    QSignalSpy finished(&downloader, &QHttpDownLoadS::oneDownLoadFinish);
    QSignalSpy stalled(&downloader, &QHttpDownLoadS::errorfinish);
    QVERIFY(downloader.setUrlAndFilePath(nginx->url(path), target("file")));
    QVERIFY(downloader.startDownLoads(false));
    QVERIFY(finished.wait(Bound));

    QCOMPARE(finished.count(), 1);
    QCOMPARE(stalled.count(), 0);
    QCOMPARE(downloader.httpStatusCode(), status);
    QCOMPARE(bar.value(), 100);
    const QByteArray saved = readFile(target("file"));
    if (content.isEmpty()) {
        // The error page is saved like any body, and is no success.
        QVERIFY(saved.contains("404 Not Found"));
        QVERIFY(!downloader.transferSucceeded());
    } else {
        QCOMPARE(saved, content);
        QVERIFY(downloader.transferSucceeded());
    }
    if (withOffset)
        QCOMPARE(resume, qint64(content.size()));

    QTRY_COMPARE_WITH_TIMEOUT(nginx->accessLog().size(), logBefore + 1, Bound);
    QVERIFY2(nginx->accessLog().last().startsWith(logged), qPrintable(nginx->accessLog().last()));
}

void TestNginxDownloads::resumeFromOffset()
{
    // The downloader resumes only a file it made itself: a whole first
    // download, then a resume from 4096 that cuts the file there and asks for
    // the rest.
    const QByteArray whole = pattern(100000);
    qint64 resume = 0;
    QHttpDownLoadS downloader(nullptr, &resume);
    QSignalSpy finished(&downloader, &QHttpDownLoadS::oneDownLoadFinish);
    QVERIFY(downloader.setUrlAndFilePath(nginx->url("/packages/plain.bin"), target("plain.bin")));
    QVERIFY(downloader.startDownLoads(false));
    QVERIFY(finished.wait(Bound));
    QCOMPARE(readFile(target("plain.bin")), whole);

    resume = 4096;
    QVERIFY(downloader.startDownLoads(false));
    QVERIFY(finished.wait(Bound));
    QCOMPARE(downloader.httpStatusCode(), 206);
    QCOMPARE(readFile(target("plain.bin")), whole);
    QCOMPARE(resume, qint64(whole.size()));
    QVERIFY(downloader.transferSucceeded());
    QTRY_VERIFY_WITH_TIMEOUT(
        nginx->accessLog().last().startsWith("/packages/plain.bin range=bytes=4096- status=206 "
                                             "bytes=95904"),
        Bound);
}

void TestNginxDownloads::updateQueryPathAnsweredByStoredReply()
{
    const QByteArray reply
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<modules><module name=\"a\"/></modules>\n";
    QVERIFY(nginx->setUpdateReply(reply));
    const QString query = "/addons/get_addons.php/get_addons.php?addon=Update%20List&product=P&version=1.0"
                          "&build=1.1234&platform=x86&EmbededLanguage=ja-JP";
    QHttpDownLoadS downloader(nullptr, nullptr);
    QSignalSpy finished(&downloader, &QHttpDownLoadS::oneDownLoadFinish);
    QVERIFY(downloader.setUrlAndFilePath(
        QUrl(nginx->url(query).toString(), QUrl::TolerantMode), target("update_tmpfile.xml")));
    QVERIFY(downloader.startDownLoads(false));
    QVERIFY(finished.wait(Bound));
    QCOMPARE(readFile(target("update_tmpfile.xml")), reply);
    QCOMPARE(downloader.httpStatusCode(), 200);
    QTRY_VERIFY_WITH_TIMEOUT(nginx->accessLog().last().startsWith(query + " range=- status=200"), Bound);
}

void TestNginxDownloads::stopLeavesNoProcess()
{
    NginxFixture second;
    QVERIFY2(second.start(), qPrintable(second.errorString()));
    QVERIFY(second.port() != nginx->port());
    const QList<qint64> ids = second.processIds();
    QVERIFY2(ids.size() >= 2, "a master and its worker");
    // Shows that the /proc check does find a running process; otherwise the search for leftovers
    // below could pass without proving anything.
    QVERIFY(QDir(QStringLiteral("/proc/%1").arg(ids.last())).exists());
    second.stop();
    QVERIFY(!second.isRunning());
    // The master has waited for its workers; none of them is left.
    for (qint64 id : ids)
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(QStringLiteral("/proc/%1").arg(id)).exists(), Bound);
}

QTEST_MAIN(TestNginxDownloads)
#include "tst_nginxdownloads.moc"
