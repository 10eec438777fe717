#ifndef QHTTPDOWNLOADS_H
#define QHTTPDOWNLOADS_H

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVector>

#include <sys/types.h>

#include <functional>

class QEventLoop;
class QFile;
class QNetworkAccessManager;
class QTimer;
class QTimerEvent;

// Fetches one file over plain HTTP into a local file and reports its progress
// and its outcome by signal: oneDownLoadFinish when the body is as long as announced, errorfinish
// when the transfer is given up (the stall watchdog ran out, the body grew past
// the size limit, or it came in below the rate floor). One object serves one
// download.
//
// The destination is always created afresh by this object (never a file that
// was there before, never through a symbolic link); a resume continues only a
// file that this object created itself. The body is asked for and stored as
// sent (identity encoding), never inflated.
//
// The resume offset and a network access manager given with
// setNetworkAccessManager are not owned. The owner
// deletes the object once it has handled a signal; from inside a slot connected
// to one of its signals the owner must use deleteLater(), also while a
// synchronous startDownLoads() is still on the stack.
class QHttpDownLoadS : public QObject
{
    Q_OBJECT
public:
    // Product intervals: the first-response timer and the stall watchdog's tick.
    static constexpr int ResponseTimeoutMs = 10000;
    static constexpr int StallIntervalMs = 10000;
    // Largest file a download may grow to unless the owner sets a tighter limit:
    // what the package container can describe at all, rounded up to 2 GiB.
    static constexpr qint64 DefaultSizeLimitBytes = qint64(2) * 1024 * 1024 * 1024;
    // Rate floor: a transfer that brings in less than this many bytes per
    // second over the last window of this length is given up.
    static constexpr qint64 MinBytesPerSecond = 1024;
    static constexpr int RateWindowMs = 30000;
    // Overall deadline of a transfer nobody watches: a fixed slack plus the
    // time the announced size takes at DeadlineRateFactor times the rate
    // floor, at most DeadlineCapMs.
    static constexpr qint64 DeadlineSlackMs = 2 * 60 * 1000;
    static constexpr qint64 DeadlineRateFactor = 8;
    static constexpr qint64 DeadlineCapMs = 60 * 60 * 1000;

    explicit QHttpDownLoadS(QObject* parent = nullptr, qint64* resumeOffset = nullptr);
    ~QHttpDownLoadS() override;

    // A network access manager configured for the updater's transfers (the
    // system's proxies looked up for every request); the caller owns it.
    static QNetworkAccessManager* makeNetworkAccessManager(QObject* parent);
    // The manager the next start asks through, shared with other downloaders
    // of the run so that they share its connections and its one network
    // thread; not owned, and it must outlive this object. Without one the
    // downloader makes its own at its first start.
    void setNetworkAccessManager(QNetworkAccessManager* shared);

    bool setUrlAndFilePath(QUrl url, QString filePath);
    bool startDownLoads(bool wait);
    void stopDownLoads();

    // How the transfer ended, readable once one of the signals has been emitted.
    // The network error the reply reported (TimeoutError when the first-response
    // timer ended the download), NoError if none.
    QNetworkReply::NetworkError networkError() const { return lastError; }
    // The HTTP status of the response; 0 when no response header arrived.
    int httpStatusCode() const { return httpStatus; }
    // True when a write to the destination file failed during the transfer.
    bool fileWriteFailed() const { return writeFailed; }
    // True only for a transfer that finished without a network or file error,
    // with a success status (200, or 206 answering a Range header; a resume
    // from a non-zero offset needs 206) and a body as long as announced.
    bool transferSucceeded() const;

    // Bytes the file may grow to, resume offset included; <= 0 restores
    // DefaultSizeLimitBytes. Applies to the next start and to a running one.
    void setSizeLimit(qint64 maxBytes);
    qint64 sizeLimit() const { return maxFileBytes; }
    // The transfer was given up because its announced or received size went
    // beyond the limit; the file was removed.
    bool sizeLimitExceeded() const { return overLimit; }
    // The transfer was given up because it stayed below the rate floor; the
    // file was removed.
    bool tooSlow() const { return belowFloor; }
    // Gives a transfer that has not finished deadlineMs after its start up
    // like a stall (<= 0: no deadline); applies to the next start.
    void setDeadline(qint64 deadlineMs);
    // The transfer was given up at its deadline; the file was removed.
    bool pastDeadline() const { return overDeadline; }
    // The deadline of a transfer of announcedBytes under a rate floor of
    // floorBytesPerSecond (<= 0: no floor, the cap holds).
    static qint64 deadlineMs(qint64 announcedBytes, qint64 floorBytesPerSecond,
        qint64 slackMs = DeadlineSlackMs, qint64 capMs = DeadlineCapMs);

    // Test seams: shorter intervals for both timers (applied at the next start)
    // and the clock used for the remaining-time estimate (ms since the epoch).
    void setTimerIntervals(int responseTimeoutMs, int stallIntervalMs);
    void setClock(std::function<qint64()> nowMs);
    // Test seam: another rate floor (applied at the next start); a
    // minBytesPerSecond <= 0 or windowMs <= 0 switches the floor off.
    void setRateFloor(qint64 minBytesPerSecond, int windowMs);

signals:
    void oneDownLoadFinish(QString filePath);
    void errorfinish(QString filePath);
    // The share of the file received, 0 to 100, at every progress
    // notification with a known size (100 when nothing answered in time).
    void progressChanged(int percent);
    // "Time Remaining: ..." with the estimate and the sizes, whenever there
    // is an estimate.
    void timeRemainingChanged(QString text);
    // The reply finished (or the first-response timer ended it), after
    // oneDownLoadFinish when that came; a transfer given up ends with
    // errorfinish instead.
    void transferEnded(QString filePath);

public slots:
    void readyRead();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void slotError(QNetworkReply::NetworkError errorCode);
    void replyFinished();
    void slotsHasHttpReponse();
    void timerEvent(QTimerEvent* event) override;

private:
    // What the rate floor remembers of the transfer: the bytes brought in by a
    // moment on the rate clock.
    struct RateSample
    {
        qint64 atMs;
        qint64 bytes;
    };

    bool openDestination();
    int createFreshFile();
    int reopenOwnFile(qint64 offset);
    void writeAvailableData();
    void armResponseTimer();
    void closeFile();
    void updateTimeLabel();
    void recordHttpStatus();
    void onMetaDataChanged();
    bool checkAnnouncedSize(qint64 announcedBytes);
    bool checkRateFloor();
    qint64 rateNowMs() const;
    void giveUp(bool& reason);
    void onDeadline();

    QNetworkAccessManager* manager = nullptr; // ownManager or a shared one
    QNetworkAccessManager* ownManager = nullptr;
    QNetworkReply* reply = nullptr;
    QString filePath;
    QFile* file = nullptr;
    QUrl url;
    qint64 totalBytes = 0;
    qint64 receivedBytes = 0;
    qint64 startTimeMs = 0;
    qint64* resumeOffset = nullptr;
    QTimer* responseTimer = nullptr;
    QTimer* deadlineTimer = nullptr;
    qint64 deadline = 0;
    bool overDeadline = false;
    bool gotResponse = false;
    int stallCountdown = -1;
    int stallTimerId = -1;

    int responseTimeoutMs = ResponseTimeoutMs;
    int stallIntervalMs = StallIntervalMs;
    std::function<qint64()> clock;
    QEventLoop* waitLoop = nullptr;
    qint64 requestedOffset = -1; // offset asked for by the Range header; -1 without one
    QByteArray readChunk;
    bool finished = false;
    QNetworkReply::NetworkError lastError = QNetworkReply::NoError;
    int httpStatus = 0;
    bool writeFailed = false;

    // The destination this object created (device and inode), so that a
    // resume reopens only that very file.
    bool ownFileKnown = false;
    dev_t ownFileDevice = 0;
    ino_t ownFileInode = 0;
    qint64 fileBytes = 0; // size of the destination file as written so far

    qint64 maxFileBytes = DefaultSizeLimitBytes;
    bool overLimit = false;
    qint64 floorBytesPerSecond = MinBytesPerSecond;
    int floorWindowMs = RateWindowMs;
    bool belowFloor = false;
    QElapsedTimer monotonic; // the rate clock unless a clock is injected
    qint64 transferBytes = 0; // body bytes read from the current reply
    QVector<RateSample> rateSamples; // oldest first, at most a window and a step old
};

#endif
