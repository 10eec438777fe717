#ifndef NGINXFIXTURE_H
#define NGINXFIXTURE_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class LoopbackPort;
class QProcess;

// A real nginx for tests: runs as the current user on a free loopback port with
// its configuration (filled in from nginx.conf.in next to this file, which
// scripts/demo uses too), pid file, logs and temporary paths in a temporary
// folder, serving a document root that the test fills. Stopped by stop() or the
// destructor, workers included.
//
// Besides the files below the document root it answers the update query's
// path /addons/get_addons.php/get_addons.php, whatever its query, with the
// document given to setUpdateReply() (404 until then).
class NginxFixture
{
public:
    NginxFixture();
    ~NginxFixture();
    NginxFixture(const NginxFixture&) = delete;
    NginxFixture& operator=(const NginxFixture&) = delete;

    static QString program(); // Debian's /usr/sbin/nginx
    static bool isAvailable();

    // Starts nginx and waits until it accepts connections; false with
    // errorString() when it cannot be started.
    bool start();
    void stop();
    bool isRunning() const;
    QString errorString() const { return error; }
    // The master's process id followed by its workers'; empty when not running.
    QList<qint64> processIds() const;

    quint16 port() const { return listenPort; }
    // "127.0.0.1:<port>", the form KORVANE_UPDATE_HOST takes.
    QString hostAndPort() const;
    // "http://127.0.0.1:<port>" followed by pathAndQuery.
    QUrl url(const QString& pathAndQuery) const;
    QString documentRoot() const;

    // Writes a file below the document root (parent folders are created).
    bool addFile(const QString& relativePath, const QByteArray& content) const;
    // Creates a file of the given size below the document root, filled with a
    // repeating pattern; for large downloads.
    bool addPatternFile(const QString& relativePath, qint64 size) const;
    // Limits every response to this many bytes per second (0: no limit);
    // takes effect at the next start().
    void setRateLimit(int bytesPerSecond) { rateLimit = replyRateLimit = bytesPerSecond; }
    // Limits the update reply alone (after setRateLimit(), which sets both);
    // takes effect at the next start().
    void setReplyRateLimit(int bytesPerSecond) { replyRateLimit = bytesPerSecond; }

    // The document that answers the update query.
    bool setUpdateReply(const QByteArray& replyDocument) const;

    // One line per request served so far, "<request URI> range=<Range header or
    // -> status=<status> bytes=<body bytes sent>", in order.
    QStringList accessLog() const;

private:
    bool startOn(const LoopbackPort& socket);
    QString configuration(quint16 port) const;
    QList<qint64> workerIds() const;

    QTemporaryDir dir;
    std::unique_ptr<QProcess> process;
    quint16 listenPort = 0;
    int rateLimit = 0;
    int replyRateLimit = 0;
    QString error;
};

#endif
