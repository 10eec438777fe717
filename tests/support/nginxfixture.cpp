#include "nginxfixture.h"

#include "childoftestprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace {

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

NginxFixture::NginxFixture() = default;

NginxFixture::~NginxFixture()
{
    stop();
}

QString NginxFixture::program()
{
    return QStringLiteral("/usr/sbin/nginx");
}

bool NginxFixture::isAvailable()
{
    return QFileInfo(program()).isExecutable();
}

QString NginxFixture::documentRoot() const
{
    return dir.path() + QStringLiteral("/root");
}

QString NginxFixture::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(listenPort);
}

QUrl NginxFixture::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("http://") + hostAndPort() + pathAndQuery);
}

bool NginxFixture::addFile(const QString& relativePath, const QByteArray& content) const
{
    const QString path = documentRoot() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool NginxFixture::addPatternFile(const QString& relativePath, qint64 size) const
{
    const QString path = documentRoot() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + i / 977) & 0xff);
    for (qint64 left = size; left > 0;) {
        const qint64 piece = qMin<qint64>(left, block.size());
        if (file.write(block.constData(), piece) != piece)
            return false;
        left -= piece;
    }
    return true;
}

bool NginxFixture::setUpdateReply(const QByteArray& replyDocument) const
{
    QFile file(dir.path() + QStringLiteral("/update-reply.xml"));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(replyDocument) == replyDocument.size();
}

QStringList NginxFixture::accessLog() const
{
    QFile file(dir.path() + QStringLiteral("/access.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString NginxFixture::configuration(quint16 port) const
{
    // The same template serves scripts/demo.
    QFile file(QStringLiteral(KORVANE_SOURCE_DIR "/tests/support/nginx.conf.in"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString rate = QString::number(rateLimit);
    return QString::fromUtf8(file.readAll())
        .replace(QLatin1String("@USER@"),
            ::geteuid() == 0 ? QStringLiteral("user root root;") : QString())
        .replace(QLatin1String("@BASE@"), dir.path())
        .replace(QLatin1String("@PORT@"), QString::number(port))
        .replace(QLatin1String("@REPLY_RATE@"), rate)
        .replace(QLatin1String("@RATE@"), rate);
}

bool NginxFixture::start()
{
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
    QDir().mkpath(documentRoot());
    // Another program may take the probed port before nginx binds it: try again
    // with a fresh one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = freeLoopbackPort();
        if (port != 0 && startOnce(port))
            return true;
    }
    return false;
}

bool NginxFixture::startOnce(quint16 port)
{
    const QString confPath = dir.path() + QStringLiteral("/nginx.conf");
    const QString text = configuration(port);
    if (text.isEmpty()) {
        error = QStringLiteral("cannot read the nginx configuration template");
        return false;
    }
    QFile conf(confPath);
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate) || conf.write(text.toUtf8()) < 0) {
        error = QStringLiteral("cannot write ") + confPath;
        return false;
    }
    conf.close();

    process = std::make_unique<ChildOfTestProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program(),
        {QStringLiteral("-p"), dir.path() + QLatin1Char('/'), QStringLiteral("-c"), confPath,
            QStringLiteral("-e"), dir.path() + QStringLiteral("/error.log")});
    if (!process->waitForStarted(5000)) {
        error = QStringLiteral("nginx did not start: ") + process->errorString();
        process.reset();
        return false;
    }

    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (process->state() != QProcess::Running)
            break;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200)) {
            probe.abort();
            listenPort = port;
            return true;
        }
        QThread::msleep(20);
    }

    QFile log(dir.path() + QStringLiteral("/error.log"));
    log.open(QIODevice::ReadOnly);
    error = QStringLiteral("nginx did not answer on port %1: ").arg(port)
        + QString::fromLocal8Bit(process->readAll() + log.readAll());
    stop();
    return false;
}

bool NginxFixture::isRunning() const
{
    return process && process->state() == QProcess::Running;
}

void NginxFixture::stop()
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate(); // fast shutdown: the master ends its workers, then itself
        if (!process->waitForFinished(10000)) {
            for (qint64 worker : workerIds())
                ::kill(pid_t(worker), SIGKILL);
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
    listenPort = 0;
}

QList<qint64> NginxFixture::processIds() const
{
    if (!isRunning())
        return {};
    return QList<qint64> {process->processId()} + workerIds();
}

QList<qint64> NginxFixture::workerIds() const
{
    QList<qint64> ids;
    const qint64 master = process->processId();
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(master));
    if (!children.open(QIODevice::ReadOnly))
        return ids;
    const QList<QByteArray> pids = children.readAll().simplified().split(' ');
    for (const QByteArray& pid : pids) {
        bool numeric = false;
        const qint64 worker = pid.toLongLong(&numeric);
        if (numeric && worker > 0)
            ids.append(worker);
    }
    return ids;
}
