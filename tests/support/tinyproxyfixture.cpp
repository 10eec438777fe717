/*
 * Runs one tinyproxy child process and uses its log file both as the sign that it is ready and as
 * the record of what it was asked. start() looks for a port and hands it to startOn(), which
 * writes the configuration, launches the program and polls the log until a connection succeeds.
 * stop() ends the child and clears the port but leaves the log in the temporary folder, so
 * requests() still works after it, until the next launch removes the file.
 */
#include "tinyproxyfixture.h"

#include "childoftestprocess.h"
#include "loopbackport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

namespace {

// tinyproxy binds the number it is given, so a port noted here may be taken by
// someone else before it gets there; it then ends, and another port is tried.
constexpr int StartAttempts = 5;
// This limit applies to each attempt, so a start() in which all five time out spends about 50
// seconds here.
constexpr int StartTimeoutMs = 10000;
constexpr char readyLine[] = "Accepting connections";

} // namespace

TinyproxyFixture::TinyproxyFixture() = default;

TinyproxyFixture::~TinyproxyFixture()
{
    stop();
}

QString TinyproxyFixture::program()
{
    return QStringLiteral("/usr/bin/tinyproxy");
}

bool TinyproxyFixture::isAvailable()
{
    return QFileInfo(program()).isExecutable();
}

QString TinyproxyFixture::viaName()
{
    return QStringLiteral("korvane-test-proxy");
}

QString TinyproxyFixture::proxyUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(listenPort);
}

bool TinyproxyFixture::start(Access access)
{
    // A running proxy is kept as it is, whatever access is asked for; to change between allowing
    // and denying, call stop() first.
    if (isRunning())
        return true;
    error.clear();
    if (!dir.isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!isAvailable()) {
        error = program() + QStringLiteral(" is not installed");
        return false;
    }
    for (int attempt = 0; attempt < StartAttempts; ++attempt) {
        quint16 port = 0;
        {
            // The inner scope destroys the LoopbackPort before startOn() runs, so that it no
            // longer occupies the number when tinyproxy binds it.
            const LoopbackPort free;
            port = free.port();
        }
        if (port != 0 && startOn(port, access))
            return true;
    }
    return false;
}

bool TinyproxyFixture::startOn(quint16 port, Access access)
{
    const QString logPath = dir.path() + QStringLiteral("/tinyproxy.log");
    // A log left by an earlier launch would already contain readyLine and pass for readiness, and
    // its requests would be counted with the new ones.
    QFile::remove(logPath);
    const QString confPath = dir.path() + QStringLiteral("/tinyproxy.conf");
    QFile conf(confPath);
    // The port goes in first; the three-argument arg() then fills %2 to %4 in one pass, so a
    // percent sign in the path is not taken for a placeholder.
    const QString text
        = QStringLiteral("Port %1\n"
                         "Listen 127.0.0.1\n"
                         "Timeout 30\n"
                         "MaxClients 20\n"
                         "LogFile \"%2\"\n"
                         "LogLevel Info\n"
                         "ViaProxyName \"%3\"\n"
                         "%4 127.0.0.1\n")
              .arg(port)
              .arg(logPath, viaName(),
                  access == Access::AllowLoopback ? QStringLiteral("Allow") : QStringLiteral("Deny"));
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate) || conf.write(text.toUtf8()) < 0) {
        error = QStringLiteral("cannot write ") + confPath;
        return false;
    }
    conf.close();

    process = std::make_unique<ChildOfTestProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    // With -d tinyproxy stays in the foreground, so the child held here is the proxy itself and
    // can be watched and ended.
    process->start(program(), {QStringLiteral("-d"), QStringLiteral("-c"), confPath});
    if (!process->waitForStarted(5000)) {
        error = QStringLiteral("tinyproxy did not start: ") + process->errorString();
        process.reset();
        return false;
    }
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired() && process->state() == QProcess::Running) {
        if (logText().contains(QLatin1String(readyLine))) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), port);
            if (probe.waitForConnected(1000)) {
                probe.abort();
                listenPort = port;
                return true;
            }
        }
        QThread::msleep(20);
    }
    // The message is put together before stop(), which destroys the process whose output it
    // quotes.
    error = QStringLiteral("tinyproxy did not listen on port %1: ").arg(port)
        + QString::fromLocal8Bit(process->readAll()) + logText();
    stop();
    return false;
}

bool TinyproxyFixture::isRunning() const
{
    return process && process->state() == QProcess::Running;
}

void TinyproxyFixture::stop()
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
    listenPort = 0;
}

QString TinyproxyFixture::logText() const
{
    // A log that does not exist yet reads as empty text, which the polling in startOn() takes as
    // not ready.
    QFile log(dir.path() + QStringLiteral("/tinyproxy.log"));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(log.readAll());
}

QStringList TinyproxyFixture::requests() const
{
    // "CONNECT   Dec 18 21:35:09.646 [1500]: Request (file descriptor 5): GET http://... HTTP/1.1"
    static const QRegularExpression requestLine(
        QStringLiteral(R"(Request \(file descriptor \d+\): (.*)$)"), QRegularExpression::MultilineOption);
    QStringList lines;
    QRegularExpressionMatchIterator it = requestLine.globalMatch(logText());
    while (it.hasNext())
        lines.append(it.next().captured(1).trimmed());
    return lines;
}
