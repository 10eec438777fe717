#include "qhttpdownloads.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <QTimerEvent>

#include <cmath>
#include <limits>

namespace {

// Qt keeps an unbounded amount of a reply's body in memory unless told
// otherwise; a bounded buffer makes the network thread wait for us instead.
constexpr qint64 ReplyReadBufferBytes = 4 * 1024 * 1024;
// Size of one read from the reply into the file.
constexpr int FileWriteChunkBytes = 1024 * 1024;

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 2);
}

} // namespace

QHttpDownLoadS::QHttpDownLoadS(
    QObject* parent, QProgressBar* progressBar, QLabel* timeLabel, qint64* resumeOffset)
    : QObject(parent)
    , manager(new QNetworkAccessManager(this))
    , progressBar(progressBar)
    , timeLabel(timeLabel)
    , resumeOffset(resumeOffset)
{
    qRegisterMetaType<QNetworkReply::NetworkError>();
}

QHttpDownLoadS::~QHttpDownLoadS()
{
    // Deleted (deferred) from inside a slot while a synchronous start waits: let
    // the waiting start() return; it no longer touches this object.
    if (waitLoop)
        waitLoop->quit();
    if (reply)
        reply->disconnect(this);
    delete manager;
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
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.path().isEmpty() || filePath.isEmpty())
        return false;
    this->url = url;
    this->filePath = filePath;
    if (QFile::exists(filePath))
        QFile::remove(filePath);
    return true;
}

void QHttpDownLoadS::setProgressBar(QProgressBar* progressBar)
{
    this->progressBar = progressBar;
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

    file = new QFile(filePath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        qDebug() << "Error:Cannot open file.";
        return false;
    }
    if (resumeOffset)
        file->seek(*resumeOffset);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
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
    }

    reply = manager->get(request);
    reply->setReadBufferSize(ReplyReadBufferBytes);
    startTimeMs = clock ? clock() : QDateTime::currentMSecsSinceEpoch();

    connect(reply, &QNetworkReply::readyRead, this, &QHttpDownLoadS::readyRead, Qt::DirectConnection);
    connect(reply, &QNetworkReply::downloadProgress, this, &QHttpDownLoadS::downloadProgress,
        Qt::DirectConnection);
    connect(reply, &QNetworkReply::errorOccurred, this, &QHttpDownLoadS::slotError, Qt::DirectConnection);
    connect(reply, &QNetworkReply::finished, this, &QHttpDownLoadS::replyFinished, Qt::DirectConnection);
    connect(reply, &QNetworkReply::metaDataChanged, this, &QHttpDownLoadS::recordHttpStatus,
        Qt::DirectConnection);

    if (stallTimerId > 0)
        killTimer(stallTimerId);
    stallTimerId = startTimer(stallIntervalMs, Qt::CoarseTimer);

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

void QHttpDownLoadS::stopDownLoads()
{
    if (reply)
        reply->abort();
}

bool QHttpDownLoadS::transferSucceeded() const
{
    if (!finished || lastError != QNetworkReply::NoError || writeFailed)
        return false;
    if (httpStatus == 206) {
        if (requestedOffset < 0)
            return false;
    } else if (httpStatus != 200 || requestedOffset > 0) {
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

    if (progressBar)
        progressBar->setValue(int(qBound<qint64>(0, receivedBytes * 100 / totalBytes, 100)));
    if (timeLabel)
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
    timeLabel->setText(
        tr("Time Remaining: %1 seconds ( %2/%3 MB)")
            .arg(QString::number(remainingSeconds), mebibytes(receivedBytes), mebibytes(totalBytes)));
}

void QHttpDownLoadS::replyFinished()
{
    qDebug() << "replyFinished()";
    gotResponse = true;
    if (reply) {
        writeAvailableData();
        recordHttpStatus();
        // One finish per download: whatever the released reply still reports
        // (late data, a second finished()) is no longer ours.
        reply->disconnect(this);
        reply->deleteLater();
        reply = nullptr;
    }
    closeFile();
    if (resumeOffset)
        *resumeOffset = receivedBytes;
    finished = true;
    if (waitLoop)
        waitLoop->quit();
    if (receivedBytes == totalBytes) {
        stallCountdown = -1;
        emit oneDownLoadFinish(filePath);
    }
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
        if (progressBar)
            progressBar->setValue(100);
        if (lastError == QNetworkReply::NoError)
            lastError = QNetworkReply::TimeoutError;
        replyFinished();
    }
}

void QHttpDownLoadS::timerEvent(QTimerEvent* event)
{
    Q_UNUSED(event)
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
