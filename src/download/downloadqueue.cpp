#include "downloadqueue.h"

#include "deltaroad.h"
#include "downloadstorage.h"
#include "moduleinfo.h"
#include "packagecache.h"
#include "partialdownload.h"
#include "qhttpdownloads.h"
#include "storagefolder.h"

#include <QCoreApplication>
#include <QUrl>

#include <system_error>

namespace {

// The texts are the download window's: they keep its translation context.
const char* const DownloadFailedText = QT_TRANSLATE_NOOP(
    "DlgDownload", "The update could not be downloaded. Please check your network connection.");
const char* const CannotSaveText
    = QT_TRANSLATE_NOOP("DlgDownload", "Could not save the download. The update is skipped.");
const char* const NotVerifiedText
    = QT_TRANSLATE_NOOP("DlgDownload", "The downloaded update could not be verified and is not installed.");
const char* const NoStorageText
    = QT_TRANSLATE_NOOP("DlgDownload", "Could not create a folder for the downloads. The update is skipped.");
const char* const AddressText
    = QT_TRANSLATE_NOOP("DlgDownload", "The address of the update cannot be used. The update is skipped.");
const char* const ConnectionText = QT_TRANSLATE_NOOP(
    "DlgDownload", "Could not connect to the server. Please check your network connection.");
const char* const NoUnpackText = QT_TRANSLATE_NOOP(
    "DlgDownload", "Could not prepare the installation of the update. The update is skipped.");
const char* const DamagedText
    = QT_TRANSLATE_NOOP("DlgDownload", "The downloaded update is damaged and cannot be installed.");
const char* const NotStartedText = QT_TRANSLATE_NOOP(
    "DlgDownload", "The installer of the update could not be started. The update is not installed.");

QString windowText(const char* text)
{
    return QCoreApplication::translate("DlgDownload", text);
}

QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isJavaScriptPackage(const QString& filePath)
{
    const QString fileName = fileNameOf(filePath);
    return !fileName.isEmpty() && fileName.startsWith(QLatin1String("JS"));
}

} // namespace

struct DownloadQueue::OpenCache
{
    explicit OpenCache(int folderFd)
        : folder(folderFd)
        , cache(folderFd)
    {
    }
    fzip::FileDescriptor folder;
    PackageCache cache;
};

struct DownloadQueue::KeepJob
{
    std::shared_ptr<OpenCache> cache;
    PackageCache::Record record;
    // The rebuilt image, or the package with the storage folder its image is
    // made in.
    fzip::FileDescriptor source;
    std::shared_ptr<const StorageFolder> storage;
    std::function<void()> hook;
    bool done = false;
    QString cause;
};

DownloadQueue::DownloadQueue(const Report& report, QObject* parent)
    : QObject(parent)
    , report(report)
    , installer(report)
    , responseTimeoutMs(QHttpDownLoadS::ResponseTimeoutMs)
    , stallIntervalMs(QHttpDownLoadS::StallIntervalMs)
    , rateFloorBytesPerSecond(QHttpDownLoadS::MinBytesPerSecond)
    , rateFloorWindowMs(QHttpDownLoadS::RateWindowMs)
    , silentDeadlineSlackMs(QHttpDownLoadS::DeadlineSlackMs)
    , silentDeadlineCapMs(QHttpDownLoadS::DeadlineCapMs)
{
}

DownloadQueue::~DownloadQueue()
{
    // A keep is never abandoned half-way: its file would be left behind.
    if (keeper.joinable())
        joinKeeper();
}

void DownloadQueue::setModules(const QVector<MODULEINFO*>& modules)
{
    queue = modules;
}

void DownloadQueue::setPackageCacheFolder(const QString& folder)
{
    cacheFolderPath = folder;
    cacheFolderSet = true;
    cache.reset();
    cacheTried = false;
}

void DownloadQueue::setTimerIntervals(int responseTimeout, int stallInterval)
{
    responseTimeoutMs = responseTimeout;
    stallIntervalMs = stallInterval;
}

void DownloadQueue::setRateFloor(qint64 minBytesPerSecond, int windowMs)
{
    rateFloorBytesPerSecond = minBytesPerSecond;
    rateFloorWindowMs = windowMs;
}

void DownloadQueue::setSilentDeadlineLimits(qint64 slackMs, qint64 capMs)
{
    silentDeadlineSlackMs = slackMs;
    silentDeadlineCapMs = capMs;
}

void DownloadQueue::start()
{
    if (running || queue.isEmpty())
        return;
    running = true;
    ++generation;
    currentIndex = 0;
    failureKinds.clear();
    javaScriptPackageVerified = false;
    verifiedPackages.clear();
    // The cache is not read while an earlier run's keep still writes it.
    if (keeper.joinable()) {
        stage = Stage::Moving;
        afterKeep = &DownloadQueue::takeModule;
        return;
    }
    schedule(&DownloadQueue::takeModule);
}

void DownloadQueue::cancel()
{
    if (!running)
        return;
    // The transfer is not stopped; whatever it still reports is ignored.
    running = false;
    afterKeep = nullptr;
    endDeltaRoad();
    stage = Stage::Idle;
    ++generation;
    if (keeper.joinable())
        cancelledWhileKeeping = true;
    else
        emit cancelled();
}

void DownloadQueue::schedule(Step step)
{
    stage = Stage::Moving;
    const quint64 scheduledIn = generation;
    QMetaObject::invokeMethod(
        this,
        [this, step, scheduledIn] {
            if (running && scheduledIn == generation)
                (this->*step)();
        },
        Qt::QueuedConnection);
}

void DownloadQueue::awaitAnswer(Step step)
{
    stage = Stage::Answering;
    afterAnswer = step;
}

void DownloadQueue::acknowledge()
{
    if (!running || stage != Stage::Answering || !afterAnswer)
        return;
    const Step step = afterAnswer;
    afterAnswer = nullptr;
    schedule(step);
}

void DownloadQueue::advance()
{
    ++currentIndex;
    takeModule();
}

const MODULEINFO* DownloadQueue::currentModule() const
{
    return queue.value(currentIndex, nullptr);
}

void DownloadQueue::takeModule()
{
    const MODULEINFO* module = currentModule();
    if (!module) {
        finishQueue();
        return;
    }
    report.moduleBegun();
    emit moduleTaken(module->description);
    replaceDownloader();
    addresses = addressesOf(*module);
    addressIndex = 0;
    const QString localPath = localPackagePath(*module);
    if (localPath.isEmpty())
        return;
    const qint64 expectedSize = DownloadStorage::expectedSize(module->size);
    if (DownloadStorage::isPresentPackage(localPath, expectedSize)) {
        forgetPartialDownload();
        usePresentPackage(localPath, expectedSize);
        return;
    }
    if (takeDeltaRoad(*module, localPath))
        return;
    downloadPackage(*module, localPath, expectedSize);
}

QStringList DownloadQueue::addressesOf(const MODULEINFO& module)
{
    QStringList list {module.downloadUrl};
    for (const QString& further : module.mirrorUrls) {
        if (list.size() > MaxFurtherAddresses)
            break;
        if (!list.contains(further))
            list << further;
    }
    return list;
}

bool DownloadQueue::tryNextAddress()
{
    if (addressIndex + 1 >= addresses.size())
        return false;
    ++addressIndex;
    report.nextAddressTaken(addresses.at(addressIndex));
    schedule(&DownloadQueue::transferAgain);
    return true;
}

// The current module's package asked again, from the address now current.
void DownloadQueue::transferAgain()
{
    const MODULEINFO* module = currentModule();
    replaceDownloader();
    const QString localPath = localPackagePath(*module);
    if (localPath.isEmpty())
        return;
    downloadPackage(*module, localPath, DownloadStorage::expectedSize(module->size));
}

// The server's answer does not continue what is kept: that goes, and the
// same address is asked for the whole package.
void DownloadQueue::startAgainFromZero()
{
    forgetPartialDownload();
    const std::shared_ptr<const StorageFolder> storage = storageFolder();
    const MODULEINFO* module = currentModule();
    if (storage && module) {
        const QString localPath = storage->path() + storedFileName(*module);
        report.partialDownloadDropped(localPath, QStringLiteral("the server's answer does not continue it"));
        if (!DownloadStorage::removeEarlierDownload(localPath))
            report.earlierDownloadNotRemoved(localPath);
    }
    schedule(&DownloadQueue::transferAgain);
}

void DownloadQueue::keepPartialDownload(const QByteArray& validator)
{
    const MODULEINFO* module = currentModule();
    const std::shared_ptr<const StorageFolder> storage = StorageFolder::ofThisRun();
    if (!module || !storage)
        return;
    const QString fileName = storedFileName(*module);
    const qint64 announced = DownloadStorage::expectedSize(module->size);
    // Without a size to hold it to and a validator to ask with, nothing of
    // the transfer could be continued.
    if (announced <= 0 || validator.isEmpty()) {
        PartialDownload::forget(*storage, fileName);
        return;
    }
    QString cause;
    PartialDownload::Record record;
    record.address = addresses.value(addressIndex);
    record.size = announced;
    record.validator = validator;
    if (!PartialDownload::keep(*storage, fileName, record, cause)) {
        report.partialDownloadNotKept(storage->path() + fileName, cause);
        PartialDownload::forget(*storage, fileName);
        return;
    }
    downloader->setKeepPartialFile(true);
}

void DownloadQueue::forgetPartialDownload()
{
    const MODULEINFO* module = currentModule();
    const std::shared_ptr<const StorageFolder> storage = StorageFolder::ofThisRun();
    if (module && storage)
        PartialDownload::forget(*storage, storedFileName(*module));
}

QString DownloadQueue::storedFileName(const MODULEINFO& module)
{
    // The name it was released under, its target's last path segment: a
    // repository serves it under its digest and name, its mirrors under any,
    // and a JavaScript package is told by its name.
    return DownloadStorage::localFileName(module.target.isEmpty() ? module.downloadUrl : module.target);
}

std::shared_ptr<const StorageFolder> DownloadQueue::storageFolder() const
{
    std::shared_ptr<const StorageFolder> folder = StorageFolder::ofThisRun();
    if (!folder)
        report.storageRefused(DownloadStorage::storageDirectory());
    return folder;
}

QString DownloadQueue::localPackagePath(const MODULEINFO& module)
{
    const std::shared_ptr<const StorageFolder> folder = storageFolder();
    if (!folder) {
        skipModule(windowText(NoStorageText));
        return QString();
    }
    const QString storage = folder->path();
    const QString fileName = storedFileName(module);
    if (!DownloadStorage::isUsableLocalFileName(fileName)) {
        report.addressNamesNoFile(module.downloadUrl);
        skipModule(windowText(DownloadFailedText));
        return QString();
    }
    return storage + fileName;
}

void DownloadQueue::usePresentPackage(const QString& localPath, qint64 expectedSize)
{
    // Shown as a transfer that is complete: the bar at 100, no time left.
    downloader->downloadProgress(expectedSize, expectedSize);
    takePackage(localPath, false, true);
}

void DownloadQueue::downloadPackage(const MODULEINFO& module, const QString& localPath, qint64 expectedSize)
{
    if (!prepareDownloader(module, localPath, expectedSize))
        return;
    if (!downloader->startDownLoads(false)) {
        skipModule(windowText(CannotSaveText));
        return;
    }
    beginTransfer(module.silentInstall);
}

void DownloadQueue::beginTransfer(bool silent)
{
    stage = Stage::Transferring;
    currentSilent = silent;
    if (!currentSilent)
        emit transferShown();
}

bool DownloadQueue::prepareDownloader(const MODULEINFO& module, const QString& localPath, qint64 expectedSize)
{
    const QString address = addresses.value(addressIndex);
    const QUrl url(address, QUrl::TolerantMode);
    const std::shared_ptr<const StorageFolder> storage = storageFolder();
    if (!storage) {
        skipModule(windowText(NoStorageText));
        return false;
    }
    // What an earlier transfer of this package left is continued, from
    // whichever of the module's addresses: the validator it was fetched with
    // goes along, so a server whose file is another sends the whole of it.
    const QString fileName = storedFileName(module);
    QString cause;
    PartialDownload::Continuation partial
        = PartialDownload::find(*storage, fileName, addresses, expectedSize, cause);
    currentContinued = partial.isUsable();
    if (currentContinued) {
        const qint64 offset = partial.offset;
        if (!downloader->setUrlAndPartialFile(url, localPath, std::move(partial.file), partial.record.validator))
            return addressRefused(address);
        report.transferContinued(localPath, offset, address);
    } else {
        if (!cause.isEmpty())
            report.partialDownloadDropped(localPath, cause);
        PartialDownload::forget(*storage, fileName);
        if (!DownloadStorage::removeEarlierDownload(localPath)) {
            report.earlierDownloadNotRemoved(localPath);
            skipModule(windowText(CannotSaveText));
            return false;
        }
        if (!downloader->setUrlAndFilePath(url, localPath))
            return addressRefused(address);
    }
    armDownloader(expectedSize, module.silentInstall, true);
    return true;
}

void DownloadQueue::armDownloader(qint64 sizeLimit, bool silent, bool keepsPartial)
{
    // No package may grow past the size its module announces, no delta past
    // its signed length; without a usable size the downloader's own ceiling
    // holds.
    if (sizeLimit > 0)
        downloader->setSizeLimit(sizeLimit);
    // Nobody can cancel a transfer without a window: it gets a deadline
    // from what it should take at a rate well above the floor.
    if (silent) {
        downloader->setDeadline(QHttpDownLoadS::deadlineMs(
            downloader->sizeLimit(), rateFloorBytesPerSecond, silentDeadlineSlackMs, silentDeadlineCapMs));
    }
    // Queued: the outcome is dealt with from the event loop, never inside
    // the downloader's own call. A signal still on its way from an earlier
    // transfer carries an older number and is ignored.
    const quint64 transfer = ++transferSerial;
    const auto ifCurrent = [this, transfer](void (DownloadQueue::*handler)(const QString&)) {
        return [this, transfer, handler](const QString& filePath) {
            if (running && stage == Stage::Transferring && transfer == transferSerial)
                (this->*handler)(filePath);
        };
    };
    connect(downloader.get(), &QHttpDownLoadS::oneDownLoadFinish, this,
        ifCurrent(&DownloadQueue::onTransferFinished), Qt::QueuedConnection);
    connect(downloader.get(), &QHttpDownLoadS::errorfinish, this,
        ifCurrent(&DownloadQueue::onTransferGivenUp), Qt::QueuedConnection);
    connect(downloader.get(), &QHttpDownLoadS::transferEnded, this,
        ifCurrent(&DownloadQueue::onTransferEnded), Qt::QueuedConnection);
    if (!keepsPartial)
        return;
    // Direct: the record is written before the first byte of the body is.
    connect(
        downloader.get(), &QHttpDownLoadS::bodyBegins, this,
        [this, transfer](qint64, const QByteArray& validator) {
            if (running && stage == Stage::Transferring && transfer == transferSerial)
                keepPartialDownload(validator);
        },
        Qt::DirectConnection);
}

// The address cannot be asked: the next one is, or the module is skipped.
bool DownloadQueue::addressRefused(const QString& address)
{
    report.addressUnusable(address);
    if (!tryNextAddress())
        skipModule(windowText(AddressText));
    return false;
}

void DownloadQueue::replaceDownloader()
{
    resumeOffset = 0;
    // Nothing of the previous module's transfer may reach the queue again; its
    // queued signals find no sender and are ignored.
    downloader = std::make_unique<QHttpDownLoadS>(nullptr, &resumeOffset);
    downloader->setNetworkAccessManager(network);
    downloader->setTimerIntervals(responseTimeoutMs, stallIntervalMs);
    downloader->setRateFloor(rateFloorBytesPerSecond, rateFloorWindowMs);
    connect(downloader.get(), &QHttpDownLoadS::progressChanged, this, &DownloadQueue::progressChanged);
    connect(
        downloader.get(), &QHttpDownLoadS::timeRemainingChanged, this, &DownloadQueue::timeRemainingChanged);
    currentSilent = false;
    currentContinued = false;
}

void DownloadQueue::onTransferFinished(const QString& filePath)
{
    takePackage(filePath, true, false);
}

void DownloadQueue::onTransferGivenUp(const QString& filePath)
{
    giveUpTransfer(filePath);
}

void DownloadQueue::onTransferEnded(const QString& filePath)
{
    if (downloader->resumeRefused()) {
        startAgainFromZero();
        return;
    }
    // A shown transfer that broke off after its first notifications is left
    // to the watchdog, which gives it up as a stall; one without a window is
    // told as not downloaded at once.
    if (!currentSilent)
        return;
    report.transferIncomplete(filePath);
    if (road) {
        leaveDeltaRoad(QStringLiteral("the delta's transfer ended short"));
        return;
    }
    if (!tryNextAddress())
        skipModule(windowText(DownloadFailedText));
}

void DownloadQueue::giveUpTransfer(const QString& filePath)
{
    GiveUp reason = GiveUp::Stalled;
    if (downloader->sizeLimitExceeded())
        reason = GiveUp::OverSizeLimit;
    else if (downloader->tooSlow())
        reason = GiveUp::BelowRateFloor;
    else if (downloader->pastDeadline())
        reason = GiveUp::PastDeadline;
    report.transferGivenUp(filePath, reason);
    // The transfer is given up: nothing of it may reach the queue again.
    disconnect(downloader.get(), nullptr, this, nullptr);
    downloader->stopDownLoads();
    if (road) {
        const char* const why[] = {"it stalled", "it grew past the delta's signed length",
            "it stayed below the rate floor", "it ran past its deadline"};
        leaveDeltaRoad(QStringLiteral("the delta's transfer was given up: %1").arg(why[int(reason)]));
        return;
    }
    // Its file is gone: no other file may be taken for what it held.
    if (reason == GiveUp::OverSizeLimit)
        forgetPartialDownload();
    if (tryNextAddress())
        return;
    if (reason == GiveUp::OverSizeLimit) {
        emit windowHidden();
        skipModule(windowText(DownloadFailedText));
        return;
    }
    tellFailure(windowText(ConnectionText), true, &DownloadQueue::advance);
}

void DownloadQueue::takePackage(const QString& filePath, bool fromTransfer, bool present)
{
    if (road) {
        takeDelta(filePath);
        return;
    }
    stage = Stage::Moving;
    if (fromTransfer && !filePath.isEmpty() && !downloader->transferSucceeded()) {
        report.transferFailed(filePath, downloader->httpStatusCode(), int(downloader->networkError()));
        // Another address may well answer where this one did not, whatever
        // its failure: a mirror that has not got the package yet answers 404.
        if (tryNextAddress())
            return;
        emit windowHidden();
        skipModule(windowText(DownloadFailedText));
        return;
    }
    emit windowHidden();
    if (filePath.isEmpty()) {
        skipModule(windowText(DownloadFailedText));
        return;
    }
    // Complete: nothing of it is left to continue.
    if (fromTransfer)
        forgetPartialDownload();
    const MODULEINFO* module = currentModule();
    const PackageInstaller::TargetCheck check(trusted, module ? module->target : QString());
    const PackageInstaller::Package package {filePath, module ? DownloadStorage::expectedSize(module->size) : 0};
    if (isJavaScriptPackage(filePath))
        setAsideJavaScriptPackage(package, check, present);
    else
        installPackage(package, check, present);
}

void DownloadQueue::setAsideJavaScriptPackage(
    const PackageInstaller::Package& package, const PackageInstaller::TargetCheck& check, bool present)
{
    // Copied when the queue ends, however it ends; each copy is checked
    // again there.
    const std::shared_ptr<const StorageFolder> storage = storageFolder();
    if (!storage) {
        skipModule(windowText(NoStorageText));
        return;
    }
    if (!installer.isAuthentic(*storage, package, check)) {
        refusePackage(package.path, present);
        return;
    }
    javaScriptPackageVerified = true;
    noteVerified(package.path, check);
    schedule(&DownloadQueue::advance);
}

void DownloadQueue::installPackage(
    const PackageInstaller::Package& package, const PackageInstaller::TargetCheck& check, bool present)
{
    const std::shared_ptr<const StorageFolder> storage = storageFolder();
    if (!storage) {
        skipModule(windowText(NoStorageText));
        return;
    }
    // The unpack folder stays open from here to the installer's start, so
    // that what was unpacked and checked is what starts, however long the
    // question stays open.
    unpacked = std::make_unique<PackageInstaller::Unpacked>();
    switch (installer.unpack(*storage, package, check, *unpacked)) {
    case PackageInstaller::Unpacking::NoUnpackDirectory:
        unpacked.reset();
        skipModule(windowText(NoUnpackText));
        return;
    case PackageInstaller::Unpacking::NotAuthentic:
        unpacked.reset();
        refusePackage(package.path, present);
        return;
    case PackageInstaller::Unpacking::Damaged:
        unpacked.reset();
        noteVerified(package.path, check);
        skipModule(windowText(DamagedText));
        return;
    case PackageInstaller::Unpacking::Unpacked:
        noteVerified(package.path, check);
        break;
    }
    if (const MODULEINFO* module = currentModule()) {
        toKeep = std::make_unique<ToKeep>();
        toKeep->module = module->name;
        toKeep->version = module->version;
        toKeep->target = check.targetPath();
        toKeep->packagePath = package.path;
        toKeep->packageSize = package.expectedSize;
    }
    askInstall();
}

void DownloadQueue::askInstall()
{
    // The manifest is read as ever; the installation does not depend on it.
    QVector<_SetupInfo*> records;
    PackageInstaller::readSetupInfo(*unpacked, records);
    qDeleteAll(records);
    awaitAnswer(nullptr);
    emit installConfirmationWanted();
}

void DownloadQueue::answerInstall(bool install)
{
    if (!running || stage != Stage::Answering || afterAnswer || !unpacked)
        return;
    const std::unique_ptr<PackageInstaller::Unpacked> answered = std::move(unpacked);
    stage = Stage::Moving;
    const bool started
        = !install || installer.startInstaller(*answered, readerRun ? readerRun() : PackageInstaller::ReaderRun());
    if (!started) {
        toKeep.reset();
        tellFailure(windowText(NotStartedText), false, &DownloadQueue::advance);
        return;
    }
    if (install && keepInstalled()) {
        afterKeep = &DownloadQueue::advance;
        return;
    }
    toKeep.reset();
    schedule(&DownloadQueue::advance);
}

bool DownloadQueue::takeDeltaRoad(const MODULEINFO& module, const QString& packagePath)
{
    endDeltaRoad();
    roadPackagePath = packagePath;
    if (!trusted || module.target.isEmpty() || isJavaScriptPackage(packagePath))
        return false;
    const QVector<DeltaOffer> offers = DeltaRoad::offersFor(*trusted, module.target);
    if (offers.isEmpty())
        return false;
    QString cause;
    if (startDelta(module, offers, cause))
        return true;
    report.deltaNotTaken(module.name, cause);
    endDeltaRoad();
    // The downloader may hold the delta's address; the package gets one
    // afresh.
    replaceDownloader();
    return false;
}

bool DownloadQueue::startDelta(const MODULEINFO& module, const QVector<DeltaOffer>& offers, QString& cause)
{
    PackageCache* kept = packageCache();
    if (!kept) {
        cause = QStringLiteral("the package cache cannot be used");
        return false;
    }
    const std::shared_ptr<const StorageFolder> storage = storageFolder();
    if (!storage) {
        cause = QStringLiteral("no storage folder");
        return false;
    }
    road = std::make_unique<DeltaRoad>(*kept, storage->descriptor());
    if (!road->prepare(module.name, offers, cause))
        return false;
    const DeltaOffer& offer = road->chosen();
    const auto package = trusted->targets.find(module.target.toStdString());
    const QString address = package == trusted->targets.end()
        ? QString()
        : DeltaRoad::deltaAddress(module.downloadUrl, module.target, package->second, offer);
    if (address.isEmpty()) {
        cause = QStringLiteral("the package's address does not show where its deltas are served");
        return false;
    }
    const QString fileName = DownloadStorage::localFileName(offer.target);
    if (!DownloadStorage::isUsableLocalFileName(fileName) || fileName == fileNameOf(roadPackagePath)) {
        cause = QStringLiteral("the delta's target names no file of its own");
        return false;
    }
    deltaPath = storage->path() + fileName;
    if (!DownloadStorage::removeEarlierDownload(deltaPath)) {
        cause = QStringLiteral("an earlier download of the delta cannot be removed");
        return false;
    }
    // The delta's transfer is its own: from the package's first address,
    // bounded by its signed length, never continued.
    if (!downloader->setUrlAndFilePath(QUrl(address, QUrl::TolerantMode), deltaPath)) {
        cause = QStringLiteral("the delta's address cannot be used: ") + address;
        return false;
    }
    armDownloader(offer.delta.length, module.silentInstall, false);
    if (!downloader->startDownLoads(false)) {
        cause = QStringLiteral("the delta cannot be saved");
        return false;
    }
    beginTransfer(module.silentInstall);
    return true;
}

void DownloadQueue::takeDelta(const QString& filePath)
{
    stage = Stage::Moving;
    if (filePath.isEmpty() || !downloader->transferSucceeded()) {
        leaveDeltaRoad(QStringLiteral("the delta's transfer failed (HTTP status %1, network error %2)")
                           .arg(downloader->httpStatusCode())
                           .arg(int(downloader->networkError())));
        return;
    }
    const std::shared_ptr<const StorageFolder> storage = storageFolder();
    if (!storage) {
        leaveDeltaRoad(QStringLiteral("no storage folder"));
        return;
    }
    QString cause;
    const fzip::FileDescriptor delta = storage->openPackage(fileNameOf(deltaPath), 0, cause);
    if (delta.get() < 0) {
        leaveDeltaRoad(QStringLiteral("the delta's file cannot be used: ") + cause);
        return;
    }
    fzip::FileDescriptor image(PackageCache::unnamedFile(storage->descriptor()));
    if (image.get() < 0) {
        leaveDeltaRoad(QStringLiteral("no file for the rebuilt image"));
        return;
    }
    if (!road->rebuild(delta.get(), image.get(), cause)) {
        leaveDeltaRoad(cause);
        return;
    }
    const QString target = road->chosen().target;
    const TargetDigests rebuilt = road->chosen().image;
    endDeltaRoad();
    if (const MODULEINFO* module = currentModule())
        report.deltaTaken(module->name, target);
    emit windowHidden();
    installImage(std::move(image), rebuilt);
}

void DownloadQueue::installImage(fzip::FileDescriptor image, const TargetDigests& digests)
{
    const std::shared_ptr<const StorageFolder> storage = storageFolder();
    if (!storage) {
        skipModule(windowText(NoStorageText));
        return;
    }
    unpacked = std::make_unique<PackageInstaller::Unpacked>();
    switch (installer.unpackImage(*storage, image.get(), *unpacked)) {
    case PackageInstaller::Unpacking::NoUnpackDirectory:
        unpacked.reset();
        skipModule(windowText(NoUnpackText));
        return;
    case PackageInstaller::Unpacking::NotAuthentic:
    case PackageInstaller::Unpacking::Damaged:
        unpacked.reset();
        leaveDeltaRoad(QStringLiteral("the rebuilt image cannot be unpacked"));
        return;
    case PackageInstaller::Unpacking::Unpacked:
        break;
    }
    if (const MODULEINFO* module = currentModule()) {
        toKeep = std::make_unique<ToKeep>();
        toKeep->module = module->name;
        toKeep->version = module->version;
        toKeep->target = module->target;
        toKeep->image = std::move(image);
        toKeep->imageLength = digests.length;
        toKeep->imageSha256 = digests.sha256;
        toKeep->imageSha512 = digests.sha512;
    }
    askInstall();
}

void DownloadQueue::leaveDeltaRoad(const QString& cause)
{
    const MODULEINFO* module = currentModule();
    endDeltaRoad();
    if (!module) {
        schedule(&DownloadQueue::advance);
        return;
    }
    report.deltaNotTaken(module->name, cause);
    // The full package in the same run, shown as a transfer of its own.
    emit moduleTaken(module->description);
    replaceDownloader();
    downloadPackage(*module, roadPackagePath, DownloadStorage::expectedSize(module->size));
}

void DownloadQueue::endDeltaRoad()
{
    road.reset();
    if (!deltaPath.isEmpty())
        DownloadStorage::removeEarlierDownload(deltaPath);
    deltaPath.clear();
}

PackageCache* DownloadQueue::packageCache()
{
    if (cache || cacheTried)
        return cache ? &cache->cache : nullptr;
    cacheTried = true;
    const QString folder = cacheFolderSet ? cacheFolderPath : PackageCache::defaultFolder();
    if (folder.isEmpty())
        return nullptr;
    QString cause;
    const int folderFd = PackageCache::openFolder(folder, cause);
    if (folderFd < 0) {
        report.packageCacheRefused(folder, cause);
        return nullptr;
    }
    cache = std::make_shared<OpenCache>(folderFd);
    return &cache->cache;
}

bool DownloadQueue::keepInstalled()
{
    const std::unique_ptr<ToKeep> keeping = std::move(toKeep);
    if (!keeping || !packageCache())
        return false;
    auto job = std::make_unique<KeepJob>();
    job->cache = cache;
    job->record.module = keeping->module;
    job->record.version = keeping->version;
    job->record.target = keeping->target;
    if (keeping->image.get() >= 0) {
        job->record.length = keeping->imageLength;
        job->record.sha256 = keeping->imageSha256;
        job->record.sha512 = keeping->imageSha512;
        job->source = std::move(keeping->image);
    } else {
        QString cause;
        job->storage = storageFolder();
        if (job->storage)
            job->source = job->storage->openPackage(fileNameOf(keeping->packagePath), keeping->packageSize, cause);
        else
            cause = QStringLiteral("no storage folder");
        if (job->source.get() < 0) {
            report.installedImageNotKept(job->record.module, cause);
            return false;
        }
    }
    job->hook = keepHook;
    keepJob = std::move(job);
    KeepJob* const working = keepJob.get();
    const auto keep = [working] {
        if (working->hook)
            working->hook();
        PackageCache& kept = working->cache->cache;
        working->done = working->storage
            ? kept.keepImageOfPackage(
                working->record, working->source.get(), working->storage->descriptor(), working->cause)
            : kept.keepImage(working->record, working->source.get(), working->cause);
    };
    try {
        keeper = std::thread([this, keep] {
            keep();
            QMetaObject::invokeMethod(this, [this] { keepEnded(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: kept here, while the event loop waits.
        keep();
        reportKeep();
        return false;
    }
    return true;
}

void DownloadQueue::keepEnded()
{
    if (!keeper.joinable())
        return;
    joinKeeper();
    const Step step = afterKeep;
    afterKeep = nullptr;
    if (running && step)
        schedule(step);
    if (cancelledWhileKeeping) {
        cancelledWhileKeeping = false;
        emit cancelled();
    }
}

void DownloadQueue::joinKeeper()
{
    keeper.join();
    reportKeep();
}

void DownloadQueue::reportKeep()
{
    const std::unique_ptr<KeepJob> job = std::move(keepJob);
    if (job->done)
        report.installedImageKept(job->record.module, job->record.version);
    else
        report.installedImageNotKept(job->record.module, job->cause);
}

void DownloadQueue::refusePackage(const QString& filePath, bool present)
{
    // Left in place it would be taken for the package again by every later
    // run, and refused again without a download.
    if (!DownloadStorage::removeEarlierDownload(filePath))
        report.refusedPackageNotRemoved(filePath);
    forgetPartialDownload();
    const MODULEINFO* module = currentModule();
    // A package that was there already, or whose transfer continued what an
    // earlier one left, may have been spoilt on this machine: it is fetched
    // once more, whole, from the same address.
    if ((present || currentContinued) && module) {
        if (present)
            report.presentPackageRefused(filePath);
        else
            report.continuedPackageRefused(filePath);
        emit moduleTaken(module->description);
        replaceDownloader();
        downloadPackage(*module, filePath, DownloadStorage::expectedSize(module->size));
        return;
    }
    // One address may hold a damaged or stale copy where another holds the
    // released one; what any address sends is checked alike.
    if (tryNextAddress())
        return;
    skipModule(windowText(NotVerifiedText));
}

void DownloadQueue::noteVerified(const QString& filePath, const PackageInstaller::TargetCheck& check)
{
    verifiedPackages.insert(fileNameOf(filePath), check);
}

bool DownloadQueue::copyJavaScriptPackages() const
{
    // Only what this queue downloaded (or found present) and verified has a
    // target to be checked against: whatever else lies in the storage
    // folder, a leftover of a failed transfer or of an earlier run, stays.
    return installer.copyJavaScriptPackages(verifiedPackages);
}

void DownloadQueue::skipModule(const QString& message)
{
    tellFailure(message, false, &DownloadQueue::advance);
}

void DownloadQueue::tellFailure(const QString& message, bool warning, Step step)
{
    if (!isFirstFailureOfKind(message)) {
        schedule(step);
        return;
    }
    awaitAnswer(step);
    if (warning)
        emit connectionWarningWanted(message);
    else
        emit noticeWanted(message);
}

bool DownloadQueue::isFirstFailureOfKind(const QString& message)
{
    for (FailureKind& kind : failureKinds) {
        if (kind.message == message) {
            ++kind.further;
            const MODULEINFO* module = currentModule();
            report.failureNotShownAgain(module ? module->name : QString(), message);
            return false;
        }
    }
    failureKinds.append({message, 0});
    return true;
}

void DownloadQueue::finishQueue()
{
    endDeltaRoad();
    downloader.reset();
    if (javaScriptPackageVerified) {
        javaScriptPackageVerified = false;
        copyJavaScriptPackages();
    }
    emit windowHidden();
    nextSummary = 0;
    showNextSummary();
}

// One notice per kind of failure that was not shown one by one, in the order
// the kinds first showed; each waits for its answer.
void DownloadQueue::showNextSummary()
{
    while (nextSummary < failureKinds.size() && failureKinds.at(nextSummary).further == 0)
        ++nextSummary;
    if (nextSummary >= failureKinds.size()) {
        end();
        return;
    }
    const FailureKind& kind = failureKinds.at(nextSummary++);
    awaitAnswer(&DownloadQueue::showNextSummary);
    emit noticeWanted(QCoreApplication::translate(
        "DlgDownload", "%1\nFurther updates that failed the same way: %n", nullptr, kind.further)
                          .arg(kind.message));
}

void DownloadQueue::end()
{
    running = false;
    stage = Stage::Idle;
    failureKinds.clear();
    emit finished();
}
