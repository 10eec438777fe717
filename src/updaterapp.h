#ifndef UPDATERAPP_H
#define UPDATERAPP_H

#include "updatelistener.h"

#include <QObject>
#include <QString>

class CSetup_CommandLine;
class CReaderModuleManager;
class DlgDownload;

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

    // One complete run; returns when the check phase is over.
    void runUpdate(int language, int country);

    CSetup_CommandLine* commandLine;
    CReaderModuleManager* moduleManager; // null until the run creates it
    QString readerVersion;
    DlgDownload* downloadWindow;
    UpdateListener* listener;
    // Set when the run has nothing left for the event loop to do.
    bool skipEventLoop;

private:
    void runUpdateVisible(int language, int country);
};

#endif
