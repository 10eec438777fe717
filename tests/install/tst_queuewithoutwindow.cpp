#include "downloadqueue.h"
#include "downloadstorage.h"
#include "fixturehttpserver.h"
#include "installenv.h"
#include "moduleinfo.h"
#include "qhttpdownloads.h"
#include "queuenotices.h"
#include "testenv.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr int Modules = 20000;

using Target = InstallEnvironment::Target;

using namespace QueueNotices;

// What the queue logs, counted; called on the queue's thread only.
class CountingReport final : public DownloadQueue::Report
{
public:
    mutable int begun = 0;
    mutable int notShownAgain = 0;
    mutable int givenUp = 0;
    mutable int incomplete = 0;
    mutable int failed = 0;

    void refusedPackage(const QString&, const QString&, trust::PackageCheck) const override { }
    void packageNotUsable(const QString&, const QString&) const override { }
    void storageRefused(const QString&) const override { }
    void unpackDirectoryNotMade(const QString&, const QString&) const override { }
    void unpackFailed() const override { }
    void javaScriptPackageNotPlaced(const QString&) const override { }
    void readerInstallerEnded(int) const override { }
    void counterProgramNamed(const QString&) const override { }
    void installerNotStarted(const QString&, const QString&) const override { }
    void moduleBegun() const override { ++begun; }
    void failureNotShownAgain(const QString&, const QString&) const override { ++notShownAgain; }
    void addressNamesNoFile(const QString&) const override { }
    void addressUnusable(const QString&) const override { }
    void earlierDownloadNotRemoved(const QString&) const override { }
    void transferFailed(const QString&, int, int) const override { ++failed; }
    void transferIncomplete(const QString&) const override { ++incomplete; }
    void transferGivenUp(const QString&, DownloadQueue::GiveUp) const override { ++givenUp; }
    void refusedPackageNotRemoved(const QString&) const override { }
    void presentPackageRefused(const QString&) const override { }
    void deltaTaken(const QString&, const QString&) const override { }
    void deltaNotTaken(const QString&, const QString&) const override { }
    void installedImageKept(const QString&, const QString&) const override { }
    void installedImageNotKept(const QString&, const QString&) const override { }
    void packageCacheRefused(const QString&, const QString&) const override { }
    void continuedPackageRefused(const QString&) const override { }
    void transferContinued(const QString&, qint64, const QString&) const override { }
    void partialDownloadDropped(const QString&, const QString&) const override { }
    void partialDownloadNotKept(const QString&, const QString&) const override { }
    void nextAddressTaken(const QString&) const override { }
};

// Runs a queue to its end on a thread of its own, whose stack is as small as
// asked, answering every notice and warning at once and declining every
// installation. What the queue told is read once the thread has finished.
class QueueThread : public QThread
{
public:
    QVector<MODULEINFO*> modules;
    std::shared_ptr<const trust::TargetsSigned> targets;
    int stallIntervalMs = 1000;
    CountingReport report;
    QStringList told; // notices, and warnings marked "warning: "
    int installQuestions = 0;
    std::atomic<bool> ended {false};

protected:
    void run() override
    {
        std::unique_ptr<QNetworkAccessManager> network(QHttpDownLoadS::makeNetworkAccessManager(nullptr));
        DownloadQueue queue(report);
        queue.setModules(modules);
        queue.setTrustedTargets(targets);
        queue.setNetworkAccessManager(network.get());
        queue.setTimerIntervals(5000, stallIntervalMs);
        QObject::connect(&queue, &DownloadQueue::noticeWanted, [&](const QString& text) {
            told << text;
            queue.acknowledge();
        });
        QObject::connect(&queue, &DownloadQueue::connectionWarningWanted, [&](const QString& text) {
            told << "warning: " + text;
            queue.acknowledge();
        });
        QObject::connect(&queue, &DownloadQueue::installConfirmationWanted, [&] {
            ++installQuestions;
            queue.answerInstall(false);
        });
        QObject::connect(&queue, &DownloadQueue::finished, [this] {
            ended = true;
            exit(0);
        });
        queue.start();
        exec();
    }
};

// The downloaders' tens of thousands of progress lines would drown the
// test's own.
QtMessageHandler previousHandler = nullptr;
void dropDebugLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, message);
}

} // namespace

// The download queue on its own, in a core application without widgets.
class TestQueueWithoutWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfigHome> config;
    std::unique_ptr<InstallEnvironment> env;
    std::unique_ptr<FixtureHttpServer> server;
    std::vector<std::unique_ptr<MODULEINFO>> records;
    // One package for every module, and the targets the modules name.
    QByteArray package;
    const Target sig = Target::Good;
    const Target wrongSig = Target::FlippedByte;
    const QByteArray junk = "its target, but not a package";
    const Target junkSig = Target::Good;

    // A module whose package is body, at url, naming a target of that kind
    // under the address's file name (none when the address names no file).
    MODULEINFO* addRecord(const QString& url, const QByteArray& body, Target kind)
    {
        const QString fileName = DownloadStorage::localFileName(QUrl(url).path());
        const QString target = DownloadStorage::isUsableLocalFileName(fileName) ? env->targetOf(body, kind, fileName)
                                                                                : QString();
        auto record = std::make_unique<MODULEINFO>();
        record->name = url.mid(url.lastIndexOf('/') + 1);
        record->description = "Description of " + record->name;
        record->downloadUrl = url;
        record->size = QString::number(body.size()) + "B";
        record->target = target;
        record->silentInstall = true;
        records.push_back(std::move(record));
        return records.back().get();
    }

    // A silent module that fails in the way kind says; returns the text of
    // the notice its failure shows ("warning: " for the stall's box).
    QString failingModule(const QString& kind, int number)
    {
        const QString base = "http://127.0.0.1:" + QString::number(server->port()) + "/packages/";
        const QString unique = QString::number(number) + ".zqf";
        if (kind == "404") {
            addRecord(base + "missing" + unique, package, sig);
            return downloadFailedText;
        }
        if (kind == "500") {
            // A name of its own: the body of a failed transfer stays, and is
            // the package itself.
            addRecord(base + "error" + unique, package, sig);
            return downloadFailedText;
        }
        if (kind == "longer than announced") {
            addRecord(base + "longer.zqf", package, sig);
            return downloadFailedText;
        }
        if (kind == "broken off") {
            addRecord(base + "broken.zqf", package, sig);
            return downloadFailedText;
        }
        if (kind == "no file name") {
            addRecord(base + "folder/", package, sig);
            return downloadFailedText;
        }
        if (kind == "https") {
            addRecord("https" + base.mid(4) + unique, package, sig);
            return addressText;
        }
        if (kind == "folder") {
            addRecord(base + "taken.zqf", package, sig);
            return cannotSaveText;
        }
        if (kind == "damaged") {
            addRecord(base + "damaged.zqf", junk, junkSig);
            return damagedText;
        }
        if (kind == "unsigned") {
            addRecord(base + "unsigned.zqf", package, wrongSig);
            return notVerifiedText;
        }
        if (kind == "stall") {
            addRecord(base + "stall.zqf", package, sig);
            return "warning: " + connectionText;
        }
        qFatal("unknown failure kind");
        return QString();
    }

    void serveFailures()
    {
        for (int i = 0; i < Modules; ++i) {
            server->setResponse("/packages/error" + QByteArray::number(i) + ".zqf",
                FixtureResponse::error(500, "Internal Server Error", package));
        }
        server->setResponse("/packages/longer.zqf", FixtureResponse::ok(package + QByteArray(4096, 'x')));
        FixtureResponse broken = FixtureResponse::ok(package);
        broken.closeAfterBytes = 20;
        broken.resetOnClose = true;
        server->setResponse("/packages/broken.zqf", broken);
        server->setResponse("/packages/damaged.zqf", FixtureResponse::ok(junk));
        server->setResponse("/packages/unsigned.zqf", FixtureResponse::ok(package));
        FixtureResponse stall = FixtureResponse::ok(package);
        stall.dripBytes = 8;
        stall.dripIntervalMs = 20;
        stall.stallAfterBytes = 80;
        server->setResponse("/packages/stall.zqf", stall);
        QVERIFY(QDir().mkpath(env->storagePath() + "taken.zqf/inside"));
    }

private slots:
    void init()
    {
        config = std::make_unique<TemporaryConfigHome>();
        env = std::make_unique<InstallEnvironment>();
        QVERIFY(env->isValid());
        server = std::make_unique<FixtureHttpServer>();
        QVERIFY(server->isListening());
        package = InstallEnvironment::scriptPackage(env->workPath() + "/never.marker");
    }

    void cleanup()
    {
        records.clear();
        server.reset();
        env.reset();
        config.reset();
    }

    // Silent modules failing in every way the queue knows, far more than a
    // call chain per module could take, run to the end on a thread with a
    // stack of 256 KiB: each failure is told once, and the end of the queue
    // says how many further updates failed the same way.
    void manyFailuresOnASmallStack()
    {
        const QStringList kinds {"404", "no file name", "https", "folder", "damaged", "unsigned", "500",
            "longer than announced", "broken off"};
        serveFailures();
        QStringList firstTold;
        QMap<QString, int> further;
        QMap<QString, int> ofKind;
        QueueThread thread;
        thread.targets = env->trustedTargets();
        for (int i = 0; i < Modules; ++i) {
            // A few stalls, which take the watchdog's ticks each.
            const QString kind = i % 5000 == 4999 ? QString("stall") : kinds.at(i % kinds.size());
            ++ofKind[kind];
            const QString told = failingModule(kind, i);
            thread.modules << records.back().get();
            if (firstTold.contains(told))
                ++further[told];
            else
                firstTold << told;
        }
        QStringList expected = firstTold;
        for (const QString& told : qAsConst(firstTold)) {
            if (further.value(told) > 0) {
                const QString notice = told.startsWith("warning: ") ? told.mid(9) : told;
                expected << summaryText(notice, further.value(told));
            }
        }

        previousHandler = qInstallMessageHandler(dropDebugLines);
        thread.setStackSize(256 * 1024);
        // The fixture server answers from this thread's event loop, which
        // must run without pause (QTest::qWait would sleep between slices).
        QEventLoop loop;
        connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(600000, &loop, &QEventLoop::quit);
        thread.start();
        loop.exec();
        qInstallMessageHandler(previousHandler);
        QVERIFY(thread.wait(5000));

        QVERIFY(thread.ended);
        QCOMPARE(thread.report.begun, Modules);
        if (thread.told != expected)
            qWarning("told:\n%s", qPrintable(thread.told.join("\n--\n")));
        QCOMPARE(thread.told, expected);
        QCOMPARE(thread.report.notShownAgain, Modules - firstTold.size());
        QCOMPARE(thread.report.givenUp, ofKind.value("stall") + ofKind.value("longer than announced"));
        // A transfer broken off early may end as failed rather than short.
        const int failed = ofKind.value("404") + ofKind.value("500");
        QVERIFY2(
            thread.report.failed >= failed && thread.report.failed <= failed + ofKind.value("broken off"),
            qPrintable(QString::number(thread.report.failed)));
        QCOMPARE(thread.report.failed + thread.report.incomplete, failed + ofKind.value("broken off"));
        QCOMPARE(thread.installQuestions, 0);
    }
};

QTEST_GUILESS_MAIN(TestQueueWithoutWindow)
#include "tst_queuewithoutwindow.moc"
