#ifndef DOWNLOADQUEUE_H
#define DOWNLOADQUEUE_H

#include "packageinstaller.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <thread>

class DeltaRoad;
class PackageCache;
struct DeltaOffer;
struct TargetDigests;
class QHttpDownLoadS;
class QNetworkAccessManager;
class StorageFolder;
struct MODULEINFO;

// The download queue of a run, without widgets: takes the modules one after
// the other in list order, downloads each package (or takes the one already
// in the storage folder), checks it and hands it to PackageInstaller. A
// package is asked from the module's further addresses in turn when its
// address fails, and a transfer that breaks off keeps what it brought for a
// later one to continue (PartialDownload). Where the trusted
// targets offer a delta from the version whose image the package
// cache keeps, the delta is fetched and the package's image rebuilt from it
// instead; any failure on that road is logged and the full package fetched
// in its place. The image of each package installed is kept for the next
// version's delta, on a worker thread of its own (decoding a large package
// takes seconds); the next module is taken once it has ended. Every
// step ends by emitting or by scheduling the next step from the event loop,
// so a queue of any length runs on the stack of one module, and nothing
// waits in an event loop of its own.
//
// What the user is to see or answer goes out by signal: the module's
// description, the transfer's progress and remaining time, whether the
// window shows, notices, the stall's warning and the "Install" question. The
// owner answers notices and warnings with acknowledge() and the question
// with answerInstall(), from the slot or later. The queue's log lines and the
// installer's go to the owner's Report, so they carry the owner's unit.
class DownloadQueue : public QObject
{
    Q_OBJECT
public:
    // Why a transfer was given up.
    enum class GiveUp {
        Stalled, // the watchdog ran out
        OverSizeLimit, // the body grew past the size the module announces
        BelowRateFloor,
        PastDeadline, // a silent transfer ran longer than its deadline
    };

    class Report : public PackageInstaller::Report
    {
    public:
        virtual void moduleBegun() const = 0;
        // A later failure with the notice of an earlier one: not shown again.
        virtual void failureNotShownAgain(const QString& moduleName, const QString& notice) const = 0;
        virtual void addressNamesNoFile(const QString& downloadUrl) const = 0;
        virtual void addressUnusable(const QString& downloadUrl) const = 0;
        virtual void earlierDownloadNotRemoved(const QString& path) const = 0;
        // The transfer ended on a network error or a status other than success.
        virtual void transferFailed(const QString& path, int httpStatus, int networkError) const = 0;
        // A silent transfer whose reply ended short of its announced size.
        virtual void transferIncomplete(const QString& path) const = 0;
        virtual void transferGivenUp(const QString& path, GiveUp reason) const = 0;
        virtual void refusedPackageNotRemoved(const QString& path) const = 0;
        virtual void presentPackageRefused(const QString& path) const = 0;
        // The module is installed from the image rebuilt from this delta.
        virtual void deltaTaken(const QString& moduleName, const QString& deltaTarget) const = 0;
        // The delta road was left for the full package, for this cause.
        virtual void deltaNotTaken(const QString& moduleName, const QString& cause) const = 0;
        // The installed version's image kept for later deltas, or why not.
        virtual void installedImageKept(const QString& moduleName, const QString& version) const = 0;
        virtual void installedImageNotKept(const QString& moduleName, const QString& cause) const = 0;
        // The cache's folder cannot be made or opened: no deltas this run.
        virtual void packageCacheRefused(const QString& folder, const QString& cause) const = 0;
        // A package refused after a transfer that continued an earlier one:
        // it is downloaded again from zero.
        virtual void continuedPackageRefused(const QString& path) const = 0;
        // The transfer continues what an earlier one left, from offset on.
        virtual void transferContinued(const QString& path, qint64 offset, const QString& address) const = 0;
        // What an earlier transfer left is not continued, and why: the
        // transfer starts from zero.
        virtual void partialDownloadDropped(const QString& path, const QString& cause) const = 0;
        // The record that lets a later transfer continue this one cannot be
        // written: what this one brings goes if it breaks off.
        virtual void partialDownloadNotKept(const QString& path, const QString& cause) const = 0;
        // The package is asked from the module's next address.
        virtual void nextAddressTaken(const QString& address) const = 0;

    protected:
        ~Report() = default;
    };

    // The report is not owned and must outlive the queue.
    explicit DownloadQueue(const Report& report, QObject* parent = nullptr);
    ~DownloadQueue() override;

    // The records stay owned by the module manager; only the pointers are
    // copied. Takes effect at the next start.
    void setModules(const QVector<MODULEINFO*>& modules);
    const QVector<MODULEINFO*>& modules() const { return queue; }
    // The access manager of the run's downloaders; not owned.
    void setNetworkAccessManager(QNetworkAccessManager* manager) { network = manager; }
    // The targets metadata the run's check trusted: each package is taken
    // only when its bytes are the target its module names there. Without
    // it every package is refused.
    void setTrustedTargets(std::shared_ptr<const trust::TargetsSigned> targets) { trusted = std::move(targets); }
    // Asked when a package without a script of its own is installed.
    void setReaderRun(std::function<PackageInstaller::ReaderRun()> provider)
    {
        readerRun = std::move(provider);
    }

    // Schedules the first module; nothing for an empty list or a queue that
    // runs already.
    void start();
    bool isRunning() const { return running; }
    // The user ended the run: nothing more is taken, shown or installed, and
    // what the current transfer still brings is ignored. Then cancelled()
    // follows: at once, or once a keep that runs has ended.
    void cancel();
    // The notice or warning last wanted was closed.
    void acknowledge();
    // The answer to the "Install" question last wanted.
    void answerInstall(bool install);

    // Copies the packages this queue downloaded or found present that were
    // their targets, among the "JS*" files of the storage folder, into the
    // reader's JavaScript folder, each checked again against the same
    // target; true when every one was copied.
    bool copyJavaScriptPackages() const;

    // The folder of the package cache (the default one when never set);
    // empty: nothing is kept and no delta taken. Takes effect at the next
    // start.
    void setPackageCacheFolder(const QString& folder);
    // The most further addresses of a module that are asked; the rest of its
    // list is left out.
    static constexpr int MaxFurtherAddresses = 8;

    // Test seams for the downloaders made from now on.
    void setTimerIntervals(int responseTimeoutMs, int stallIntervalMs);
    void setRateFloor(qint64 minBytesPerSecond, int windowMs);
    void setSilentDeadlineLimits(qint64 slackMs, qint64 capMs);
    // Test seam: called on the keep's worker thread before the installed
    // package's image is kept.
    void setKeepHook(std::function<void()> hook) { keepHook = std::move(hook); }

signals:
    // A module is taken: its description; the remaining time is cleared.
    void moduleTaken(QString description);
    void progressChanged(int percent);
    void timeRemainingChanged(QString text);
    // A transfer that the window shows has started.
    void transferShown();
    // The window goes out of sight (a package is being dealt with, or the
    // queue ends).
    void windowHidden();
    // A notice with OK alone; answered by acknowledge().
    void noticeWanted(QString text);
    // The stall's warning box; answered by acknowledge().
    void connectionWarningWanted(QString text);
    // The package is unpacked: ask "Install"; answered by answerInstall().
    void installConfirmationWanted();
    // Past the last module and its summary: the run's work is done.
    void finished();
    // After cancel(), nothing of the run works on.
    void cancelled();

private:
    enum class Stage {
        Idle,
        Transferring, // the current module's transfer is on its way
        Answering, // a notice, warning or question is out; its answer is awaited
        Moving, // the next step is scheduled
    };
    using Step = void (DownloadQueue::*)();

    const MODULEINFO* currentModule() const;
    void schedule(Step step);
    void takeModule();
    void advance();
    // The run's storage folder, checked anew; null (logged) when refused.
    std::shared_ptr<const StorageFolder> storageFolder() const;
    QString localPackagePath(const MODULEINFO& module);
    static QString storedFileName(const MODULEINFO& module);
    void usePresentPackage(const QString& localPath, qint64 expectedSize);
    void downloadPackage(const MODULEINFO& module, const QString& localPath, qint64 expectedSize);
    // The transfer's bound (not above 0: the downloader's own ceiling), its
    // deadline without a window and its outcomes; with keepsPartial, what
    // it brings is kept for a later transfer to continue.
    void armDownloader(qint64 sizeLimit, bool silent, bool keepsPartial);
    void beginTransfer(bool silent);

    // The delta road: true when a delta's transfer has started.
    bool takeDeltaRoad(const MODULEINFO& module, const QString& packagePath);
    bool startDelta(const MODULEINFO& module, const QVector<DeltaOffer>& offers, QString& cause);
    void takeDelta(const QString& filePath);
    void leaveDeltaRoad(const QString& cause);
    void endDeltaRoad();
    void installImage(fzip::FileDescriptor image, const TargetDigests& digests);
    // The cache, opened on first use; null (logged once) when it cannot be.
    PackageCache* packageCache();
    // Starts keeping what the answered installation leaves on the keep's
    // worker; false when nothing is to be kept or it cannot be (logged).
    bool keepInstalled();
    // Back on the queue's thread once the keep has ended: its outcome is
    // logged, then the step that waited for it follows.
    void keepEnded();
    void joinKeeper();
    void reportKeep();
    bool prepareDownloader(const MODULEINFO& module, const QString& localPath, qint64 expectedSize);
    bool addressRefused(const QString& address);
    void replaceDownloader();
    static QStringList addressesOf(const MODULEINFO& module);
    // Asks the current module's package from its next address; false when
    // there is none left.
    bool tryNextAddress();
    void transferAgain();
    void startAgainFromZero();
    // What the current transfer brought may be continued by a later one.
    void keepPartialDownload(const QByteArray& validator);
    void forgetPartialDownload();

    void onTransferFinished(const QString& filePath);
    void onTransferGivenUp(const QString& filePath);
    void onTransferEnded(const QString& filePath);
    void giveUpTransfer(const QString& filePath);
    void takePackage(const QString& filePath, bool fromTransfer, bool present);
    void setAsideJavaScriptPackage(
        const PackageInstaller::Package& package, const PackageInstaller::TargetCheck& check, bool present);
    void installPackage(
        const PackageInstaller::Package& package, const PackageInstaller::TargetCheck& check, bool present);
    // The unpacked package's Setup.xml read, then the "Install" question.
    void askInstall();
    void refusePackage(const QString& filePath, bool present);
    void noteVerified(const QString& filePath, const PackageInstaller::TargetCheck& check);

    // Tells the user why the current module is left out, then moves on.
    void skipModule(const QString& message);
    // A failure notice (or the stall's warning), shown only for the first
    // failure with its text; then step follows.
    void tellFailure(const QString& message, bool warning, Step step);
    bool isFirstFailureOfKind(const QString& message);
    // Waits for the answer to what was just wanted, then takes step.
    void awaitAnswer(Step step);
    void finishQueue();
    void showNextSummary();
    void end();

    const Report& report;
    PackageInstaller installer;
    QVector<MODULEINFO*> queue;
    QNetworkAccessManager* network = nullptr; // not owned
    std::function<PackageInstaller::ReaderRun()> readerRun;
    std::shared_ptr<const trust::TargetsSigned> trusted;
    std::unique_ptr<QHttpDownLoadS> downloader; // the current module's
    qint64 resumeOffset = 0;
    int currentIndex = 0;
    bool running = false;
    Stage stage = Stage::Idle;
    Step afterAnswer = nullptr;
    // Counts the starts, so that a step scheduled by an earlier run of the
    // queue does nothing in a later one.
    quint64 generation = 0;
    quint64 transferSerial = 0; // numbers the transfers started
    bool currentSilent = false;
    // The current module's addresses, its own first, and the one asked now.
    QStringList addresses;
    int addressIndex = 0;
    // The current transfer continues what an earlier one left.
    bool currentContinued = false;
    // The unpack folder of the package the question is about, held open
    // until the answer.
    std::unique_ptr<PackageInstaller::Unpacked> unpacked;

    QString cacheFolderPath;
    bool cacheFolderSet = false;
    bool cacheTried = false;
    // The cache with its folder's descriptor: shared with a keep that runs,
    // which holds it open past a change of folder.
    struct OpenCache;
    std::shared_ptr<OpenCache> cache;
    // The current module's delta road while it lasts: the road, the delta's
    // file in the storage folder and the package's path there.
    std::unique_ptr<DeltaRoad> road;
    QString deltaPath;
    QString roadPackagePath;
    // What the answered installation keeps in the cache once its installer
    // has started: the package in the storage folder, or the rebuilt image.
    struct ToKeep
    {
        QString module;
        QString version;
        QString target;
        QString packagePath;
        qint64 packageSize = 0;
        fzip::FileDescriptor image;
        qint64 imageLength = 0; // and its hashes (hex), as its target gives them
        QByteArray imageSha256;
        QByteArray imageSha512;
    };
    std::unique_ptr<ToKeep> toKeep;
    // A keep on its worker: what the worker is handed and what it leaves,
    // touched by the queue's thread only before the worker starts and once it
    // has been joined; and the step that waits for it.
    struct KeepJob;
    std::unique_ptr<KeepJob> keepJob;
    std::thread keeper;
    Step afterKeep = nullptr;
    bool cancelledWhileKeeping = false;
    std::function<void()> keepHook;

    int responseTimeoutMs;
    int stallIntervalMs;
    qint64 rateFloorBytesPerSecond;
    int rateFloorWindowMs;
    qint64 silentDeadlineSlackMs;
    qint64 silentDeadlineCapMs;

    // Failure notices of this queue by text, in the order first shown, with
    // the number of later failures of the same text.
    struct FailureKind
    {
        QString message;
        int further;
    };
    QVector<FailureKind> failureKinds;
    int nextSummary = 0;
    // A JavaScript package of this queue passed its check and waits to be
    // copied when the queue ends.
    bool javaScriptPackageVerified = false;
    // The packages this queue downloaded or found present that were their
    // targets, by file name, with that check: the only ones copied into the
    // reader's JavaScript folder.
    QHash<QString, PackageInstaller::TargetCheck> verifiedPackages;
};

#endif
