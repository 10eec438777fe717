/*
 * Runs nginx as a child process on a configuration filled in from a template, with its files in a
 * temporary folder. start() obtains a listening socket and passes it to startOn(), which writes
 * nginx.conf, hands the socket's descriptor to the child and polls /proc until a worker process
 * exists. Only then is listenPort set, so hostAndPort() and url() give port 0 before a successful
 * start and again after stop(). Tests supply content through plain file writes in that folder and
 * read the requests back from nginx's access log.
 */
#include "nginxfixture.h"

#include "childoftestprocess.h"
#include "loopbackport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <unistd.h>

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
    // pathAndQuery must begin with a slash, as it follows the port number directly.
    return QUrl(QStringLiteral("http://") + hostAndPort() + pathAndQuery);
}

bool NginxFixture::addFile(const QString& relativePath, const QByteArray& content) const
{
    const QString path = documentRoot() + QLatin1Char('/') + relativePath;
    // The result is not checked here: a folder that could not be made shows as open() failing
    // below.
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
    // The product repeats every 256 bytes; i / 977 shifts it by one more every 977 bytes, so
    // neighbouring stretches differ. Byte 1 is 131, byte 2 is 262 & 0xff = 6, and byte 977 is
    // (127987 + 1) & 0xff = 244.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + i / 977) & 0xff);
    // Writes the same block over and over, the last time in part: 2.5 MiB goes out as 1, 1 and 0.5
    // MiB. A size of 0 leaves an empty file and counts as success.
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
    // Each log line ends in a newline, so the split would otherwise give an empty last entry.
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString NginxFixture::configuration(quint16 port) const
{
    // The same template serves scripts/demo.
    QFile file(QStringLiteral(KORVANE_SOURCE_DIR "/tests/support/nginx.conf.in"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // As root, nginx would by default run its workers as another user, who could not enter the
    // temporary folder, which is open to its owner alone; hence the user line. The enclosing @
    // signs keep @RATE@ from matching inside @REPLY_RATE@.
    return QString::fromUtf8(file.readAll())
        .replace(QLatin1String("@USER@"),
            ::geteuid() == 0 ? QStringLiteral("user root root;") : QString())
        .replace(QLatin1String("@BASE@"), dir.path())
        .replace(QLatin1String("@PORT@"), QString::number(port))
        .replace(QLatin1String("@REPLY_RATE@"), QString::number(replyRateLimit))
        .replace(QLatin1String("@RATE@"), QString::number(rateLimit));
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
    // nginx cannot be told to bind port 0, and a number noted here and bound
    // there later could be taken in between. So the socket is bound and
    // listening here, and nginx takes it over for its listen directive through
    // the NGINX variable (the way a new nginx binary inherits the sockets of
    // the old one). This process lets go of it once nginx runs, so that the
    // port refuses connections again after stop().
    const LoopbackPort socket(LoopbackPort::Kind::Listening);
    if (!socket.isValid()) {
        error = QStringLiteral("no loopback port to listen on");
        return false;
    }
    return startOn(socket);
}

bool NginxFixture::startOn(const LoopbackPort& socket)
{
    // The port is passed along by hand because listenPort stays 0 until a worker is up.
    const quint16 port = socket.port();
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
    // Flushes the buffered text to disk, so that nginx reads a complete file.
    conf.close();

    auto child = std::make_unique<ChildOfTestProcess>();
    child->inheritDescriptor(socket.descriptor());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // nginx reads this variable as a list of inherited descriptor numbers, each ended by a
    // semicolon: descriptor 7 gives "7;". The number must therefore be the one the child holds the
    // socket under.
    environment.insert(QStringLiteral("NGINX"), QString::number(socket.descriptor()) + QLatin1Char(';'));
    child->setProcessEnvironment(environment);
    process = std::move(child);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program(),
        {QStringLiteral("-p"), dir.path() + QLatin1Char('/'), QStringLiteral("-c"), confPath,
            QStringLiteral("-e"), dir.path() + QStringLiteral("/error.log")});
    if (!process->waitForStarted(5000)) {
        error = QStringLiteral("nginx did not start: ") + process->errorString();
        process.reset();
        return false;
    }

    // The socket accepts connections from the start; nginx serves them once
    // its worker runs. An nginx that could not use the socket ends instead.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (process->state() != QProcess::Running)
            break;
        // A worker is the sign of readiness; a test connection would not do, since the kernel
        // accepts it on the listening socket before nginx serves anything.
        if (!workerIds().isEmpty()) {
            listenPort = port;
            return true;
        }
        QThread::msleep(20);
    }

    // The message must be put together before stop(), which destroys the process and with it the
    // output not yet read.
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
            // The workers are killed before the master because their ids come from the master's
            // /proc entry. Once the master is gone, that list can no longer be read and they would
            // be left running.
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
    // Reads the child list that Linux keeps for the master's main thread. process must not be null
    // here; the callers see to that. An unreadable list gives an empty result, the same as a
    // master without workers yet.
    QList<qint64> ids;
    const qint64 master = process->processId();
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(master));
    if (!children.open(QIODevice::ReadOnly))
        return ids;
    // An empty list still splits into one empty part, which the numeric check below drops. "4312
    // 4313 " becomes the two ids 4312 and 4313.
    const QList<QByteArray> pids = children.readAll().simplified().split(' ');
    for (const QByteArray& pid : pids) {
        bool numeric = false;
        const qint64 worker = pid.toLongLong(&numeric);
        if (numeric && worker > 0)
            ids.append(worker);
    }
    return ids;
}
