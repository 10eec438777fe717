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

namespace {

const char UpdateQueryPath[] = "/addons/get_addons.php/get_addons.php";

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
    const QString base = dir.path();
    QString conf;
    // As root the workers would switch to "nobody", who cannot enter a private
    // temporary folder.
    if (::geteuid() == 0)
        conf += QStringLiteral("user root root;\n");
    conf += QStringLiteral("worker_processes 1;\n"
                           "daemon off;\n"
                           "master_process on;\n"
                           "pid \"%1/nginx.pid\";\n"
                           "error_log \"%1/error.log\" warn;\n"
                           "events { worker_connections 128; }\n"
                           "http {\n"
                           "  log_format fixture '$request_uri range=$http_range status=$status "
                           "bytes=$body_bytes_sent';\n"
                           "  access_log \"%1/access.log\" fixture;\n"
                           "  client_body_temp_path \"%1/client_body\";\n"
                           "  proxy_temp_path \"%1/proxy\";\n"
                           "  fastcgi_temp_path \"%1/fastcgi\";\n"
                           "  uwsgi_temp_path \"%1/uwsgi\";\n"
                           "  scgi_temp_path \"%1/scgi\";\n"
                           "  default_type application/octet-stream;\n"
                           "  sendfile on;\n"
                           "  tcp_nopush on;\n"
                           "  keepalive_timeout 5;\n"
                           "  server {\n"
                           "    listen 127.0.0.1:%2;\n"
                           "    server_name localhost;\n"
                           "    root \"%1/root\";\n"
                           "    limit_rate %4;\n"
                           "    location = %3 {\n"
                           "      default_type text/xml;\n"
                           "      alias \"%1/update-reply.xml\";\n"
                           "    }\n"
                           "  }\n"
                           "}\n")
                .arg(base)
                .arg(port)
                .arg(QLatin1String(UpdateQueryPath))
                .arg(rateLimit);
    return conf;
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
    const quint16 port = socket.port();
    const QString confPath = dir.path() + QStringLiteral("/nginx.conf");
    QFile conf(confPath);
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || conf.write(configuration(port).toUtf8()) < 0) {
        error = QStringLiteral("cannot write ") + confPath;
        return false;
    }
    conf.close();

    auto child = std::make_unique<ChildOfTestProcess>();
    child->inheritDescriptor(socket.descriptor());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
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
        if (!workerIds().isEmpty()) {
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
