// Command-line driver for bench/download.sh: downloads one URL to a file with
// QHttpDownLoadS, as the download window does, and prints what it measured.
//
//   bench_download_driver URL FILE
//
// Prints "bytes=<n> seconds=<s> status=<http status>" and exits with 0 only for a
// transfer that succeeded.
#include "qhttpdownloads.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[2]);
    QHttpDownLoadS downloader(nullptr, nullptr);
    if (!downloader.setUrlAndFilePath(QUrl(QString::fromLocal8Bit(argv[1])), path)) {
        std::fprintf(stderr, "not an http address: %s\n", argv[1]);
        return 2;
    }
    QObject::connect(&downloader, &QHttpDownLoadS::oneDownLoadFinish, &app, [&app] { app.exit(0); });
    QObject::connect(&downloader, &QHttpDownLoadS::errorfinish, &app, [&app] { app.exit(1); });

    QElapsedTimer clock;
    clock.start();
    if (!downloader.startDownLoads(false))
        return 1;
    const int result = app.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("bytes=%lld seconds=%.3f status=%d\n", static_cast<long long>(QFileInfo(path).size()), seconds,
                downloader.httpStatusCode());
    return result == 0 && downloader.transferSucceeded() ? 0 : 1;
}
