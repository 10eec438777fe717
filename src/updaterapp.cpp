#include "updaterapp.h"

#include "creadermodulemanager.h"
#include "dlgdownload.h"
#include "dlgmessage.h"
#include "dlgupdatechecking.h"
#include "qhttpdownloads.h"
#include "readersettings.h"
#include "setup_commandline.h"

#include <QDebug>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <limits>

UpdaterApp::UpdaterApp(QObject* parent, quint16 listenerPort)
    : QObject(parent)
    , commandLine(new CSetup_CommandLine)
    , moduleManager(nullptr)
    , readerVersion("")
    , downloadWindow(new DlgDownload(this))
    , listener(new UpdateListener(nullptr, listenerPort))
    , skipEventLoop(false)
    , network(QHttpDownLoadS::makeNetworkAccessManager(this))
    , checkTimeout(DlgUpdateChecking::checkTimeoutMs)
{
    connect(downloadWindow, &DlgDownload::queueEnded, this, &UpdaterApp::runEnded);
}

UpdaterApp::~UpdaterApp()
{
    delete commandLine;
    delete moduleManager;
    delete downloadWindow;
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
    if (commandLine->getValue(QStringLiteral("type")) != QLatin1String("Update List")) {
        // Nothing to do: end at once rather than wait in an event loop with no window.
        skipEventLoop = true;
        return;
    }

    moduleManager = new CReaderModuleManager(QStringLiteral("Update List"), this, nullptr);
    moduleManager->setLangParm(language, country);
    moduleManager->setDownloaderIntervals(queryResponseTimeout, queryStallInterval);

    const bool manual = commandLine->getValue(QStringLiteral("updater")) == QLatin1String("Manual");
    DlgUpdateChecking checking;
    checking.setModuleManager(moduleManager);
    checking.setCheckTimeout(checkTimeout);
    if (!checking.startUpdateCheck()) {
        // The manager has logged why; the reply folder may belong to someone
        // else, so nothing is asked and nothing is offered.
        if (manual)
            showMessage(
                tr("Could not check for updates because the temporary folder is not safe to use."), true);
        skipEventLoop = true;
        return;
    }
    placeDialog(&checking);
    checking.exec();
    if (checking.checkResult != 1) {
        skipEventLoop = true;
        return;
    }

    if (moduleManager->lastQueryFeedRefused()) {
        // The service answered, but what it sent is not known to be the
        // publisher's current feed: nothing of it is offered, and the manager
        // has logged why.
        if (manual)
            showMessage(tr("The update information could not be verified. Please try again later."), true);
        skipEventLoop = true;
        return;
    }

    if (!moduleManager->lastQuerySucceeded()) {
        // No usable answer is not the same as nothing new: only a user who
        // asked is told, and nothing is offered from an unusable reply.
        if (manual)
            showMessage(tr("Could not connect to the server. Please check your network connection."), true);
        skipEventLoop = true;
        return;
    }

    const QVector<MODULEINFO*> offered = moduleManager->offeredModules;
    const bool allSilent = moduleManager->isSilentUpdate();
    const bool upToDate = offered.isEmpty() ? manual : allSilent;
    if (upToDate) {
        showMessage(tr("Korvane Reader is already up to date."), true);
        skipEventLoop = true;
        // Silent modules are installed all the same.
        if (!allSilent)
            return;
    }

    if (manual && !allSilent) {
        const QString question = tr("A new version (") + offered.first()->version
            + tr(") of Korvane Reader is available. Do you want to download it?");
        if (!showMessage(question, false)) {
            skipEventLoop = true;
            return;
        }
    }

    downloadWindow->setSelectUpdates(offered);
    downloadWindow->setTrustedTargets(moduleManager->trustedTargets());
    downloadWindow->startShowDownload();
    if (!downloadWindow->isQueueRunning()) {
        // An automatic check that found nothing leaves nothing to run.
        skipEventLoop = true;
    } else if (allSilent) {
        // Told that nothing is new, the user waits for nothing: the silent
        // modules are dealt with before the run returns, their queue driven
        // by one event loop here as it would be by the application's.
        QEventLoop queueRun;
        connect(this, &UpdaterApp::runEnded, &queueRun, &QEventLoop::quit);
        queueRun.exec();
        skipEventLoop = true;
    }
}

bool UpdaterApp::showMessage(const QString& text, bool okAlone)
{
    DlgMessage message;
    message.setInformation(text);
    if (okAlone)
        message.setStandardButtonsOk();
    placeDialog(&message);
    message.exec();
    return message.okClicked;
}

QPoint UpdaterApp::GetMainAppCenterPos()
{
    const QPoint position = ReaderSettings::value(QStringLiteral("Window Position")).toPoint();
    const QSize size = ReaderSettings::value(QStringLiteral("Window Size")).toSize();
    qDebug() << "UpdaterApp::GetMainAppCenterPos()---position:" << position << " size:" << size;
    QPoint centre = centreOf(position, size);
    qDebug() << "UpdaterApp::GetMainAppCenterPos()---centerPos:" << centre;
    if (centre == QPoint(0, 0)) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            centre = screen->availableGeometry().center();
    }
    return centre;
}

// The settings file may hold any numbers: work in 64 bits and keep the
// results within the range of a coordinate.
static int toCoordinate(qint64 value)
{
    return int(qBound<qint64>(std::numeric_limits<int>::min(), value, std::numeric_limits<int>::max()));
}

QPoint UpdaterApp::centreOf(const QPoint& corner, const QSize& size)
{
    // As QRect computes its centre: (left + right) / 2 with right = left + width - 1.
    return QPoint(toCoordinate((2 * qint64(corner.x()) + size.width() - 1) / 2),
        toCoordinate((2 * qint64(corner.y()) + size.height() - 1) / 2));
}

QPoint UpdaterApp::centredTopLeft(const QPoint& centre, const QSize& size)
{
    return QPoint(toCoordinate(qint64(centre.x()) - size.width() / 2),
        toCoordinate(qint64(centre.y()) - size.height() / 2));
}

void UpdaterApp::placeDialog(QWidget* dialog)
{
    dialog->move(centredTopLeft(GetMainAppCenterPos(), dialog->size()));
}
