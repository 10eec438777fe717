/*
 * Builds a private desktop session out of child processes and takes it down again. start() runs
 * the steps in a fixed order because each needs the one before: the session bus yields an address,
 * the launcher uses it and names the accessibility bus, and the registry takes its name there.
 * Questions to either bus go through dbus-send child processes. daemonEnvironment is shared by the
 * child processes and also marks that there may be something to clean up; stop() works from any
 * half-started state, so start() calls it on failure.
 */
#include "accessibilitybus.h"

#include "childoftestprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

namespace {

// The long limit covers a daemon coming up, the short one a single child process starting,
// answering or ending.
const int kStartWaitMs = 20000;
const int kCallWaitMs = 5000;
const int kPollMs = 50;

const char kLauncher[] = "/usr/libexec/at-spi-bus-launcher";
const char kRegistry[] = "/usr/libexec/at-spi2-registryd";

// An unreadable file gives an empty array. For /proc that is ordinary: a process can end between
// the listing and the read, or belong to another user.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Processes that run with this environment entry, except zombies.
QList<qint64> processesWith(const QByteArray& entry)
{
    // environ holds NUL-separated entries, so the whole entry has to match; a longer path that
    // merely begins the same way does not count.
    QList<qint64> found;
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        if (!numeric || !readFile("/proc/" + name + "/environ").split('\0').contains(entry))
            continue;
        const QByteArray status = readFile("/proc/" + name + "/stat");
        // The program name in stat stands in parentheses and may itself contain some, so the last
        // one is sought. In "412 (a) b) Z 1" it is at index 9, and the state letter is at 9 + 2 =
        // 11. A process that has gone meanwhile gives -1 and is skipped.
        const int close = status.lastIndexOf(')');
        if (close > 0 && status.mid(close + 2, 1) != "Z")
            found << pid;
    }
    return found;
}

} // namespace

AccessibilityBus::AccessibilityBus() = default;

AccessibilityBus::~AccessibilityBus()
{
    stop();
}

bool AccessibilityBus::isAvailable()
{
    for (const char* program : {"/usr/bin/dbus-daemon", "/usr/bin/dbus-send", kLauncher, kRegistry})
        if (!QFileInfo(QString::fromLatin1(program)).isExecutable())
            return false;
    return !QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty();
}

bool AccessibilityBus::start(const QProcessEnvironment& base)
{
    // A second call keeps the running session and ignores its base.
    if (sessionBus)
        return true;
    error.clear();
    if (!scratch.isValid()) {
        error = QStringLiteral("no scratch folder");
        return false;
    }
    // Everything the session's programs keep goes to the scratch folder: the
    // launcher puts the accessibility bus's socket below XDG_RUNTIME_DIR, and
    // settings are read from memory rather than the user's dconf database.
    daemonEnvironment = base;
    for (const char* folder : {"runtime", "config", "data", "cache", "state"})
        QDir().mkpath(scratch.filePath(QString::fromLatin1(folder)));
    // The XDG rules want the runtime folder open to its owner alone, mode 0700.
    QFile::setPermissions(scratch.filePath("runtime"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    daemonEnvironment.insert("XDG_RUNTIME_DIR", scratch.filePath("runtime"));
    daemonEnvironment.insert("XDG_CONFIG_HOME", scratch.filePath("config"));
    daemonEnvironment.insert("XDG_DATA_HOME", scratch.filePath("data"));
    daemonEnvironment.insert("XDG_CACHE_HOME", scratch.filePath("cache"));
    daemonEnvironment.insert("XDG_STATE_HOME", scratch.filePath("state"));
    daemonEnvironment.insert("GSETTINGS_BACKEND", "memory");
    // Inherited addresses would lead the daemons to the user's own buses. The session address is
    // put back below, once the new bus has told it.
    daemonEnvironment.remove("AT_SPI_BUS_ADDRESS");
    daemonEnvironment.remove("DBUS_SESSION_BUS_ADDRESS");

    // With unix:dir the daemon picks a socket name in the scratch folder itself, so the address is
    // known only from what it prints.
    const QString configuration = scratch.filePath("session.conf");
    QFile file(configuration);
    if (!file.open(QIODevice::WriteOnly)
        || file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig>\n"
                      "  <type>session</type>\n"
                      "  <listen>unix:dir="
               + QFile::encodeName(scratch.path())
               + "</listen>\n"
                 "  <auth>EXTERNAL</auth>\n"
                 "  <policy context=\"default\">\n"
                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                 "    <allow eavesdrop=\"true\"/>\n"
                 "    <allow own=\"*\"/>\n"
                 "  </policy>\n"
                 "</busconfig>\n")
            < 0) {
        error = QStringLiteral("cannot write ") + configuration;
        return false;
    }
    file.close();

    // --print-address: the daemon writes its address once it accepts clients.
    sessionBus = startDaemon(QStringLiteral("/usr/bin/dbus-daemon"),
        {"--nofork", "--config-file=" + configuration, "--print-address=1"});
    if (!sessionBus)
        return false;
    const QByteArray address = readFirstLine(*sessionBus, QDeadlineTimer(kStartWaitMs));
    // A line without its newline may be cut short, so it counts as no address.
    if (!address.endsWith('\n')) {
        error = "the session bus gave no address: " + QString::fromLocal8Bit(sessionBus->readAllStandardError());
        stop();
        return false;
    }
    sessionAddress = QString::fromLocal8Bit(address.left(address.indexOf('\n')).trimmed());
    // This must come before the launcher and the registry start, since startDaemon() hands each
    // process the environment as it is at that moment.
    daemonEnvironment.insert("DBUS_SESSION_BUS_ADDRESS", sessionAddress);

    // The launcher owns org.a11y.Bus on the session bus and starts the
    // accessibility bus at once; the registry asks it for that bus.
    launcher = startDaemon(QString::fromLatin1(kLauncher), {"--launch-immediately", "--a11y=1"});
    // The failing helper has already set error, and stop() leaves it alone, so errorString() still
    // tells the cause afterwards.
    if (!launcher || !waitForName(sessionAddress, "org.a11y.Bus")) {
        stop();
        return false;
    }
    const QString accessibility = accessibilityBusAddress();
    if (accessibility.isEmpty()) {
        error = QStringLiteral("the launcher named no accessibility bus");
        stop();
        return false;
    }
    registry = startDaemon(QString::fromLatin1(kRegistry), {});
    if (!registry || !waitForName(accessibility, "org.a11y.atspi.Registry") || !announce(accessibility)) {
        stop();
        return false;
    }
    return true;
}

bool AccessibilityBus::announce(const QString& accessibility)
{
    // Qt's bridge, told to be always on, registers its program with the
    // registry at once; having to ask the session bus for the address first
    // leaves it registering on a bus it has not reached yet, and the program
    // is never listed. The root window's property is read while the bridge
    // starts, as on an X11 desktop.
    if (!daemonEnvironment.contains("DISPLAY"))
        return true;
    // xprop gets the session's environment so that it sets the property on that display and not on
    // the one the test itself runs on.
    QProcess xprop;
    xprop.setProcessEnvironment(daemonEnvironment);
    xprop.start(QStringLiteral("xprop"), {"-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", accessibility});
    if (xprop.waitForFinished(kCallWaitMs) && xprop.exitStatus() == QProcess::NormalExit && xprop.exitCode() == 0)
        return true;
    xprop.kill();
    xprop.waitForFinished(kCallWaitMs);
    error = "xprop could not announce the accessibility bus: " + QString::fromLocal8Bit(xprop.readAllStandardError());
    return false;
}

std::unique_ptr<QProcess> AccessibilityBus::startDaemon(const QString& program, const QStringList& arguments)
{
    auto process = std::make_unique<ChildOfTestProcess>();
    process->setProcessEnvironment(daemonEnvironment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardErrorFile(scratch.filePath(QFileInfo(program).fileName() + ".log"));
    process->start(program, arguments);
    if (!process->waitForStarted(kCallWaitMs)) {
        error = program + " did not start: " + process->errorString();
        return nullptr;
    }
    return process;
}

// Runs one method call and returns whether dbus-send succeeded. reply is left untouched when the
// process does not finish in time.
bool AccessibilityBus::dbusSend(const QString& bus, const QStringList& arguments, QByteArray* reply) const
{
    QProcess send;
    send.setProcessEnvironment(daemonEnvironment);
    send.start(QStringLiteral("/usr/bin/dbus-send"),
        QStringList {"--bus=" + bus, "--print-reply", "--reply-timeout=" + QString::number(kCallWaitMs)}
            + arguments);
    // The extra second lets dbus-send reach its own reply timeout first: it gives up after 5000
    // ms, and is killed only after 6000 ms.
    if (!send.waitForFinished(kCallWaitMs + 1000)) {
        send.kill();
        send.waitForFinished(kCallWaitMs);
        return false;
    }
    *reply = send.readAllStandardOutput();
    return send.exitStatus() == QProcess::NormalExit && send.exitCode() == 0;
}

// Asks the bus again and again whether the name has an owner. A failed call counts as "not yet",
// because the bus may still be coming up. The deadline is checked between calls, so the last call
// may run past it.
bool AccessibilityBus::waitForName(const QString& bus, const QString& name)
{
    const QDeadlineTimer deadline(kStartWaitMs);
    while (!deadline.hasExpired()) {
        QByteArray reply;
        if (dbusSend(bus,
                {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                    "string:" + name},
                &reply)
            && reply.contains("boolean true"))
            return true;
        QThread::msleep(kPollMs);
    }
    error = name + QStringLiteral(" did not appear on the bus ") + bus;
    return false;
}

QString AccessibilityBus::accessibilityBusAddress() const
{
    QByteArray reply;
    if (!dbusSend(sessionAddress, {"--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"}, &reply))
        return QString();
    // method return ...\n   string "unix:path=...,guid=..."
    const int open = reply.indexOf('"');
    // The address is what stands between the first and the last quote. For the text: string
    // "unix:a" the quotes are at 7 and 14, so 14 - 7 - 1 = 6 characters are taken from index 8. A
    // reply without two quotes gives an empty string, which start() treats as failure.
    const int close = reply.lastIndexOf('"');
    return open >= 0 && close > open ? QString::fromLocal8Bit(reply.mid(open + 1, close - open - 1)) : QString();
}

// Asks the process to end, and kills it if it is still there after the wait. The pointer is null
// afterwards, and a null pointer is accepted, so stop() need not know how far start() came.
void AccessibilityBus::stopProcess(std::unique_ptr<QProcess>& process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(kCallWaitMs)) {
            process->kill();
            process->waitForFinished(kCallWaitMs);
        }
    }
    process.reset();
}

void AccessibilityBus::stop()
{
    // The reverse of the starting order, so that no daemon loses the bus it depends on before it
    // is told to end.
    stopProcess(registry);
    stopProcess(launcher);
    stopProcess(sessionBus);
    sessionAddress.clear();
    // An empty environment means that start() never got as far as launching anything, or that an
    // earlier stop() has finished the cleanup.
    if (daemonEnvironment.isEmpty())
        return;
    // The launcher's own accessibility bus ends with the launcher; one that
    // outlives it is stopped here.
    const QByteArray entry = "XDG_RUNTIME_DIR=" + QFile::encodeName(scratch.filePath("runtime"));
    const QDeadlineTimer deadline(kCallWaitMs);
    QList<qint64> left = processesWith(entry);
    while (!left.isEmpty() && !deadline.hasExpired()) {
        QThread::msleep(kPollMs);
        left = processesWith(entry);
    }
    for (qint64 pid : left)
        ::kill(pid_t(pid), SIGKILL);
    // Makes a repeated stop(), such as the destructor's, return early.
    daemonEnvironment = QProcessEnvironment();
}

// Useful only after start() has succeeded, since sessionAddress is empty before. Without
// AT_SPI_BUS_ADDRESS a program has to ask this session bus for the accessibility bus.
QProcessEnvironment AccessibilityBus::environment(QProcessEnvironment base) const
{
    base.insert("DBUS_SESSION_BUS_ADDRESS", sessionAddress);
    base.remove("AT_SPI_BUS_ADDRESS");
    return base;
}
