#ifndef QHTTPDOWNLOADS_H
#define QHTTPDOWNLOADS_H

#include "fzipfile.h"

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
// The destination is created afresh by this object (never a file that was
// there before, never through a symbolic link), and a resume continues only a
// file that this object created itself, unless the owner hands it the open
// partial file of an earlier transfer to continue (setUrlAndPartialFile). The
// body is asked for and stored as sent (identity encoding), never inflated.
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
    // Like setUrlAndFilePath, but the download continues the partial file
    // that an earlier transfer left at filePath instead of removing it.
    // partial is that file open for writing (the owner has checked that it
    // is the one to continue); its length is the offset asked for, to which
    // the resume offset, which must be given, is set. validator, the strong
    // ETag or Last-Modified date the server sent for the earlier transfer,
    // goes with the Range as If-Range. Then a 206 must continue at that
    // offset and carry that validator, and a 416 may not come, or the
    // transfer ends at once (resumeRefused()) with the file as it was; a 200
    // brings the whole file (the server's file changed, or it sends no
    // ranges), which replaces what the file held; the body of any other
    // status is not stored, so the file stays as it was.
    bool setUrlAndPartialFile(QUrl url, QString filePath, fzip::FileDescriptor partial, QByteArray validator);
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
    // The answer did not fit the partial file it was to continue (see
    // setUrlAndPartialFile); the transfer ended, the file is untouched.
    bool resumeRefused() const { return refusedResume; }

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
    // A transfer given up below the rate floor or past its deadline keeps
    // what it stored, for a later transfer to continue; one over the size
    // limit never does.
    void setKeepPartialFile(bool keep) { keepPartial = keep; }
    // The deadline of a transfer of announcedBytes under a rate floor of
    // floorBytesPerSecond (<= 0: no floor, the cap holds).
    static qint64 deadlineMs(qint64 announcedBytes, qint64 floorBytesPerSecond,
        qint64 slackMs = DeadlineSlackMs, qint64 capMs = DeadlineCapMs);

    // The validator of an answer that If-Range may name, from its ETag,
    // Last-Modified and Date header values: a strong ETag; else a
    // Last-Modified date at least a second before the answer's Date (a
    // change later within the same second would go unseen), both in the
    // fixed HTTP date form; empty when there is none.
    static QByteArray strongValidator(const QByteArray& etag, const QByteArray& lastModified, const QByteArray& date);
    // A Content-Range value "bytes FIRST-LAST/COMPLETE" (COMPLETE may be
    // "*": -1); false for any other text.
    static bool parseContentRange(const QByteArray& value, qint64* first, qint64* last, qint64* complete);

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
    // The body of a 200 or 206 answer is about to be stored from this offset
    // of the file on (0: the whole file comes); validator is what
    // strongValidator() finds in the answer. Emitted once per answer, before
    // its first byte is stored; a receiver must not delete the downloader.
    void bodyBegins(qint64 offset, QByteArray validator);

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
    int continueOwnFile(int fd, qint64 offset);
    bool takeResponseStart();
    bool fitsPartialFile() const;
    void refuseResume();
    void abandonReply();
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

    // A continuation of an earlier transfer's file: the file until the start
    // takes it, and the If-Range value sent with a Range from a non-zero
    // offset (empty: none).
    fzip::FileDescriptor partialFile;
    QByteArray ifRange;
    bool refusedResume = false;
    bool keepPartial = false;
    bool responseStartTaken = false; // the current answer's status was looked at
    bool discardBody = false; // the current answer's body is not stored
    qint64 bodyOffset = 0; // where the current answer's body goes in the file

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
