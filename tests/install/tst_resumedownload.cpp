#include "downloadqueue.h"
#include "fixturehttpserver.h"
#include "installenv.h"
#include "loopbackport.h"
#include "moduleinfo.h"
#include "nginxfixture.h"
#include "partialdownload.h"
#include "qhttpdownloads.h"
#include "queuenotices.h"
#include "storagefolder.h"
#include "testenv.h"
#include "testpackage.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace QueueNotices;
using Files = InstallEnvironment;

constexpr int Bound = 20000;

// What the queue logs, one line per event, "<event>: <details>".
class RecordingReport final : public DownloadQueue::Report
{
public:
    mutable QStringList lines;

    QStringList startingWith(const QString& event) const { return lines.filter(QRegularExpression("^" + event)); }

    void refusedPackage(const QString& path, const QString&, trust::PackageCheck) const override
    {
        lines << "refused package: " + path;
    }
    void packageNotUsable(const QString& path, const QString& cause) const override
    {
        lines << "not usable: " + path + " " + cause;
    }
    void storageRefused(const QString& path) const override { lines << "storage refused: " + path; }
    void unpackDirectoryNotMade(const QString& path, const QString&) const override
    {
        lines << "no unpack directory: " + path;
    }
    void unpackFailed() const override { lines << "unpack failed:"; }
    void javaScriptPackageNotPlaced(const QString& path) const override { lines << "not placed: " + path; }
    void readerInstallerEnded(int) const override { }
    void counterProgramNamed(const QString&) const override { }
    void installerNotStarted(const QString& program, const QString&) const override
    {
        lines << "not started: " + program;
    }
    void moduleBegun() const override { lines << "begun:"; }
    void failureNotShownAgain(const QString& name, const QString&) const override
    {
        lines << "not shown again: " + name;
    }
    void addressNamesNoFile(const QString& address) const override { lines << "names no file: " + address; }
    void addressUnusable(const QString& address) const override { lines << "address unusable: " + address; }
    void earlierDownloadNotRemoved(const QString& path) const override { lines << "not removed: " + path; }
    void transferFailed(const QString& path, int status, int error) const override
    {
        lines << QString("failed: %1 %2 %3").arg(path).arg(status).arg(error);
    }
    void transferIncomplete(const QString& path) const override { lines << "incomplete: " + path; }
    void transferGivenUp(const QString& path, DownloadQueue::GiveUp reason) const override
    {
        lines << QString("given up: %1 %2").arg(path).arg(int(reason));
    }
    void refusedPackageNotRemoved(const QString& path) const override { lines << "refused kept: " + path; }
    void presentPackageRefused(const QString& path) const override { lines << "present refused: " + path; }
    void deltaTaken(const QString& name, const QString& target) const override { lines << "delta: " + name + " " + target; }
    void deltaNotTaken(const QString& name, const QString& cause) const override
    {
        lines << "delta not taken: " + name + " " + cause;
    }
    void installedImageKept(const QString& name, const QString& version) const override
    {
        lines << "kept: " + name + " " + version;
    }
    void installedImageNotKept(const QString& name, const QString& cause) const override
    {
        lines << "not kept: " + name + " " + cause;
    }
    void packageCacheRefused(const QString& folder, const QString& cause) const override
    {
        lines << "cache refused: " + folder + " " + cause;
    }
    void continuedPackageRefused(const QString& path) const override { lines << "continued refused: " + path; }
    void transferContinued(const QString& path, qint64 offset, const QString& address) const override
    {
        lines << QString("continued: %1 %2 %3").arg(path).arg(offset).arg(address);
    }
    void partialDownloadDropped(const QString& path, const QString& cause) const override
    {
        lines << "dropped: " + path + " " + cause;
    }
    void partialDownloadNotKept(const QString& path, const QString& cause) const override
    {
        lines << "not kept: " + path + " " + cause;
    }
    void nextAddressTaken(const QString& address) const override { lines << "next address: " + address; }
};

// One run of the download queue, as one run of the updater has it: its
// notices are acknowledged at once and every "Install" question is answered
// with Install.
class QueueRun
{
public:
    RecordingReport report;
    QStringList notices; // warnings with "warning: " before them
    int installQuestions = 0;
    bool ended = false;

    QueueRun(const QVector<MODULEINFO*>& modules, std::shared_ptr<const trust::TargetsSigned> targets)
        : network(QHttpDownLoadS::makeNetworkAccessManager(nullptr))
        , queue(std::make_unique<DownloadQueue>(report))
    {
        queue->setModules(modules);
        queue->setTrustedTargets(std::move(targets));
        queue->setNetworkAccessManager(network.get());
        queue->setTimerIntervals(5000, 300);
        QObject::connect(queue.get(), &DownloadQueue::noticeWanted, [this](const QString& text) {
            notices << text;
            queue->acknowledge();
        });
        QObject::connect(queue.get(), &DownloadQueue::connectionWarningWanted, [this](const QString& text) {
            notices << "warning: " + text;
            queue->acknowledge();
        });
        QObject::connect(queue.get(), &DownloadQueue::installConfirmationWanted, [this] {
            ++installQuestions;
            queue->answerInstall(true);
        });
        QObject::connect(queue.get(), &DownloadQueue::finished, [this] { ended = true; });
    }

    DownloadQueue& operator*() { return *queue; }
    DownloadQueue* operator->() { return queue.get(); }

    // Starts the queue and waits (bounded) until it has ended.
    bool runToEnd()
    {
        queue->start();
        return waitFor([this] { return ended; });
    }
    // Starts the queue and ends the run as a killed process would, once
    // the condition holds: the queue goes with its transfer, nothing is
    // cleaned up.
    bool runUntil(const std::function<bool()>& condition)
    {
        queue->start();
        const bool met = waitFor(condition);
        queue.reset();
        return met;
    }

private:
    static bool waitFor(const std::function<bool()>& condition)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition() && clock.elapsed() < Bound)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return condition();
    }

    std::unique_ptr<QNetworkAccessManager> network;
    std::unique_ptr<DownloadQueue> queue;
};

qint64 sizeOf(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_size) : -1;
}

// The body bytes nginx sent, summed over the lines of its access log.
qint64 bytesServed(const QStringList& lines)
{
    qint64 sum = 0;
    for (const QString& line : lines)
        sum += line.mid(line.lastIndexOf("bytes=") + 6).toLongLong();
    return sum;
}

} // namespace

class TestResumeDownload;
// Makes the first run's transfer break off, on the fixture server.
using BreakOff = std::function<void(TestResumeDownload&, FixtureResponse& first)>;
// Leaves the storage folder (and the server) in a state in which the second
// run may not continue what was kept.
using Doubt = std::function<void(TestResumeDownload&)>;
// Makes the first address of a module fail.
using FirstAddress = std::function<QString(TestResumeDownload&)>;
Q_DECLARE_METATYPE(BreakOff)
Q_DECLARE_METATYPE(Doubt)
Q_DECLARE_METATYPE(FirstAddress)

// A transfer that broke off is continued by the next one, in a later run or
// from the module's next address; what is kept is continued only when
// nothing about it is in doubt; and the addresses of a module are asked in
// turn. Against the fixture server (every fault on demand) and nginx (its
// real ETag and ranges), with packages that are targets of the test's trusted metadata.
class TestResumeDownload : public QObject
{
    Q_OBJECT

public:
    std::unique_ptr<TemporaryConfigHome> config;
    std::unique_ptr<InstallEnvironment> env;
    std::unique_ptr<FixtureHttpServer> server;
    std::unique_ptr<FixtureHttpServer> mirror;
    std::vector<std::unique_ptr<NginxFixture>> nginx;
    std::unique_ptr<LoopbackPort> refusingPort;
    std::vector<std::unique_ptr<MODULEINFO>> records;
    QByteArray package;
    QString skipReason;
    // The rate floor of a row's first run: 1 KiB/s unless it says otherwise.
    qint64 rateFloor = QHttpDownLoadS::MinBytesPerSecond;
    int rateFloorWindowMs = QHttpDownLoadS::RateWindowMs;

    static constexpr int PackageBytes = 600 * 1024;
    const QByteArray etag = "\"5f2a3c1e-96000\"";

    // Where the package's script leaves its mark: one place for the whole
    // test, as the package is made once.
    QTemporaryDir markerFolder;
    QString marker() const { return markerFolder.filePath("reader.marker"); }
    QString local() const { return env->storagePath() + "Reader.fzip"; }
    QString recordPath() const { return env->storagePath() + PartialDownload::recordName("Reader.fzip"); }

    // The package served whole, with the validator etag and ranges.
    FixtureResponse served() const
    {
        FixtureResponse response = FixtureResponse::ok(package);
        response.honourRange = true;
        response.headers.append({QByteArray("ETag"), etag});
        return response;
    }

    MODULEINFO* addModule(const QString& url, bool silent = true, const QStringList& mirrors = {})
    {
        auto record = std::make_unique<MODULEINFO>();
        record->name = "Korvane Reader";
        record->description = "Reader update";
        record->downloadUrl = url;
        record->mirrorUrls = mirrors;
        record->size = QString::number(package.size()) + "B";
        record->target = env->targetOf(package, InstallEnvironment::Target::Good, "Reader.fzip");
        record->silentInstall = silent;
        records.push_back(std::move(record));
        return records.back().get();
    }
    QVector<MODULEINFO*> modules() const
    {
        QVector<MODULEINFO*> list;
        for (const auto& record : records)
            list << record.get();
        return list;
    }

    NginxFixture* startNginx(int rate = 0)
    {
        if (!NginxFixture::isAvailable())
            return nullptr;
        auto made = std::make_unique<NginxFixture>();
        made->setRateLimit(rate);
        if (!made->addFile("packages/Reader.fzip", package) || !made->start())
            return nullptr;
        nginx.push_back(std::move(made));
        return nginx.back().get();
    }

    // Keeps the first part of the package with its record, as a broken-off
    // transfer from address would have.
    bool keepPartial(const QString& address, int bytes, const QByteArray& validator, qint64 size = 0)
    {
        PartialDownload::Record record;
        record.address = address;
        record.size = size > 0 ? size : package.size();
        record.validator = validator;
        QString cause;
        const std::shared_ptr<const StorageFolder> folder = StorageFolder::ofThisRun();
        return folder && Files::writeFile(local(), package.left(bytes))
            && PartialDownload::keep(*folder, "Reader.fzip", record, cause);
    }

    bool installed() const
    {
        QElapsedTimer clock;
        clock.start();
        while (Files::readFile(marker()) != "install.run" && clock.elapsed() < Bound)
            QTest::qWait(20);
        return Files::readFile(marker()) == "install.run";
    }

    // After a package was taken whole: nothing of its transfer is kept.
    bool nothingKeptBeyond() const
    {
        return !QFileInfo::exists(recordPath()) && Files::readFile(local()) == package;
    }

private slots:
    void initTestCase()
    {
        // The payload keeps the package from compressing: the transfer takes
        // a while at a limited rate.
        config = std::make_unique<TemporaryConfigHome>();
        QVERIFY(markerFolder.isValid());
        package = TestPackage()
                      .addFile("Setup.xml", "<setup><file name=\"install.run\" parameter=\"\" iscommon=\"false\"/></setup>")
                      .addFile("install.run", InstallEnvironment::markerScript(marker(), "install.run"))
                      .addFile("payload", randomTestBytes(PackageBytes, 21))
                      .setPreset(0)
                      .build();
        QVERIFY(package.size() > PackageBytes);
    }

    void init()
    {
        env = std::make_unique<InstallEnvironment>();
        QVERIFY(env->isValid());
        server = std::make_unique<FixtureHttpServer>();
        mirror = std::make_unique<FixtureHttpServer>();
        QVERIFY(server->isListening() && mirror->isListening());
        QFile::remove(marker());
        skipReason.clear();
        rateFloor = QHttpDownLoadS::MinBytesPerSecond;
        rateFloorWindowMs = QHttpDownLoadS::RateWindowMs;
    }

    void cleanup()
    {
        records.clear();
        server.reset();
        mirror.reset();
        nginx.clear();
        refusingPort.reset();
        env.reset();
    }

    // A transfer broken off in one run, whichever way, leaves its partial
    // file with the record of its address, size and validator; the next run
    // asks for the rest only, with Range and If-Range, and installs the
    // package it makes up.
    void continuedInTheNextRun_data()
    {
        QTest::addColumn<BreakOff>("breakOff");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("logged"); // how the first run's transfer ended

        QTest::newRow("network gone") << BreakOff([](TestResumeDownload&, FixtureResponse& first) {
            first.closeAfterBytes = 200 * 1024;
            first.resetOnClose = true;
        }) << true << "incomplete: |failed: ";
        QTest::newRow("stall") << BreakOff([](TestResumeDownload&, FixtureResponse& first) {
            first.dripBytes = 64 * 1024;
            first.dripIntervalMs = 40;
            first.stallAfterBytes = 200 * 1024;
        }) << false << "given up: .* 0$";
        QTest::newRow("below the rate floor") << BreakOff([](TestResumeDownload& t, FixtureResponse& first) {
            t.rateFloor = 64 * 1024;
            t.rateFloorWindowMs = 400;
            first.burstBytes = 200 * 1024;
            first.dripBytes = 16;
            first.dripIntervalMs = 40;
        }) << false << "given up: .* 2$";
        QTest::newRow("past its deadline, silent") << BreakOff([](TestResumeDownload&, FixtureResponse& first) {
            first.burstBytes = 200 * 1024;
            first.dripBytes = 4 * 1024;
            first.dripIntervalMs = 40;
        }) << true << "given up: .* 3$";
        QTest::newRow("the process ended") << BreakOff([](TestResumeDownload&, FixtureResponse& first) {
            first.burstBytes = 200 * 1024;
            first.dripBytes = 16;
            first.dripIntervalMs = 1000;
        }) << true << QString();
    }
    void continuedInTheNextRun()
    {
        QFETCH(BreakOff, breakOff);
        QFETCH(bool, silent);
        QFETCH(QString, logged);
        FixtureResponse first = served();
        breakOff(*this, first);
        server->setResponse("/packages/Reader.fzip", first);
        addModule(server->url("/packages/Reader.fzip").toString(), silent);

        {
            QueueRun run(modules(), env->trustedTargets());
            run->setRateFloor(rateFloor, rateFloorWindowMs);
            run->setSilentDeadlineLimits(600, 600);
            if (logged.isEmpty()) {
                QVERIFY(run.runUntil([this] { return sizeOf(local()) >= 200 * 1024; }));
            } else {
                QVERIFY(run.runToEnd());
                QCOMPARE(run.notices.size(), 1);
                QCOMPARE(run.installQuestions, 0);
                QVERIFY2(!run.report.lines.filter(QRegularExpression("^(" + logged + ")")).isEmpty(),
                    qPrintable(run.report.lines.join('\n')));
            }
        }
        const qint64 kept = sizeOf(local());
        QVERIFY2(kept >= 200 * 1024 && kept < package.size(), qPrintable(QString::number(kept)));
        QCOMPARE(Files::readFile(local()), package.left(int(kept)));
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(recordPath()).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
        PartialDownload::Record record;
        QVERIFY(PartialDownload::parse(Files::readFile(recordPath()), &record));
        QCOMPARE(record.address, server->url("/packages/Reader.fzip").toString());
        QCOMPARE(record.size, qint64(package.size()));
        QCOMPARE(record.validator, etag);

        server->setResponse("/packages/Reader.fzip", served());
        const int before = server->requestCount();
        const qint64 sentBefore = server->bodyBytesSent();
        QueueRun second(modules(), env->trustedTargets());
        QVERIFY(second.runToEnd());
        QCOMPARE(second.notices, QStringList());
        QCOMPARE(server->requestCount(), before + 1);
        QCOMPARE(server->lastRequest().header("Range"), "bytes=" + QByteArray::number(kept) + "-");
        QCOMPARE(server->lastRequest().header("If-Range"), etag);
        QCOMPARE(server->bodyBytesSent() - sentBefore, package.size() - kept);
        QCOMPARE(second.report.startingWith("continued: ").size(), 1);
        QVERIFY(installed());
        QVERIFY(nothingKeptBeyond());
    }

    // A transfer given up because the body grew past the announced size
    // keeps nothing: the server's file is not the package.
    void tooLargeKeepsNothing()
    {
        FixtureResponse longer = served();
        longer.body = package + QByteArray(64 * 1024, 'x');
        server->setResponse("/packages/Reader.fzip", longer);
        addModule(server->url("/packages/Reader.fzip").toString());
        QueueRun run(modules(), env->trustedTargets());
        QVERIFY(run.runToEnd());
        QCOMPARE(run.notices, QStringList {downloadFailedText});
        QVERIFY(!QFileInfo::exists(local()));
        QVERIFY(!QFileInfo::exists(recordPath()));
    }

    // nginx's own ETag and ranges: a run ended half-way (the process gone)
    // is continued by the next, which is sent only the rest.
    void continuedFromNginx()
    {
        NginxFixture* service = startNginx(512 * 1024);
        if (!service)
            QSKIP("nginx is not available");
        const QString address = service->url("/packages/Reader.fzip").toString();
        addModule(address);
        {
            QueueRun run(modules(), env->trustedTargets());
            QVERIFY(run.runUntil([this] { return sizeOf(local()) >= PackageBytes / 2; }));
        }
        const qint64 kept = sizeOf(local());
        QVERIFY(kept > 0 && kept < package.size());
        PartialDownload::Record record;
        QVERIFY(PartialDownload::parse(Files::readFile(recordPath()), &record));
        QVERIFY2(record.validator.startsWith('"'), record.validator.constData());
        QTRY_COMPARE_WITH_TIMEOUT(service->accessLog().size(), 1, Bound);

        QueueRun second(modules(), env->trustedTargets());
        QVERIFY(second.runToEnd());
        QCOMPARE(second.notices, QStringList());
        QVERIFY(installed());
        QTRY_COMPARE_WITH_TIMEOUT(service->accessLog().size(), 2, Bound);
        // Asked from where the file ended, answered with the rest alone: the
        // If-Range named nginx's current validator.
        const QString line = service->accessLog().at(1);
        QVERIFY2(line.startsWith("/packages/Reader.fzip range=bytes=" + QString::number(kept) + "- status=206 bytes="
                     + QString::number(package.size() - kept)),
            qPrintable(line));
        QVERIFY(nothingKeptBeyond());
    }

    // Whatever leaves a doubt about what was kept starts the transfer from
    // zero (or takes the whole file the server sends in answer), and the
    // package is installed all the same; nothing outside the storage folder
    // is touched.
    void startsFromZero_data()
    {
        QTest::addColumn<Doubt>("doubt");
        QTest::addColumn<bool>("continuationAsked"); // the first request carried Range and If-Range
        QTest::addColumn<QString>("logged"); // the report's line for it

        const auto kept = [](TestResumeDownload& t, const QByteArray& validator) {
            QVERIFY(t.keepPartial(t.server->url("/packages/Reader.fzip").toString(), 300 * 1024, validator));
        };
        QTest::newRow("server sends no ranges: 200") << Doubt([kept](TestResumeDownload& t) {
            kept(t, t.etag);
            FixtureResponse whole = t.served();
            whole.honourRange = false;
            t.server->setResponse("/packages/Reader.fzip", whole);
        }) << true << "continued: ";
        QTest::newRow("ETag changed: 200") << Doubt([kept](TestResumeDownload& t) {
            kept(t, "\"an-earlier-file\"");
        }) << true << "continued: ";
        QTest::newRow("416") << Doubt([kept](TestResumeDownload& t) {
            kept(t, t.etag);
            // A server whose file is shorter than what was kept.
            QObject::connect(t.server.get(), &FixtureHttpServer::requestReceived, t.server.get(),
                [&t](const FixtureRequest& request) {
                    t.server->setResponse("/packages/Reader.fzip",
                        request.hasHeader("If-Range") ? FixtureResponse::error(416, "Range Not Satisfiable", "")
                                                      : t.served());
                });
        }) << true << "dropped: ";
        QTest::newRow("206 of another ETag (If-Range ignored)") << Doubt([kept](TestResumeDownload& t) {
            kept(t, "\"an-earlier-file\"");
            FixtureResponse ignoring = t.served();
            ignoring.ignoreIfRange = true;
            QObject::connect(t.server.get(), &FixtureHttpServer::requestReceived, t.server.get(),
                [&t, ignoring](const FixtureRequest& request) {
                    t.server->setResponse("/packages/Reader.fzip", request.hasHeader("If-Range") ? ignoring : t.served());
                });
        }) << true << "dropped: ";
        QTest::newRow("206 from another offset") << Doubt([kept](TestResumeDownload& t) {
            kept(t, t.etag);
            FixtureResponse misplaced = t.served();
            misplaced.rangeSkew = 7;
            QObject::connect(t.server.get(), &FixtureHttpServer::requestReceived, t.server.get(),
                [&t, misplaced](const FixtureRequest& request) {
                    t.server->setResponse("/packages/Reader.fzip", request.hasHeader("If-Range") ? misplaced : t.served());
                });
        }) << true << "dropped: ";
        QTest::newRow("a record of another address") << Doubt([](TestResumeDownload& t) {
            QVERIFY(t.keepPartial("http://127.0.0.1:1/packages/Reader.fzip", 300 * 1024, t.etag));
        }) << false << "dropped: .* its record is of another address";
        QTest::newRow("a record of another size") << Doubt([](TestResumeDownload& t) {
            QVERIFY(t.keepPartial(t.server->url("/packages/Reader.fzip").toString(), 300 * 1024, t.etag,
                t.package.size() + 1));
        }) << false << "dropped: .* its record is of another size";
        QTest::newRow("a record that cannot be read") << Doubt([kept](TestResumeDownload& t) {
            kept(t, t.etag);
            QVERIFY(Files::writeFile(t.recordPath(), "korvane-resume 1\n"));
        }) << false << "dropped: .* its record cannot be read";
        QTest::newRow("a partial file swapped for a link") << Doubt([kept](TestResumeDownload& t) {
            kept(t, t.etag);
            const QString elsewhere = t.env->workPath() + "/elsewhere";
            QVERIFY(Files::writeFile(elsewhere, t.package.left(300 * 1024)));
            QVERIFY(QFile::remove(t.local()));
            QVERIFY(QFile::link(elsewhere, t.local()));
        }) << false << "dropped: .* the partial file is a link";
        QTest::newRow("a partial file of another user") << Doubt([kept](TestResumeDownload& t) {
            if (::geteuid() != 0) {
                t.skipReason = "only root can make a file of another user";
                return;
            }
            kept(t, t.etag);
            QCOMPARE(::chown(QFile::encodeName(t.local()).constData(), 65534, 65534), 0);
        }) << false << "dropped: .* the partial file is not a regular file of this user";
        QTest::newRow("a partial file longer than the package") << Doubt([kept](TestResumeDownload& t) {
            kept(t, t.etag);
            QVERIFY(Files::writeFile(t.local(), t.package + "more"));
        }) << false << "dropped: .* the partial file holds";
    }
    void startsFromZero()
    {
        QFETCH(Doubt, doubt);
        QFETCH(bool, continuationAsked);
        QFETCH(QString, logged);
        server->setResponse("/packages/Reader.fzip", served());
        addModule(server->url("/packages/Reader.fzip").toString());
        doubt(*this);
        if (QTest::currentTestFailed())
            return;
        if (!skipReason.isEmpty())
            QSKIP(qPrintable(skipReason));
        QueueRun run(modules(), env->trustedTargets());
        QVERIFY(run.runToEnd());
        QCOMPARE(run.notices, QStringList());
        QVERIFY2(!run.report.lines.filter(QRegularExpression("^" + logged)).isEmpty(),
            qPrintable(run.report.lines.join('\n')));
        const FixtureRequest first = server->requests().first();
        QCOMPARE(first.hasHeader("If-Range"), continuationAsked);
        QCOMPARE(first.header("Range"), continuationAsked ? QByteArray("bytes=307200-") : QByteArray("bytes=0-"));
        // The last request was answered with the whole package.
        QCOMPARE(server->lastRequest().hasHeader("If-Range"), server->requestCount() == 1 && continuationAsked);
        QVERIFY(installed());
        QVERIFY(nothingKeptBeyond());
        if (QFileInfo::exists(env->workPath() + "/elsewhere"))
            QCOMPARE(Files::readFile(env->workPath() + "/elsewhere"), package.left(300 * 1024));
    }

    // A continued transfer whose result fails its check may have been
    // spoilt here (the kept part changed after it was written): the package
    // is fetched once more, whole, and installed.
    void continuedPackageRefusedIsFetchedWhole()
    {
        server->setResponse("/packages/Reader.fzip", served());
        addModule(server->url("/packages/Reader.fzip").toString());
        QVERIFY(keepPartial(server->url("/packages/Reader.fzip").toString(), 300 * 1024, etag));
        QByteArray spoilt = package.left(300 * 1024);
        spoilt[1000] = char(spoilt[1000] ^ 1);
        QVERIFY(Files::writeFile(local(), spoilt));
        QueueRun run(modules(), env->trustedTargets());
        QVERIFY(run.runToEnd());
        QCOMPARE(run.notices, QStringList());
        QCOMPARE(server->requestCount(), 2);
        QCOMPARE(server->requests().at(0).header("If-Range"), etag);
        QVERIFY(!server->requests().at(1).hasHeader("If-Range"));
        QCOMPARE(run.report.startingWith("continued refused: ").size(), 1);
        QVERIFY(installed());
        QVERIFY(nothingKeptBeyond());
    }

    // A module's further address is asked in the same run when its first
    // fails in a way the next may not share; the user hears nothing.
    void furtherAddress_data()
    {
        QTest::addColumn<FirstAddress>("first");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("logged"); // how the first failed

        const auto failing = [](const FixtureResponse& response) {
            return FirstAddress([response](TestResumeDownload& t) {
                t.server->setResponse("/packages/Reader.fzip", response);
                return t.server->url("/packages/Reader.fzip").toString();
            });
        };
        QTest::newRow("connection refused") << FirstAddress([](TestResumeDownload& t) {
            t.refusingPort = std::make_unique<LoopbackPort>();
            return "http://" + t.refusingPort->hostAndPort() + "/packages/Reader.fzip";
        }) << false << "failed: ";
        QTest::newRow("503") << failing(FixtureResponse::error(503, "Service Unavailable", "later")) << false
                             << "failed: .* 503 ";
        QTest::newRow("404 at a mirror not yet filled")
            << failing(FixtureResponse::error(404, "Not Found", "no such file")) << true << "failed: .* 404 ";
        FixtureResponse stall = served();
        stall.dripBytes = 32 * 1024;
        stall.dripIntervalMs = 40;
        stall.stallAfterBytes = 128 * 1024;
        QTest::newRow("stall") << failing(stall) << false << "given up: .* 0$";
        FixtureResponse drip = served();
        drip.dripBytes = 16;
        drip.dripIntervalMs = 40;
        QTest::newRow("dripping below the rate floor") << FirstAddress([drip](TestResumeDownload& t) {
            t.rateFloor = 64 * 1024;
            t.rateFloorWindowMs = 400;
            t.server->setResponse("/packages/Reader.fzip", drip);
            return t.server->url("/packages/Reader.fzip").toString();
        }) << true << "given up: .* 2$";
        FixtureResponse longer = served();
        longer.body = package + QByteArray(4096, 'x');
        QTest::newRow("longer than announced") << failing(longer) << false << "given up: .* 1$";
        FixtureResponse spoilt = served();
        spoilt.body[1000] = char(spoilt.body[1000] ^ 1);
        QTest::newRow("a copy that fails its check") << failing(spoilt) << false << "refused package: ";
        QTest::newRow("an address the downloader refuses") << FirstAddress([](TestResumeDownload& t) {
            return "https://127.0.0.1:" + QString::number(t.server->port()) + "/packages/Reader.fzip";
        }) << true << "address unusable: https";
    }
    void furtherAddress()
    {
        QFETCH(FirstAddress, first);
        QFETCH(bool, silent);
        QFETCH(QString, logged);
        mirror->setResponse("/mirror/Reader.fzip", served());
        const QString further = mirror->url("/mirror/Reader.fzip").toString();
        addModule(first(*this), silent, {further});
        QueueRun run(modules(), env->trustedTargets());
        run->setRateFloor(rateFloor, rateFloorWindowMs);
        QVERIFY(run.runToEnd());
        QCOMPARE(run.notices, QStringList());
        QVERIFY2(!run.report.lines.filter(QRegularExpression("^" + logged)).isEmpty(),
            qPrintable(run.report.lines.join('\n')));
        QCOMPARE(run.report.startingWith("next address: "), QStringList {"next address: " + further});
        QCOMPARE(mirror->requestCount(), 1);
        QVERIFY(installed());
        QVERIFY(nothingKeptBeyond());
    }

    // What the first address brought before it broke off is continued by
    // the next when that one has the same file (the same validator).
    void continuedFromTheFurtherAddress()
    {
        FixtureResponse stall = served();
        stall.dripBytes = 32 * 1024;
        stall.dripIntervalMs = 40;
        stall.stallAfterBytes = 128 * 1024;
        server->setResponse("/packages/Reader.fzip", stall);
        mirror->setResponse("/mirror/Reader.fzip", served());
        addModule(server->url("/packages/Reader.fzip").toString(), false, {mirror->url("/mirror/Reader.fzip").toString()});
        QueueRun run(modules(), env->trustedTargets());
        QVERIFY(run.runToEnd());
        QCOMPARE(run.notices, QStringList());
        QCOMPARE(mirror->lastRequest().header("Range"), QByteArray("bytes=131072-"));
        QCOMPARE(mirror->lastRequest().header("If-Range"), etag);
        QCOMPARE(mirror->bodyBytesSent(), package.size() - 128 * 1024);
        QVERIFY(installed());
        QVERIFY(nothingKeptBeyond());
    }

    // Two nginx services holding the same file (same size and time, so the
    // same ETag): what the first brought before it fell below the rate
    // floor is continued by the second.
    void continuedAcrossNginxServices()
    {
        NginxFixture* slow = startNginx(8 * 1024);
        NginxFixture* fast = startNginx();
        if (!slow || !fast)
            QSKIP("nginx is not available");
        const QDateTime time = QDateTime::currentDateTimeUtc().addSecs(-3600);
        for (NginxFixture* service : {slow, fast}) {
            QFile file(service->documentRoot() + "/packages/Reader.fzip");
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime));
        }
        addModule(slow->url("/packages/Reader.fzip").toString(), true, {fast->url("/packages/Reader.fzip").toString()});
        QueueRun run(modules(), env->trustedTargets());
        run->setRateFloor(64 * 1024, 1000);
        QVERIFY(run.runToEnd());
        QCOMPARE(run.notices, QStringList());
        QVERIFY(installed());
        QTRY_COMPARE_WITH_TIMEOUT(fast->accessLog().size(), 1, Bound);
        const QString line = fast->accessLog().first();
        QVERIFY2(line.contains("range=bytes=") && line.contains("status=206"), qPrintable(line));
        const qint64 from = line.section("range=bytes=", 1).section('-', 0, 0).toLongLong();
        QVERIFY(from > 0);
        QCOMPARE(bytesServed(fast->accessLog()), package.size() - from);
        QVERIFY(nothingKeptBeyond());
    }

    // Only when every address failed is the user told, once, with the
    // notice of the last failure.
    void everyAddressFails()
    {
        server->setResponse("/packages/Reader.fzip", FixtureResponse::error(503, "Service Unavailable", "later"));
        FixtureResponse stall = served();
        stall.dripBytes = 8 * 1024;
        stall.dripIntervalMs = 40;
        stall.stallAfterBytes = 64 * 1024;
        mirror->setResponse("/mirror/Reader.fzip", stall);
        refusingPort = std::make_unique<LoopbackPort>();
        addModule(server->url("/packages/Reader.fzip").toString(), false,
            {"http://" + refusingPort->hostAndPort() + "/packages/Reader.fzip",
                mirror->url("/mirror/Reader.fzip").toString()});
        QueueRun run(modules(), env->trustedTargets());
        QVERIFY(run.runToEnd());
        QCOMPARE(run.notices, QStringList {"warning: " + connectionText});
        QCOMPARE(run.report.startingWith("next address: ").size(), 2);
        QCOMPARE(server->requestCount(), 1);
        QCOMPARE(mirror->requestCount(), 1);
        QCOMPARE(run.installQuestions, 0);
        QVERIFY(!QFileInfo::exists(marker()));
    }

    // The further addresses asked are bounded; repeats are asked once.
    void furtherAddressesBounded()
    {
        QStringList further;
        for (int i = 0; i < DownloadQueue::MaxFurtherAddresses + 3; ++i)
            further << server->url("/packages/" + QByteArray::number(i) + "/Reader.fzip").toString();
        further.insert(1, further.first());
        addModule(server->url("/packages/Reader.fzip").toString(), true, further);
        QueueRun run(modules(), env->trustedTargets());
        QVERIFY(run.runToEnd());
        QCOMPARE(run.notices, QStringList {downloadFailedText});
        QCOMPARE(server->requestCount(), 1 + DownloadQueue::MaxFurtherAddresses);
    }
};

QTEST_GUILESS_MAIN(TestResumeDownload)
#include "tst_resumedownload.moc"
