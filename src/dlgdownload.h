#ifndef DLGDOWNLOAD_H
#define DLGDOWNLOAD_H

#include "setupmanifest.h"
#include "trustmetadata.h"

#include <QMainWindow>
#include <QString>
#include <QVector>

#include <memory>

class DownloadQueue;
class QCloseEvent;
class UpdaterApp;
struct MODULEINFO;
namespace Ui {
class DlgDownload;
}

// The download window: shows what the run's download queue (DownloadQueue)
// reports, the module's description, the transfer's progress and remaining
// time, and asks and tells the user what the queue wants asked or told (its
// notices, the stall's warning, the "Install" question), passing the answers
// and Cancel back. The queue runs from the event loop; startShowDownload only
// starts it.
class DlgDownload : public QMainWindow
{
    Q_OBJECT

public:
    // app is not owned; the controller passes no parent.
    explicit DlgDownload(UpdaterApp* app, QWidget* parent = nullptr);
    ~DlgDownload() override;

    // The records stay owned by the module manager; only the pointers are copied.
    void setSelectUpdates(QVector<MODULEINFO*> modules);
    // The targets metadata the check trusted, which every package must match
    // (see DownloadQueue::setTrustedTargets).
    void setTrustedTargets(std::shared_ptr<const trust::TargetsSigned> targets);
    void startShowDownload();
    // Whether the queue has modules left to take or answers to wait for.
    bool isQueueRunning() const;

    // Fills records from directory/Setup.xml; the records it held before are
    // not deleted.
    void ParseSetupInfo(QString directory, QVector<_SetupInfo*>& records);
    // Runs the reader's "installUpdate" program and returns its exit status, 0
    // when there is none. The flag is not used.
    int installUpdates(QString parameter, bool flag);
    // Copies the JavaScript packages that this run's queue downloaded or found
    // present and verified into the reader's JavaScript folder, each after
    // it was checked against its target again; true when every one was.
    bool copyJSPlugin();

    // Test seams for the downloaders created from now on: shorter
    // first-response and stall intervals, another rate floor, and the slack
    // and the cap of a silent transfer's deadline.
    void setDownloaderTimerIntervals(int responseTimeoutMs, int stallIntervalMs);
    void setDownloaderRateFloor(qint64 minBytesPerSecond, int windowMs);
    void setSilentDeadlineLimits(qint64 slackMs, qint64 capMs);

signals:
    // The queue is past its end, or the user ended the run and nothing of it
    // works on.
    void queueEnded();

public slots:
    void cancel();

protected:
    // Closed by the user (Cancel or the title bar) while the queue runs: the
    // run is over.
    void closeEvent(QCloseEvent* event) override;

private:
    void showTransfer();
    void showNotice(const QString& text);
    void showConnectionWarning(const QString& text);
    void askInstall();
    void endQueue();
    bool confirmInstall();
    void showMessage(const QString& text);
    QString parameter(const QString& key) const;
    QString updaterVersion() const;

    Ui::DlgDownload* ui; // owned
    UpdaterApp* app; // not owned
    DownloadQueue* queue; // a child of the window
};

#endif
