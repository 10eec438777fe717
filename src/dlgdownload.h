#ifndef DLGDOWNLOAD_H
#define DLGDOWNLOAD_H

#include "packageinstaller.h"
#include "setupmanifest.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVector>

#include <memory>

class StorageFolder;
class UpdaterApp;
class QHttpDownLoadS;
struct MODULEINFO;
namespace Ui {
class DlgDownload;
}

// The download window and the driver of the download queue: takes the modules
// one after the other, downloads each package and hands it to the installation
// steps (PackageInstaller; the window asks and tells the user), which come
// back to the queue for the next module. The queue runs by nested calls
// (downloadUpates -> oneDownloadFinish -> continueDownload), so
// already-present packages and silent modules are dealt with inside a single
// call of startShowDownload.
class DlgDownload : public QMainWindow
{
    Q_OBJECT

public:
    // app is not owned; the controller passes no parent.
    explicit DlgDownload(UpdaterApp* app, QWidget* parent = nullptr);
    ~DlgDownload() override;

    // The records stay owned by the module manager; only the pointers are copied.
    void setSelectUpdates(QVector<MODULEINFO*> modules);
    void startShowDownload();

    // Fills records from directory/Setup.xml; the records it held before are
    // not deleted.
    void ParseSetupInfo(QString directory, QVector<_SetupInfo*>& records);
    // Runs the reader's "installUpdate" program and returns its exit status, 0
    // when there is none. The flag is not used.
    int installUpdates(QString parameter, bool flag);
    // Copies the downloaded JavaScript packages into the reader's JavaScript
    // folder, each after its signature was checked; true when every one was.
    bool copyJSPlugin();

    // Test seams for the downloaders created from now on: shorter
    // first-response and stall intervals, and another rate floor.
    void setDownloaderTimerIntervals(int responseTimeoutMs, int stallIntervalMs);
    void setDownloaderRateFloor(qint64 minBytesPerSecond, int windowMs);
    // Test seam: the slack and the cap of a silent transfer's deadline.
    void setSilentDeadlineLimits(qint64 slackMs, qint64 capMs);

public slots:
    void downloadUpates(int work);
    void oneDownloadFinish(QString filePath);
    void errorfinish(QString filePath);
    void cancel();
    void continueDownload();

private:
    // Where the module taken last stands in the queue.
    enum class ModuleState {
        Idle, // its downloader made, nothing started
        PresentPackage, // the file already in the storage folder is handed on
        DownloadingSynchronously, // a silent module, in the downloader's own wait
        DownloadingAsynchronously, // shown in the window; finish or give-up to come
        OutcomeHandled, // the transfer's finish or give-up has been dealt with
    };

    MODULEINFO* currentModule() const;
    void replaceDownloader();
    // The steps of downloadUpates: the window shows the module, its place in
    // the storage folder is found (empty: the module was skipped), a package
    // already there is handed on, else the downloader is made ready and
    // started in the module's way.
    void takeModule(const MODULEINFO& module);
    QString localPackagePath(const MODULEINFO& module);
    // The run's storage folder, checked anew; null (logged) when refused.
    std::shared_ptr<const StorageFolder> storageFolder() const;
    void usePresentPackage(const QString& localPath, qint64 expectedSize);
    void downloadPackage(const MODULEINFO& module, const QString& localPath, qint64 expectedSize);
    bool prepareDownloader(const MODULEINFO& module, const QString& localPath, qint64 expectedSize);
    void downloadSynchronously(const QString& localPath);
    void downloadAsynchronously();
    bool isDownloading() const;
    // The steps of oneDownloadFinish: the transfer's outcome is taken (false:
    // nothing more to do), then a JavaScript package is set aside, any other
    // one unpacked and installed.
    bool takeOutcome();
    void setAsideJavaScriptPackage(const PackageInstaller::Package& package, const QString& signature, bool present);
    void installPackage(const PackageInstaller::Package& package, const QString& signature, bool present);
    // A package whose check failed is removed; one that was already present
    // is downloaded again, once, and only a downloaded one is told as refused.
    void refusePackage(const QString& filePath, bool present);
    void noteVerified(const QString& filePath, const QString& signature);
    // Past the last module: this run's verified JavaScript packages are
    // copied, the failures not shown one by one are summed up, the window
    // closes.
    void finishQueue();
    // Tells the user why the current module is left out, then moves on.
    void skipModule(const QString& message);
    // The current module's transfer was given up by its downloader.
    void giveUpTransfer(const QString& filePath);
    // A failure notice, shown only for the first failure with this text in
    // the queue; later ones are logged and counted for the summary.
    void showNotice(const QString& message);
    bool isFirstFailureOfKind(const QString& message);
    void showFailureSummary();
    void showMessage(const QString& text);
    bool confirmInstall();
    // False when the installer could not be started.
    bool startInstaller(const PackageInstaller::Unpacked& unpacked);
    QString parameter(const QString& key) const;
    QString updaterVersion() const;

    Ui::DlgDownload* ui; // owned
    QVector<MODULEINFO*> selectedModules;
    QHttpDownLoadS* downloader; // owned; replaced per module
    qint64 resumeOffset;
    UpdaterApp* app; // not owned
    // The position of the module taken last: a wait that comes back to find
    // another one took later modules (or ended the queue) meanwhile.
    int currentIndex;
    ModuleState moduleState = ModuleState::Idle;
    PackageInstaller installer;

    // Replaced downloaders wait for deferred deletion: one may still be inside
    // its own synchronous start further up the stack. Deleted here at the
    // latest when the window goes.
    QVector<QPointer<QHttpDownLoadS>> retiredDownloaders;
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
    // A JavaScript package of this queue passed its check and waits to be
    // copied when the queue ends.
    bool javaScriptPackageVerified = false;
    // The packages this queue downloaded or found present whose signature
    // held, by file name, with that signature: the only ones copied into the
    // reader's JavaScript folder.
    QHash<QString, QString> verifiedPackages;
};

#endif
