#include "dlgdownload.h"

#include "creadermodulemanager.h"
#include "dlgmessage.h"
#include "downloadstorage.h"
#include "moduleinfo.h"
#include "qhttpdownloads.h"
#include "setup_commandline.h"
#include "startup.h"
#include "storagefolder.h"
#include "ui_dlgdownload.h"
#include "updaterapp.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QHash>
#include <QMessageBox>
#include <QUrl>

namespace {

// The installation steps' log lines, told in the window's unit like its own.
class WindowLog final : public PackageInstaller::Report
{
public:
    void unsignedPackage(const QString& packagePath) const override
    {
        qDebug() << "Package has no signature:" << packagePath;
    }
    void refusedSignature(const QString& packagePath, PackageSignatureCheck check) const override
    {
        qDebug() << "Package signature refused:" << packagePath << packageSignatureCheckMeaning(check);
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
};

const WindowLog windowLog;

bool isJavaScriptPackage(const QString& filePath)
{
    const QString fileName = filePath.mid(filePath.lastIndexOf(QLatin1Char('/')) + 1);
    return !fileName.isEmpty() && fileName.startsWith(QLatin1String("JS"));
}

} // namespace

DlgDownload::DlgDownload(UpdaterApp* app, QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::DlgDownload)
    , downloader(nullptr)
    , resumeOffset(0)
    , app(app)
    , currentIndex(0)
    , installer(windowLog)
    , responseTimeoutMs(QHttpDownLoadS::ResponseTimeoutMs)
    , stallIntervalMs(QHttpDownLoadS::StallIntervalMs)
    , rateFloorBytesPerSecond(QHttpDownLoadS::MinBytesPerSecond)
    , rateFloorWindowMs(QHttpDownLoadS::RateWindowMs)
    , silentDeadlineSlackMs(QHttpDownLoadS::DeadlineSlackMs)
    , silentDeadlineCapMs(QHttpDownLoadS::DeadlineCapMs)
{
    ui->setupUi(this);
    setWindowIcon(applicationIcon());
    setWindowFlags(Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    connect(ui->cancelButton, &QPushButton::clicked, this, &DlgDownload::cancel);
    setWindowTitle(tr("Korvane Updater"));
    setFixedSize(size());
    ui->descriptionEdit->setReadOnly(true);
    hide();
}

DlgDownload::~DlgDownload()
{
    delete downloader;
    for (const QPointer<QHttpDownLoadS>& retired : qAsConst(retiredDownloaders))
        delete retired.data();
    delete ui;
}

void DlgDownload::setSelectUpdates(QVector<MODULEINFO*> modules)
{
    selectedModules = modules;
}

void DlgDownload::setDownloaderTimerIntervals(int responseTimeout, int stallInterval)
{
    responseTimeoutMs = responseTimeout;
    stallIntervalMs = stallInterval;
}

void DlgDownload::setDownloaderRateFloor(qint64 minBytesPerSecond, int windowMs)
{
    rateFloorBytesPerSecond = minBytesPerSecond;
    rateFloorWindowMs = windowMs;
}

void DlgDownload::setSilentDeadlineLimits(qint64 slackMs, qint64 capMs)
{
    silentDeadlineSlackMs = slackMs;
    silentDeadlineCapMs = capMs;
}

void DlgDownload::startShowDownload()
{
    if (selectedModules.isEmpty())
        return;
    currentIndex = 0;
    failureKinds.clear();
    javaScriptPackageVerified = false;
    verifiedPackages.clear();
    downloadUpates(0);
}

void DlgDownload::downloadUpates(int work)
{
    if (work >= selectedModules.size()) {
        finishQueue();
        return;
    }
    qDebug() << "Begin to download:";
    const MODULEINFO& module = *selectedModules.at(work);
    takeModule(module);
    const QString localPath = localPackagePath(module);
    if (localPath.isEmpty())
        return;
    const qint64 expectedSize = DownloadStorage::expectedSize(module.size);
    if (DownloadStorage::isPresentPackage(localPath, expectedSize)) {
        usePresentPackage(localPath, expectedSize);
        return;
    }
    downloadPackage(module, localPath, expectedSize);
}

void DlgDownload::downloadPackage(const MODULEINFO& module, const QString& localPath, qint64 expectedSize)
{
    if (!prepareDownloader(module, localPath, expectedSize))
        return;
    if (module.silentInstall)
        downloadSynchronously(localPath);
    else
        downloadAsynchronously();
}

void DlgDownload::takeModule(const MODULEINFO& module)
{
    ui->descriptionEdit->setPlainText(module.description);
    ui->timeRemainLabel->clear();
    resumeOffset = 0;
    replaceDownloader();
}

std::shared_ptr<const StorageFolder> DlgDownload::storageFolder() const
{
    std::shared_ptr<const StorageFolder> folder = StorageFolder::ofThisRun();
    if (!folder)
        windowLog.storageRefused(DownloadStorage::storageDirectory());
    return folder;
}

QString DlgDownload::localPackagePath(const MODULEINFO& module)
{
    const std::shared_ptr<const StorageFolder> folder = storageFolder();
    if (!folder) {
        skipModule(tr("Could not create a folder for the downloads. The update is skipped."));
        return QString();
    }
    const QString storage = folder->path();
    const QString fileName = DownloadStorage::localFileName(module.downloadUrl);
    if (!DownloadStorage::isUsableLocalFileName(fileName)) {
        qDebug() << "Download address names no file:" << module.downloadUrl;
        skipModule(tr("The update could not be downloaded. Please check your network connection."));
        return QString();
    }
    return storage + fileName;
}

void DlgDownload::usePresentPackage(const QString& localPath, qint64 expectedSize)
{
    moduleState = ModuleState::PresentPackage;
    downloader->downloadProgress(expectedSize, expectedSize);
    oneDownloadFinish(localPath);
    // A later module may have been started asynchronously meanwhile; it
    // still needs the event loop.
    if (app && moduleState != ModuleState::DownloadingAsynchronously)
        app->skipEventLoop = true;
}

bool DlgDownload::prepareDownloader(const MODULEINFO& module, const QString& localPath, qint64 expectedSize)
{
    if (!DownloadStorage::removeEarlierDownload(localPath)) {
        qDebug() << "Could not remove the earlier download:" << localPath;
        skipModule(tr("Could not save the download. The update is skipped."));
        return false;
    }
    if (!downloader->setUrlAndFilePath(QUrl(module.downloadUrl, QUrl::TolerantMode), localPath)) {
        qDebug() << "Download address cannot be used:" << module.downloadUrl;
        skipModule(tr("The address of the update cannot be used. The update is skipped."));
        return false;
    }
    // No package may grow past the size its module announces; without a
    // usable size the downloader's own ceiling holds.
    if (expectedSize > 0)
        downloader->setSizeLimit(expectedSize);
    // Nobody can cancel a transfer without a window: it gets a deadline
    // from what it should take at a rate well above the floor.
    if (module.silentInstall) {
        downloader->setDeadline(QHttpDownLoadS::deadlineMs(
            downloader->sizeLimit(), rateFloorBytesPerSecond, silentDeadlineSlackMs, silentDeadlineCapMs));
    }
    connect(downloader, &QHttpDownLoadS::oneDownLoadFinish, this, &DlgDownload::oneDownloadFinish);
    connect(downloader, &QHttpDownLoadS::errorfinish, this, &DlgDownload::errorfinish);
    return true;
}

void DlgDownload::downloadSynchronously(const QString& localPath)
{
    const int taken = currentIndex;
    moduleState = ModuleState::DownloadingSynchronously;
    if (!downloader->startDownLoads(true)) {
        skipModule(tr("Could not save the download. The update is skipped."));
        return;
    }
    // A transfer that broke off after its first notifications ends the wait
    // without a signal; the queue must not stop there.
    if (taken != currentIndex || moduleState != ModuleState::DownloadingSynchronously)
        return;
    if (downloader->sizeLimitExceeded() || downloader->tooSlow() || downloader->pastDeadline()) {
        giveUpTransfer(localPath);
        return;
    }
    moduleState = ModuleState::OutcomeHandled;
    qDebug() << "Download incomplete:" << localPath;
    skipModule(tr("The update could not be downloaded. Please check your network connection."));
}

void DlgDownload::downloadAsynchronously()
{
    if (!downloader->startDownLoads(false)) {
        skipModule(tr("Could not save the download. The update is skipped."));
        return;
    }
    moduleState = ModuleState::DownloadingAsynchronously;
    const QRect desktop = QApplication::desktop()->geometry();
    move((desktop.width() - width()) / 2, (desktop.height() - height()) / 2);
    // Activated once shown: before its first showing the window has nothing
    // on the screen to activate, and would open without the keyboard focus.
    show();
    activateWindow();
}

bool DlgDownload::isDownloading() const
{
    return moduleState == ModuleState::DownloadingSynchronously
        || moduleState == ModuleState::DownloadingAsynchronously;
}

void DlgDownload::continueDownload()
{
    ++currentIndex;
    downloadUpates(currentIndex);
}

void DlgDownload::errorfinish(QString filePath)
{
    giveUpTransfer(filePath);
}

void DlgDownload::giveUpTransfer(const QString& filePath)
{
    if (moduleState == ModuleState::OutcomeHandled)
        return;
    const bool asynchronous = moduleState == ModuleState::DownloadingAsynchronously;
    moduleState = ModuleState::OutcomeHandled;
    const bool tooLarge = downloader && downloader->sizeLimitExceeded();
    if (tooLarge)
        qDebug() << "Download over its size limit:" << filePath;
    else if (downloader && downloader->tooSlow())
        qDebug() << "Download below the rate floor:" << filePath;
    else if (downloader && downloader->pastDeadline())
        qDebug() << "Download past its deadline:" << filePath;
    else
        qDebug() << "Download stalled:" << filePath;
    // The module is given up: nothing of this transfer may reach the queue
    // again, and a synchronous wait for it must end.
    if (downloader) {
        disconnect(downloader, nullptr, this, nullptr);
        downloader->stopDownLoads();
    }
    // Closed by the user while the download ran: the run is over.
    if (asynchronous && !isVisible())
        return;

    if (tooLarge) {
        hide();
        skipModule(tr("The update could not be downloaded. Please check your network connection."));
        return;
    }
    const QString message = tr("Could not connect to the server. Please check your network connection.");
    if (isFirstFailureOfKind(message)) {
        QMessageBox warning(QMessageBox::Warning, tr("Korvane Reader"), message, QMessageBox::Ok);
        warning.setObjectName(QStringLiteral("connectionWarning"));
        warning.setAttribute(Qt::WA_QuitOnClose, false);
        warning.exec();
    }
    continueDownload();
}

void DlgDownload::cancel()
{
    close();
}

void DlgDownload::oneDownloadFinish(QString filePath)
{
    // Called by the downloader of the current module, or directly for a
    // package that was already present.
    const bool fromTransfer = isDownloading();
    const bool present = moduleState == ModuleState::PresentPackage;
    if (!takeOutcome())
        return;
    hide();

    if (filePath.isEmpty()) {
        skipModule(tr("The update could not be downloaded. Please check your network connection."));
        return;
    }
    if (fromTransfer && !downloader->transferSucceeded()) {
        qDebug() << "Download failed:" << filePath << "status:" << downloader->httpStatusCode()
                 << "error:" << int(downloader->networkError());
        skipModule(tr("The update could not be downloaded. Please check your network connection."));
        return;
    }
    const MODULEINFO* module = currentModule();
    const QString signature = module ? module->signature : QString();
    const PackageInstaller::Package package {
        filePath, module ? DownloadStorage::expectedSize(module->size) : 0};
    if (isJavaScriptPackage(filePath))
        setAsideJavaScriptPackage(package, signature, present);
    else
        installPackage(package, signature, present);
}

bool DlgDownload::takeOutcome()
{
    if (moduleState == ModuleState::OutcomeHandled)
        return false;
    if (!isDownloading())
        return true;
    const bool asynchronous = moduleState == ModuleState::DownloadingAsynchronously;
    moduleState = ModuleState::OutcomeHandled;
    // The user closed the window during the download: the run is over.
    return !(asynchronous && !isVisible());
}

void DlgDownload::setAsideJavaScriptPackage(
    const PackageInstaller::Package& package, const QString& signature, bool present)
{
    // Copied when the queue ends, however it ends; each copy is checked
    // again there.
    const std::shared_ptr<const StorageFolder> storage = storageFolder();
    if (!storage) {
        skipModule(tr("Could not create a folder for the downloads. The update is skipped."));
        return;
    }
    if (!installer.isAuthentic(*storage, package, PackageInstaller::SignatureCheck(signature))) {
        refusePackage(package.path, present);
        return;
    }
    javaScriptPackageVerified = true;
    noteVerified(package.path, signature);
    continueDownload();
}

void DlgDownload::installPackage(const PackageInstaller::Package& package, const QString& signature, bool present)
{
    const std::shared_ptr<const StorageFolder> storage = storageFolder();
    if (!storage) {
        skipModule(tr("Could not create a folder for the downloads. The update is skipped."));
        return;
    }
    // The unpack folder stays open from here to the installer's start, so
    // that what was unpacked and checked is what starts, however long the
    // question below stays open.
    PackageInstaller::Unpacked unpacked;
    switch (installer.unpack(*storage, package, PackageInstaller::SignatureCheck(signature), unpacked)) {
    case PackageInstaller::Unpacking::NoUnpackDirectory:
        skipModule(tr("Could not prepare the installation of the update. The update is skipped."));
        return;
    case PackageInstaller::Unpacking::NotAuthentic:
        refusePackage(package.path, present);
        return;
    case PackageInstaller::Unpacking::Damaged:
        noteVerified(package.path, signature);
        skipModule(tr("The downloaded update is damaged and cannot be installed."));
        return;
    case PackageInstaller::Unpacking::Unpacked:
        noteVerified(package.path, signature);
        break;
    }
    QVector<_SetupInfo*> records;
    PackageInstaller::readSetupInfo(unpacked, records);
    const bool started = !confirmInstall() || startInstaller(unpacked);
    qDeleteAll(records);
    records.clear();
    if (!started)
        showNotice(tr("The installer of the update could not be started. The update is not installed."));
    continueDownload();
}

void DlgDownload::refusePackage(const QString& filePath, bool present)
{
    // Left in place it would be taken for the package again by every later
    // run, and refused again without a download.
    if (!DownloadStorage::removeEarlierDownload(filePath))
        qDebug() << "Could not remove the refused package:" << filePath;
    const MODULEINFO* module = currentModule();
    if (present && module) {
        qDebug() << "Present package refused, downloading it again:" << filePath;
        takeModule(*module);
        downloadPackage(*module, filePath, DownloadStorage::expectedSize(module->size));
        return;
    }
    skipModule(tr("The downloaded update could not be verified and is not installed."));
}

void DlgDownload::noteVerified(const QString& filePath, const QString& signature)
{
    verifiedPackages.insert(filePath.mid(filePath.lastIndexOf(QLatin1Char('/')) + 1), signature);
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

bool DlgDownload::startInstaller(const PackageInstaller::Unpacked& unpacked)
{
    return installer.startInstaller(unpacked,
        {updaterVersion(), parameter(QStringLiteral("version")), parameter(QStringLiteral("quilletpath"))});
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
    // Only what this queue downloaded (or found present) and verified has a
    // signature to be checked against: whatever else lies in the storage
    // folder, a leftover of a failed transfer or of an earlier run, stays.
    return installer.copyJavaScriptPackages(verifiedPackages);
}

MODULEINFO* DlgDownload::currentModule() const
{
    return selectedModules.value(currentIndex, nullptr);
}

void DlgDownload::replaceDownloader()
{
    if (downloader) {
        disconnect(downloader, nullptr, this, nullptr);
        downloader->deleteLater();
        retiredDownloaders.append(downloader);
    }
    retiredDownloaders.removeAll(QPointer<QHttpDownLoadS>());
    downloader = new QHttpDownLoadS(nullptr, ui->progressBar, ui->timeRemainLabel, &resumeOffset);
    if (app)
        downloader->setNetworkAccessManager(app->networkAccess());
    downloader->setTimerIntervals(responseTimeoutMs, stallIntervalMs);
    downloader->setRateFloor(rateFloorBytesPerSecond, rateFloorWindowMs);
    moduleState = ModuleState::Idle;
}

void DlgDownload::finishQueue()
{
    if (javaScriptPackageVerified) {
        javaScriptPackageVerified = false;
        copyJSPlugin();
    }
    hide();
    showFailureSummary();
    close();
    // Nothing is left running: the entry routine need not wait for anything.
    if (app)
        app->skipEventLoop = true;
}

void DlgDownload::skipModule(const QString& message)
{
    showNotice(message);
    continueDownload();
}

void DlgDownload::showNotice(const QString& message)
{
    if (isFirstFailureOfKind(message))
        showMessage(message);
}

bool DlgDownload::isFirstFailureOfKind(const QString& message)
{
    for (FailureKind& kind : failureKinds) {
        if (kind.message == message) {
            ++kind.further;
            const MODULEINFO* module = currentModule();
            qDebug() << "Failure not shown again:" << (module ? module->name : QString()) << message;
            return false;
        }
    }
    failureKinds.append({message, 0});
    return true;
}

void DlgDownload::showFailureSummary()
{
    const QVector<FailureKind> kinds = failureKinds;
    failureKinds.clear();
    for (const FailureKind& kind : kinds) {
        if (kind.further > 0)
            showMessage(tr("%1\nFurther updates that failed the same way: %n", nullptr, kind.further)
                            .arg(kind.message));
    }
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

QString DlgDownload::parameter(const QString& key) const
{
    return app && app->commandLine ? app->commandLine->getValue(key) : QString();
}

QString DlgDownload::updaterVersion() const
{
    return app && app->moduleManager ? app->moduleManager->updaterInfoVersion : QString();
}
