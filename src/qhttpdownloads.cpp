#include "qhttpdownloads.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QTimerEvent>

#include <cmath>
#include <limits>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Qt keeps an unbounded amount of a reply's body in memory unless told
// otherwise; a bounded buffer makes the network thread wait for us instead.
constexpr qint64 ReplyReadBufferBytes = 4 * 1024 * 1024;
// Size of one read from the reply into the file.
constexpr int FileWriteChunkBytes = 1024 * 1024;

// The rate floor takes a sample of the transfer at most this many times per
// window, which bounds what it keeps.
constexpr int RateSamplesPerWindow = 10;

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 2);
}

// Removes whatever is at path: a symbolic link itself, never its target. True
// when nothing is there any more; any other failure is logged.
bool removeEntry(const QString& path)
{
    if (path.isEmpty())
        return true;
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return true;
    qDebug() << "Error:Cannot remove file:" << path << qt_error_string(errno);
    return false;
}

// The proxies of the system's configuration, looked up afresh for every
// request. On Linux Qt reads them from the environment: http_proxy for the
// proxy, no_proxy for the hosts reached without it (names matched as suffixes,
// addresses as they are written). Every host is treated alike, loopback
// addresses included, as curl and wget do; the application-wide default would
// depend on how Qt was built and never proxies a loopback address.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        return QNetworkProxyFactory::systemProxyForQuery(query);
    }
};

} // namespace

QHttpDownLoadS::QHttpDownLoadS(QObject* parent, qint64* resumeOffset)
    : QObject(parent)
    , resumeOffset(resumeOffset)
{
    qRegisterMetaType<QNetworkReply::NetworkError>();
    monotonic.start();
}

QNetworkAccessManager* QHttpDownLoadS::makeNetworkAccessManager(QObject* parent)
{
    auto* made = new QNetworkAccessManager(parent);
    made->setProxyFactory(new SystemProxyFactory); // the manager owns it
    return made;
}

void QHttpDownLoadS::setNetworkAccessManager(QNetworkAccessManager* shared)
{
    manager = shared ? shared : ownManager;
}

QHttpDownLoadS::~QHttpDownLoadS()
{
    // Deleted (deferred) from inside a slot while a synchronous start waits: let
    // the waiting start() return; it no longer touches this object.
    if (waitLoop)
        waitLoop->quit();
    // A reply of a shared manager outlives this object unless it is ended
    // here; one of our own manager goes with it.
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    delete ownManager;
    ownManager = nullptr;
    manager = nullptr;
    reply = nullptr;
    closeFile();
    delete file;
    file = nullptr;
    delete responseTimer;
    responseTimer = nullptr;
    stallCountdown = -1;
    if (stallTimerId > 0) {
        killTimer(stallTimerId);
        stallTimerId = -1;
    }
}

bool QHttpDownLoadS::setUrlAndFilePath(QUrl url, QString filePath)
{
    // An address without a host names no server to ask.
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty() || url.path().isEmpty()
        || filePath.isEmpty())
        return false;
    this->url = url;
    this->filePath = filePath;
    removeEntry(filePath);
    ownFileKnown = false;
    partialFile.reset(-1);
    ifRange.clear();
    return true;
}

bool QHttpDownLoadS::setUrlAndPartialFile(
    QUrl url, QString filePath, fzip::FileDescriptor partial, QByteArray validator)
{
    struct stat status;
    if (!resumeOffset || partial.get() < 0 || validator.isEmpty() || ::fstat(partial.get(), &status) != 0
        || !S_ISREG(status.st_mode) || !url.isValid() || url.scheme() != QLatin1String("http")
        || url.host().isEmpty() || url.path().isEmpty() || filePath.isEmpty())
        return false;
    this->url = url;
    this->filePath = filePath;
    ownFileKnown = true;
    ownFileDevice = status.st_dev;
    ownFileInode = status.st_ino;
    partialFile = std::move(partial);
    ifRange = validator;
    *resumeOffset = status.st_size;
    return true;
}

void QHttpDownLoadS::setTimerIntervals(int responseTimeoutMs, int stallIntervalMs)
{
    this->responseTimeoutMs = responseTimeoutMs;
    this->stallIntervalMs = stallIntervalMs;
}

void QHttpDownLoadS::setClock(std::function<qint64()> nowMs)
{
    clock = std::move(nowMs);
}

void QHttpDownLoadS::setSizeLimit(qint64 maxBytes)
{
    maxFileBytes = maxBytes > 0 ? maxBytes : DefaultSizeLimitBytes;
}

void QHttpDownLoadS::setRateFloor(qint64 minBytesPerSecond, int windowMs)
{
    floorBytesPerSecond = minBytesPerSecond;
    floorWindowMs = windowMs;
}

void QHttpDownLoadS::setDeadline(qint64 deadlineMs)
{
    deadline = deadlineMs;
}

qint64 QHttpDownLoadS::deadlineMs(
    qint64 announcedBytes, qint64 floorBytesPerSecond, qint64 slackMs, qint64 capMs)
{
    if (floorBytesPerSecond <= 0 || announcedBytes < 0)
        return capMs;
    // In doubles: a size near the 64-bit range times 1000 would overflow.
    const double transferMs
        = double(announcedBytes) * 1000.0 / (double(floorBytesPerSecond) * double(DeadlineRateFactor));
    const double total = double(slackMs) + std::ceil(transferMs);
    return total >= double(capMs) ? capMs : qint64(total);
}

bool QHttpDownLoadS::startDownLoads(bool wait)
{
    if (file) {
        closeFile();
        delete file;
        file = nullptr;
    }
    // A reply left from an earlier start on this object must not write into the
    // new file or finish it.
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
    finished = false;
    lastError = QNetworkReply::NoError;
    httpStatus = 0;
    writeFailed = false;
    overLimit = false;
    belowFloor = false;
    overDeadline = false;
    refusedResume = false;
    responseStartTaken = false;
    discardBody = false;

    if (!openDestination()) {
        qDebug() << "Error:Cannot open file.";
        return false;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The body is stored as sent: nothing compressed is asked for, and with the
    // header set the network layer inflates nothing either, so a small body
    // cannot turn into a huge file or a huge buffer.
    request.setRawHeader("Accept-Encoding", "identity");
    requestedOffset = -1;
    if (resumeOffset) {
        requestedOffset = *resumeOffset;
        // The pattern is translatable; only a translation that still yields a
        // plain byte range may end up in the request.
        QString range = tr("bytes=%1-").arg(requestedOffset);
        static const QRegularExpression plainRange(QStringLiteral("^bytes=[0-9]+-$"));
        if (!plainRange.match(range).hasMatch())
            range = QStringLiteral("bytes=%1-").arg(requestedOffset);
        request.setRawHeader("Range", range.toLatin1());
        if (requestedOffset > 0 && !ifRange.isEmpty())
            request.setRawHeader("If-Range", ifRange);
    }
    bodyOffset = qMax<qint64>(requestedOffset, 0);

    if (!manager) {
        ownManager = makeNetworkAccessManager(this);
        manager = ownManager;
    }
    reply = manager->get(request);
    reply->setReadBufferSize(ReplyReadBufferBytes);
    startTimeMs = clock ? clock() : QDateTime::currentMSecsSinceEpoch();
    transferBytes = 0;
    rateSamples.clear();
    rateSamples.append({rateNowMs(), 0});

    connect(reply, &QNetworkReply::readyRead, this, &QHttpDownLoadS::readyRead, Qt::DirectConnection);
    connect(reply, &QNetworkReply::downloadProgress, this, &QHttpDownLoadS::downloadProgress,
        Qt::DirectConnection);
    connect(reply, &QNetworkReply::errorOccurred, this, &QHttpDownLoadS::slotError, Qt::DirectConnection);
    connect(reply, &QNetworkReply::finished, this, &QHttpDownLoadS::replyFinished, Qt::DirectConnection);
    connect(reply, &QNetworkReply::metaDataChanged, this, &QHttpDownLoadS::onMetaDataChanged,
        Qt::DirectConnection);

    if (stallTimerId > 0)
        killTimer(stallTimerId);
    stallTimerId = startTimer(stallIntervalMs, Qt::CoarseTimer);
    if (deadline > 0) {
        if (!deadlineTimer) {
            deadlineTimer = new QTimer(this);
            deadlineTimer->setSingleShot(true);
            deadlineTimer->setTimerType(Qt::CoarseTimer);
            connect(deadlineTimer, &QTimer::timeout, this, &QHttpDownLoadS::onDeadline);
        }
        // QTimer takes an int: a deadline beyond its range is held at it.
        deadlineTimer->start(int(qMin<qint64>(deadline, std::numeric_limits<int>::max())));
    } else if (deadlineTimer) {
        deadlineTimer->stop();
    }

    if (wait) {
        // The first-response timer and the watchdog also guard the wait itself:
        // a server that never answers, or stops after its first notification,
        // would otherwise hold this loop forever.
        stallCountdown = 0;
        armResponseTimer();
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        waitLoop = &loop;
        QPointer<QHttpDownLoadS> self(this);
        if (!finished)
            loop.exec();
        // The owner may have destroyed this object from a slot run by the loop.
        if (!self)
            return true;
        waitLoop = nullptr;
    }

    stallCountdown = 0;
    armResponseTimer();
    return true;
}

bool QHttpDownLoadS::openDestination()
{
    const qint64 offset = resumeOffset ? *resumeOffset : 0;
    int fd = -1;
    if (partialFile.get() >= 0 && offset > 0)
        fd = continueOwnFile(partialFile.release(), offset);
    else
        fd = offset > 0 ? reopenOwnFile(offset) : createFreshFile();
    if (fd < 0)
        return false;
    file = new QFile;
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    fileBytes = offset > 0 ? offset : 0;
    return true;
}

// A new file of our own: whatever was at the path goes first (a link as a
// link), and the file is made exclusively, so nothing that appears there in
// between, file or link, is ever written to.
int QHttpDownLoadS::createFreshFile()
{
    ownFileKnown = false;
    if (filePath.isEmpty() || !removeEntry(filePath))
        return -1;
    const int fd = ::open(QFile::encodeName(filePath).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return -1;
    struct stat made;
    if (::fstat(fd, &made) != 0) {
        ::close(fd);
        return -1;
    }
    ownFileKnown = true;
    ownFileDevice = made.st_dev;
    ownFileInode = made.st_ino;
    return fd;
}

// A resume continues only the file this object made: the same regular file
// (device and inode, still ours and linked nowhere else), at least as long as
// the offset. What lies beyond the offset is cut off, so the remainder follows
// the bytes the offset counts.
int QHttpDownLoadS::reopenOwnFile(qint64 offset)
{
    if (!ownFileKnown)
        return -1;
    // Non-blocking: a FIFO put in the file's place must not hold the open.
    return continueOwnFile(
        ::open(QFile::encodeName(filePath).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK), offset);
}

// The file open at fd, when it is the one this object continues, cut back to
// the offset and positioned there; -1 (fd closed) otherwise.
int QHttpDownLoadS::continueOwnFile(int fd, qint64 offset)
{
    if (fd < 0)
        return -1;
    struct stat found;
    const bool same = ::fstat(fd, &found) == 0 && S_ISREG(found.st_mode) && found.st_dev == ownFileDevice
        && found.st_ino == ownFileInode && found.st_uid == ::geteuid() && found.st_nlink == 1
        && found.st_size >= offset;
    const int flags = same ? ::fcntl(fd, F_GETFL) : -1;
    if (!same || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, offset) != 0
        || ::lseek(fd, 0, SEEK_END) != offset) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void QHttpDownLoadS::stopDownLoads()
{
    if (reply)
        reply->abort();
}

bool QHttpDownLoadS::transferSucceeded() const
{
    if (!finished || lastError != QNetworkReply::NoError || writeFailed || overLimit || belowFloor
        || overDeadline)
        return false;
    if (httpStatus == 206) {
        if (requestedOffset < 0)
            return false;
    } else if (httpStatus != 200 || bodyOffset > 0) {
        return false;
    }
    return totalBytes == 0 || receivedBytes == totalBytes;
}

void QHttpDownLoadS::readyRead()
{
    qDebug() << "readyRead()";
    gotResponse = true;
    if (!reply || !reply->isOpen())
        return;
    // Arriving data keeps the watchdog fed like a progress notification: the
    // network layer holds back notifications that would follow each other
    // within 100 ms, so a transfer stopping right after its first bytes would
    // otherwise never count as stalled.
    if (reply->bytesAvailable() > 0)
        ++stallCountdown;
    writeAvailableData();
    if (reply && checkRateFloor())
        giveUp(belowFloor);
}

void QHttpDownLoadS::writeAvailableData()
{
    if (!reply || !reply->isOpen())
        return;
    if (readChunk.size() != FileWriteChunkBytes)
        readChunk.resize(FileWriteChunkBytes);
    for (;;) {
        const qint64 got = reply->read(readChunk.data(), readChunk.size());
        if (got <= 0)
            break;
        transferBytes += got;
        if (discardBody)
            continue;
        // Nothing beyond the limit reaches the file.
        if (fileBytes + got > maxFileBytes) {
            giveUp(overLimit);
            return;
        }
        fileBytes += got;
        if (file && file->isOpen() && file->write(readChunk.constData(), got) != got)
            writeFailed = true;
    }
}

void QHttpDownLoadS::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    ++stallCountdown;
    gotResponse = true;
    if (bytesTotal <= 0)
        return;
    if (checkAnnouncedSize(bytesTotal))
        return;
    const qint64 offset = resumeOffset ? *resumeOffset : 0;
    if (totalBytes == 0) {
        totalBytes = bytesTotal;
        // A resumed transfer announces only the remainder; the whole file is
        // what the bar, the label and the completion rule are about.
        if (offset > 0 && reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 206)
            totalBytes += offset;
    }
    receivedBytes = bytesReceived + offset;

    const double percent = double(receivedBytes) / double(totalBytes) * 100.0;
    const QString fileName = filePath.mid(filePath.lastIndexOf(QLatin1Char('/')) + 1);
    qDebug() << QString(QStringLiteral("Downloading ") + fileName + QStringLiteral(":")
        + QStringLiteral("%1 of %2 = %3%")
              .arg(QString::number(receivedBytes), QString::number(totalBytes),
                  QString::number(percent, 'g', 6)));

    emit progressChanged(int(qBound<qint64>(0, receivedBytes * 100 / totalBytes, 100)));
    updateTimeLabel();
}

void QHttpDownLoadS::updateTimeLabel()
{
    const qint64 nowMs = clock ? clock() : QDateTime::currentMSecsSinceEpoch();
    const double elapsedSeconds = double(nowMs - startTimeMs) / 1000.0;
    const qint64 remainingBytes = totalBytes - receivedBytes;
    qint64 remainingSeconds = 0;
    if (remainingBytes > 0) {
        // No estimate before the first byte or the first millisecond: the label
        // keeps what it shows.
        if (receivedBytes <= 0 || elapsedSeconds <= 0.0)
            return;
        const double speed = double(receivedBytes) / elapsedSeconds;
        const double seconds = std::trunc(double(remainingBytes) / speed);
        remainingSeconds = seconds >= double(std::numeric_limits<int>::max())
            ? std::numeric_limits<int>::max()
            : qint64(seconds);
    }
    emit timeRemainingChanged(
        tr("Time Remaining: %1 seconds ( %2/%3 MB)")
            .arg(QString::number(remainingSeconds), mebibytes(receivedBytes), mebibytes(totalBytes)));
}

void QHttpDownLoadS::replyFinished()
{
    qDebug() << "replyFinished()";
    gotResponse = true;
    if (reply) {
        writeAvailableData();
        if (!reply)
            return; // given up on what was left to write
        recordHttpStatus();
        // One finish per download: whatever the released reply still reports
        // (late data, a second finished()) is no longer ours.
        reply->disconnect(this);
        reply->deleteLater();
        reply = nullptr;
    }
    closeFile();
    if (deadlineTimer)
        deadlineTimer->stop();
    readChunk = QByteArray(); // a finished downloader may be kept a while
    if (resumeOffset)
        *resumeOffset = receivedBytes;
    finished = true;
    if (waitLoop)
        waitLoop->quit();
    // The owner may delete this object from a slot of the first signal.
    const QString path = filePath;
    QPointer<QHttpDownLoadS> self(this);
    if (receivedBytes == totalBytes) {
        stallCountdown = -1;
        emit oneDownLoadFinish(path);
    }
    if (self)
        emit transferEnded(path);
}

void QHttpDownLoadS::slotError(QNetworkReply::NetworkError errorCode)
{
    qDebug() << "error:" << int(errorCode);
    if (lastError == QNetworkReply::NoError)
        lastError = errorCode;
    closeFile();
}

void QHttpDownLoadS::slotsHasHttpReponse()
{
    qDebug() << "slotsHasHttpReponse:" << gotResponse;
    if (responseTimer)
        responseTimer->stop();
    if (!gotResponse) {
        emit progressChanged(100);
        if (lastError == QNetworkReply::NoError)
            lastError = QNetworkReply::TimeoutError;
        replyFinished();
    }
}

void QHttpDownLoadS::timerEvent(QTimerEvent* event)
{
    Q_UNUSED(event)
    // A transfer whose data stops in its tracks never reaches readyRead(): the
    // ticks look at its rate too.
    if (reply && checkRateFloor()) {
        giveUp(belowFloor);
        return;
    }
    if (stallCountdown < 0)
        return;
    if (stallCountdown > 3) {
        stallCountdown = 1;
        return;
    }
    --stallCountdown;
    if (stallCountdown == 0)
        emit errorfinish(filePath);
}

void QHttpDownLoadS::armResponseTimer()
{
    if (!responseTimer) {
        responseTimer = new QTimer(this);
        connect(responseTimer, &QTimer::timeout, this, &QHttpDownLoadS::slotsHasHttpReponse);
    }
    responseTimer->start(responseTimeoutMs);
}

void QHttpDownLoadS::closeFile()
{
    if (file && file->isOpen())
        file->close();
}

void QHttpDownLoadS::recordHttpStatus()
{
    if (!reply)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        httpStatus = status.toInt();
}

void QHttpDownLoadS::onMetaDataChanged()
{
    recordHttpStatus();
    if (!reply)
        return;
    if (!responseStartTaken && httpStatus != 0) {
        responseStartTaken = true;
        if (!takeResponseStart())
            return;
    }
    bool announced = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
    if (announced)
        checkAnnouncedSize(length);
}

// An announced body that would take the file beyond the limit ends the
// transfer before its first byte is stored. True when it was given up.
bool QHttpDownLoadS::checkAnnouncedSize(qint64 announcedBytes)
{
    if (!reply || overLimit)
        return overLimit;
    const qint64 base = resumeOffset && *resumeOffset > 0 ? *resumeOffset : 0;
    if (announcedBytes <= 0 || announcedBytes <= maxFileBytes - base)
        return false;
    giveUp(overLimit);
    return true;
}

// The rate floor looks at a sliding window: the bytes of the last window
// (between one and 1 + 1/RateSamplesPerWindow windows long, by the samples at
// hand) against the floor. A transfer younger than one window is never judged,
// and a fast start does not carry a transfer that has since slowed to a
// trickle, as an average since the start would. True when it is too slow.
bool QHttpDownLoadS::checkRateFloor()
{
    if (floorBytesPerSecond <= 0 || floorWindowMs <= 0 || rateSamples.isEmpty())
        return false;
    const qint64 now = rateNowMs();
    if (now < rateSamples.last().atMs) {
        // The injected clock went back: start the window again.
        rateSamples = {{now, transferBytes}};
        return false;
    }
    const qint64 step = qMax(1, floorWindowMs / RateSamplesPerWindow);
    if (now - rateSamples.last().atMs >= step)
        rateSamples.append({now, transferBytes});
    int base = -1;
    for (int i = rateSamples.size() - 1; i >= 0 && base < 0; --i) {
        if (now - rateSamples.at(i).atMs >= floorWindowMs)
            base = i;
    }
    if (base < 0)
        return false;
    rateSamples.remove(0, base);
    const qint64 spanMs = now - rateSamples.first().atMs;
    const qint64 gained = transferBytes - rateSamples.first().bytes;
    if (double(gained) * 1000.0 >= double(floorBytesPerSecond) * double(spanMs))
        return false;
    qDebug() << "Download too slow:" << filePath << gained << "bytes in" << spanMs << "ms";
    return true;
}

qint64 QHttpDownLoadS::rateNowMs() const
{
    return clock ? clock() : monotonic.elapsed();
}

// What the status of the answer means for its body; false when the transfer
// ended here.
bool QHttpDownLoadS::takeResponseStart()
{
    const bool continuing = requestedOffset > 0 && !ifRange.isEmpty();
    if (httpStatus == 206) {
        if (continuing && !fitsPartialFile()) {
            refuseResume();
            return false;
        }
    } else if (httpStatus == 200 && continuing) {
        // The server's file is not the one whose beginning the file holds, or
        // the server sends no ranges: the whole file comes, in its place.
        qDebug() << "Download starts again from zero:" << filePath << "status:" << httpStatus;
        if (!file || !file->resize(0) || !file->seek(0))
            writeFailed = true;
        fileBytes = 0;
        bodyOffset = 0;
        *resumeOffset = 0;
    } else if (continuing) {
        if (httpStatus == 416) {
            refuseResume();
            return false;
        }
        // An error page is no part of the file.
        discardBody = true;
        return true;
    }
    if (httpStatus != 206 && (httpStatus != 200 || bodyOffset > 0))
        return true;
    emit bodyBegins(bodyOffset,
        strongValidator(reply->rawHeader("ETag"), reply->rawHeader("Last-Modified"), reply->rawHeader("Date")));
    return reply != nullptr;
}

// A 206 continues the partial file only at its end and for the file whose
// validator was sent: a server that ignored the If-Range would otherwise add
// another file's rest to it.
bool QHttpDownLoadS::fitsPartialFile() const
{
    qint64 first = -1;
    qint64 last = -1;
    qint64 complete = -1;
    if (!parseContentRange(reply->rawHeader("Content-Range"), &first, &last, &complete) || first != requestedOffset) {
        qDebug() << "Download not continued:" << filePath << "range:" << reply->rawHeader("Content-Range")
                 << "asked from:" << requestedOffset;
        return false;
    }
    const bool byTag = ifRange.startsWith('"');
    const QByteArray sent = reply->rawHeader(byTag ? "ETag" : "Last-Modified");
    if (!sent.isEmpty() && sent != ifRange) {
        qDebug() << "Download not continued:" << filePath << "validator:" << sent << "asked for:" << ifRange;
        return false;
    }
    return true;
}

// Ends a continuation that the answer does not fit: the file stays as it was,
// and the owner hears of it through transferEnded.
void QHttpDownLoadS::refuseResume()
{
    refusedResume = true;
    qDebug() << "Download not continued:" << filePath << "status:" << httpStatus;
    abandonReply();
    emit transferEnded(filePath);
}

// Lets the running reply go for good, with its file closed as it is.
void QHttpDownLoadS::abandonReply()
{
    QNetworkReply* running = reply;
    reply = nullptr;
    running->disconnect(this);
    running->abort();
    running->deleteLater();
    closeFile();
    if (deadlineTimer)
        deadlineTimer->stop();
    readChunk = QByteArray();
    gotResponse = true;
    finished = true;
    if (lastError == QNetworkReply::NoError)
        lastError = QNetworkReply::OperationCanceledError;
    stallCountdown = -1;
    if (waitLoop)
        waitLoop->quit();
}

// Ends the running transfer for good: the reply goes, the file goes (unless
// it is kept for a later transfer to continue), and the owner hears of it
// once through errorfinish, as of a stall.
void QHttpDownLoadS::giveUp(bool& reason)
{
    if (!reply)
        return;
    reason = true;
    if (overLimit)
        qDebug() << "Download too large:" << filePath << "limit:" << maxFileBytes;
    abandonReply();
    if (overLimit || !keepPartial) {
        removeEntry(filePath);
        ownFileKnown = false;
        fileBytes = 0;
        if (resumeOffset)
            *resumeOffset = 0;
    }
    emit errorfinish(filePath);
}

QByteArray QHttpDownLoadS::strongValidator(
    const QByteArray& etag, const QByteArray& lastModified, const QByteArray& date)
{
    // A strong entity tag is a quoted string of visible characters.
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"')) {
        bool visible = true;
        for (int i = 1; i < etag.size() - 1 && visible; ++i) {
            const auto c = static_cast<unsigned char>(etag.at(i));
            visible = c > 0x20 && c < 0x7F && c != '"';
        }
        if (visible)
            return etag;
    }
    const auto httpDate = [](const QByteArray& text) {
        // The fixed form, "Sun, 06 Nov 1994 08:49:37 GMT", and nothing else.
        if (text.size() != 29 || !text.endsWith(" GMT"))
            return QDateTime();
        QDateTime time = QLocale::c().toDateTime(QString::fromLatin1(text.left(25)), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
        time.setTimeSpec(Qt::UTC);
        return time;
    };
    const QDateTime modified = httpDate(lastModified);
    const QDateTime answered = httpDate(date);
    if (modified.isValid() && answered.isValid() && modified.secsTo(answered) >= 1)
        return lastModified;
    return QByteArray();
}

bool QHttpDownLoadS::parseContentRange(const QByteArray& value, qint64* first, qint64* last, qint64* complete)
{
    const auto number = [](const QByteArray& digits, qint64* result) {
        if (digits.isEmpty() || digits.size() > 18)
            return false;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return false;
        }
        *result = digits.toLongLong();
        return true;
    };
    if (!value.startsWith("bytes "))
        return false;
    const QByteArray range = value.mid(6);
    const int dash = range.indexOf('-');
    const int slash = range.indexOf('/');
    if (dash <= 0 || slash <= dash + 1)
        return false;
    if (!number(range.left(dash), first) || !number(range.mid(dash + 1, slash - dash - 1), last) || *last < *first)
        return false;
    const QByteArray total = range.mid(slash + 1);
    if (total == "*") {
        *complete = -1;
        return true;
    }
    return number(total, complete) && *last < *complete;
}

void QHttpDownLoadS::onDeadline()
{
    if (!reply || finished)
        return;
    qDebug() << "Download took too long:" << filePath << "deadline:" << deadline << "ms";
    giveUp(overDeadline);
}
