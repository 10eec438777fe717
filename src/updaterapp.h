#ifndef UPDATERAPP_H
#define UPDATERAPP_H

#include "updatelistener.h"

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

class CSetup_CommandLine;
class CReaderModuleManager;
class DlgDownload;
class QNetworkAccessManager;
class QWidget;

// Drives one update run, from the parameter string to the hand-over to the
// download window, and tells the entry routine whether the event loop is still
// needed. Owns the parameter table, the module manager, the download window and
// the listener.
class UpdaterApp : public QObject
{
    Q_OBJECT
public:
    explicit UpdaterApp(QObject* parent = nullptr, quint16 listenerPort = UpdateListener::defaultPort);
    ~UpdaterApp() override;

    // One complete run; returns when the check phase is over. A download
    // queue it starts then runs in the event loop, and runEnded tells when it
    // is over; one of silent modules alone is over when the call returns.
    void runUpdate(int language, int country);

    CSetup_CommandLine* commandLine;
    CReaderModuleManager* moduleManager; // null until the run creates it
    QString readerVersion;
    DlgDownload* downloadWindow;
    UpdateListener* listener;
    // Set when the run has nothing left for the event loop to do.
    bool skipEventLoop;

    // The point every dialog is centred on: the middle of the reader's main
    // window as stored in its settings, or of the default screen's work area
    // when that middle is exactly (0, 0).
    static QPoint GetMainAppCenterPos();
    // Middle of the rectangle with this corner and size, as QRect computes it.
    static QPoint centreOf(const QPoint& corner, const QSize& size);
    // Top-left corner that centres a widget of this size on centre.
    static QPoint centredTopLeft(const QPoint& centre, const QSize& size);
    // Moves a dialog, before it is shown, so that it is centred on the
    // reader's main window (at the size it has now).
    static void placeDialog(QWidget* dialog);

    // The one network access manager of the run, which the query's and the
    // queue's downloaders share; owned by the controller.
    QNetworkAccessManager* networkAccess() const { return network; }

    // Test seams: the checking dialog's time-out, and the query downloader's
    // first-response and stall intervals (0: the downloader's own).
    void setCheckTimeout(int milliseconds) { checkTimeout = milliseconds; }
    void setQueryDownloaderIntervals(int responseTimeoutMs, int stallIntervalMs)
    {
        queryResponseTimeout = responseTimeoutMs;
        queryStallInterval = stallIntervalMs;
    }

signals:
    // The download queue is past its end (or the user ended it): nothing is
    // left for the event loop to do.
    void runEnded();

private:
    void runUpdateVisible(int language, int country);
    // Shows a message dialog placed on the reader's window; true when the user
    // clicked OK.
    static bool showMessage(const QString& text, bool okAlone);

    QNetworkAccessManager* network;
    int checkTimeout;
    int queryResponseTimeout = 0;
    int queryStallInterval = 0;
};

#endif
