#include "trustmetadatadownload.h"

#include "qhttpdownloads.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TrustMetadataDownload::TrustMetadataDownload(
    trust::TrustRefresh& refresh, QUrl metadataBase, QString folder, QObject* parent)
    : QObject(parent)
    , refresh(refresh)
    , base(std::move(metadataBase))
    , folder(std::move(folder))
{
}

TrustMetadataDownload::~TrustMetadataDownload()
{
    stop();
}

void TrustMetadataDownload::setDownloaderIntervals(int responseTimeout, int stallInterval)
{
    responseTimeoutMs = responseTimeout;
    stallIntervalMs = stallInterval;
}

void TrustMetadataDownload::start(int64_t now)
{
    stop();
    running = true;
    refresh.begin(now);
    next();
}

void TrustMetadataDownload::stop()
{
    running = false;
    if (downloader) {
        downloader->disconnect(this);
        downloader->stopDownLoads();
        downloader->deleteLater();
        downloader = nullptr;
        ::unlink(QFile::encodeName(localPath()).constData());
    }
}

QString TrustMetadataDownload::localPath() const
{
    return folder + QStringLiteral("trust-metadata.part");
}

void TrustMetadataDownload::next()
{
    if (!running)
        return;
    if (refresh.state() != trust::TrustRefresh::State::NeedsFile) {
        // Reported from the event loop, as a download's end would be.
        running = false;
        QMetaObject::invokeMethod(this, &TrustMetadataDownload::finished, Qt::QueuedConnection);
        return;
    }
    const trust::TrustRefresh::Request& request = refresh.request();
    const QUrl address = base.resolved(QUrl(QString::fromStdString(request.fileName)));
    downloader = new QHttpDownLoadS(nullptr);
    if (network)
        downloader->setNetworkAccessManager(network);
    if (responseTimeoutMs > 0 && stallIntervalMs > 0)
        downloader->setTimerIntervals(responseTimeoutMs, stallIntervalMs);
    downloader->setSizeLimit(qint64(request.maxLength));
    downloader->setUrlAndFilePath(address, localPath());
    connect(downloader, &QHttpDownLoadS::oneDownLoadFinish, this, [this] { downloadEnded(true); });
    connect(downloader, &QHttpDownLoadS::errorfinish, this, [this] { downloadEnded(false); });
    if (!downloader->startDownLoads(false)) {
        QMetaObject::invokeMethod(
            this, [this, serving = downloader] {
                if (downloader == serving)
                    downloadEnded(false);
            },
            Qt::QueuedConnection);
    }
}

void TrustMetadataDownload::downloadEnded(bool completed)
{
    if (!downloader)
        return;
    trust::FetchResult result;
    const int status = downloader->httpStatusCode();
    if (!completed) {
        result.status = downloader->sizeLimitExceeded() ? trust::FetchResult::Status::TooLarge
                                                         : trust::FetchResult::Status::Failed;
        result.detail = downloader->sizeLimitExceeded() ? "larger than its bound" : "the transfer was given up";
    } else if (status == 404 || status == 403) {
        result.status = trust::FetchResult::Status::NotFound;
    } else if (status != 200 || downloader->networkError() != QNetworkReply::NoError
        || downloader->fileWriteFailed()) {
        result.status = trust::FetchResult::Status::Failed;
        result.detail = status == 0 ? std::string("no answer") : "HTTP status " + std::to_string(status);
    } else {
        result = readDownloaded();
    }
    downloader->disconnect(this);
    downloader->deleteLater();
    downloader = nullptr;
    ::unlink(QFile::encodeName(localPath()).constData());
    refresh.provide(std::move(result));
    next();
}

trust::FetchResult TrustMetadataDownload::readDownloaded() const
{
    trust::FetchResult result;
    result.status = trust::FetchResult::Status::Failed;
    const uint64_t bound = refresh.request().maxLength;
    const int fd = ::open(QFile::encodeName(localPath()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        if (fd >= 0)
            ::close(fd);
        result.detail = "the downloaded file cannot be read";
        return result;
    }
    if (uint64_t(status.st_size) > bound) {
        ::close(fd);
        result.status = trust::FetchResult::Status::TooLarge;
        return result;
    }
    result.bytes.resize(size_t(status.st_size));
    size_t done = 0;
    while (done < result.bytes.size()) {
        const ssize_t n = ::read(fd, &result.bytes[done], result.bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    if (done != result.bytes.size()) {
        result.detail = "the downloaded file cannot be read";
        return result;
    }
    result.status = trust::FetchResult::Status::Ok;
    return result;
}
