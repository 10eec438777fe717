#include "fixturehttpserver.h"
#include "gzipbomb.h"
#include "messagelog.h"
#include "qhttpdownloads.h"
#include "temporaryworkdirs.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>
#include <QNetworkAccessManager>
#include <QTranslator>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(FixtureResponse)

namespace {

// Shortened product intervals: the stall tick comfortably above Qt's own pacing
// of progress notifications, the first-response timer a few ticks long.
constexpr int TestStallMs = 250;
// Six stall ticks of 250 ms, so the watchdog has had several chances before the first-response
// timer speaks.
constexpr int TestResponseMs = 1500;
constexpr int Bound = 8000; // upper bound of every wait in this test
// Outside what a bar here can show: 0 to 100, or -1 after reset().
constexpr int AnyBar = -2;

// Letters a to w, repeated. The period of 23 doesn't divide 4096, so a resumed part that starts
// over shows: byte 4096 is c, not a. A shorter pattern is a prefix of a longer one, which lets
// tests compare a part file with left() or with a smaller pattern.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 23);
    return bytes;
}

// A stall interval no test run reaches: the ticks come from the test alone.
constexpr int HandTicksOnlyMs = 600000;

void tickWatchdog(QHttpDownLoadS& downloader, int ticks)
{
    QTimerEvent tick(0);
    for (int i = 0; i < ticks; ++i)
        downloader.timerEvent(&tick);
}

// A missing file gives a marker text, so a comparison with an empty array passes only when an
// empty file really exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestQHttpDownLoadS : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void setUrlAndFilePath_data();
    void setUrlAndFilePath();
    void refusedAddressKeepsPreviousOne();
    void existingFileIsDeleted();
    void destinationCreatedFresh_data();
    void destinationCreatedFresh();

    void requestAsReceived_data();
    void requestAsReceived();
    void resumeContinuesOwnFileOnly_data();
    void resumeContinuesOwnFileOnly();
    void resumePastLargeOffsets_data();
    void resumePastLargeOffsets();
    void translatedPatterns();
    void continuesPartialFile_data();
    void continuesPartialFile();
    void partialFileNeedsItsParts();
    void strongValidator_data();
    void strongValidator();
    void contentRange_data();
    void contentRange();

    void sizeLimit_data();
    void sizeLimit();
    void compressedBodyStoredRaw_data();
    void compressedBodyStoredRaw();
    void rateFloor_data();
    void rateFloor();
    void deadlineOfSize_data();
    void deadlineOfSize();
    void deadline_data();
    void deadline();

    void progressArithmetic_data();
    void progressArithmetic();
    void totalIsFixedByFirstPositiveNotification();

    void watchdogTable_data();
    void watchdogTable();

    void faults_data();
    void faults();
    void fileWrittenBeforeTheEnd();
    void logLinesAndContext();
    void openFailureStartsNothing();

    void synchronousCompleteReturnsAfterSignal();
    void synchronousReplacementFromFinishSignal();
    void synchronousDeletionFromStallSignal();
    void synchronousNeverAnsweredEnds();
    void synchronousIncompleteStaysSilent();

    void stopAbortsTransfer();
    void destructionDuringTransfer_data();
    void destructionDuringTransfer();
    void sharedManager();

private:
    std::unique_ptr<QHttpDownLoadS> makeDownloader(
        QProgressBar* bar = nullptr, QLabel* label = nullptr, qint64* offset = nullptr);
    QString target(const QString& name) const { return work->path() + QLatin1Char('/') + name; }

    // Destroyed in reverse order: the server and the work folder go before the configuration home
    // and the directories set up for the whole run.
    std::unique_ptr<TemporaryWorkDirs> dirs;
    std::unique_ptr<TemporaryConfigHome> configHome;
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<FixtureHttpServer> server;
};

void TestQHttpDownLoadS::initTestCase()
{
    dirs = std::make_unique<TemporaryWorkDirs>();
    QVERIFY(dirs->isValid());
    configHome = std::make_unique<TemporaryConfigHome>();
}

void TestQHttpDownLoadS::init()
{
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    server = std::make_unique<FixtureHttpServer>();
    QVERIFY(server->isListening());
}

// Runs after the test function has returned, so downloaders held in its local variables are gone
// before the server and the folder. A test that has already dropped the server leaves a null
// pointer here, which reset() accepts.
void TestQHttpDownLoadS::cleanup()
{
    server.reset();
    work.reset();
}

std::unique_ptr<QHttpDownLoadS> TestQHttpDownLoadS::makeDownloader(
    QProgressBar* bar, QLabel* label, qint64* offset)
{
    // What the downloader reports is shown as the download window shows it.
    auto downloader = std::make_unique<QHttpDownLoadS>(nullptr, offset);
    if (bar)
        connect(downloader.get(), &QHttpDownLoadS::progressChanged, bar, &QProgressBar::setValue);
    if (label)
        connect(downloader.get(), &QHttpDownLoadS::timeRemainingChanged, label, &QLabel::setText);
    downloader->setTimerIntervals(TestResponseMs, TestStallMs);
    return downloader;
}

void TestQHttpDownLoadS::setUrlAndFilePath_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("http with path") << "http://127.0.0.1/a.bin"
                                    << "x.bin" << true;
    // A lone slash is a path and passes; the row without it has an empty path and is refused.
    QTest::newRow("http root path") << "http://127.0.0.1/"
                                    << "x.bin" << true;
    QTest::newRow("https refused") << "https://127.0.0.1/a.bin"
                                   << "x.bin" << false;
    QTest::newRow("ftp refused") << "ftp://127.0.0.1/a.bin"
                                 << "x.bin" << false;
    QTest::newRow("empty path") << "http://127.0.0.1"
                                << "x.bin" << false;
    QTest::newRow("no host") << "http:///a.bin"
                             << "x.bin" << false;
    QTest::newRow("invalid url") << "http://127.0.0.1:99999999/a.bin"
                                 << "x.bin" << false;
    QTest::newRow("empty url") << ""
                               << "x.bin" << false;
    QTest::newRow("empty file path") << "http://127.0.0.1/a.bin"
                                     << "" << false;
}

void TestQHttpDownLoadS::setUrlAndFilePath()
{
    QFETCH(QString, url);
    QFETCH(QString, filePath);
    QFETCH(bool, accepted);
    QHttpDownLoadS downloader(nullptr, nullptr);
    const QString path = filePath.isEmpty() ? QString() : target(filePath);
    QCOMPARE(downloader.setUrlAndFilePath(QUrl(url, QUrl::TolerantMode), path), accepted);
}

// A refusal must change nothing: neither the address nor the path of the rejected call may replace
// those accepted before. The two calls differ in both, so the request and the signal's argument
// show which were kept.
void TestQHttpDownLoadS::refusedAddressKeepsPreviousOne()
{
    server->setResponse("/first.bin", FixtureResponse::ok("first"));
    server->setResponse("/second.bin", FixtureResponse::ok("second"));
    auto downloader = makeDownloader();
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QVERIFY(downloader->setUrlAndFilePath(server->url("/first.bin"), target("first.bin")));
    QVERIFY(!downloader->setUrlAndFilePath(QUrl("https://127.0.0.1/second.bin"), target("second.bin")));
    QVERIFY(downloader->startDownLoads(false));
    QVERIFY(finished.wait(Bound));
    QCOMPARE(server->lastRequest().target, QByteArray("/first.bin"));
    QCOMPARE(finished.at(0).at(0).toString(), target("first.bin"));
    QCOMPARE(readFile(target("first.bin")), QByteArray("first"));
}

void TestQHttpDownLoadS::existingFileIsDeleted()
{
    QFile old(target("old.bin"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("left over");
    old.close();
    QHttpDownLoadS downloader(nullptr, nullptr);
    QVERIFY(downloader.setUrlAndFilePath(QUrl("http://127.0.0.1/old.bin"), target("old.bin")));
    QVERIFY(!QFile::exists(target("old.bin")));
}

void TestQHttpDownLoadS::destinationCreatedFresh_data()
{
    // What is at the destination: an old file, a link to a file of someone
    // else's ("victim"), a link to nothing, or a folder; planted before the path
    // is set, or after it and before the start (as a local attacker would).
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("afterSetting");
    QTest::addColumn<bool>("started");

    QTest::newRow("old file") << "file" << false << true;
    QTest::newRow("old file planted after the path was set") << "file" << true << true;
    QTest::newRow("link to a victim's file") << "link" << false << true;
    QTest::newRow("link planted after the path was set") << "link" << true << true;
    QTest::newRow("dangling link") << "dangling" << false << true;
    QTest::newRow("dangling link planted after the path was set") << "dangling" << true << true;
    // The only row whose start must fail. plant() puts another folder inside this one, so a plain
    // removal can't clear the way.
    QTest::newRow("folder that cannot be removed") << "folder" << true << false;
}

void TestQHttpDownLoadS::destinationCreatedFresh()
{
    QFETCH(QString, what);
    QFETCH(bool, afterSetting);
    QFETCH(bool, started);

    server->setResponse("/fresh.bin", FixtureResponse::ok("fresh"));
    const QString path = target("fresh.bin");
    const QString victim = target("victim.txt");
    // A failing QVERIFY leaves only this lambda. The failure is still recorded and the test counts
    // as failed, though the lines after the call run on.
    auto plant = [&] {
        if (what == QLatin1String("file")) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("left over");
        } else if (what == QLatin1String("link")) {
            QFile mine(victim);
            QVERIFY(mine.open(QIODevice::WriteOnly));
            mine.write("victim's own");
            mine.close();
            QVERIFY(mine.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QVERIFY(QFile::link(victim, path));
        } else if (what == QLatin1String("dangling")) {
            // The link's target is never made, so creating the download through the link would
            // make victim.txt appear; the last check looks for that.
            QVERIFY(QFile::link(victim, path));
        } else {
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        }
    };

    MessageLog log;
    auto downloader = makeDownloader();
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    if (!afterSetting)
        plant();
    QVERIFY(downloader->setUrlAndFilePath(server->url("/fresh.bin"), path));
    if (afterSetting)
        plant();
    QCOMPARE(downloader->startDownLoads(false), started);

    if (started) {
        QVERIFY(finished.wait(Bound));
        QVERIFY(downloader->transferSucceeded());
        const QFileInfo made(path);
        // Asked before isFile(), which follows a link and would be true for one that leads to a
        // regular file.
        QVERIFY(!made.isSymLink());
        QVERIFY(made.isFile());
        QCOMPARE(readFile(path), QByteArray("fresh"));
        // Private to the user from its first byte on.
        struct stat mode;
        // lstat() describes the entry itself, not what a link leads to. The mask below drops the
        // file type and keeps the permission, set-id and sticky bits, so 0600 means that none of
        // the others is set.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &mode), 0);
        QCOMPARE(mode.st_mode & 07777, mode_t(0600));
    } else {
        // The failed removal and the failed opening each log one line, and no request goes out.
        QCOMPARE(log.withText(QStringLiteral("Error:Cannot open file.")).size(), 1);
        QCOMPARE(log.startingWith(QStringLiteral("Error:Cannot remove file: ")).size(), 1);
        QCOMPARE(server->requestCount(), 0);
    }
    // Nothing went through a link.
    if (what == QLatin1String("link"))
        QCOMPARE(readFile(victim), QByteArray("victim's own"));
    if (what == QLatin1String("dangling"))
        QVERIFY(!QFileInfo::exists(victim));
}

void TestQHttpDownLoadS::requestAsReceived_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("withOffset");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QByteArray>("range"); // empty: no Range header at all

    QTest::newRow("no resume pointer") << QByteArray("/pkg/a.bin") << false << qint64(0) << QByteArray();
    // A non-zero offset needs a file that the downloader made, so resuming from further on is left
    // to the resume tests.
    QTest::newRow("resume from 0") << QByteArray("/pkg/a.bin") << true << qint64(0) << QByteArray("bytes=0-");
    QTest::newRow("query kept") << QByteArray(
        "/addons/get_addons.php/get_addons.php?addon=Update%20List&product=P")
                                << false << qint64(0) << QByteArray();
}

void TestQHttpDownLoadS::requestAsReceived()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, withOffset);
    QFETCH(qint64, offset);
    QFETCH(QByteArray, range);

    FixtureResponse response;
    // The server takes the request and stays silent, so the request is all there is to look at.
    response.neverAnswer = true;
    server->setResponse(target, response);
    qint64 resume = offset;
    auto downloader = makeDownloader(nullptr, nullptr, withOffset ? &resume : nullptr);
    QVERIFY(downloader->setUrlAndFilePath(server->url(target), this->target("a.bin")));
    QVERIFY(downloader->startDownLoads(false));
    QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(), 1, Bound);

    const FixtureRequest request = server->lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, target);
    // header() gives an empty value for a missing header, so presence is checked on its own: a
    // Range header without a value would pass the next line.
    QCOMPARE(request.hasHeader("Range"), !range.isEmpty());
    QCOMPARE(request.header("Range"), range);
    // Nothing compressed is asked for.
    QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
}

void TestQHttpDownLoadS::resumeContinuesOwnFileOnly_data()
{
    // What happens to the part file between the first, broken transfer and the
    // resume; "planted" is a part file the downloader never made.
    QTest::addColumn<QString>("between");
    QTest::addColumn<qint64>("limit"); // 0: the default
    QTest::addColumn<bool>("resumed"); // the second start resumes and completes

    QTest::newRow("own file continued") << "nothing" << qint64(0) << true;
    QTest::newRow("planted part file not continued") << "planted" << qint64(0) << false;
    QTest::newRow("own file replaced by another") << "replaced" << qint64(0) << false;
    QTest::newRow("own file replaced by a link") << "link" << qint64(0) << false;
    QTest::newRow("own file shorter than the offset") << "truncated" << qint64(0) << false;
    // 4096 bytes kept and 1000 announced make 5096, over the limit of 5000, although the new body
    // alone is far below it.
    QTest::newRow("offset and remainder over the limit") << "nothing" << qint64(5000) << false;
}

// Breaks a transfer at 4096 bytes, changes the part file as the row says, and starts again. There
// are three ways out: the file is completed, the start is accepted and then given up over the
// limit, or the start is refused and the file left as found.
void TestQHttpDownLoadS::resumeContinuesOwnFileOnly()
{
    QFETCH(QString, between);
    QFETCH(qint64, limit);
    QFETCH(bool, resumed);

    const QByteArray whole = pattern(4096 + 1000);
    FixtureResponse response = FixtureResponse::ok(whole);
    // The cut below counts the bytes of one answer. The first, from 0, has 5096 and loses its end;
    // the answer to the resume has only 1000 and never reaches the cut, so one response serves
    // both.
    response.honourRange = true;
    response.closeAfterBytes = 4096; // the first transfer breaks off here
    server->setResponse("/pkg/resume.bin", response);
    const QString path = target("resume.bin");
    const QString elsewhere = target("elsewhere.bin");

    qint64 resume = 0;
    QProgressBar bar;
    MessageLog log;
    auto downloader = makeDownloader(&bar, nullptr, &resume);
    downloader->setTimerIntervals(600000, 600000); // no stall signal in between
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QSignalSpy givenUp(downloader.get(), &QHttpDownLoadS::errorfinish);
    // Setting the path deletes what is there, so the planted file has to come after this call.
    QVERIFY(downloader->setUrlAndFilePath(server->url("/pkg/resume.bin"), path));
    if (between == QLatin1String("planted")) {
        // No first transfer: a part file left by someone else.
        resume = 4096;
        QFile part(path);
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write(whole.left(4096));
        part.close();
    } else {
        QVERIFY(downloader->startDownLoads(false));
        // The downloader reports through the pointer how far the file goes, so this value tells
        // that the whole first part has arrived and the file may now be changed.
        QTRY_COMPARE_WITH_TIMEOUT(resume, qint64(4096), Bound);
        QCOMPARE(readFile(path), whole.left(4096));
    }
    if (between == QLatin1String("replaced")) {
        // The new file has the same name, size and bytes. Only its identity differs, so comparing
        // content or length would not tell it from the downloader's own.
        QVERIFY(QFile::rename(path, elsewhere));
        QFile other(path);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write(whole.left(4096));
        other.close();
    } else if (between == QLatin1String("link")) {
        // The link leads to the downloader's own file with the right content, and even so the
        // resume must not go through it.
        QVERIFY(QFile::rename(path, elsewhere));
        QVERIFY(QFile::link(elsewhere, path));
    } else if (between == QLatin1String("truncated")) {
        // 1000 bytes can't be continued at 4096; going on from there would leave a gap.
        QVERIFY(QFile::resize(path, 1000));
    }
    const QByteArray before = readFile(path);
    const int requestsBefore = server->requestCount();
    // Set only now, because the first transfer announces 5096 bytes and would itself be over the
    // limit of 5000. A value of 0 stands for the default.
    downloader->setSizeLimit(limit);

    const bool started = downloader->startDownLoads(false);
    if (resumed) {
        QVERIFY(started);
        QVERIFY(finished.wait(Bound));
        QCOMPARE(server->lastRequest().header("Range"), QByteArray("bytes=4096-"));
        QCOMPARE(readFile(path), whole);
        QCOMPARE(resume, qint64(whole.size()));
        QCOMPARE(bar.value(), 100);
        QCOMPARE(downloader->httpStatusCode(), 206);
        QVERIFY(downloader->transferSucceeded());
    } else if (limit > 0) {
        // The remainder is announced as 1000 bytes on top of the 4096 kept.
        QVERIFY(started);
        QTRY_COMPARE_WITH_TIMEOUT(givenUp.count(), 1, Bound);
        QVERIFY(downloader->sizeLimitExceeded());
        // Giving up removes the kept 4096 bytes too, not just what the resume would have added.
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(finished.count(), 0);
    } else {
        // Refused before any network traffic: one log line, an unchanged request count and the
        // same bytes on disk.
        QVERIFY(!started);
        QCOMPARE(log.withText(QStringLiteral("Error:Cannot open file.")).size(), 1);
        QCOMPARE(server->requestCount(), requestsBefore);
        QCOMPARE(readFile(path), before);
        if (between == QLatin1String("link"))
            QCOMPARE(readFile(elsewhere), whole.left(4096));
    }
    QVERIFY(!downloader->transferSucceeded() || resumed);
}

void TestQHttpDownLoadS::resumePastLargeOffsets_data()
{
    QTest::addColumn<qint64>("offset"); // where the own part file is resumed
    QTest::addColumn<qint64>("limit"); // 0: the default
    QTest::addColumn<bool>("resumed"); // else given up over the limit

    constexpr qint64 GiB = qint64(1) << 30;
    constexpr qint64 Large = 8 * GiB;
    // 2147487744 is above 2147483647, the largest signed 32-bit number, so an offset kept in an
    // int would turn negative.
    QTest::newRow("past 2 GiB") << 2 * GiB + 4096 << Large << true;
    // Cut to 32 bits this offset would be 4096, a plausible value that asks for the wrong part.
    QTest::newRow("past 4 GiB") << 4 * GiB + 4096 << Large << true;
    QTest::newRow("past 6 GiB, low word small") << 6 * GiB + 8 << Large << true;
    // The tail has 4 bytes: 2 GiB - 4 plus 4 is just allowed, and the next row, one byte further
    // on, is given up.
    QTest::newRow("up to exactly the default limit") << 2 * GiB - 4 << qint64(0) << true;
    QTest::newRow("one byte over the default limit") << 2 * GiB - 3 << qint64(0) << false;
    QTest::newRow("past 4 GiB under the default limit") << 4 * GiB + 4096 << qint64(0) << false;
}

// The part file is made sparse up to the offset, so nothing of its size is
// written; the server answers the range with the file's last four bytes.
void TestQHttpDownLoadS::resumePastLargeOffsets()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, limit);
    QFETCH(bool, resumed);

    // The first transfer announces the whole file and breaks off after its
    // head; the part file then stands for everything up to the offset.
    const QByteArray head = pattern(4096);
    const QByteArray tail = "tail";
    FixtureResponse first = FixtureResponse::ok(head);
    first.announcedLength = offset + tail.size();
    first.closeAfterBytes = head.size();
    server->setResponse("/pkg/large.bin", first);
    const QString path = target("large.bin");

    qint64 resume = 0;
    QProgressBar bar;
    auto downloader = makeDownloader(&bar, nullptr, &resume);
    downloader->setTimerIntervals(600000, 600000); // no stall signal in between
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QSignalSpy givenUp(downloader.get(), &QHttpDownLoadS::errorfinish);
    QVERIFY(downloader->setUrlAndFilePath(server->url("/pkg/large.bin"), path));
    // The announced size counts against the limit as well. Under the default, a first transfer
    // that announces more than 4 GiB would be given up before there is a part file to resume; the
    // row's own limit is set only for the second start.
    downloader->setSizeLimit(qint64(8) << 30);
    QVERIFY(downloader->startDownLoads(false));
    QTRY_COMPARE_WITH_TIMEOUT(resume, qint64(head.size()), Bound);

    // Growing the file leaves a hole that reads as zeros after the first 4096 bytes. It is still
    // the file the downloader made, so the resume accepts it.
    QVERIFY(QFile::resize(path, offset));
    resume = offset;
    FixtureResponse rest = FixtureResponse::ok(tail);
    rest.honourRange = true;
    rest.rangeOrigin = offset;
    server->setResponse("/pkg/large.bin", rest);
    downloader->setSizeLimit(limit);
    QVERIFY(downloader->startDownLoads(false));
    // Only the second transfer can add to these counts: the first broke off without a finish
    // signal, and the stall timer that would report it is ten minutes away.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count() + givenUp.count(), 1, Bound);
    QCOMPARE(server->lastRequest().header("Range"), "bytes=" + QByteArray::number(offset) + "-");

    if (resumed) {
        QCOMPARE(finished.count(), 1);
        QCOMPARE(downloader->httpStatusCode(), 206);
        QVERIFY(downloader->transferSucceeded());
        QCOMPARE(resume, offset + tail.size());
        QCOMPARE(bar.value(), 100);
        QFile file(path);
        QCOMPARE(file.size(), offset + tail.size());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(head.size()), head);
        // Reads across the seam, the last four bytes of the hole and then the tail: an overlap or
        // a shift of even one byte would show.
        QVERIFY(file.seek(offset - 4));
        QCOMPARE(file.readAll(), QByteArray(4, '\0') + tail);
        file.close();
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // st_blocks counts units of 512 bytes. Less than 1 MiB in use proves that the gap was
        // never written, though the smallest of these files is about 2 GiB long.
        QVERIFY(st.st_blocks * 512 < 1024 * 1024);
    } else {
        QCOMPARE(givenUp.count(), 1);
        QVERIFY(downloader->sizeLimitExceeded());
        QVERIFY(!downloader->transferSucceeded());
        QVERIFY(!QFileInfo::exists(path));
    }
}

// Translates the downloader's two patterns, the range one into something that
// would smuggle a header into the request.
class HostileTranslator : public QTranslator
{
public:
    // A null string means no translation, so Qt goes on to the source text for everything but the
    // two patterns.
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (qstrcmp(context, "QHttpDownLoadS") != 0)
            return QString();
        if (qstrcmp(sourceText, "bytes=%1-") == 0)
            return QStringLiteral("bytes=%1-\r\nX-Injected: yes");
        if (qstrcmp(sourceText, "Time Remaining: %1 seconds ( %2/%3 MB)") == 0)
            return QStringLiteral("Restzeit: %1 s (%2 von %3 MB)");
        return QString();
    }
    // The base class counts as empty until a file is loaded, and installTranslator() refuses an
    // empty translator.
    bool isEmpty() const override { return false; }
};

// What an earlier transfer left is continued with Range and If-Range; the
// answer decides whether the file grows, is replaced, or stays as it was.
enum class PartialOutcome {
    Continued, // 206 from the offset: the rest is added
    Replaced, // 200: the whole file comes in place of the partial one
    Refused, // the answer does not fit the partial file: ended, file untouched
    Untouched, // an error answer: its body is not stored
};
Q_DECLARE_METATYPE(PartialOutcome)

void TestQHttpDownLoadS::continuesPartialFile_data()
{
    QTest::addColumn<FixtureResponse>("response");
    QTest::addColumn<QByteArray>("validator"); // sent as If-Range
    QTest::addColumn<PartialOutcome>("outcome");

    const QByteArray whole = pattern(100000);
    const auto tagged = [&](const QByteArray& body, const QByteArray& etag) {
        FixtureResponse response = FixtureResponse::ok(body);
        response.honourRange = true;
        response.headers.append({"ETag", etag});
        return response;
    };
    QTest::newRow("206, same ETag") << tagged(whole, "\"v1\"") << QByteArray("\"v1\"") << PartialOutcome::Continued;
    FixtureResponse dated = FixtureResponse::ok(whole);
    dated.honourRange = true;
    dated.headers.append({QByteArray("Last-Modified"), QByteArray("Tue, 01 Dec 2026 10:00:00 GMT")});
    dated.headers.append({QByteArray("Date"), QByteArray("Tue, 01 Dec 2026 11:00:00 GMT")});
    QTest::newRow("206, same Last-Modified")
        << dated << QByteArray("Tue, 01 Dec 2026 10:00:00 GMT") << PartialOutcome::Continued;
    QTest::newRow("ETag changed: 200 with the whole file")
        << tagged(pattern(90000).toUpper(), "\"v2\"") << QByteArray("\"v1\"") << PartialOutcome::Replaced;
    FixtureResponse noRanges = FixtureResponse::ok(whole);
    QTest::newRow("no ranges: 200 with the whole file")
        << noRanges << QByteArray("\"v1\"") << PartialOutcome::Replaced;
    QTest::newRow("416: the server's file is shorter")
        << tagged(pattern(30000), "\"v1\"") << QByteArray("\"v1\"") << PartialOutcome::Refused;
    FixtureResponse ignoring = tagged(whole, "\"v2\"");
    ignoring.ignoreIfRange = true;
    QTest::newRow("206 of another ETag (If-Range ignored)")
        << ignoring << QByteArray("\"v1\"") << PartialOutcome::Refused;
    FixtureResponse misplaced = tagged(whole, "\"v1\"");
    misplaced.rangeSkew = 1;
    QTest::newRow("206 from another offset") << misplaced << QByteArray("\"v1\"") << PartialOutcome::Refused;
    FixtureResponse unranged = FixtureResponse::ok(whole.mid(40000));
    unranged.status = 206;
    unranged.reason = "Partial Content";
    QTest::newRow("206 without a Content-Range") << unranged << QByteArray("\"v1\"") << PartialOutcome::Refused;
    QTest::newRow("404 page") << FixtureResponse::error(404, "Not Found", "no such file")
                              << QByteArray("\"v1\"") << PartialOutcome::Untouched;
    QTest::newRow("503 page") << FixtureResponse::error(503, "Service Unavailable", "later")
                              << QByteArray("\"v1\"") << PartialOutcome::Untouched;
}

void TestQHttpDownLoadS::continuesPartialFile()
{
    QFETCH(FixtureResponse, response);
    QFETCH(QByteArray, validator);
    QFETCH(PartialOutcome, outcome);

    const QByteArray whole = pattern(100000);
    const QByteArray kept = whole.left(40000);
    server->setResponse("/pkg/p.bin", response);
    const QString path = target("p.bin");
    {
        QFile partial(path);
        QVERIFY(partial.open(QIODevice::WriteOnly));
        QCOMPARE(partial.write(kept), qint64(kept.size()));
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    qint64 resume = 0;
    QProgressBar bar;
    auto downloader = makeDownloader(&bar, nullptr, &resume);
    QSignalSpy begins(downloader.get(), &QHttpDownLoadS::bodyBegins);
    QSignalSpy complete(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QSignalSpy ended(downloader.get(), &QHttpDownLoadS::transferEnded);
    QVERIFY(downloader->setUrlAndPartialFile(server->url("/pkg/p.bin"), path, fzip::FileDescriptor(fd), validator));
    QCOMPARE(resume, qint64(kept.size()));
    QVERIFY(downloader->startDownLoads(false));
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, Bound);

    const FixtureRequest request = server->lastRequest();
    QCOMPARE(request.header("Range"), QByteArray("bytes=40000-"));
    QCOMPARE(request.header("If-Range"), validator);
    QCOMPARE(downloader->resumeRefused(), outcome == PartialOutcome::Refused);
    switch (outcome) {
    case PartialOutcome::Continued:
        QCOMPARE(readFile(path), whole);
        QVERIFY(downloader->transferSucceeded());
        QCOMPARE(complete.count(), 1);
        QCOMPARE(bar.value(), 100);
        QCOMPARE(begins.count(), 1);
        QCOMPARE(begins.first().at(0).toLongLong(), qint64(kept.size()));
        QCOMPARE(begins.first().at(1).toByteArray(), validator);
        break;
    case PartialOutcome::Replaced:
        QCOMPARE(readFile(path), response.body);
        QVERIFY(downloader->transferSucceeded());
        QCOMPARE(complete.count(), 1);
        QCOMPARE(resume, qint64(response.body.size()));
        QCOMPARE(begins.count(), 1);
        QCOMPARE(begins.first().at(0).toLongLong(), qint64(0));
        break;
    case PartialOutcome::Refused:
    case PartialOutcome::Untouched:
        QCOMPARE(readFile(path), kept);
        QVERIFY(!downloader->transferSucceeded());
        QCOMPARE(complete.count(), 0);
        QCOMPARE(begins.count(), 0);
        break;
    }
}

// A continuation needs a resume offset to count from, a file and a
// validator; without one it is refused and nothing is asked.
void TestQHttpDownLoadS::partialFileNeedsItsParts()
{
    const QString path = target("p.bin");
    QFile partial(path);
    QVERIFY(partial.open(QIODevice::WriteOnly));
    QCOMPARE(partial.write("begun"), qint64(5));
    partial.close();
    const auto open = [&] { return fzip::FileDescriptor(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC)); };
    qint64 resume = 0;
    QHttpDownLoadS withoutOffset(nullptr, nullptr);
    QVERIFY(!withoutOffset.setUrlAndPartialFile(server->url("/p.bin"), path, open(), "\"v\""));
    QHttpDownLoadS withOffset(nullptr, &resume);
    QVERIFY(!withOffset.setUrlAndPartialFile(server->url("/p.bin"), path, open(), QByteArray()));
    QVERIFY(!withOffset.setUrlAndPartialFile(server->url("/p.bin"), path, fzip::FileDescriptor(), "\"v\""));
    QVERIFY(!withOffset.setUrlAndPartialFile(QUrl("https://127.0.0.1/p.bin"), path, open(), "\"v\""));
    QCOMPARE(resume, qint64(0));
    QCOMPARE(readFile(path), QByteArray("begun"));
    QCOMPARE(server->requestCount(), 0);
}

void TestQHttpDownLoadS::strongValidator_data()
{
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("validator");

    const QByteArray noon = "Tue, 01 Dec 2026 12:00:00 GMT";
    const QByteArray later = "Tue, 01 Dec 2026 12:00:01 GMT";
    QTest::newRow("strong ETag") << QByteArray("\"65f2-64\"") << noon << later << QByteArray("\"65f2-64\"");
    QTest::newRow("empty strong ETag") << QByteArray("\"\"") << QByteArray() << QByteArray() << QByteArray("\"\"");
    QTest::newRow("weak ETag: Last-Modified") << QByteArray("W/\"65f2\"") << noon << later << noon;
    QTest::newRow("weak ETag, no date") << QByteArray("W/\"65f2\"") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("unquoted ETag") << QByteArray("65f2") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("ETag with a blank") << QByteArray("\"a b\"") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("Last-Modified a second before Date") << QByteArray() << noon << later << noon;
    QTest::newRow("Last-Modified in the second of Date") << QByteArray() << noon << noon << QByteArray();
    QTest::newRow("Last-Modified after Date") << QByteArray() << later << noon << QByteArray();
    QTest::newRow("Last-Modified without Date") << QByteArray() << noon << QByteArray() << QByteArray();
    QTest::newRow("Last-Modified in another form")
        << QByteArray() << QByteArray("Tuesday, 01-Dec-26 12:00:00 GMT") << later << QByteArray();
    QTest::newRow("Last-Modified not a date")
        << QByteArray() << QByteArray("Xyz, 99 Abc 2026 99:00:00 GMT") << later << QByteArray();
    QTest::newRow("nothing") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
}

void TestQHttpDownLoadS::strongValidator()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, validator);
    QCOMPARE(QHttpDownLoadS::strongValidator(etag, lastModified, date), validator);
}

void TestQHttpDownLoadS::contentRange_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("complete");

    QTest::newRow("whole form") << QByteArray("bytes 40000-99999/100000") << true << qint64(40000) << qint64(99999)
                                << qint64(100000);
    QTest::newRow("unknown length") << QByteArray("bytes 0-9/*") << true << qint64(0) << qint64(9) << qint64(-1);
    QTest::newRow("past 4 GiB") << QByteArray("bytes 5000000000-5000000009/5000000010") << true
                                << qint64(5000000000) << qint64(5000000009) << qint64(5000000010);
    QTest::newRow("unsatisfied") << QByteArray("bytes */100") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("last before first") << QByteArray("bytes 10-9/100") << false << qint64(0) << qint64(0)
                                       << qint64(0);
    QTest::newRow("last past the length") << QByteArray("bytes 0-100/100") << false << qint64(0) << qint64(0)
                                          << qint64(0);
    QTest::newRow("sign") << QByteArray("bytes -1-9/100") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("blank") << QByteArray("bytes 1 -9/100") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("other unit") << QByteArray("items 0-9/100") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("too many digits") << QByteArray("bytes 0-9/1000000000000000000000") << false << qint64(0)
                                     << qint64(0) << qint64(0);
    QTest::newRow("empty") << QByteArray() << false << qint64(0) << qint64(0) << qint64(0);
}

void TestQHttpDownLoadS::contentRange()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);
    qint64 first = 0;
    qint64 last = 0;
    qint64 complete = 0;
    QCOMPARE(QHttpDownLoadS::parseContentRange(value, &first, &last, &complete), valid);
    if (!valid)
        return;
    QTEST(first, "first");
    QTEST(last, "last");
    QTEST(complete, "complete");
}

void TestQHttpDownLoadS::translatedPatterns()
{
    HostileTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    FixtureResponse silent;
    silent.neverAnswer = true;
    server->setResponse("/t.bin", silent);
    qint64 resume = 0;
    QLabel label;
    auto downloader = makeDownloader(nullptr, &label, &resume);
    // The request is timed at 0 on this clock, so the later clock of 1000 means one second
    // elapsed, however long the test really takes.
    downloader->setClock([] { return qint64(0); });
    QVERIFY(downloader->setUrlAndFilePath(server->url("/t.bin"), target("t.bin")));
    QVERIFY(downloader->startDownLoads(false));
    QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(), 1, Bound);
    // The range pattern has a translation installed and still goes out in its own form, so the
    // header doesn't depend on the language; the label text below does.
    QCOMPARE(server->lastRequest().header("Range"), QByteArray("bytes=0-"));
    QVERIFY(!server->lastRequest().hasHeader("X-Injected"));

    downloader->setClock([] { return qint64(1000); });
    // 300 bytes in one second leave 600, or 2 s. In MB both sizes round to 0.00.
    downloader->downloadProgress(300, 900);
    QCOMPARE(label.text(), QStringLiteral("Restzeit: 2 s (0.00 von 0.00 MB)"));
    // Later tests expect the English texts. Should a check above return early, the translator's
    // destructor takes it out as well.
    QCoreApplication::removeTranslator(&translator);
}

namespace {

// Records the largest size a file reaches while the event loop runs.
class FileSizeWatch : public QObject
{
public:
    explicit FileSizeWatch(const QString& path)
        : path(path)
    {
        // A timer of 0 ms fires whenever the event loop turns, so the file is measured between the
        // events in which the downloader writes.
        startTimer(0);
    }
    qint64 largest = 0;

protected:
    // A new QFileInfo each time reads the size afresh instead of returning a cached one; a missing
    // file counts as 0.
    void timerEvent(QTimerEvent*) override { largest = qMax(largest, QFileInfo(path).size()); }

private:
    QString path;
};

} // namespace

void TestQHttpDownLoadS::sizeLimit_data()
{
    QTest::addColumn<FixtureResponse>("response");
    QTest::addColumn<qint64>("limit"); // 0: the default
    QTest::addColumn<bool>("wait");
    QTest::addColumn<bool>("exceeded");

    constexpr qint64 Limit = 1024 * 1024;
    const QByteArray piece = pattern(1000);

    FixtureResponse endless = FixtureResponse::ok(piece);
    endless.endlessBody = true;
    endless.endlessMaxBytes = 64 * Limit; // what an unbounded download would store
    QTest::newRow("endless body") << endless << Limit << false << true;
    QTest::newRow("endless body, synchronous") << endless << Limit << true << true;
    FixtureResponse endlessChunks = endless;
    endlessChunks.framing = FixtureResponse::Framing::Chunked;
    QTest::newRow("endless chunks") << endlessChunks << Limit << false << true;
    FixtureResponse endlessLying = endless;
    endlessLying.announcedLength = 1000;
    // The announced length ends the body; what the server sends beyond it is
    // never read.
    QTest::newRow("endless body past a small Content-Length") << endlessLying << Limit << false << false;

    FixtureResponse announced = FixtureResponse::ok(pattern(64 * 1024));
    // Only 64 KiB are really sent, far below the limit, so giving up has to come from the header
    // and not from counting.
    announced.announcedLength = 10 * Limit;
    QTest::newRow("Content-Length over the limit") << announced << Limit << false << true;
    QTest::newRow("Content-Length over the limit, synchronous") << announced << Limit << true << true;
    FixtureResponse huge = announced;
    huge.announcedLength = QHttpDownLoadS::DefaultSizeLimitBytes + 1;
    QTest::newRow("Content-Length over the default ceiling") << huge << qint64(0) << false << true;
    // Cut to 32 bits these lengths would look small.
    FixtureResponse past4GiB = announced;
    past4GiB.announcedLength = (qint64(1) << 32) + 100;
    QTest::newRow("Content-Length of 4 GiB and 100 bytes") << past4GiB << qint64(0) << false << true;
    FixtureResponse past4GiBLimit = announced;
    // Limit and length both need more than 32 bits and differ by only 100 bytes; cut down they
    // would be 0 and 100.
    past4GiBLimit.announcedLength = (qint64(5) << 32) + 100;
    QTest::newRow("Content-Length past a limit above 4 GiB")
        << past4GiBLimit << (qint64(5) << 32) << false << true;

    // The limit itself is allowed: 1048576 bytes pass, and the row below fails with 1048577. That
    // one announces no length, so it can be caught only by counting.
    const QByteArray exact = pattern(int(Limit));
    QTest::newRow("body of exactly the limit") << FixtureResponse::ok(exact) << Limit << false << false;
    FixtureResponse unannounced = FixtureResponse::ok(pattern(int(Limit) + 1));
    unannounced.framing = FixtureResponse::Framing::CloseDelimited;
    QTest::newRow("unannounced body one byte over") << unannounced << Limit << false << true;
}

void TestQHttpDownLoadS::sizeLimit()
{
    QFETCH(FixtureResponse, response);
    QFETCH(qint64, limit);
    QFETCH(bool, wait);
    QFETCH(bool, exceeded);

    server->setResponse("/big.bin", response);
    const QString path = target("big.bin");
    qint64 resume = 0;
    auto downloader = makeDownloader(nullptr, nullptr, &resume);
    // The watchdog's ticks come from this test alone.
    downloader->setTimerIntervals(TestResponseMs, HandTicksOnlyMs);
    downloader->setSizeLimit(limit);
    QCOMPARE(downloader->sizeLimit(), limit > 0 ? limit : QHttpDownLoadS::DefaultSizeLimitBytes);
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QSignalSpy givenUp(downloader.get(), &QHttpDownLoadS::errorfinish);
    bool fileGoneWhenTold = false;
    connect(downloader.get(), &QHttpDownLoadS::errorfinish, this,
        [&fileGoneWhenTold, &path] { fileGoneWhenTold = !QFileInfo::exists(path); });
    FileSizeWatch watch(path);
    QVERIFY(downloader->setUrlAndFilePath(server->url("/big.bin"), path));
    QVERIFY(downloader->startDownLoads(wait));
    if (wait)
        QCOMPARE(finished.count() + givenUp.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count() + givenUp.count(), 1, Bound);
    // Later ticks of the watchdog add nothing.
    tickWatchdog(*downloader, 3);
    QCOMPARE(finished.count() + givenUp.count(), 1);

    const qint64 bound = limit > 0 ? limit : QHttpDownLoadS::DefaultSizeLimitBytes;
    QVERIFY2(watch.largest <= bound, QByteArray::number(watch.largest).constData());
    QCOMPARE(downloader->sizeLimitExceeded(), exceeded);
    QVERIFY(!downloader->tooSlow());
    if (exceeded) {
        QCOMPARE(givenUp.count(), 1);
        QCOMPARE(givenUp.at(0).at(0).toString(), path);
        QCOMPARE(finished.count(), 0);
        QVERIFY(fileGoneWhenTold);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!downloader->transferSucceeded());
        QCOMPARE(resume, qint64(0));
        // The connection went with the transfer.
        QTRY_COMPARE_WITH_TIMEOUT(server->openConnectionCount(), 0, Bound);
        QVERIFY(server->bodyBytesSent() < response.endlessMaxBytes);
    } else {
        QCOMPARE(finished.count(), 1);
        QCOMPARE(givenUp.count(), 0);
        QCOMPARE(readFile(path), response.body);
        QVERIFY(downloader->transferSucceeded());
    }
}

void TestQHttpDownLoadS::compressedBodyStoredRaw_data()
{
    QTest::addColumn<FixtureResponse>("response");

    // If the answer were unpacked, the file would hold 268435456 bytes and the comparison of sizes
    // would fail.
    constexpr qint64 Inflated = qint64(256) * 1024 * 1024;
    const FixtureResponse bomb = FixtureResponse::gzipBomb(Inflated);
    QTest::newRow("gzip bomb with Content-Length") << bomb;
    FixtureResponse unannounced = bomb;
    unannounced.framing = FixtureResponse::Framing::CloseDelimited;
    QTest::newRow("gzip bomb without Content-Length") << unannounced;
    FixtureResponse chunked = bomb;
    chunked.framing = FixtureResponse::Framing::Chunked;
    QTest::newRow("gzip bomb in chunks") << chunked;
}

void TestQHttpDownLoadS::compressedBodyStoredRaw()
{
    QFETCH(FixtureResponse, response);

    server->setResponse("/bomb.bin", response);
    const QString path = target("bomb.bin");
    auto downloader = makeDownloader();
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    FileSizeWatch watch(path);
    QVERIFY(downloader->setUrlAndFilePath(server->url("/bomb.bin"), path));
    QVERIFY(downloader->startDownLoads(false));
    QVERIFY(finished.wait(Bound));
    // QNetworkAccessManager offers gzip and unpacks the answer by itself unless the request sets
    // this header; identity keeps the body as sent.
    QCOMPARE(server->lastRequest().header("Accept-Encoding"), QByteArray("identity"));
    // Stored as sent: the file is the small compressed body, never inflated.
    QCOMPARE(watch.largest, qint64(response.body.size()));
    QCOMPARE(readFile(path), response.body);
    QVERIFY(downloader->transferSucceeded());
}

void TestQHttpDownLoadS::rateFloor_data()
{
    // The server holds the body back and the test hands it out in steps: a
    // step sends its bytes, waits until they are in the file, then moves the
    // downloader's clock on by its length. Rates and times are those of the
    // steps, whatever the machine's pace.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("burstBytes"); // sent before the first step
    QTest::addColumn<qint64>("stepBytes");
    QTest::addColumn<qint64>("stepMs");
    QTest::addColumn<qint64>("floor"); // bytes per second; -1: the product's
    QTest::addColumn<int>("windowMs"); // 0: the product's
    QTest::addColumn<bool>("wait");
    QTest::addColumn<bool>("slow");

    QTest::newRow("one byte a second")
        << pattern(181) << qint64(0) << qint64(1) << qint64(1000) << qint64(-1) << 0 << false << true;
    QTest::newRow("one byte a second, synchronous")
        << pattern(181) << qint64(0) << qint64(1) << qint64(1000) << qint64(-1) << 0 << true << true;
    QTest::newRow("one byte a second, no floor")
        << pattern(181) << qint64(0) << qint64(1) << qint64(1000) << qint64(0) << 0 << false << false;
    // 100 KiB at once, then a byte a second: its average since the start stays
    // above the floor for 100 s, the last window's rate is below it from the
    // first window on.
    QTest::newRow("fast start, then a trickle") << pattern(100 * 1024 + 300) << qint64(100 * 1024) << qint64(1)
                                                << qint64(1000) << qint64(-1) << 0 << false << true;
    // 6 KiB a second, a dial-up modem's pace.
    QTest::newRow("dial-up modem passes") << pattern(240 * 1024) << qint64(0) << qint64(3 * 1024)
                                          << qint64(500) << qint64(-1) << 0 << false << false;
    // 400 and 8000 bytes a second against a floor of 1000 over half a second.
    QTest::newRow("below a short floor")
        << pattern(2000) << qint64(0) << qint64(10) << qint64(25) << qint64(1000) << 500 << false << true;
    QTest::newRow("slow but above a short floor")
        << pattern(8000) << qint64(0) << qint64(200) << qint64(25) << qint64(1000) << 500 << false << false;
}

void TestQHttpDownLoadS::rateFloor()
{
    QFETCH(QByteArray, body);
    QFETCH(qint64, burstBytes);
    QFETCH(qint64, stepBytes);
    QFETCH(qint64, stepMs);
    QFETCH(qint64, floor);
    QFETCH(int, windowMs);
    QFETCH(bool, wait);
    QFETCH(bool, slow);

    FixtureResponse held = FixtureResponse::ok(body);
    held.heldBody = true;
    server->setResponse("/drip.bin", held);
    const QString path = target("drip.bin");
    auto downloader = makeDownloader();
    downloader->setTimerIntervals(HandTicksOnlyMs, HandTicksOnlyMs);
    qint64 nowMs = 0;
    downloader->setClock([&nowMs] { return nowMs; });
    if (floor >= 0)
        downloader->setRateFloor(floor, windowMs);
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QSignalSpy givenUp(downloader.get(), &QHttpDownLoadS::errorfinish);
    qint64 givenUpAtMs = -1;
    connect(downloader.get(), &QHttpDownLoadS::errorfinish, this, [&] { givenUpAtMs = nowMs; });

    // The steps run from the event loop, so that they go on inside a
    // synchronous start too.
    qint64 released = 0;
    bool headersSeen = false;
    QTimer stepper;
    connect(server.get(), &FixtureHttpServer::requestReceived, this, [&] { headersSeen = true; });
    connect(&stepper, &QTimer::timeout, this, [&] {
        if (finished.count() + givenUp.count() > 0) {
            stepper.stop();
            return;
        }
        if (!headersSeen || QFileInfo(path).size() < released)
            return; // the last step's bytes are still on their way
        if (released > 0)
            nowMs += released == burstBytes ? 0 : stepMs;
        const qint64 next = released == 0 && burstBytes > 0 ? burstBytes : stepBytes;
        server->releaseBody(next);
        released = qMin<qint64>(released + next, body.size());
    });
    stepper.start(1);
    QVERIFY(downloader->setUrlAndFilePath(server->url("/drip.bin"), path));
    QVERIFY(downloader->startDownLoads(wait));
    if (wait)
        QCOMPARE(finished.count() + givenUp.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count() + givenUp.count(), 1, 4 * Bound);
    tickWatchdog(*downloader, 3);
    QCOMPARE(finished.count() + givenUp.count(), 1);

    QCOMPARE(downloader->tooSlow(), slow);
    QVERIFY(!downloader->sizeLimitExceeded());
    if (slow) {
        QCOMPARE(givenUp.count(), 1);
        QCOMPARE(finished.count(), 0);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!downloader->transferSucceeded());
        QTRY_COMPARE_WITH_TIMEOUT(server->openConnectionCount(), 0, Bound);
        QVERIFY(server->bodyBytesSent() < body.size());
        // Judged once a window has passed since the trickle began, within
        // a tenth of a window and a step more.
        const qint64 window = windowMs > 0 ? windowMs : QHttpDownLoadS::RateWindowMs;
        QVERIFY2(givenUpAtMs >= window && givenUpAtMs <= window + window / 10 + stepMs,
            QByteArray::number(givenUpAtMs).constData());
    } else {
        QCOMPARE(finished.count(), 1);
        QCOMPARE(givenUp.count(), 0);
        QCOMPARE(readFile(path), body);
        QVERIFY(downloader->transferSucceeded());
    }
}

void TestQHttpDownLoadS::deadlineOfSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("floor");
    QTest::addColumn<qint64>("expectedMs");
    constexpr qint64 Slack = QHttpDownLoadS::DeadlineSlackMs;
    constexpr qint64 Cap = QHttpDownLoadS::DeadlineCapMs;
    QTest::newRow("empty") << qint64(0) << qint64(1024) << Slack;
    // 8 KiB a second: one second per 8 KiB.
    QTest::newRow("80 KiB") << qint64(80 * 1024) << qint64(1024) << Slack + 10000;
    QTest::newRow("a byte rounds up") << qint64(1) << qint64(1024) << Slack + 1;
    QTest::newRow("10 MiB") << qint64(10) * 1024 * 1024 << qint64(1024) << Slack + 1280000;
    QTest::newRow("50 MB, held at the cap") << qint64(50000000) << qint64(1024) << Cap;
    QTest::newRow("2 GiB") << QHttpDownLoadS::DefaultSizeLimitBytes << qint64(1024) << Cap;
    QTest::newRow("largest size") << std::numeric_limits<qint64>::max() << qint64(1024) << Cap;
    QTest::newRow("no floor") << qint64(1000) << qint64(0) << Cap;
    QTest::newRow("a higher floor") << qint64(80 * 1024) << qint64(10 * 1024) << Slack + 1000;
}

void TestQHttpDownLoadS::deadlineOfSize()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, floor);
    QFETCH(qint64, expectedMs);
    QCOMPARE(QHttpDownLoadS::deadlineMs(bytes, floor), expectedMs);
    QCOMPARE(QHttpDownLoadS::deadlineMs(bytes, floor, 100, 500), qMin<qint64>(500, expectedMs - QHttpDownLoadS::DeadlineSlackMs + 100));
}

void TestQHttpDownLoadS::deadline_data()
{
    QTest::addColumn<FixtureResponse>("response");
    QTest::addColumn<bool>("wait");
    QTest::addColumn<bool>("givenUp");

    // A body that keeps coming, slowly: neither the watchdog nor the rate
    // floor stops it.
    FixtureResponse drip = FixtureResponse::ok(pattern(4000));
    drip.dripBytes = 4;
    drip.dripIntervalMs = 20;
    QTest::newRow("endless drip") << drip << false << true;
    QTest::newRow("endless drip, synchronous") << drip << true << true;
    FixtureResponse headersOnly = FixtureResponse::ok(pattern(4000));
    headersOnly.heldBody = true;
    QTest::newRow("headers, then nothing") << headersOnly << false << true;
    QTest::newRow("done in time") << FixtureResponse::ok(pattern(4000)) << false << false;
    QTest::newRow("done in time, synchronous") << FixtureResponse::ok(pattern(4000)) << true << false;
}

void TestQHttpDownLoadS::deadline()
{
    QFETCH(FixtureResponse, response);
    QFETCH(bool, wait);
    QFETCH(bool, givenUp);

    server->setResponse("/late.bin", response);
    const QString path = target("late.bin");
    auto downloader = makeDownloader();
    downloader->setTimerIntervals(HandTicksOnlyMs, HandTicksOnlyMs);
    downloader->setDeadline(givenUp ? 300 : 60000);
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QSignalSpy stopped(downloader.get(), &QHttpDownLoadS::errorfinish);
    MessageLog log;
    QVERIFY(downloader->setUrlAndFilePath(server->url("/late.bin"), path));
    QVERIFY(downloader->startDownLoads(wait));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count() + stopped.count(), 1, Bound);
    QCOMPARE(downloader->pastDeadline(), givenUp);
    QVERIFY(!downloader->tooSlow());
    QVERIFY(!downloader->sizeLimitExceeded());
    if (givenUp) {
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(stopped.at(0).at(0).toString(), path);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!downloader->transferSucceeded());
        QCOMPARE(log.startingWith("Download took too long:").size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(server->openConnectionCount(), 0, Bound);
        QVERIFY(server->bodyBytesSent() < response.body.size());
    } else {
        QCOMPARE(finished.count(), 1);
        QVERIFY(downloader->transferSucceeded());
        QCOMPARE(readFile(path), response.body);
    }
}

// The estimate is the bytes left times the elapsed time, divided by the bytes so far, in whole
// seconds rounded down. The bar takes the percentage rounded down, and the log prints it with six
// significant digits.
void TestQHttpDownLoadS::progressArithmetic_data()
{
    QTest::addColumn<qint64>("offset"); // -1: no resume pointer
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("label"); // "-": the label keeps its text
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("logLine"); // empty: no progress line

    QTest::newRow("300 of 900 after 2 s")
        << qint64(-1) << qint64(300) << qint64(900) << qint64(2000)
        << "Time Remaining: 4 seconds ( 0.00/0.00 MB)" << 33 << "\"Downloading a.bin:300 of 900 = 33.3333%\"";
    QTest::newRow("1 of 3 MiB after 1 s") << qint64(-1) << qint64(1 << 20) << qint64(3 << 20) << qint64(1000)
                                          << "Time Remaining: 2 seconds ( 1.00/3.00 MB)" << 33
                                          << "\"Downloading a.bin:1048576 of 3145728 = 33.3333%\"";
    // 1999 bytes at 1000 a second are 1.999 s, shown as 1.
    QTest::newRow("remaining truncated") << qint64(-1) << qint64(1000) << qint64(2999) << qint64(1000)
                                         << "Time Remaining: 1 seconds ( 0.00/0.00 MB)" << 33
                                         << "\"Downloading a.bin:1000 of 2999 = 33.3444%\"";
    QTest::newRow("complete") << qint64(-1) << qint64(900) << qint64(900) << qint64(3000)
                              << "Time Remaining: 0 seconds ( 0.00/0.00 MB)" << 100
                              << "\"Downloading a.bin:900 of 900 = 100%\"";
    // 0.57 times 100 in double precision is just under 57, so a bar computed that way and cut to
    // an int would show 56.
    QTest::newRow("57 percent exactly")
        << qint64(-1) << qint64(57) << qint64(100) << qint64(1000)
        << "Time Remaining: 0 seconds ( 0.00/0.00 MB)" << 57 << "\"Downloading a.bin:57 of 100 = 57%\"";
    // No bytes yet means no rate to divide by, so the label keeps its text, while bar and log
    // already show 0.
    QTest::newRow("nothing received yet") << qint64(-1) << qint64(0) << qint64(900) << qint64(2000) << "-"
                                          << 0 << "\"Downloading a.bin:0 of 900 = 0%\"";
    QTest::newRow("no time elapsed") << qint64(-1) << qint64(300) << qint64(900) << qint64(0) << "-" << 33
                                     << "\"Downloading a.bin:300 of 900 = 33.3333%\"";
    // Without a total there is no percentage: bar, label and log all stay as they were.
    QTest::newRow("size not announced")
        << qint64(-1) << qint64(300) << qint64(-1) << qint64(2000) << "-" << -1 << "";
    // The kept 4096 bytes count as received: 4096 + 0 of 8192 is 50 percent, and at that sum per
    // second the other half needs 1 s.
    QTest::newRow("counted from the offset")
        << qint64(4096) << qint64(0) << qint64(8192) << qint64(1000)
        << "Time Remaining: 1 seconds ( 0.00/0.01 MB)" << 50 << "\"Downloading a.bin:4096 of 8192 = 50%\"";

    // Sizes, rates and times whose products do not fit 32 bits.
    constexpr qint64 GiB = qint64(1) << 30;
    // 2 GiB left times 1000000 ms is about 2.1e15, far above 32 bits. Divided by 3 GiB it gives
    // 666666 ms, shown as 666 s.
    QTest::newRow("3 of 5 GiB after 1000 s")
        << qint64(-1) << 3 * GiB << 5 * GiB << qint64(1000000)
        << "Time Remaining: 666 seconds ( 3072.00/5120.00 MB)" << 60
        << "\"Downloading a.bin:3221225472 of 5368709120 = 60%\"";
    QTest::newRow("2 of 4 GiB after 1 s") << qint64(-1) << 2 * GiB << 4 * GiB << qint64(1000)
                                          << "Time Remaining: 1 seconds ( 2048.00/4096.00 MB)" << 50
                                          << "\"Downloading a.bin:2147483648 of 4294967296 = 50%\"";
    // 4 GiB kept and 1 received make 5 of 6 in 10 s, so the last one needs 2 s.
    QTest::newRow("counted from an offset past 4 GiB")
        << 4 * GiB << GiB << 6 * GiB << qint64(10000) << "Time Remaining: 2 seconds ( 5120.00/6144.00 MB)"
        << 83 << "\"Downloading a.bin:5368709120 of 6442450944 = 83.3333%\"";
    // 4294967296 bytes at 1000 a second are 4294967.296 s, and a share this small leaves the bar
    // at 0.
    QTest::newRow("1000 bytes a second, 4 GiB to go")
        << qint64(-1) << qint64(1000) << 4 * GiB + 1000 << qint64(1000)
        << "Time Remaining: 4294967 seconds ( 0.00/4096.00 MB)" << 0
        << "\"Downloading a.bin:1000 of 4294968296 = 2.32831e-05%\"";
    QTest::newRow("elapsed beyond 2^31 ms") << qint64(-1) << qint64(1 << 20) << qint64(3 << 20)
                                            << qint64(3000000000) << "Time Remaining: 6000000 seconds ( 1.00/3.00 MB)"
                                            << 33 << "\"Downloading a.bin:1048576 of 3145728 = 33.3333%\"";
    // 99.99999995 percent: the bar rounds down to 99 because a byte is missing, while the six
    // digits of the log round up to 100.
    QTest::newRow("one byte short of 2 GiB after 2^31 ms")
        << qint64(-1) << 2 * GiB - 1 << 2 * GiB << (qint64(1) << 31)
        << "Time Remaining: 0 seconds ( 2048.00/2048.00 MB)" << 99
        << "\"Downloading a.bin:2147483647 of 2147483648 = 100%\"";
    // At one byte a second the rest needs 4294967295 s, more than an int holds, so the text shows
    // 2147483647 instead of a wrapped number.
    QTest::newRow("estimate beyond the int range held at its largest")
        << qint64(-1) << qint64(1) << 4 * GiB << qint64(1000)
        << "Time Remaining: 2147483647 seconds ( 0.00/4096.00 MB)" << 0
        << "\"Downloading a.bin:1 of 4294967296 = 2.32831e-08%\"";
}

void TestQHttpDownLoadS::progressArithmetic()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, label);
    QFETCH(int, bar);
    QFETCH(QString, logLine);

    QProgressBar progress;
    progress.setRange(0, 100);
    progress.reset();
    QLabel timeLabel(QStringLiteral("-"));
    qint64 resume = offset;
    // Never started: the request time is 0 on the injected clock.
    QHttpDownLoadS downloader(nullptr, offset >= 0 ? &resume : nullptr);
    connect(&downloader, &QHttpDownLoadS::progressChanged, &progress, &QProgressBar::setValue);
    connect(&downloader, &QHttpDownLoadS::timeRemainingChanged, &timeLabel, &QLabel::setText);
    downloader.setClock([elapsedMs] { return elapsedMs; });
    QVERIFY(downloader.setUrlAndFilePath(QUrl("http://127.0.0.1/a.bin"), target("a.bin")));

    MessageLog log;
    downloader.downloadProgress(received, total);
    QCOMPARE(timeLabel.text(), label);
    QCOMPARE(progress.value(), bar);
    QCOMPARE(log.startingWith(QStringLiteral("\"Downloading ")).size(), logLine.isEmpty() ? 0 : 1);
    if (!logLine.isEmpty())
        QCOMPARE(log.withText(logLine).size(), 1);
}

void TestQHttpDownLoadS::totalIsFixedByFirstPositiveNotification()
{
    QProgressBar progress;
    progress.reset();
    QHttpDownLoadS downloader(nullptr, nullptr);
    connect(&downloader, &QHttpDownLoadS::progressChanged, &progress, &QProgressBar::setValue);
    downloader.downloadProgress(100, -1);
    QCOMPARE(progress.value(), -1);
    downloader.downloadProgress(100, 400);
    QCOMPARE(progress.value(), 25);
    // A later total does not replace the first one.
    downloader.downloadProgress(200, 1000);
    QCOMPARE(progress.value(), 50);
}

void TestQHttpDownLoadS::watchdogTable_data()
{
    // Per tick: the number of progress notifications before it, and the number
    // of errorfinish signals seen after it.
    QTest::addColumn<QList<int>>("notifications");
    QTest::addColumn<QList<int>>("signalsAfterTick");

    // The signal comes once, on the second tick, and the silence after it adds no more.
    QTest::newRow("five, then nothing") << QList<int> {5, 0, 0, 0} << QList<int> {0, 1, 1, 1};
    // More notifications don't mean a longer wait: after three the signal takes until the third
    // tick, after four or five until the second, and after one it comes on the first.
    QTest::newRow("three, then nothing") << QList<int> {3, 0, 0, 0, 0} << QList<int> {0, 0, 1, 1, 1};
    QTest::newRow("one, then nothing") << QList<int> {1, 0, 0} << QList<int> {1, 1, 1};
    QTest::newRow("four, then nothing") << QList<int> {4, 0, 0} << QList<int> {0, 1, 1};
    QTest::newRow("steady flow") << QList<int> {2, 2, 2, 2} << QList<int> {0, 0, 0, 0};
    // With nothing received before the first tick, one late notification isn't enough to bring a
    // signal; the next row needs two.
    QTest::newRow("quiet first tick switches off") << QList<int> {0, 1, 0, 0} << QList<int> {0, 0, 0, 0};
    QTest::newRow("quiet first tick, then two") << QList<int> {0, 2, 0, 0} << QList<int> {0, 1, 1, 1};
    // A stall already reported doesn't end the watch: three new notifications arm it again for a
    // second signal.
    QTest::newRow("stalls twice") << QList<int> {5, 0, 0, 3, 0, 0} << QList<int> {0, 1, 1, 1, 2, 2};
}

void TestQHttpDownLoadS::watchdogTable()
{
    QFETCH(QList<int>, notifications);
    QFETCH(QList<int>, signalsAfterTick);

    FixtureResponse silent;
    silent.neverAnswer = true;
    server->setResponse("/silent.bin", silent);
    auto downloader = std::make_unique<QHttpDownLoadS>(nullptr, nullptr);
    // Real timers far away: this test delivers the ticks itself.
    downloader->setTimerIntervals(600000, 600000);
    QSignalSpy stalled(downloader.get(), &QHttpDownLoadS::errorfinish);
    QVERIFY(downloader->setUrlAndFilePath(server->url("/silent.bin"), target("silent.bin")));
    QVERIFY(downloader->startDownLoads(false));

    QTimerEvent tick(0);
    for (int i = 0; i < notifications.size(); ++i) {
        for (int n = 0; n < notifications.at(i); ++n)
            downloader->downloadProgress(n, -1);
        downloader->timerEvent(&tick);
        QCOMPARE(stalled.count(), signalsAfterTick.at(i));
    }
    for (const auto& arguments : stalled)
        QCOMPARE(arguments.at(0).toString(), target("silent.bin"));
}

// A finish signal alone is no proof of success: error pages, a redirect, a timeout and a refused
// connection all end with one. transferSucceeded() is what separates them from a complete file.
void TestQHttpDownLoadS::faults_data()
{
    QTest::addColumn<FixtureResponse>("response");
    QTest::addColumn<bool>("refused"); // the server is gone before the start
    QTest::addColumn<int>("finishSignals");
    QTest::addColumn<int>("stallSignals");
    QTest::addColumn<QByteArray>("fileContent");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("networkError"); // QNetworkReply::NetworkError, -1: any error
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<int>("bar"); // AnyBar: depends on how the network layer paces its notifications

    const QByteArray body = pattern(20000);
    const int none = QNetworkReply::NoError;

    FixtureResponse plain = FixtureResponse::ok(body);
    QTest::newRow("complete with Content-Length")
        << plain << false << 1 << 0 << body << 200 << none << true << 100;

    FixtureResponse noLength = FixtureResponse::ok(body);
    noLength.framing = FixtureResponse::Framing::CloseDelimited;
    QTest::newRow("no Content-Length") << noLength << false << 1 << 0 << body << 200 << none << true << 100;

    FixtureResponse chunked = FixtureResponse::ok(body);
    chunked.framing = FixtureResponse::Framing::Chunked;
    QTest::newRow("chunked") << chunked << false << 1 << 0 << body << 200 << none << true << 100;

    // The tags take 12 and 14 bytes, so 274 fillers bring the page to 300.
    const QByteArray page = QByteArray("<html><body>") + QByteArray(300 - 26, 'x') + "</body></html>";
    QTest::newRow("error page 404") << FixtureResponse::error(404, "Not Found", page) << false << 1 << 0
                                    << page << 404 << int(QNetworkReply::ContentNotFoundError) << false
                                    << 100;
    QTest::newRow("error page 500") << FixtureResponse::error(500, "Internal Server Error", page) << false
                                    << 1 << 0 << page << 500 << int(QNetworkReply::InternalServerError)
                                    << false << 100;

    // A 302 gives no network error, so success has to depend on more than that. What is saved is
    // the short body of the redirect itself.
    FixtureResponse redirect = FixtureResponse::error(302, "Found", "moved");
    redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere.bin")));
    QTest::newRow("redirect not followed")
        << redirect << false << 1 << 0 << QByteArray("moved") << 302 << none << false << 100;

    // An empty body is a success with an existing, empty file; no progress reaches the bar.
    FixtureResponse empty = FixtureResponse::ok(QByteArray());
    QTest::newRow("empty body") << empty << false << 1 << 0 << QByteArray() << 200 << none << true << -1;

    // The reply is still open when the stall is reported, which is why there is no network error.
    // The 5000 bytes stay on disk.
    FixtureResponse stall = FixtureResponse::ok(body);
    stall.stallAfterBytes = 5000;
    QTest::newRow("stall after 5000 bytes")
        << stall << false << 0 << 1 << body.left(5000) << 200 << none << false << AnyBar;

    FixtureResponse noLengthStall = noLength;
    noLengthStall.stallAfterBytes = 5000;
    QTest::newRow("no Content-Length, stalls")
        << noLengthStall << false << 0 << 1 << body.left(5000) << 200 << none << false << AnyBar;

    // With a header but no body byte, the outcome is that of an unanswered request, a timeout and
    // a finish signal instead of a stall; only the status of 200 differs.
    FixtureResponse headersOnly = FixtureResponse::ok(body);
    headersOnly.stallAfterBytes = 0;
    QTest::newRow("stall after the header") << headersOnly << false << 1 << 0 << QByteArray() << 200
                                            << int(QNetworkReply::TimeoutError) << false << 100;

    // The length shows that 15000 bytes are missing. The outcome is a stall signal and no finish
    // signal, though the reply itself has ended.
    FixtureResponse cut = FixtureResponse::ok(body);
    cut.closeAfterBytes = 5000;
    QTest::newRow("closed mid-body") << cut << false << 0 << 1 << body.left(5000) << 200
                                     << int(QNetworkReply::RemoteHostClosedError) << false << AnyBar;

    // Which error a reset gives isn't fixed, so any will do. The bar stands at 5000 of 20000.
    FixtureResponse reset = FixtureResponse::ok(body);
    reset.closeAfterBytes = 5000;
    reset.resetOnClose = true;
    QTest::newRow("reset mid-body") << reset << false << 0 << 1 << body.left(5000) << 200 << -1 << false
                                    << 25;

    // Without a total, the missing end isn't reported as a stall: the finish signal comes and the
    // bar shows 100. The network error and transferSucceeded() are what tell that the body is
    // short.
    FixtureResponse chunkedCut = chunked;
    chunkedCut.closeAfterBytes = 5000;
    QTest::newRow("chunked, closed mid-body") << chunkedCut << false << 1 << 0 << body.left(5000) << 200
                                              << int(QNetworkReply::RemoteHostClosedError) << false << 100;

    FixtureResponse silent;
    silent.neverAnswer = true;
    QTest::newRow("never answers") << silent << false << 1 << 0 << QByteArray() << 0
                                   << int(QNetworkReply::TimeoutError) << false << 100;

    QTest::newRow("connection refused") << plain << true << 1 << 0 << QByteArray() << 0
                                        << int(QNetworkReply::ConnectionRefusedError) << false << -1;

    // 30 drips at 25 ms last 750 ms, about three watchdog ticks, and each of them must see enough
    // notifications to stay quiet.
    FixtureResponse drip = FixtureResponse::ok(pattern(600));
    drip.dripBytes = 20;
    drip.dripIntervalMs = 25;
    QTest::newRow("drips steadily") << drip << false << 1 << 0 << pattern(600) << 200 << none << true << 100;
}

void TestQHttpDownLoadS::faults()
{
    QFETCH(FixtureResponse, response);
    QFETCH(bool, refused);
    QFETCH(int, finishSignals);
    QFETCH(int, stallSignals);
    QFETCH(QByteArray, fileContent);
    QFETCH(int, httpStatus);
    QFETCH(int, networkError);
    QFETCH(bool, succeeded);
    QFETCH(int, bar);

    server->setResponse("/pkg/file.bin", response);
    // Taken while the server exists, since the refused row needs the port of a server that is
    // gone.
    const QUrl url = server->url("/pkg/file.bin");
    if (refused)
        server.reset();

    QProgressBar progress;
    progress.reset();
    MessageLog log;
    auto downloader = makeDownloader(&progress);
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QSignalSpy stalled(downloader.get(), &QHttpDownLoadS::errorfinish);
    QVERIFY(downloader->setUrlAndFilePath(url, target("file.bin")));
    QVERIFY(downloader->startDownLoads(false));

    // The first-response timer's line comes a few watchdog ticks after every
    // case has played out; only then are the counts final.
    QTRY_COMPARE_WITH_TIMEOUT(log.startingWith(QStringLiteral("slotsHasHttpReponse:")).size(), 1, Bound);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count() + stalled.count(), finishSignals + stallSignals, Bound);
    QCOMPARE(finished.count(), finishSignals);
    QCOMPARE(stalled.count(), stallSignals);
    // Even after a failure the bytes that arrived stay in the file, unlike a transfer given up
    // over the size limit or the rate floor.
    QCOMPARE(readFile(target("file.bin")), fileContent);
    QCOMPARE(downloader->httpStatusCode(), httpStatus);
    if (networkError < 0)
        QVERIFY(downloader->networkError() != QNetworkReply::NoError);
    else
        QCOMPARE(int(downloader->networkError()), networkError);
    QCOMPARE(downloader->transferSucceeded(), succeeded);
    if (bar != AnyBar)
        QCOMPARE(progress.value(), bar);
    // A QSignalSpy is a list of argument lists, so the two can be joined; both signals carry the
    // path first.
    for (const auto& arguments : finished + stalled)
        QCOMPARE(arguments.at(0).toString(), target("file.bin"));
    // One request and no more: nothing is retried, and a redirect isn't followed.
    if (!refused)
        QCOMPARE(server->requestCount(), 1);
}

void TestQHttpDownLoadS::fileWrittenBeforeTheEnd()
{
    // A large body that stops short: what arrived is on disk while the reply
    // is still open.
    const QByteArray body = pattern(3 * 1024 * 1024);
    FixtureResponse stall = FixtureResponse::ok(body);
    stall.stallAfterBytes = 2 * 1024 * 1024;
    server->setResponse("/big.bin", stall);
    auto downloader = makeDownloader();
    // Neither timer may end the transfer while the test looks at the file.
    downloader->setTimerIntervals(600000, 600000);
    QVERIFY(downloader->setUrlAndFilePath(server->url("/big.bin"), target("big.bin")));
    QVERIFY(downloader->startDownLoads(false));
    // Data kept in a buffer until the end of the transfer would leave the file shorter than this
    // for as long as the server stalls.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(target("big.bin")).size(), qint64(2 * 1024 * 1024), Bound);
    QCOMPARE(readFile(target("big.bin")), body.left(2 * 1024 * 1024));
}

void TestQHttpDownLoadS::logLinesAndContext()
{
    server->setResponse("/log.bin", FixtureResponse::ok("12345"));
    MessageLog log;
    auto downloader = makeDownloader();
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QVERIFY(downloader->setUrlAndFilePath(server->url("/log.bin"), target("log.bin")));
    QVERIFY(downloader->startDownLoads(false));
    QVERIFY(finished.wait(Bound));
    QTRY_COMPARE_WITH_TIMEOUT(log.withText(QStringLiteral("slotsHasHttpReponse: true")).size(), 1, Bound);

    // How often readyRead() comes depends on how the data arrives, so only a minimum is fixed; the
    // two lines below come exactly once.
    QVERIFY(log.withText(QStringLiteral("readyRead()")).size() >= 1);
    QCOMPARE(log.withText(QStringLiteral("replyFinished()")).size(), 1);
    QCOMPARE(log.withText(QStringLiteral("\"Downloading log.bin:5 of 5 = 100%\"")).size(), 1);
    for (const MessageLog::Entry& entry : log.withText(QStringLiteral("replyFinished()"))) {
        QCOMPARE(entry.type, QtDebugMsg);
        QCOMPARE(entry.file, QStringLiteral("src/qhttpdownloads"));
    }

    // A refused connection logs its error as a number.
    server.reset();
    auto second = makeDownloader();
    QSignalSpy secondFinished(second.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QVERIFY(second->setUrlAndFilePath(QUrl(QStringLiteral("http://127.0.0.1:1/x.bin")), target("x.bin")));
    QVERIFY(second->startDownLoads(false));
    QVERIFY(secondFinished.wait(Bound));
    QCOMPARE(
        log.withText(QStringLiteral("error: %1").arg(int(QNetworkReply::ConnectionRefusedError))).size(), 1);
}

void TestQHttpDownLoadS::openFailureStartsNothing()
{
    server->setResponse("/x.bin", FixtureResponse::ok("x"));
    MessageLog log;
    auto downloader = makeDownloader();
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QVERIFY(downloader->setUrlAndFilePath(server->url("/x.bin"), work->path() + "/missing-folder/x.bin"));
    QVERIFY(!downloader->startDownLoads(false));
    QCOMPARE(log.withText(QStringLiteral("Error:Cannot open file.")).size(), 1);

    // A fresh object without an address fails the same way.
    QHttpDownLoadS fresh(nullptr, nullptr);
    QVERIFY(!fresh.startDownLoads(true));
    QCOMPARE(log.withText(QStringLiteral("Error:Cannot open file.")).size(), 2);

    // Nothing was requested and no timer runs: a later download on the same
    // server is the first request it sees.
    auto probe = makeDownloader();
    QSignalSpy probeFinished(probe.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QVERIFY(probe->setUrlAndFilePath(server->url("/x.bin"), target("x.bin")));
    QVERIFY(probe->startDownLoads(false));
    QVERIFY(probeFinished.wait(Bound));
    QCOMPARE(server->requestCount(), 1);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(log.startingWith(QStringLiteral("slotsHasHttpReponse:")).size(), 0);
}

void TestQHttpDownLoadS::synchronousCompleteReturnsAfterSignal()
{
    server->setResponse("/sync.bin", FixtureResponse::ok(pattern(5000)));
    MessageLog log;
    auto downloader = makeDownloader();
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QVERIFY(downloader->setUrlAndFilePath(server->url("/sync.bin"), target("sync.bin")));
    QVERIFY(downloader->startDownLoads(true));
    // No wait before this check: the signal must have come before startDownLoads() returned.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(readFile(target("sync.bin")), pattern(5000));
    QVERIFY(downloader->transferSucceeded());
    // The first-response timer starts after the wait and finds the response.
    QTRY_COMPARE_WITH_TIMEOUT(log.withText(QStringLiteral("slotsHasHttpReponse: true")).size(), 1, Bound);
    QCOMPARE(log.withText(QStringLiteral("slotsHasHttpReponse: false")).size(), 0);
    // The late timer must not bring a second finish signal.
    QCOMPARE(finished.count(), 1);
}

// Replaces its downloader from inside the finish signal of a synchronous
// download, as a download queue does with silent packages.
class ReplacingOwner : public QObject
{
public:
    QHttpDownLoadS* current = nullptr;
    // A QPointer turns null when its object is deleted, so the test can watch each downloader go.
    QList<QPointer<QHttpDownLoadS>> created;
    QStringList done;
    QList<QUrl> queue;
    QString folder;

    void startNext()
    {
        if (current)
            current->deleteLater();
        current = nullptr;
        if (queue.isEmpty())
            return;
        const QUrl next = queue.takeFirst();
        current = new QHttpDownLoadS(nullptr, nullptr);
        created.append(current);
        current->setTimerIntervals(TestResponseMs, TestStallMs);
        current->setUrlAndFilePath(next, folder + next.path());
        connect(current, &QHttpDownLoadS::oneDownLoadFinish, this, [this](const QString& path) {
            done.append(path);
            startNext();
        });
        current->startDownLoads(true);
    }
};

void TestQHttpDownLoadS::synchronousReplacementFromFinishSignal()
{
    server->setResponse("/one.bin", FixtureResponse::ok("one"));
    server->setResponse("/two.bin", FixtureResponse::ok("two"));
    server->setResponse("/three.bin", FixtureResponse::ok("three"));
    ReplacingOwner owner;
    owner.folder = work->path();
    owner.queue = {server->url("/one.bin"), server->url("/two.bin"), server->url("/three.bin")};
    owner.startNext();
    QCOMPARE(owner.done, QStringList({target("one.bin"), target("two.bin"), target("three.bin")}));
    QCOMPARE(readFile(target("one.bin")), QByteArray("one"));
    QCOMPARE(readFile(target("two.bin")), QByteArray("two"));
    QCOMPARE(readFile(target("three.bin")), QByteArray("three"));
    // Every replaced downloader goes away once the outer loop runs again.
    QCOMPARE(owner.created.size(), 3);
    for (const QPointer<QHttpDownLoadS>& downloader : owner.created)
        QTRY_VERIFY_WITH_TIMEOUT(downloader.isNull(), Bound);
}

void TestQHttpDownLoadS::synchronousDeletionFromStallSignal()
{
    FixtureResponse stall = FixtureResponse::ok(pattern(20000));
    stall.stallAfterBytes = 1000;
    server->setResponse("/stall.bin", stall);
    QPointer<QHttpDownLoadS> downloader = new QHttpDownLoadS(nullptr, nullptr);
    downloader->setTimerIntervals(TestResponseMs, TestStallMs);
    int stalls = 0;
    connect(downloader, &QHttpDownLoadS::errorfinish, this, [&stalls, &downloader] {
        ++stalls;
        downloader->deleteLater();
    });
    QVERIFY(downloader->setUrlAndFilePath(server->url("/stall.bin"), target("stall.bin")));
    // Returns although the stalled reply never finishes: its object is gone.
    QVERIFY(downloader->startDownLoads(true));
    QCOMPARE(stalls, 1);
    QTRY_VERIFY_WITH_TIMEOUT(downloader.isNull(), Bound);
    QTRY_COMPARE_WITH_TIMEOUT(server->openConnectionCount(), 0, Bound);
}

void TestQHttpDownLoadS::synchronousNeverAnsweredEnds()
{
    FixtureResponse silent;
    silent.neverAnswer = true;
    server->setResponse("/silent.bin", silent);
    QProgressBar progress;
    progress.reset();
    auto downloader = makeDownloader(&progress);
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QVERIFY(downloader->setUrlAndFilePath(server->url("/silent.bin"), target("silent.bin")));
    // The server never ends this exchange, so the downloader has to; otherwise the call would not
    // return.
    QVERIFY(downloader->startDownLoads(true));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(progress.value(), 100);
    // An empty file and not a missing one: it is created although no answer ever comes.
    QCOMPARE(readFile(target("silent.bin")), QByteArray());
    QCOMPARE(downloader->networkError(), QNetworkReply::TimeoutError);
    QVERIFY(!downloader->transferSucceeded());
}

void TestQHttpDownLoadS::synchronousIncompleteStaysSilent()
{
    FixtureResponse cut = FixtureResponse::ok(pattern(20000));
    cut.closeAfterBytes = 3000;
    server->setResponse("/cut.bin", cut);
    MessageLog log;
    auto downloader = makeDownloader();
    // No watchdog tick during the short wait; the first after it finds the
    // countdown that the start reset to 0 and switches the watchdog off.
    downloader->setTimerIntervals(TestResponseMs, 400);
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QSignalSpy stalled(downloader.get(), &QHttpDownLoadS::errorfinish);
    QVERIFY(downloader->setUrlAndFilePath(server->url("/cut.bin"), target("cut.bin")));
    QVERIFY(downloader->startDownLoads(true));
    // The body is incomplete, yet the start returned true and neither signal came; networkError()
    // is what tells a waiting caller.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(stalled.count(), 0);
    QVERIFY(downloader->networkError() != QNetworkReply::NoError);
    // By the time this line is logged, 1500 ms on, three watchdog ticks of 400 ms fit in, so a
    // late signal would have shown.
    QTRY_COMPARE_WITH_TIMEOUT(log.withText(QStringLiteral("slotsHasHttpReponse: true")).size(), 1, Bound);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(stalled.count(), 0);
}

void TestQHttpDownLoadS::stopAbortsTransfer()
{
    FixtureResponse stall = FixtureResponse::ok(pattern(20000));
    stall.stallAfterBytes = 1000;
    server->setResponse("/stop.bin", stall);
    auto downloader = makeDownloader();
    // With both timers far off, the cancel error below can come only from stopDownLoads().
    downloader->setTimerIntervals(600000, 600000);
    QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
    QVERIFY(downloader->setUrlAndFilePath(server->url("/stop.bin"), target("stop.bin")));
    QVERIFY(downloader->startDownLoads(false));
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(target("stop.bin")).size(), qint64(1000), Bound);
    downloader->stopDownLoads();
    QTRY_COMPARE_WITH_TIMEOUT(downloader->networkError(), QNetworkReply::OperationCanceledError, Bound);
    // A stop is not reported as a finish; the caller learns of it from the network error.
    QCOMPARE(finished.count(), 0);
    QVERIFY(!downloader->transferSucceeded());
    downloader->stopDownLoads(); // the released reply is not touched again
}

void TestQHttpDownLoadS::destructionDuringTransfer_data()
{
    QTest::addColumn<bool>("shared");
    QTest::newRow("its own manager") << false;
    QTest::newRow("a shared manager") << true;
}

void TestQHttpDownLoadS::destructionDuringTransfer()
{
    QFETCH(bool, shared);
    FixtureResponse stall = FixtureResponse::ok(pattern(20000));
    stall.stallAfterBytes = 1000;
    server->setResponse("/gone.bin", stall);
    std::unique_ptr<QNetworkAccessManager> manager(QHttpDownLoadS::makeNetworkAccessManager(nullptr));
    auto downloader = makeDownloader();
    if (shared)
        downloader->setNetworkAccessManager(manager.get());
    QVERIFY(downloader->setUrlAndFilePath(server->url("/gone.bin"), target("gone.bin")));
    QVERIFY(downloader->startDownLoads(false));
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(target("gone.bin")).size(), qint64(1000), Bound);
    downloader.reset();
    // The connection goes with the downloader.
    QTRY_COMPARE_WITH_TIMEOUT(server->openConnectionCount(), 0, Bound);
    QCOMPARE(readFile(target("gone.bin")), pattern(1000));
}

// Downloaders one after the other through one manager: each gets its own
// answer, and the manager outlives them all.
void TestQHttpDownLoadS::sharedManager()
{
    std::unique_ptr<QNetworkAccessManager> manager(QHttpDownLoadS::makeNetworkAccessManager(nullptr));
    for (int i = 0; i < 3; ++i) {
        const QByteArray name = "/shared" + QByteArray::number(i) + ".bin";
        server->setResponse(name, FixtureResponse::ok(pattern(1000 + i)));
        auto downloader = makeDownloader();
        downloader->setNetworkAccessManager(manager.get());
        QSignalSpy finished(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish);
        const QString path = target(QString::fromLatin1(name.mid(1)));
        QVERIFY(downloader->setUrlAndFilePath(server->url(name), path));
        QVERIFY(downloader->startDownLoads(i % 2 == 1));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, Bound);
        QVERIFY(downloader->transferSucceeded());
        QCOMPARE(readFile(path), pattern(1000 + i));
        // The reply is the manager's child, and goes with the transfer.
        QTRY_COMPARE_WITH_TIMEOUT(manager->findChildren<QNetworkReply*>().size(), 0, Bound);
    }
    QCOMPARE(server->requestCount(), 3);
}

QTEST_MAIN(TestQHttpDownLoadS)
#include "tst_qhttpdownloads.moc"
