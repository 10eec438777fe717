#ifndef TRUSTMETADATADOWNLOAD_H
#define TRUSTMETADATADOWNLOAD_H

#include "trustrefresh.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>

class QHttpDownLoadS;
class QNetworkAccessManager;

// Fetches the files a TrustRefresh asks for from the update service, one
// after the other, each with the update downloader (QHttpDownLoadS: its
// first-response timer, stall watchdog and rate floor) bounded to the size
// the refresh allows, into a file of the storage folder that is read back
// through O_NOFOLLOW and removed. Ends with finished() once, from the event
// loop; the refresh then says what it trusts or why it refused.
class TrustMetadataDownload : public QObject
{
    Q_OBJECT
public:
    // metadataBase: the address of the metadata folder ("http://host/addons/
    // metadata/"); folder: where the files are downloaded (ending in "/").
    // The refresh is not owned and must outlive the download.
    TrustMetadataDownload(trust::TrustRefresh& refresh, QUrl metadataBase, QString folder, QObject* parent = nullptr);
    ~TrustMetadataDownload() override;

    // Starts the refresh at now (seconds since the epoch, UTC).
    void start(int64_t now);
    // Stops the download under way; no finished() follows.
    void stop();

    // The run's network access manager, shared with its other downloads (not
    // owned; it must outlive this object).
    void setNetworkAccessManager(QNetworkAccessManager* shared) { network = shared; }
    // Test seam: shorter intervals for the downloaders (as the module manager's).
    void setDownloaderIntervals(int responseTimeoutMs, int stallIntervalMs);

signals:
    void finished();

private:
    void next();
    void downloadEnded(bool completed);
    trust::FetchResult readDownloaded() const;
    QString localPath() const;

    trust::TrustRefresh& refresh;
    QUrl base;
    QString folder;
    QHttpDownLoadS* downloader = nullptr; // owned
    QNetworkAccessManager* network = nullptr;
    int responseTimeoutMs = -1;
    int stallIntervalMs = -1;
    bool running = false;
};

#endif
