#ifndef DLGDOWNLOAD_H
#define DLGDOWNLOAD_H

#include "setupmanifest.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVector>

class UpdaterApp;
class QFileInfo;
class QHttpDownLoadS;
struct MODULEINFO;
namespace Ui {
class DlgDownload;
}

// The download window and the driver of the download queue: takes the modules
// one after the other, downloads each package and hands it to the installation
// steps, which come back to the queue for the next module. The queue runs by
// nested calls (downloadUpates -> oneDownloadFinish -> continueDownload), so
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

public slots:
    void downloadUpates(int work);
    void oneDownloadFinish(QString filePath);
    void errorfinish(QString filePath);
    void cancel();
    void continueDownload();

private:
    MODULEINFO* currentModule() const;
    void replaceDownloader();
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
    void startInstaller(const QString& unpackDirectory);
    // Whether the package file carries a valid signature of a trusted key.
    bool isAuthentic(const QString& packagePath, const QString& signature) const;
    bool installJavaScriptPackage(const QFileInfo& package, const QString& folder);
    QString parameter(const QString& key) const;
    QString updaterVersion() const;

    Ui::DlgDownload* ui; // owned
    QVector<MODULEINFO*> selectedModules;
    QHttpDownLoadS* downloader; // owned; replaced per module
    qint64 resumeOffset;
    UpdaterApp* app; // not owned
    int currentIndex;

    // Replaced downloaders wait for deferred deletion: one may still be inside
    // its own synchronous start further up the stack. Deleted here at the
    // latest when the window goes.
    QVector<QPointer<QHttpDownLoadS>> retiredDownloaders;
    int moduleSerial = 0; // counts modules taken, to tell a later one apart
    bool downloadStarted = false; // the current module's downloader was started
    bool startedAsynchronously = false;
    bool outcomeHandled = false; // its finish or stall has been dealt with
    bool asynchronousDownloadRunning = false;
    int responseTimeoutMs;
    int stallIntervalMs;
    qint64 rateFloorBytesPerSecond;
    int rateFloorWindowMs;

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
};

#endif
