#include "updaterapp.h"

#include "readersettings.h"
#include "setup_commandline.h"

#if __has_include("creadermodulemanager.h")
#include "creadermodulemanager.h"
#define UPDATERAPP_HAS_MODULE_MANAGER 1
#endif
#if __has_include("dlgdownload.h")
#include "dlgdownload.h"
#define UPDATERAPP_HAS_DOWNLOAD_WINDOW 1
#endif

#include <QDebug>

UpdaterApp::UpdaterApp(QObject* parent, quint16 listenerPort)
    : QObject(parent)
    , commandLine(new CSetup_CommandLine)
    , moduleManager(nullptr)
    , readerVersion("")
    , downloadWindow(nullptr)
    , listener(new UpdateListener(nullptr, listenerPort))
    , skipEventLoop(false)
{
}

UpdaterApp::~UpdaterApp()
{
    delete commandLine;
#ifdef UPDATERAPP_HAS_MODULE_MANAGER
    delete moduleManager;
#endif
#ifdef UPDATERAPP_HAS_DOWNLOAD_WINDOW
    delete downloadWindow;
#endif
    delete listener;
}

void UpdaterApp::runUpdate(int language, int country)
{
    const QString value = ReaderSettings::value(QStringLiteral("Quillet_UpdateParam")).toString();
    qDebug() << "Updater Param: " << value;
    commandLine->parserParam(value);
    listener->startListener();
    runUpdateVisible(language, country);
}

void UpdaterApp::runUpdateVisible(int language, int country)
{
    Q_UNUSED(language)
    Q_UNUSED(country)
    if (commandLine->getValue(QStringLiteral("type")) != QLatin1String("Update List")) {
        // Nothing to do: end at once rather than wait in an event loop with no window.
        skipEventLoop = true;
        return;
    }
    // The check phase (checking dialog, offer, hand-over to the download
    // window) is not built yet, so an "Update List" run ends here too.
    skipEventLoop = true;
}
