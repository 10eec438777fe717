#include "dlgdownload.h"

#include "creadermodulemanager.h"
#include "dlgmessage.h"
#include "downloadstorage.h"
#include "moduleinfo.h"
#include "packagesignature.h"
#include "qhttpdownloads.h"
#include "readersettings.h"
#include "setup_commandline.h"
#include "setupmanifest.h"
#include "trustedpackagekeys.h"
#include "ui_dlgdownload.h"
#include "updatedefine.h"
#include "updaterapp.h"
#include "zqfzip.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryFile>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A package left in the storage folder counts as present only when it is a
// regular file of this user with the expected size: never a symbolic link
// (whatever it points to), a pipe or a device.
bool isPresentPackage(const QString& path, qint64 expectedSize)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_size == expectedSize;
}

// Removes whatever has the download's name, a link itself and not what it
// points to; true when nothing of that name is left.
bool removeEarlierDownload(const QString& path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

} // namespace

DlgDownload::DlgDownload(UpdaterApp* app, QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::DlgDownload)
    , downloader(nullptr)
    , resumeOffset(0)
    , app(app)
    , currentIndex(0)
    , responseTimeoutMs(QHttpDownLoadS::ResponseTimeoutMs)
    , stallIntervalMs(QHttpDownLoadS::StallIntervalMs)
    , rateFloorBytesPerSecond(QHttpDownLoadS::MinBytesPerSecond)
    , rateFloorWindowMs(QHttpDownLoadS::RateWindowMs)
{
    ui->setupUi(this);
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

void DlgDownload::startShowDownload()
{
    if (selectedModules.isEmpty())
        return;
    currentIndex = 0;
    failureKinds.clear();
    javaScriptPackageVerified = false;
    downloadUpates(0);
}

void DlgDownload::downloadUpates(int work)
{
    if (work >= selectedModules.size()) {
        finishQueue();
        return;
    }
    qDebug() << "Begin to download:";

    const MODULEINFO* module = selectedModules.at(work);
    ui->descriptionEdit->setPlainText(module->description);
    ui->timeRemainLabel->clear();

    resumeOffset = 0;
    replaceDownloader();

    const QString storage = DownloadStorage::storageDirectory();
    if (!DownloadStorage::makePrivateDirectory(storage)) {
        qDebug() << "can not make path for store the downloads:" << storage;
        skipModule(tr("Could not create a folder for the downloads. The update is skipped."));
        return;
    }

    const QString fileName = DownloadStorage::localFileName(module->downloadUrl);
    if (!DownloadStorage::isUsableLocalFileName(fileName)) {
        qDebug() << "Download address names no file:" << module->downloadUrl;
        skipModule(tr("The update could not be downloaded. Please check your network connection."));
        return;
    }
    const QString localPath = storage + fileName;
    const qint64 expectedSize = DownloadStorage::expectedSize(module->size);

    if (isPresentPackage(localPath, expectedSize)) {
        downloader->downloadProgress(expectedSize, expectedSize);
        oneDownloadFinish(localPath);
        // A later module may have been started asynchronously meanwhile; it
        // still needs the event loop.
        if (app && !asynchronousDownloadRunning)
            app->skipEventLoop = true;
        return;
    }

    if (!removeEarlierDownload(localPath)) {
        qDebug() << "Could not remove the earlier download:" << localPath;
        skipModule(tr("Could not save the download. The update is skipped."));
        return;
    }
    // Besides what the downloader refuses, an address without a host names no
    // server to ask.
    const QUrl address(module->downloadUrl, QUrl::TolerantMode);
    if (address.host().isEmpty() || !downloader->setUrlAndFilePath(address, localPath)) {
        qDebug() << "Download address cannot be used:" << module->downloadUrl;
        skipModule(tr("The address of the update cannot be used. The update is skipped."));
        return;
    }
    // No package may grow past the size its module announces; without a
    // usable size the downloader's own ceiling holds.
    if (expectedSize > 0)
        downloader->setSizeLimit(expectedSize);
    connect(downloader, &QHttpDownLoadS::oneDownLoadFinish, this, &DlgDownload::oneDownloadFinish);
    connect(downloader, &QHttpDownLoadS::errorfinish, this, &DlgDownload::errorfinish);
    downloadStarted = true;

    if (module->silentInstall) {
        const int serial = moduleSerial;
        if (!downloader->startDownLoads(true)) {
            skipModule(tr("Could not save the download. The update is skipped."));
            return;
        }
        // A transfer that broke off after its first notifications ends the
        // wait without a signal; the queue must not stop there.
        if (serial == moduleSerial && !outcomeHandled) {
            if (downloader->sizeLimitExceeded() || downloader->tooSlow()) {
                giveUpTransfer(localPath);
                return;
            }
            outcomeHandled = true;
            qDebug() << "Download incomplete:" << localPath;
            skipModule(tr("The update could not be downloaded. Please check your network connection."));
        }
        return;
    }

    startedAsynchronously = true;
    if (!downloader->startDownLoads(false)) {
        skipModule(tr("Could not save the download. The update is skipped."));
        return;
    }
    asynchronousDownloadRunning = true;
    const QRect desktop = QApplication::desktop()->geometry();
    move((desktop.width() - width()) / 2, (desktop.height() - height()) / 2);
    activateWindow();
    show();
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
    if (outcomeHandled)
        return;
    outcomeHandled = true;
    asynchronousDownloadRunning = false;
    const bool tooLarge = downloader && downloader->sizeLimitExceeded();
    if (tooLarge)
        qDebug() << "Download over its size limit:" << filePath;
    else if (downloader && downloader->tooSlow())
        qDebug() << "Download below the rate floor:" << filePath;
    else
        qDebug() << "Download stalled:" << filePath;
    // The module is given up: nothing of this transfer may reach the queue
    // again, and a synchronous wait for it must end.
    if (downloader) {
        disconnect(downloader, nullptr, this, nullptr);
        downloader->stopDownLoads();
    }
    // Closed by the user while the download ran: the run is over.
    if (startedAsynchronously && !isVisible())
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
    const bool fromTransfer = downloadStarted && !outcomeHandled;
    if (downloadStarted) {
        if (outcomeHandled)
            return;
        outcomeHandled = true;
        asynchronousDownloadRunning = false;
        if (startedAsynchronously && !isVisible())
            return; // the user closed the window during the download
    }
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
    const QString fileName = filePath.mid(filePath.lastIndexOf(QLatin1Char('/')) + 1);
    if (!fileName.isEmpty() && fileName.startsWith(QLatin1String("JS"))) {
        // Copied when the queue ends, however it ends; each copy is checked
        // again there.
        if (isAuthentic(filePath, signature))
            javaScriptPackageVerified = true;
        else
            showNotice(tr("The downloaded update could not be verified and is not installed."));
        continueDownload();
        return;
    }

    const QString unpackDirectory = DownloadStorage::unpackDirectory();
    Comm::deleteDir(unpackDirectory);
    if (!QDir(unpackDirectory).exists() && !QDir().mkpath(unpackDirectory)) {
        qDebug() << "can not make path for uncompress the updater:" << unpackDirectory;
        skipModule(tr("Could not prepare the installation of the update. The update is skipped."));
        return;
    }

    if (!isAuthentic(filePath, signature)) {
        skipModule(tr("The downloaded update could not be verified and is not installed."));
        return;
    }

    CZQ_Fzip container;
    QString package = filePath;
    QString destination = unpackDirectory;
    if (container.Unzip2(package, destination) < 1) {
        qDebug() << "Uncompress Failed";
        skipModule(tr("The downloaded update is damaged and cannot be installed."));
        return;
    }

    QVector<_SetupInfo*> records;
    ParseSetupInfo(unpackDirectory, records);
    if (confirmInstall())
        startInstaller(unpackDirectory);
    qDeleteAll(records);
    records.clear();
    continueDownload();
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

void DlgDownload::startInstaller(const QString& unpackDirectory)
{
    const QDir directory(unpackDirectory);
    const QStringList scripts
        = directory.entryList(QStringList() << QStringLiteral("*.run"), QDir::Files, QDir::Unsorted);
    if (!scripts.isEmpty()) {
        const QString script = directory.absoluteFilePath(scripts.first());
        QProcess::execute(QStringLiteral("chmod"), QStringList() << QStringLiteral("+x") << script);
        QProcess::startDetached(script, QStringList());
        return;
    }

    const int result = installUpdates(QString(), true);
    qDebug() << "excute result:" << result;

    const QStringList arguments = QStringList()
        << QStringLiteral("/version") << updaterVersion() << QStringLiteral("/oldversion")
        << parameter(QStringLiteral("version"));
    const QString readerFolder = parameter(QStringLiteral("quilletpath"));
    const QString program = readerFolder + QStringLiteral("/countinstalltion");
    qDebug() << "countinstallpath: " << program;
    // A relative or missing reader folder would name a program somewhere else.
    if (QDir::isAbsolutePath(readerFolder))
        QProcess::startDetached(program, arguments);
}

int DlgDownload::installUpdates(QString parameterText, bool flag)
{
    Q_UNUSED(flag)
    QString readerFolder = ReaderSettings::value(QStringLiteral("Quillet_UpdateOldPath")).toString();
    if (!QDir::isAbsolutePath(readerFolder))
        readerFolder = QCoreApplication::applicationDirPath();
    const QString program = readerFolder + QStringLiteral("/installUpdate");
    if (!QFile::exists(program))
        return 0;
    QProcess::execute(QStringLiteral("chmod"), QStringList() << QStringLiteral("+x") << program);
    return QProcess::execute(program, QProcess::splitCommand(parameterText));
}

void DlgDownload::ParseSetupInfo(QString directory, QVector<_SetupInfo*>& records)
{
    if (directory.isEmpty())
        return;
    records.clear();
    if (!directory.endsWith(QLatin1Char('/')))
        directory += QLatin1Char('/');
    if (!QDir(directory).exists())
        QDir().mkdir(directory);

    QFile file(directory + QStringLiteral("Setup.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const qint64 size = file.size();
    if (size <= 0 || size > qint64(std::numeric_limits<uint32_t>::max()))
        return;
    SetupManifest::parse(file.read(size), directory, records);
}

bool DlgDownload::copyJSPlugin()
{
    // Nothing in the storage folder is read unless it is still ours alone.
    const QString storage = DownloadStorage::storageDirectory();
    if (!DownloadStorage::makePrivateDirectory(storage)) {
        qDebug() << "can not make path for store the downloads:" << storage;
        return false;
    }
    const QFileInfoList packages
        = QDir(storage).entryInfoList(QStringList() << QStringLiteral("JS*"), QDir::Files, QDir::Unsorted);
    bool success = true;
    for (const QFileInfo& package : packages) {
        const QString folder = DownloadStorage::javaScriptFolder();
        if (!QDir().mkpath(folder)) {
            success = false;
            continue;
        }
        // A package whose copy failed stays, so a later run can try again.
        if (!installJavaScriptPackage(package, folder)) {
            success = false;
            continue;
        }
        QFile::remove(package.filePath());
    }
    return success;
}

bool DlgDownload::installJavaScriptPackage(const QFileInfo& package, const QString& folder)
{
    // Only packages of this run's queue have a signature to be checked against.
    QString signature;
    for (const MODULEINFO* module : qAsConst(selectedModules)) {
        if (DownloadStorage::localFileName(module->downloadUrl) == package.fileName())
            signature = module->signature;
    }

    QFile source(package.filePath());
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // Copy first, check the copy, then put it in place in one step: what is
    // checked is what the reader finds, and an older copy is replaced whole.
    QTemporaryFile copy(folder + QLatin1Char('/') + package.fileName() + QStringLiteral(".XXXXXX"));
    if (!copy.open())
        return false;
    QByteArray chunk;
    while (!source.atEnd()) {
        chunk = source.read(1 << 20);
        if (chunk.isEmpty() || copy.write(chunk) != chunk.size())
            return false;
    }
    if (!copy.flush() || source.error() != QFileDevice::NoError)
        return false;
    if (!isAuthentic(copy.fileName(), signature))
        return false;
    copy.setPermissions(source.permissions());
    const QString target = folder + QLatin1Char('/') + package.fileName();
    if (std::rename(QFile::encodeName(copy.fileName()).constData(), QFile::encodeName(target).constData())
        != 0) {
        qDebug() << "copy JavaScript package failed:" << target;
        return false;
    }
    copy.setAutoRemove(false);
    return true;
}

bool DlgDownload::isAuthentic(const QString& packagePath, const QString& signature) const
{
    if (signature.isEmpty()) {
        qDebug() << "Package has no signature:" << packagePath;
        return false;
    }
    const PackageSignatureCheck check
        = verifyPackageSignature(packagePath, signature, TrustedPackageKeys::keys());
    if (check != PackageSignatureCheck::Valid) {
        qDebug() << "Package signature refused:" << packagePath << packageSignatureCheckMeaning(check);
        return false;
    }
    return true;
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
    downloader->setTimerIntervals(responseTimeoutMs, stallIntervalMs);
    downloader->setRateFloor(rateFloorBytesPerSecond, rateFloorWindowMs);
    ++moduleSerial;
    downloadStarted = false;
    startedAsynchronously = false;
    outcomeHandled = false;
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
