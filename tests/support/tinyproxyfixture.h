#ifndef TINYPROXYFIXTURE_H
#define TINYPROXYFIXTURE_H

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;

// A real HTTP proxy for tests: Debian's tinyproxy in the foreground, as the
// current user, listening on a free loopback port, with its configuration and
// log in a temporary folder. It admits clients from 127.0.0.1, or refuses
// every client (answering "403 Access denied") when started with
// Access::DenyAll. Every request it forwards carries "Via: ... viaName()".
// Stopped by stop() or the destructor.
class TinyproxyFixture
{
public:
    enum class Access { AllowLoopback, DenyAll };

    TinyproxyFixture();
    ~TinyproxyFixture();
    TinyproxyFixture(const TinyproxyFixture&) = delete;
    TinyproxyFixture& operator=(const TinyproxyFixture&) = delete;

    static QString program(); // Debian's /usr/bin/tinyproxy
    static bool isAvailable();
    // The name the proxy gives itself in the Via header it adds.
    static QString viaName();

    // Starts the proxy and waits until it accepts connections; false with
    // errorString() when it cannot be started.
    bool start(Access access = Access::AllowLoopback);
    void stop();
    bool isRunning() const;
    QString errorString() const { return error; }

    quint16 port() const { return listenPort; }
    // "http://127.0.0.1:<port>", the form http_proxy takes.
    QString proxyUrl() const;
    // The request lines the proxy received ("GET http://... HTTP/1.1"), in
    // order, read from its log.
    QStringList requests() const;

private:
    bool startOn(quint16 port, Access access);
    QString logText() const;

    QTemporaryDir dir;
    std::unique_ptr<QProcess> process;
    quint16 listenPort = 0;
    QString error;
};

#endif
