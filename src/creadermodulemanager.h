#ifndef CREADERMODULEMANAGER_H
#define CREADERMODULEMANAGER_H

#include "moduleinfo.h"
#include "trustrefresh.h"
#include "updatetargets.h"
#include "zq_xml.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

class QHttpDownLoadS;
class ReplyDocument;
class TrustMetadataDownload;
class UpdaterApp;

// The update discovery of one run: builds the update query, has the downloader
// store the service's reply, parses it into the offered module records and
// applies the selection rules. Owns every record in offeredModules and the
// downloader of the current query.
class CReaderModuleManager : public QObject
{
    Q_OBJECT
public:
    CReaderModuleManager(const QString& type, UpdaterApp* controller, QObject* parent = nullptr);
    ~CReaderModuleManager() override;

    // The language pair (QLocale::Language, QLocale::Country) of the query.
    void setLangParm(int language, int country);
    // Starts the query. 0 when the download was started, 1 when the directory
    // of the reply file cannot be made or is not safe to use (it is not a
    // private directory of this user, or an old reply in it cannot be
    // removed): then nothing follows, no request and no finish signal. With
    // wait true it returns only after the reply has finished (a transfer that
    // cannot even start is reported by the finish signal from the event loop).
    // The transfer's progress is told by queryProgress.
    int QueryModuleInfo(bool wait);
    // Path and query part of the request address, starting with "/get_addons.php?".
    QString GetHttpURL(const QString& addon);
    // Language tag of the query: "zh-CN", "ja-JP" or "en-US".
    QString GetLocalLangName();

    // Parses the reply file at path into offeredModules (records of an earlier
    // parse are deleted first) and applies the list rules. Nothing is offered
    // unless the reply's bytes are those of a reply target of the trusted
    // targets (trustedTargets()) made for this reader (its product, platform,
    // language and installed version); an offer of the reader itself that is
    // not newer than the installed version is dropped unless its package
    // target marks a rollback.
    void OnPaserModuleInfo(const QString& path);
    // Fills record from the attributes of element; a null element changes nothing.
    void ParseModuleInfo(CXML_Element* element, MODULEINFO* record);
    // A blank record of the given category; the caller keeps or deletes it.
    MODULEINFO* AddModule(const QString& category);
    // Empties list, then fills it from "UpdaterInfo.xml" below readerPath.
    void ParseUpdaterInfo(QVector<_UpdaterInfo*>& list);
    // Deletes every entry of list, last to first (the caller discards the list).
    void ReleaseUpdaterInfoList(QVector<_UpdaterInfo*>& list);
    // Deletes every record of offeredModules and empties it.
    void ReleaseModuleInfo();

    // Drops the last "Patch" module when an "Updater" module is offered too.
    bool DeletePatchUpdate();
    // Drops internal-service modules of update mode 2.
    bool DeleteKorvaneCloud();
    // True when offeredModules is not empty and every record is silent.
    bool isSilentUpdate();

    // 1, 0 or -1 as a is newer than, equal to or older than b (four parts).
    static int CompareVersion(const QString& a, const QString& b);
    // True when record needs no update against the installed-module list.
    bool CheckModuleAvailable(MODULEINFO* record, const QVector<_UpdaterInfo*>& list);
    // True when an updater module needs no update against the reader version.
    bool CheckUpdaterAvailable(MODULEINFO* record);

    // Whether the last query got a usable answer: the transfer ended without a
    // network error, the HTTP status was 200 and the reply parsed as a whole
    // XML document (its root closed) whose root is not an HTML page. False
    // before the first reply, when the reply could not be read, and when the
    // download was given up because it grew beyond what may be read. Lets the
    // checking dialog tell "nothing new" from "no answer". A reply that the
    // trust metadata does not vouch for is not usable either.
    bool lastQuerySucceeded() const { return querySucceeded; }
    // Whether the last query got a whole XML answer of the service that the
    // trust metadata did not confirm (the metadata could not be fetched or was
    // refused, or the reply is not a reply target made for this reader):
    // nothing of it is offered, and the user is told it could not be verified
    // rather than that the server could not be reached.
    bool lastQueryFeedRefused() const { return feedRefused; }
    // The targets the trust metadata of the last query confirmed (null when it
    // confirmed none): what each package is checked against.
    std::shared_ptr<const trust::TargetsSigned> trustedTargets() const { return trustedTargetsOfRun; }
    // Test seam: the targets a direct OnPaserModuleInfo checks the reply against.
    void setTrustedTargets(std::shared_ptr<const trust::TargetsSigned> targets) { trustedTargetsOfRun = std::move(targets); }
    // The address of the trust metadata on the service's host: beside the
    // query, "http://<host>/addons/metadata/".
    static QUrl metadataBase(const QString& host);
    // Whether the last query was refused before it started because the
    // directory of the reply file is not safe to use.
    bool replyFolderRefused() const { return folderRefused; }

    // Test seam: shorter first-response and stall intervals for the downloaders
    // of later queries (the product uses the downloader's own 10 s constants).
    void setDownloaderIntervals(int responseTimeoutMs, int stallIntervalMs);
    // Test seam: the clock the trust metadata's expiries are judged by, in
    // seconds since the epoch, UTC (the product uses the system clock).
    void setTrustClock(std::function<int64_t()> nowUtc) { trustClock = std::move(nowUtc); }
    // Test seam: where the trusted metadata is kept (the product: this user's
    // TrustedMetadataFolder).
    void setTrustStore(std::unique_ptr<trust::MetadataStore> store) { trustStore = std::move(store); }

    // Pieces of the query, exposed as pure functions of their inputs.
    struct VersionSplit
    {
        QString version;
        QString build;
    };
    // Splits the reader version at its second "." ("1.0.1.1234" -> "1.0", "1.1234").
    static VersionSplit SplitVersion(const QString& version);
    // True for the UTC offsets (in seconds) from +8:00 up to but excluding +9:00.
    static bool IsChinaRegionOffset(int offsetFromUtc);
    // The request host (host[:port]) for a UTC offset: KORVANE_UPDATE_HOST when
    // set to a valid host, else the China-region or US-region host of the build.
    static QString RequestHostForOffset(int offsetFromUtc);

signals:
    void sQueryModuleInfoFinish();
    // The share of the reply received, 0 to 100.
    void queryProgress(int percent);

public slots:
    // The downloader has the reply. Parses it, unless the transfer brought no
    // answer of the service (then nothing is offered), and emits the finish
    // signal.
    void slotQueryModuleInfoFinish(QString filePath);
    // The downloader gave up. A reply that grew beyond what may be read ends
    // the query as failed; a stall leaves the wait to the checking dialog.
    void slotQueryDownloadFailed(QString filePath);

private:
    QString parameter(const QString& key) const;
    // True when the service answered this query's request and everything it
    // sent was written: only then does the reply file hold what this query
    // received.
    bool replyArrived() const;
    // Ends the running query's transfer: reads the reply when the transfer
    // ended on an answer, then fetches the trust metadata for it, or finishes.
    void endQuery(bool transferEnded);
    // Records whether the query succeeded and emits the finish signal.
    void finishQuery(bool answered);
    // Starts the trust metadata's refresh; false (logged) when the build
    // trusts no root.
    bool startTrustRefresh();
    void stopTrustRefresh();
    void trustRefreshed();
    // Reads and parses the reply file into the pending reply (bytes and tree).
    void loadReply(const QString& path);
    // Makes the records of the pending reply when its bytes are a reply target
    // for this reader, and applies the list rules.
    void takeReply();
    void makeRecords(const CXML_Element& root);
    void releasePendingReply();
    trust::ReplyQuery replyQuery();

    QString queryType;
    QString replyPath;
    QString readerPath;
    QHttpDownLoadS* downloader; // owned
    int language;
    int country;
    UpdaterApp* controller; // not owned

public:
    QVector<MODULEINFO*> offeredModules; // records owned by the manager
    QString updaterInfoVersion;

private:
    bool replyParsed = false; // the last reply read parsed as an XML document
    bool replyComplete = false; // ... and its root element was closed
    bool queryRunning = false; // started, its end not yet reported
    int querySerial = 0; // counts the queries started
    bool folderRefused = false;
    bool insideFinishSignal = false;
    int downloaderResponseTimeoutMs = -1; // -1: the downloader's default
    int downloaderStallIntervalMs = -1;
    bool querySucceeded = false;
    bool feedRefused = false;
    bool replyVerified = false; // the last reply read is a reply target for this reader
    QString requestHost; // of the running query
    QByteArray pendingReply; // the reply's bytes, while its trust is fetched
    std::unique_ptr<ReplyDocument> pendingDocument; // ... and its tree
    std::unique_ptr<trust::MetadataStore> trustStore;
    std::unique_ptr<trust::TrustRefresh> trustRefresh;
    TrustMetadataDownload* metadataDownload = nullptr; // owned
    std::shared_ptr<const trust::TargetsSigned> trustedTargetsOfRun;
    std::function<int64_t()> trustClock;
};

#endif
