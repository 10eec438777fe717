#include "xvfbdisplay.h"

#include "childoftestprocess.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// An xdotool search takes some milliseconds.
const int kSearchTimeoutMs = 1500;

} // namespace

XvfbDisplay::XvfbDisplay() = default;

XvfbDisplay::~XvfbDisplay()
{
    stop();
}

bool XvfbDisplay::isAvailable()
{
    for (const char* program : {"Xvfb", "xdotool", "import", "xprop"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            return false;
    return true;
}

bool XvfbDisplay::start()
{
    if (server && server->state() == QProcess::Running)
        return true;
    error.clear();
    server = std::make_unique<ChildOfTestProcess>();
    server->setProcessChannelMode(QProcess::SeparateChannels);
    // -displayfd 1: the server picks a free display and writes its number to
    // our end of its standard output once it accepts clients.
    server->start(
        QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (!server->waitForStarted(5000)) {
        error = "Xvfb did not start: " + server->errorString();
        server.reset();
        return false;
    }
    const QByteArray number = readFirstLine(*server, QDeadlineTimer(20000));
    if (!number.endsWith('\n')) {
        error = "Xvfb gave no display number: " + QString::fromLocal8Bit(server->readAllStandardError());
        stop();
        return false;
    }
    displayName = ':' + QString::fromLatin1(number.trimmed());
    return true;
}

void XvfbDisplay::stop()
{
    stopServer(server);
    displayName.clear();
}

QProcessEnvironment XvfbDisplay::environment(QProcessEnvironment base) const
{
    base.insert("DISPLAY", displayName);
    base.insert("QT_QPA_PLATFORM", "xcb");
    // Widgets only: no OpenGL driver is loaded into the program (Xvfb has no
    // GPU, and the drivers' own leaks would drown the sanitizer build's report).
    base.insert("QT_XCB_GL_INTEGRATION", "none");
    // libxkbcommon-x11 duplicates keymap names with a bounded strndup of text
    // that has no terminator, which AddressSanitizer's strict string checks
    // report; the call is sound, so a sanitizer build does not look at it.
    const QString asan = base.value("ASAN_OPTIONS");
    base.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "intercept_strndup=0");
    base.remove("WAYLAND_DISPLAY");
    base.remove("XAUTHORITY");
    return base;
}

bool XvfbDisplay::run(const QString& program, const QStringList& arguments, QByteArray* output, int timeoutMs) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", displayName);
    return runTool(environment, program, arguments, output, timeoutMs);
}

QVector<XvfbDisplay::Window> XvfbDisplay::visibleWindows(qint64 pid) const
{
    QVector<Window> windows;
    QByteArray ids;
    // Exit status 1 only means that nothing matched. A search now and then
    // never ends (Debian 12's xdotool, waiting on the server while the
    // program starts up); it is cut short, and the caller, who polls, looks
    // again.
    run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}, &ids, kSearchTimeoutMs);
    for (const QByteArray& id : ids.split('\n')) {
        if (id.trimmed().isEmpty())
            continue;
        Window window;
        window.id = QString::fromLatin1(id.trimmed());
        QByteArray shell;
        if (!run("xdotool", {"getwindowgeometry", "--shell", window.id}, &shell))
            continue; // gone meanwhile
        int x = 0, y = 0, width = 0, height = 0;
        for (const QByteArray& line : shell.split('\n')) {
            const int equals = line.indexOf('=');
            const QByteArray key = line.left(equals);
            const int value = line.mid(equals + 1).toInt();
            if (key == "X")
                x = value;
            else if (key == "Y")
                y = value;
            else if (key == "WIDTH")
                width = value;
            else if (key == "HEIGHT")
                height = value;
        }
        window.geometry = QRect(x, y, width, height);
        window.frame = window.geometry;
        QByteArray title;
        run("xdotool", {"getwindowname", window.id}, &title);
        window.title = QString::fromUtf8(title).trimmed();
        windows.append(window);
    }
    return windows;
}

bool XvfbDisplay::click(const Window& window, const QPoint& point) const
{
    return run("xdotool",
        {"mousemove", "--window", window.id, QString::number(point.x()), QString::number(point.y()),
            "click", "1"});
}

bool XvfbDisplay::pressKeys(const QStringList& keys) const
{
    // A pause between the keys, as a person leaves one.
    return run("xdotool", QStringList {"key", "--delay", "150"} + keys);
}

QString XvfbDisplay::focusedWindow() const
{
    QByteArray id;
    if (!run("xdotool", {"getwindowfocus", "-f"}, &id))
        return QString();
    return QString::fromLatin1(id.trimmed());
}

bool XvfbDisplay::parkPointer() const
{
    return run("xdotool", {"mousemove", "0", "0"});
}

std::unique_ptr<QProcess> XvfbDisplay::holdConnection() const
{
    // xprop -spy prints the property's state once connected, then waits for
    // changes that never come. A start that met a reset ends at once, with
    // "unable to open display"; it is tried again.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        auto hold = std::make_unique<ChildOfTestProcess>();
        hold->setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
        hold->start(QStringLiteral("xprop"), {"-root", "-spy", "_KORVANE_TEST_HOLD"});
        if (hold->waitForStarted(1000) && readFirstLine(*hold, deadline).endsWith('\n'))
            return hold;
        hold->kill();
        hold->waitForFinished(1000);
        QTest::qWait(50);
    }
    return nullptr;
}

bool XvfbDisplay::holdConnection(std::unique_ptr<QProcess>* hold) const
{
    *hold = holdConnection();
    return *hold != nullptr;
}

bool XvfbDisplay::screenshot(const Window& window, const QString& pngPath) const
{
    return run("import", {"-window", window.id, "png:" + pngPath});
}

