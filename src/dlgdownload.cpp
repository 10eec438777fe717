#include "dlgdownload.h"

#include "creadermodulemanager.h"
#include "dlgmessage.h"
#include "downloadqueue.h"
#include "moduleinfo.h"
#include "packageinstaller.h"
#include "setup_commandline.h"
#include "startup.h"
#include "ui_dlgdownload.h"
#include "updaterapp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopWidget>
#include <QMessageBox>

namespace {

// The queue's and the installation steps' log lines, told in the window's
// unit like its own.
class WindowLog final : public DownloadQueue::Report
{
public:
    void refusedPackage(const QString& packagePath, const QString& target, trust::PackageCheck check) const override
    {
        qDebug() << "Package refused:" << packagePath << QStringLiteral("targets: %1: %2").arg(
            target.isEmpty() ? QStringLiteral("(no target named)") : target, QString::fromUtf8(trust::packageCheckMeaning(check)));
    }
    void packageNotUsable(const QString& packagePath, const QString& cause) const override
    {
        qDebug() << "Package file not usable:" << packagePath << cause;
    }
    void storageRefused(const QString& storage) const override
    {
        qDebug() << "can not make path for store the downloads:" << storage;
    }
    void unpackDirectoryNotMade(const QString& directory, const QString& cause) const override
    {
        qDebug() << "can not make path for uncompress the updater:" << directory << cause;
    }
    void unpackFailed() const override { qDebug() << "Uncompress Failed"; }
    void javaScriptPackageNotPlaced(const QString& target) const override
    {
        qDebug() << "copy JavaScript package failed:" << target;
    }
    void readerInstallerEnded(int status) const override { qDebug() << "excute result:" << status; }
    void counterProgramNamed(const QString& program) const override
    {
        qDebug() << "countinstallpath: " << program;
    }
    void installerNotStarted(const QString& program, const QString& error) const override
    {
        qDebug() << "Installer could not be started:" << program << error;
    }

    void moduleBegun() const override { qDebug() << "Begin to download:"; }
    void failureNotShownAgain(const QString& moduleName, const QString& notice) const override
    {
        qDebug() << "Failure not shown again:" << moduleName << notice;
    }
    void addressNamesNoFile(const QString& downloadUrl) const override
    {
        qDebug() << "Download address names no file:" << downloadUrl;
    }
    void addressUnusable(const QString& downloadUrl) const override
    {
        qDebug() << "Download address cannot be used:" << downloadUrl;
    }
    void earlierDownloadNotRemoved(const QString& path) const override
    {
        qDebug() << "Could not remove the earlier download:" << path;
    }
    void transferFailed(const QString& path, int httpStatus, int networkError) const override
    {
        qDebug() << "Download failed:" << path << "status:" << httpStatus << "error:" << networkError;
    }
    void transferIncomplete(const QString& path) const override
    {
        qDebug() << "Download incomplete:" << path;
    }
    void transferGivenUp(const QString& path, DownloadQueue::GiveUp reason) const override
    {
        switch (reason) {
        case DownloadQueue::GiveUp::OverSizeLimit:
            qDebug() << "Download over its size limit:" << path;
            return;
        case DownloadQueue::GiveUp::BelowRateFloor:
            qDebug() << "Download below the rate floor:" << path;
            return;
        case DownloadQueue::GiveUp::PastDeadline:
            qDebug() << "Download past its deadline:" << path;
            return;
        case DownloadQueue::GiveUp::Stalled:
            qDebug() << "Download stalled:" << path;
            return;
        }
    }
    void refusedPackageNotRemoved(const QString& path) const override
    {
        qDebug() << "Could not remove the refused package:" << path;
    }
    void presentPackageRefused(const QString& path) const override
    {
        qDebug() << "Present package refused, downloading it again:" << path;
    }
    void deltaTaken(const QString& moduleName, const QString& deltaTarget) const override
    {
        qDebug() << "Installing from a delta:" << moduleName << deltaTarget;
    }
    void deltaNotTaken(const QString& moduleName, const QString& cause) const override
    {
        qDebug() << "Delta not taken, downloading the full package:" << moduleName << cause;
    }
    void installedImageKept(const QString& moduleName, const QString& version) const override
    {
        qDebug() << "Kept for the next version's delta:" << moduleName << version;
    }
    void installedImageNotKept(const QString& moduleName, const QString& cause) const override
    {
        qDebug() << "Not kept for deltas:" << moduleName << cause;
    }
    void packageCacheRefused(const QString& folder, const QString& cause) const override
    {
        qDebug() << "The package cache cannot be used:" << folder << cause;
    }
    void continuedPackageRefused(const QString& path) const override
    {
        qDebug() << "Continued package refused, downloading it again:" << path;
    }
    void transferContinued(const QString& path, qint64 offset, const QString& address) const override
    {
        qDebug() << "Download continued:" << path << "from:" << offset << "address:" << address;
    }
    void partialDownloadDropped(const QString& path, const QString& cause) const override
    {
        qDebug() << "Partial download not continued:" << path << cause;
    }
    void partialDownloadNotKept(const QString& path, const QString& cause) const override
    {
        qDebug() << "Partial download cannot be kept:" << path << cause;
    }
    void nextAddressTaken(const QString& address) const override
    {
        qDebug() << "Download from the next address:" << address;
    }
};

const WindowLog windowLog;

} // namespace

DlgDownload::DlgDownload(UpdaterApp* app, QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::DlgDownload)
    , app(app)
    , queue(new DownloadQueue(windowLog, this))
{
    ui->setupUi(this);
    setWindowIcon(applicationIcon());
    setWindowFlags(Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    connect(ui->cancelButton, &QPushButton::clicked, this, &DlgDownload::cancel);
    setWindowTitle(tr("Korvane Updater"));
    setFixedSize(size());
    ui->descriptionEdit->setReadOnly(true);

    connect(queue, &DownloadQueue::moduleTaken, this, [this](const QString& description) {
        ui->descriptionEdit->setPlainText(description);
        ui->timeRemainLabel->clear();
    });
    connect(queue, &DownloadQueue::progressChanged, ui->progressBar, &QProgressBar::setValue);
    connect(queue, &DownloadQueue::timeRemainingChanged, ui->timeRemainLabel, &QLabel::setText);
    connect(queue, &DownloadQueue::transferShown, this, &DlgDownload::showTransfer);
    connect(queue, &DownloadQueue::windowHidden, this, &QWidget::hide);
    connect(queue, &DownloadQueue::noticeWanted, this, &DlgDownload::showNotice);
    connect(queue, &DownloadQueue::connectionWarningWanted, this, &DlgDownload::showConnectionWarning);
    connect(queue, &DownloadQueue::installConfirmationWanted, this, &DlgDownload::askInstall);
    connect(queue, &DownloadQueue::finished, this, &DlgDownload::endQueue);
    connect(queue, &DownloadQueue::cancelled, this, &DlgDownload::queueEnded);
    queue->setReaderRun([this] {
        return PackageInstaller::ReaderRun {
            updaterVersion(), parameter(QStringLiteral("version")), parameter(QStringLiteral("quilletpath"))};
    });
    hide();
}

DlgDownload::~DlgDownload()
{
    delete ui;
}

void DlgDownload::setSelectUpdates(QVector<MODULEINFO*> modules)
{
    queue->setModules(modules);
}

void DlgDownload::setTrustedTargets(std::shared_ptr<const trust::TargetsSigned> targets)
{
    queue->setTrustedTargets(std::move(targets));
}

void DlgDownload::setDownloaderTimerIntervals(int responseTimeoutMs, int stallIntervalMs)
{
    queue->setTimerIntervals(responseTimeoutMs, stallIntervalMs);
}

void DlgDownload::setDownloaderRateFloor(qint64 minBytesPerSecond, int windowMs)
{
    queue->setRateFloor(minBytesPerSecond, windowMs);
}

void DlgDownload::setSilentDeadlineLimits(qint64 slackMs, qint64 capMs)
{
    queue->setSilentDeadlineLimits(slackMs, capMs);
}

void DlgDownload::startShowDownload()
{
    if (queue->modules().isEmpty())
        return;
    queue->setNetworkAccessManager(app ? app->networkAccess() : nullptr);
    queue->start();
}

bool DlgDownload::isQueueRunning() const
{
    return queue->isRunning();
}

// Closing does not stop the transfer. Its outcome is dropped when it arrives, because takeOutcome
// and giveUpTransfer find the window of an asynchronous download no longer visible.
void DlgDownload::cancel()
{
    close();
}

void DlgDownload::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (!event->isAccepted() || !queue->isRunning())
        return;
    queue->cancel();
}

void DlgDownload::showTransfer()
{
    const QRect desktop = QApplication::desktop()->geometry();
    move((desktop.width() - width()) / 2, (desktop.height() - height()) / 2);
    // Activated once shown: before its first showing the window has nothing
    // on the screen to activate, and would open without the keyboard focus.
    show();
    activateWindow();
}

void DlgDownload::showNotice(const QString& text)
{
    showMessage(text);
    queue->acknowledge();
}

void DlgDownload::showConnectionWarning(const QString& text)
{
    QMessageBox warning(QMessageBox::Warning, tr("Korvane Reader"), text, QMessageBox::Ok);
    warning.setObjectName(QStringLiteral("connectionWarning"));
    warning.setAttribute(Qt::WA_QuitOnClose, false);
    warning.exec();
    queue->acknowledge();
}

void DlgDownload::askInstall()
{
    queue->answerInstall(confirmInstall());
}

void DlgDownload::endQueue()
{
    hide();
    close();
    // Nothing is left running: the entry routine need not wait for anything.
    if (app)
        app->skipEventLoop = true;
    emit queueEnded();
}

bool DlgDownload::confirmInstall()
{
    DlgMessage confirmation;
    confirmation.setInformation(
        tr("Download completed. Please close Korvane Reader when you complete your job, "
           "and click \"Install\"."));
    confirmation.setOkButtonText(tr("Install"));
    // The download window is hidden now; closing this one must not end the
    // application while the queue goes on.
    confirmation.setAttribute(Qt::WA_QuitOnClose, false);
    UpdaterApp::placeDialog(&confirmation);
    confirmation.exec();
    return confirmation.okClicked;
}

int DlgDownload::installUpdates(QString parameterText, bool flag)
{
    Q_UNUSED(flag)
    return PackageInstaller::runReaderInstaller(parameterText);
}

void DlgDownload::ParseSetupInfo(QString directory, QVector<_SetupInfo*>& records)
{
    PackageInstaller::readSetupInfo(directory, records);
}

bool DlgDownload::copyJSPlugin()
{
    return queue->copyJavaScriptPackages();
}

void DlgDownload::showMessage(const QString& text)
{
    DlgMessage notice;
    notice.setInformation(text);
    notice.setStandardButtonsOk();
    notice.setAttribute(Qt::WA_QuitOnClose, false);
    UpdaterApp::placeDialog(&notice);
    notice.exec();
}

// Gives an empty string when there is no controller or no command line, so callers need no check
// of their own.
QString DlgDownload::parameter(const QString& key) const
{
    return app && app->commandLine ? app->commandLine->getValue(key) : QString();
}

QString DlgDownload::updaterVersion() const
{
    return app && app->moduleManager ? app->moduleManager->updaterInfoVersion : QString();
}
