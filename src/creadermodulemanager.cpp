#include "creadermodulemanager.h"

#include "buildconfig.h"
#include "czq_urlencode.h"
#include "downloadstorage.h"
#include "qhttpdownloads.h"
#include "readerversion.h"
#include "replydocument.h"
#include "setup_commandline.h"
#include "storagefolder.h"
#include "trustedmetadatafolder.h"
#include "trustedroot.h"
#include "trustmetadatadownload.h"
#include "updatetargets.h"
#include "updatedefine.h"
#include "updaterapp.h"
#include "zq_xml.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The service's reply and the installed-module list are a few kilobytes; a
// file beyond this is not read into memory at all, and a reply beyond it is
// not even downloaded.
constexpr qint64 MaxXmlFileBytes = 16 * 1024 * 1024;

// A real reply names the modules of one product: a handful, a few dozen at
// most. Every module offered is downloaded one after the other and may ask the
// user something, so a reply offering more than this is cut, far above
// anything the service sends and far below what would keep a user clicking.
constexpr int MaxOfferedModules = 1000;

// The value without its user information (what stands between the start of
// the authority and its "@"), so that a password never reaches the log. The
// last "@" of the whole value is taken: a password may hold "/" or "?" itself.
QString withoutUserInformation(const QString& value)
{
    const int scheme = value.indexOf(QLatin1String("://"));
    const int authority = scheme < 0 ? 0 : scheme + 3;
    const int at = value.lastIndexOf(QLatin1Char('@'));
    if (at < authority)
        return value;
    return value.left(authority) + value.mid(at);
}

// Opens path for reading when it names a regular file, and only then: a FIFO,
// a device or a socket in its place is never read, and its open does not wait
// (O_NONBLOCK: the open of a FIFO would otherwise wait for a writer for ever).
// The file is read through file, in text mode.
bool openRegularFile(const QString& path, QFile& file)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status;
    // Looked at first, so that a device is not even opened; the descriptor's
    // own status below is what decides.
    if (::stat(native.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
        || !file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// Reads the whole file unless it holds more than MaxXmlFileBytes. Reads in
// pieces, so neither a large announced size nor a file that grows while it is
// read can make it take more memory than the limit.
bool readBounded(QFile& file, QByteArray& data)
{
    data.clear();
    if (file.size() > MaxXmlFileBytes)
        return false;
    data.reserve(int(file.size()));
    char piece[64 * 1024];
    for (;;) {
        const qint64 count = file.read(piece, sizeof piece);
        if (count <= 0)
            return true;
        if (data.size() + count > MaxXmlFileBytes) {
            data.clear();
            return false;
        }
        data.append(piece, int(count));
    }
}

// Removes what an earlier run left at the reply's path, a link itself rather
// than what it points to. False when something is still there.
bool removeOldReply(const QString& path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

// Logs what the parse of an XML file met that the tree does not show: a
// document type declaration, and why bytes that may hold a root gave none.
void logParseReport(const char* file, const CXML_ParseReport& report)
{
    if (report.hasDoctype) {
        qDebug() << file << "declares a document type:"
                 << QString::fromUtf8(report.doctypeName.c_str(), report.doctypeName.GetLength());
    }
    if (const char* meaning = ReplyDocument::refusalMeaning(report.refusal))
        qDebug() << file << "refused:" << meaning;
}

bool isTrue(const QString& value)
{
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The attributes of a module element and the record field each one fills.
struct ModuleAttribute
{
    const char* name;
    void (*decode)(MODULEINFO* record, const QString& value);
};

const ModuleAttribute moduleAttributes[] = {
    {"name", [](MODULEINFO* r, const QString& v) { r->name = v; }},
    {"title", [](MODULEINFO* r, const QString& v) { r->title = v; }},
    {"version", [](MODULEINFO* r, const QString& v) { r->version = v; }},
    {"size", [](MODULEINFO* r, const QString& v) { r->size = v; }},
    {"description", [](MODULEINFO* r, const QString& v) { r->description = v; }},
    {"url", [](MODULEINFO* r, const QString& v) { r->downloadUrl = v; }},
    {"regkey", [](MODULEINFO* r, const QString& v) { r->regKey = v; }},
    {"level", [](MODULEINFO* r, const QString& v) { r->level = v; }},
    {"result", [](MODULEINFO* r, const QString& v) { r->result = isTrue(v); }},
    {"module_type", [](MODULEINFO* r, const QString& v) { r->moduleType = v; }},
    {"plugin", [](MODULEINFO* r, const QString& v) { r->isPlugin = isTrue(v); }},
    {"isnew", [](MODULEINFO* r, const QString& v) { r->isNew = isTrue(v); }},
    {"iscommon", [](MODULEINFO* r, const QString& v) { r->isCommon = isTrue(v); }},
    {"parent", [](MODULEINFO* r, const QString& v) { r->parent = v; }},
    {"update_mode", [](MODULEINFO* r, const QString& v) { r->updateMode = v.toInt(nullptr, 10); }},
    {"isInternalService", [](MODULEINFO* r, const QString& v) { r->internalService = v; }},
    {"VantorelStandard",
        [](MODULEINFO* r, const QString& v) {
            r->standardMarker = QStringLiteral("TRUE");
            r->standardValue = v;
        }},
    {"forcedUpgrade", [](MODULEINFO* r, const QString& v) { r->forcedUpgrade = isTrue(v); }},
    {"SilentInstall", [](MODULEINFO* r, const QString& v) { r->silentInstall = isTrue(v); }},
    {"target", [](MODULEINFO* r, const QString& v) { r->target = v; }},
    {"mirrors", [](MODULEINFO* r, const QString& v) { r->mirrorUrls = DownloadStorage::addressList(v); }},
};

} // namespace

CReaderModuleManager::CReaderModuleManager(const QString& type, UpdaterApp* controller, QObject* parent)
    : QObject(parent)
    , queryType(type)
    , readerPath(controller && controller->commandLine ? controller->commandLine->getReaderPathFromcmd()
                                                       : QString(""))
    , downloader(nullptr)
    , language(0)
    , country(0)
    , controller(controller)
{
}

CReaderModuleManager::~CReaderModuleManager()
{
    delete metadataDownload;
    delete downloader;
    ReleaseModuleInfo();
}

void CReaderModuleManager::setLangParm(int language, int country)
{
    this->language = language;
    this->country = country;
}

QString CReaderModuleManager::parameter(const QString& key) const
{
    if (!controller || !controller->commandLine)
        return QString();
    return controller->commandLine->getValue(key);
}

QString CReaderModuleManager::GetLocalLangName()
{
    if (language == QLocale::Chinese && country == QLocale::China)
        return QStringLiteral("zh-CN");
    if (language == QLocale::Japanese && country == QLocale::Japan)
        return QStringLiteral("ja-JP");
    return QStringLiteral("en-US");
}

CReaderModuleManager::VersionSplit CReaderModuleManager::SplitVersion(const QString& version)
{
    const int first = version.indexOf(QLatin1Char('.'));
    const int second = version.indexOf(QLatin1Char('.'), first + 1);
    if (second < 0)
        return {version, version};
    return {version.left(second), version.mid(second + 1)};
}

bool CReaderModuleManager::IsChinaRegionOffset(int offsetFromUtc)
{
    // Unsigned, so offsets below +8:00 wrap round and do not qualify.
    return static_cast<unsigned int>(offsetFromUtc - 28800) <= 3599u;
}

QString CReaderModuleManager::RequestHostForOffset(int offsetFromUtc)
{
    // host, IPv4 address or [IPv6 address], with an optional port: nothing that
    // could move the request to another path or carry user information.
    static const QRegularExpression validHost(QStringLiteral(
        "^(?:[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(?::[0-9]{1,5})?$"));
    const QString override = qEnvironmentVariable("KORVANE_UPDATE_HOST");
    if (!override.isEmpty()) {
        if (validHost.match(override).hasMatch())
            return override;
        qDebug() << "Ignoring invalid KORVANE_UPDATE_HOST:" << withoutUserInformation(override);
    }
    return QString::fromUtf8(
        IsChinaRegionOffset(offsetFromUtc) ? KORVANE_UPDATE_HOST_CN : KORVANE_UPDATE_HOST_US);
}

int CReaderModuleManager::CompareVersion(const QString& a, const QString& b)
{
    return compareReaderVersions(a, b);
}

MODULEINFO* CReaderModuleManager::AddModule(const QString& category)
{
    auto* record = new MODULEINFO;
    record->category = category;
    record->updateMode = 0;
    return record;
}

void CReaderModuleManager::ReleaseModuleInfo()
{
    qDeleteAll(offeredModules);
    offeredModules.clear();
}

void CReaderModuleManager::ReleaseUpdaterInfoList(QVector<_UpdaterInfo*>& list)
{
    for (int i = list.size() - 1; i >= 0; --i)
        delete list[i];
}

bool CReaderModuleManager::DeletePatchUpdate()
{
    int updater = -1;
    int patch = -1;
    for (int i = 0; i < offeredModules.size(); ++i) {
        const QString& name = offeredModules[i]->name;
        if (name.contains(QLatin1String("Updater")))
            updater = i;
        if (name.contains(QLatin1String("Patch")))
            patch = i;
    }
    if (updater >= 0 && patch >= 0)
        delete offeredModules.takeAt(patch);
    return true;
}

bool CReaderModuleManager::DeleteKorvaneCloud()
{
    QVector<int> cloud;
    for (int i = 0; i < offeredModules.size(); ++i) {
        const MODULEINFO* record = offeredModules[i];
        if (record->updateMode == 2 && record->internalService.startsWith(QLatin1String("TRUE")))
            cloud.append(i);
    }
    for (int i = cloud.size() - 1; i >= 0; --i)
        delete offeredModules.takeAt(cloud[i]);
    return true;
}

bool CReaderModuleManager::isSilentUpdate()
{
    if (offeredModules.isEmpty())
        return false;
    for (const MODULEINFO* record : qAsConst(offeredModules)) {
        if (!record->silentInstall)
            return false;
    }
    return true;
}

bool CReaderModuleManager::CheckUpdaterAvailable(MODULEINFO* record)
{
    if (record->moduleType != QLatin1String("updater"))
        return true;
    const QString readerVersion = controller ? controller->readerVersion : QString();
    if (CompareVersion(record->version, readerVersion) <= 0)
        return true;
    return !record->downloadUrl.contains(QLatin1String("MspPatch"))
        && !record->name.contains(QLatin1String("exe"));
}

bool CReaderModuleManager::CheckModuleAvailable(MODULEINFO* record, const QVector<_UpdaterInfo*>& list)
{
    if (queryType == QLatin1String("Auto Updater"))
        return true;
    if (record->moduleType == QLatin1String("updater"))
        return CheckUpdaterAvailable(record);
    if (record->isCommon)
        return true;
    const _UpdaterInfo* installed = nullptr;
    for (const _UpdaterInfo* entry : list) {
        if (entry->name == record->name) {
            installed = entry;
            break;
        }
    }
    if (!installed)
        return false;
    const QString installedVersion = QString(installed->version).remove(QLatin1Char(' '));
    const QString offeredVersion = QString(record->version).remove(QLatin1Char(' '));
    if (CompareVersion(installedVersion, offeredVersion) == -1)
        return false;
    for (const QString& path : installed->paths) {
        if (!QFileInfo::exists(path))
            return false;
    }
    return true;
}

void CReaderModuleManager::setDownloaderIntervals(int responseTimeoutMs, int stallIntervalMs)
{
    downloaderResponseTimeoutMs = responseTimeoutMs;
    downloaderStallIntervalMs = stallIntervalMs;
}

QString CReaderModuleManager::GetHttpURL(const QString& addon)
{
    CZQ_URLEncode encoder;
    QString query = QStringLiteral("/get_addons.php?addon=") + encoder.URLEncode(addon);
    query += QStringLiteral("&product=") + parameter(QStringLiteral("product"));
    const QString version = parameter(QStringLiteral("version"));
    if (!version.isEmpty()) {
        const VersionSplit split = SplitVersion(version);
        query += QStringLiteral("&version=") + split.version + QStringLiteral("&build=") + split.build;
    }
    query += QStringLiteral("&platform=x86");
    query += QStringLiteral("&EmbededLanguage=") + GetLocalLangName();
    return query;
}

int CReaderModuleManager::QueryModuleInfo(bool wait)
{
    // The run's storage folder holds the reply as well as the packages.
    const std::shared_ptr<const StorageFolder> folder = StorageFolder::ofThisRun();
    replyPath = (folder ? folder->path() : DownloadStorage::storageDirectory())
        + QStringLiteral("update_tmpfile.xml");
    requestHost = RequestHostForOffset(QDateTime::currentDateTime().offsetFromUtc());
    const QString address
        = QStringLiteral("http://") + requestHost + QStringLiteral("/addons/get_addons.php") + GetHttpURL(queryType);

    if (downloader) {
        // A query issued from inside the finish signal of the previous one must
        // not delete the downloader whose signal is still on the stack.
        downloader->disconnect(this);
        if (insideFinishSignal)
            downloader->deleteLater();
        else
            delete downloader;
        downloader = nullptr;
    }
    querySucceeded = false;
    feedRefused = false;
    folderRefused = false;
    queryRunning = false;
    stopTrustRefresh();
    trustedTargetsOfRun.reset();
    releasePendingReply();

    // The folder is checked before anything in it is touched: in a folder that
    // someone else made or put a link to, even removing the old reply would
    // act on their files.
    const QString directory = replyPath.left(replyPath.lastIndexOf(QLatin1Char('/')));
    if (!folder) {
        qDebug() << "can not make path:" << directory;
        folderRefused = true;
        return 1;
    }
    // Only what this query's transfer writes may be read as its reply.
    if (!removeOldReply(replyPath)) {
        qDebug() << "can not remove old reply:" << replyPath;
        folderRefused = true;
        return 1;
    }

    downloader = new QHttpDownLoadS(nullptr, nullptr);
    connect(downloader, &QHttpDownLoadS::progressChanged, this, &CReaderModuleManager::queryProgress);
    if (controller)
        downloader->setNetworkAccessManager(controller->networkAccess());
    if (downloaderResponseTimeoutMs > 0 && downloaderStallIntervalMs > 0)
        downloader->setTimerIntervals(downloaderResponseTimeoutMs, downloaderStallIntervalMs);
    downloader->setSizeLimit(MaxXmlFileBytes);
    downloader->setUrlAndFilePath(QUrl(address, QUrl::TolerantMode), replyPath);

    connect(downloader, &QHttpDownLoadS::oneDownLoadFinish, this,
        &CReaderModuleManager::slotQueryModuleInfoFinish);
    connect(downloader, &QHttpDownLoadS::errorfinish, this, &CReaderModuleManager::slotQueryDownloadFailed);
    queryRunning = true;
    const int query = ++querySerial;
    if (!downloader->startDownLoads(wait)) {
        // Nothing was asked, so nothing will answer. Reported from the event
        // loop, as an answer would be: the caller may still be setting up.
        QMetaObject::invokeMethod(
            this,
            [this, query] {
                if (query == querySerial && queryRunning)
                    endQuery(false);
            },
            Qt::QueuedConnection);
    } else if (wait && metadataDownload && query == querySerial) {
        // The reply has arrived; the wait lasts until its trust metadata has
        // been fetched and the query has ended.
        QEventLoop untilTrusted;
        connect(this, &CReaderModuleManager::sQueryModuleInfoFinish, &untilTrusted, &QEventLoop::quit);
        connect(metadataDownload, &QObject::destroyed, &untilTrusted, &QEventLoop::quit);
        untilTrusted.exec();
    }
    return 0;
}

void CReaderModuleManager::slotQueryModuleInfoFinish(QString filePath)
{
    Q_UNUSED(filePath)
    if (!queryRunning && downloader) {
        // A finish of this query's downloader after the query already ended.
        return;
    }
    endQuery(true);
}

void CReaderModuleManager::slotQueryDownloadFailed(QString filePath)
{
    Q_UNUSED(filePath)
    // A stalled transfer is left to the checking dialog's time-out; a reply
    // that outgrew what may be read is a failed query at once.
    if (!queryRunning || !downloader || !downloader->sizeLimitExceeded())
        return;
    endQuery(false);
}

bool CReaderModuleManager::replyArrived() const
{
    // The service answered this query's request (an error page or a body cut
    // short included: what it sent is in the file). A refused connection or a
    // server that never answered left nothing of its own to read.
    return downloader && downloader->httpStatusCode() != 0 && !downloader->fileWriteFailed();
}

void CReaderModuleManager::endQuery(bool transferEnded)
{
    queryRunning = false;
    ReleaseModuleInfo();
    releasePendingReply();
    const bool readable = transferEnded && replyArrived();
    if (readable && !replyPath.isEmpty())
        loadReply(replyPath);
    const bool answered = readable && downloader->networkError() == QNetworkReply::NoError
        && downloader->httpStatusCode() == 200 && replyParsed && replyComplete;
    // An answer of the service is taken only once the trust metadata beside
    // it says these bytes are a reply for this reader; that is fetched next.
    if (answered && startTrustRefresh())
        return;
    finishQuery(answered);
}

void CReaderModuleManager::finishQuery(bool answered)
{
    const bool outerFinish = !insideFinishSignal;
    insideFinishSignal = true;
    querySucceeded = answered && replyVerified;
    feedRefused = answered && !replyVerified;
    releasePendingReply();
    emit sQueryModuleInfoFinish();
    if (outerFinish)
        insideFinishSignal = false;
}

QUrl CReaderModuleManager::metadataBase(const QString& host)
{
    return QUrl(QStringLiteral("http://") + host + QStringLiteral("/addons/metadata/"), QUrl::StrictMode);
}

bool CReaderModuleManager::startTrustRefresh()
{
    const QByteArray root = TrustedRoot::current();
    if (root.isEmpty()) {
        qDebug() << "Update information refused:"
                 << "the build trusts no root";
        return false;
    }
    if (!trustStore)
        trustStore = std::make_unique<TrustedMetadataFolder>();
    trustRefresh = std::make_unique<trust::TrustRefresh>(root.toStdString(), *trustStore);
    const QString folder = replyPath.left(replyPath.lastIndexOf(QLatin1Char('/')) + 1);
    metadataDownload = new TrustMetadataDownload(*trustRefresh, metadataBase(requestHost), folder);
    if (controller)
        metadataDownload->setNetworkAccessManager(controller->networkAccess());
    if (downloaderResponseTimeoutMs > 0 && downloaderStallIntervalMs > 0)
        metadataDownload->setDownloaderIntervals(downloaderResponseTimeoutMs, downloaderStallIntervalMs);
    connect(metadataDownload, &TrustMetadataDownload::finished, this, &CReaderModuleManager::trustRefreshed);
    // One reference time for the whole refresh.
    metadataDownload->start(trustClock ? trustClock() : QDateTime::currentSecsSinceEpoch());
    return true;
}

void CReaderModuleManager::stopTrustRefresh()
{
    if (metadataDownload) {
        metadataDownload->disconnect(this);
        metadataDownload->stop();
        metadataDownload->deleteLater();
        metadataDownload = nullptr;
    }
}

void CReaderModuleManager::trustRefreshed()
{
    const trust::TrustedMetadataSet* trusted = trustRefresh ? trustRefresh->trusted() : nullptr;
    if (!trusted) {
        qDebug() << "Update information refused:"
                 << QString::fromStdString(trustRefresh ? trustRefresh->error().text() : std::string());
    } else {
        trustedTargetsOfRun = std::make_shared<const trust::TargetsSigned>(trusted->targets()->content);
        takeReply();
    }
    stopTrustRefresh();
    finishQuery(true);
}

void CReaderModuleManager::releasePendingReply()
{
    pendingReply.clear();
    pendingDocument.reset();
}

void CReaderModuleManager::OnPaserModuleInfo(const QString& path)
{
    ReleaseModuleInfo();
    loadReply(path);
    takeReply();
    releasePendingReply();
}

void CReaderModuleManager::loadReply(const QString& path)
{
    replyParsed = false;
    replyComplete = false;
    replyVerified = false;
    releasePendingReply();

    QFile file;
    if (!openRegularFile(path, file)) {
        qDebug() << "Open Reply Xml File failed.";
        return;
    }
    QByteArray data;
    if (!readBounded(file, data))
        qDebug() << "Reply Xml File too large:" << file.size();
    file.close();
    if (data.isEmpty())
        return;

    // What the tree may cost is bounded before anything of it is looked at.
    pendingDocument = std::make_unique<ReplyDocument>(data.constData(), size_t(data.size()));
    logParseReport("Reply Xml File", pendingDocument->report());
    const CXML_Element* root = pendingDocument->root();
    if (!root) {
        pendingDocument.reset();
        return;
    }
    // A reply cut short still parses, leniently, into what arrived.
    replyComplete = pendingDocument->complete();
    // A web page (a portal's login page, a proxy's error page) may parse, but
    // it is not an answer of the service.
    const CZQ_ByteString tag = root->GetTagName(false);
    replyParsed = QByteArray(tag.c_str(), tag.GetLength()).toLower() != "html";
    pendingReply = data;
}

trust::ReplyQuery CReaderModuleManager::replyQuery()
{
    return {parameter(QStringLiteral("product")).toStdString(), "x86", GetLocalLangName().toStdString(),
        parameter(QStringLiteral("version")).toStdString()};
}

void CReaderModuleManager::takeReply()
{
    if (pendingDocument) {
        // Nothing of the reply becomes a record before its bytes are those of
        // a reply target for this reader; the records are then made from the
        // tree of those very bytes.
        if (!trustedTargetsOfRun) {
            qDebug() << "Update reply refused:"
                     << "no trusted targets";
        } else {
            const trust::ReplyMatch match = trust::matchReply(
                *trustedTargetsOfRun, std::string_view(pendingReply.constData(), size_t(pendingReply.size())),
                replyQuery(), compareReaderVersionsUtf8);
            if (match.check == trust::ReplyCheck::NoTarget) {
                qDebug() << "Update reply refused:"
                         << "targets: no reply target has these bytes";
            } else if (match.check == trust::ReplyCheck::OtherReaders) {
                qDebug() << "Update reply refused:"
                         << QString::fromStdString("targets: " + match.targetPath + " is made for other readers: " + match.detail);
            } else {
                replyVerified = true;
                makeRecords(*pendingDocument->root());
            }
        }
    }
    DeletePatchUpdate();
    DeleteKorvaneCloud();
}

void CReaderModuleManager::makeRecords(const CXML_Element& root)
{
    QVector<_UpdaterInfo*> installed;
    ParseUpdaterInfo(installed);

    const bool express = parameter(QStringLiteral("bExpress")).toInt(nullptr, 10) != 0;
    const std::string installedVersion = parameter(QStringLiteral("version")).toStdString();
    const int count = root.CountChildren();
    for (int i = 0; i < count; ++i) {
        CXML_Element* element = root.GetElement(uint32_t(i));
        if (!element)
            continue;
        MODULEINFO* record = AddModule(queryType);
        ParseModuleInfo(element, record);
        if (express && (record->name.contains(QLatin1String("OCR_")) || record->name == QLatin1String("PDF/A"))) {
            delete record;
            continue;
        }
        if (!record->result) {
            delete record;
            continue;
        }
        const auto target = trustedTargetsOfRun->targets.find(record->target.toStdString());
        if (trust::refusedAsDowngrade(record->name.toStdString(), record->version.toStdString(), installedVersion,
                target == trustedTargetsOfRun->targets.end() ? nullptr : &target->second,
                compareReaderVersionsUtf8)) {
            qDebug() << "Downgrade refused:" << record->name << record->version << "installed"
                     << QString::fromStdString(installedVersion);
            delete record;
            continue;
        }
        if (offeredModules.size() == MaxOfferedModules) {
            delete record;
            qDebug() << "Reply offers too many modules, keeping the first:" << MaxOfferedModules;
            break;
        }
        offeredModules.append(record);
    }
    ReleaseUpdaterInfoList(installed);
}

void CReaderModuleManager::ParseModuleInfo(CXML_Element* element, MODULEINFO* record)
{
    if (!element)
        return;
    record->silentInstall = false;
    const int count = element->CountAttrs();
    for (int i = 0; i < count; ++i) {
        CZQ_ByteString prefix;
        CZQ_ByteString name;
        CZQ_WideString value;
        element->GetAttrByIndex(i, prefix, name, value);
        for (const ModuleAttribute& attribute : moduleAttributes) {
            if (name == attribute.name) {
                attribute.decode(record, Comm::ws2qs(value));
                break;
            }
        }
    }
}

void CReaderModuleManager::ParseUpdaterInfo(QVector<_UpdaterInfo*>& list)
{
    list.clear();
    QFile file;
    if (!openRegularFile(readerPath + QStringLiteral("UpdaterInfo.xml"), file))
        return;
    QByteArray data;
    if (!readBounded(file, data) || data.isEmpty())
        return;
    const int nul = data.indexOf('\0');
    if (!(nul < 0 ? data : data.left(nul)).contains("updater_info"))
        return;
    // Held to the reply's bound: it is read in the same check.
    CXML_BoundedDocument document(kReplyTreeBudgetBytes);
    document.Parse(data.constData(), uint32_t(data.size()));
    logParseReport("UpdaterInfo.xml", document.GetReport());
    const CXML_Element* root = document.GetRoot();
    if (!root)
        return;

    const int entries = root->CountChildren();
    for (int i = 0; i < entries; ++i) {
        const CXML_Element* entry = root->GetElement(uint32_t(i));
        if (!entry)
            continue;
        auto* info = new _UpdaterInfo;
        for (int a = 0; a < entry->CountAttrs(); ++a) {
            CZQ_ByteString prefix;
            CZQ_ByteString name;
            CZQ_WideString value;
            entry->GetAttrByIndex(a, prefix, name, value);
            if (name == "name") {
                info->name = Comm::ws2qs(value);
            } else if (name == "version") {
                info->version = Comm::ws2qs(value);
                updaterInfoVersion = info->version;
            }
        }
        const int children = entry->CountChildren();
        for (int c = 0; c < children; ++c) {
            const CXML_Element* child = entry->GetElement(uint32_t(c));
            if (!child)
                continue;
            for (int a = 0; a < child->CountAttrs(); ++a) {
                CZQ_ByteString prefix;
                CZQ_ByteString name;
                CZQ_WideString value;
                child->GetAttrByIndex(a, prefix, name, value);
                if (name == "path")
                    info->paths.append(Comm::ws2qs(value));
            }
        }
        list.append(info);
    }
    file.close();
}
