#include "westondisplay.h"

#include "childoftestprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>

namespace {

const QString kKeyModule = QStringLiteral(KORVANE_WESTON_KEYS_MODULE);
const QString kSocketName = QStringLiteral("wayland-korvane");

// Linux input codes of the keys the tests press (linux/input-event-codes.h).
int keyCode(const QString& name)
{
    static const QHash<QString, int> codes {{"Escape", 1}, {"Tab", 15}, {"Return", 28}, {"ctrl", 29},
        {"shift", 42}, {"alt", 56}, {"space", 57}, {"Left", 105}, {"Right", 106}};
    return codes.value(name, 0);
}

// weston's major version from "weston 10.0.1"; 0 when it cannot tell.
int westonVersion()
{
    QProcess process;
    process.start(QStringLiteral("weston"), {"--version"});
    if (!process.waitForFinished(10000))
        return 0;
    const QRegularExpressionMatch match
        = QRegularExpression("weston (\\d+)\\.").match(QString::fromLatin1(process.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QString qtWaylandPlugin()
{
    return QLibraryInfo::location(QLibraryInfo::PluginsPath) + "/platforms/libqwayland-generic.so";
}

} // namespace

WestonDisplay::WestonDisplay() = default;

WestonDisplay::~WestonDisplay()
{
    stop();
}

QString WestonDisplay::missing()
{
    QStringList absent;
    for (const char* program : {"weston", "weston-debug", "weston-screenshooter"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            absent << QString::fromLatin1(program);
    if (kKeyModule.isEmpty() || !QFileInfo::exists(kKeyModule))
        absent << "the key module (built when libweston's headers are installed)";
    if (!QFileInfo::exists(qtWaylandPlugin()))
        absent << "Qt's Wayland platform (qtwayland5)";
    return absent.join(", ");
}

bool WestonDisplay::isAvailable()
{
    return missing().isEmpty();
}

bool WestonDisplay::start()
{
    if (server && server->state() == QProcess::Running)
        return true;
    error.clear();
    runtime = std::make_unique<QTemporaryDir>();
    if (!runtime->isValid() || ::chmod(QFile::encodeName(runtime->path()).constData(), 0700) != 0) {
        error = "no runtime folder for weston";
        return false;
    }
    const QString keys = runtime->filePath("keys");
    if (::mkfifo(QFile::encodeName(keys).constData(), 0600) != 0) {
        error = "no key FIFO for weston";
        return false;
    }
    // weston 12 and later name back ends and renderers by themselves.
    const int version = westonVersion();
    const QStringList backEnd = version >= 12 ? QStringList {"--backend=headless", "--renderer=pixman"}
                                              : QStringList {"--backend=headless-backend.so", "--use-pixman"};

    // No animations: a window is photographed as it stands, not while it
    // fades or zooms in.
    QDir().mkpath(runtime->filePath("config"));
    QFile configuration(runtime->filePath("config/weston.ini"));
    if (!configuration.open(QIODevice::WriteOnly)
        || configuration.write("[shell]\nanimation=none\nclose-animation=none\nstartup-animation=none\n"
                               "focus-animation=none\n")
            < 0) {
        error = "no configuration for weston";
        return false;
    }
    configuration.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime->path());
    environment.insert("XDG_CONFIG_HOME", runtime->filePath("config"));
    environment.insert("KORVANE_WESTON_KEYS", keys);
    environment.insert("KORVANE_WESTON_FOCUS", runtime->filePath("focus"));
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
        environment.remove(QString::fromLatin1(name));
    // weston is no program under test: a sanitizer build's options are not its.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        environment.remove(QString::fromLatin1(name));

    server = std::make_unique<ChildOfTestProcess>();
    server->setProcessEnvironment(environment);
    server->setProcessChannelMode(QProcess::MergedChannels);
    server->setStandardOutputFile(runtime->filePath("weston.log"));
    server->start(QStringLiteral("weston"),
        backEnd
            + QStringList {"--config=" + configuration.fileName(), "--socket=" + kSocketName, "--width=1280", "--height=800",
                "--idle-time=0", "--debug", "--modules=" + kKeyModule});
    if (!server->waitForStarted(5000)) {
        error = "weston did not start: " + server->errorString();
        server.reset();
        return false;
    }
    socketPath = runtime->filePath(kSocketName);
    // Ready once it listens and the keyboard is there.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && server->state() == QProcess::Running) {
        if (QFileInfo::exists(socketPath) && log().contains("korvane keys: a keyboard") && run("weston-debug", {"-l"}))
            return true;
        QTest::qWait(50);
    }
    error = "weston did not come up: " + QString::fromLocal8Bit(log().right(2000));
    stop();
    return false;
}

void WestonDisplay::stop()
{
    stopServer(server);
    socketPath.clear();
}

QByteArray WestonDisplay::log() const
{
    QFile file(runtime ? runtime->filePath("weston.log") : QString());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray WestonDisplay::sceneGraph() const
{
    QByteArray graph;
    run("weston-debug", {"scene-graph"}, &graph);
    return graph;
}

QProcessEnvironment WestonDisplay::environment(QProcessEnvironment base) const
{
    base.insert("WAYLAND_DISPLAY", socketPath);
    base.insert("XDG_SESSION_TYPE", "wayland");
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
        base.remove(QString::fromLatin1(name));
    // libxkbcommon reads the keymap weston sends with a bounded strndup of
    // text without a terminator, which AddressSanitizer's strict string checks
    // report; the call is sound (as for X11, see XvfbDisplay).
    const QString asan = base.value("ASAN_OPTIONS");
    base.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "intercept_strndup=0");
    // Qt's Wayland platform leaves its connection's objects to the end of the
    // process, some of them made by plugins that are unloaded by then; only
    // whole stacks show the Qt library under them, which the sanitizer
    // build's suppressions name.
    const QString lsan = base.value("LSAN_OPTIONS");
    base.insert("LSAN_OPTIONS", lsan + (lsan.isEmpty() ? "" : ":") + "fast_unwind_on_malloc=0");
    return base;
}

QProcessEnvironment WestonDisplay::clientEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("WAYLAND_DISPLAY", socketPath);
    environment.insert("XDG_RUNTIME_DIR", runtime ? runtime->path() : QString());
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

bool WestonDisplay::run(
    const QString& program, const QStringList& arguments, QByteArray* output, const QString& workingDirectory) const
{
    return runTool(clientEnvironment(), program, arguments, output, 10000, workingDirectory);
}

QVector<TestDisplay::Window> WestonDisplay::visibleWindows(qint64 pid) const
{
    // weston's scene graph, for example:
    //   View 0 (role xdg_toplevel, PID 7574, surface ID 21, top-level window 'Korvane Updater' of ...):
    //           position: (35, 318) -> (445, 490)
    //           [opaque: (38, 348) -> (442, 487)]
    // The view is the whole surface, decorations included; the opaque region
    // the program declared is its own area. Newer weston writes the numbers
    // with decimals.
    QVector<Window> windows;
    const QByteArray graph = sceneGraph();
    const QString number = QStringLiteral("(-?\\d+)(?:\\.\\d+)?");
    const QString corners = QStringLiteral("\\(%1, %1\\) -> \\(%1, %1\\)").arg(number);
    const QRegularExpression view(
        QStringLiteral("^\\s*View \\d+ \\(role xdg_toplevel, PID (\\d+), surface ID (\\d+), (?:top-level window '(.*)' of )?"));
    const QRegularExpression position("^\\s*position: " + corners);
    const QRegularExpression opaque("^\\s*\\[opaque: " + corners + "\\]");
    const auto rectangle = [](const QRegularExpressionMatch& match) {
        return QRect(QPoint(match.captured(1).toInt(), match.captured(2).toInt()),
            QPoint(match.captured(3).toInt() - 1, match.captured(4).toInt() - 1));
    };
    Window* current = nullptr;
    for (const QString& line : QString::fromUtf8(graph).split('\n')) {
        const QRegularExpressionMatch viewMatch = view.match(line);
        if (viewMatch.hasMatch()) {
            current = nullptr;
            if (viewMatch.captured(1).toLongLong() != pid)
                continue;
            Window window;
            window.id = viewMatch.captured(1) + '/' + viewMatch.captured(2);
            window.title = viewMatch.captured(3);
            windows.append(window);
            current = &windows.last();
            continue;
        }
        if (!current)
            continue;
        if (line.trimmed().startsWith("View ") || line.trimmed().startsWith("Layer ")) {
            current = nullptr;
        } else if (const QRegularExpressionMatch match = position.match(line); match.hasMatch()) {
            current->frame = rectangle(match);
            if (current->geometry.isNull())
                current->geometry = current->frame;
        } else if (const QRegularExpressionMatch match = opaque.match(line); match.hasMatch()) {
            current->geometry = rectangle(match);
        }
    }
    windows.erase(std::remove_if(windows.begin(), windows.end(), [](const Window& w) { return w.frame.isNull(); }),
        windows.end());
    // A client gives a new surface the number of one it destroyed, so a
    // window that replaces another at once (the checking dialog, then the
    // question) would look like the same one: the size joins the number.
    for (Window& window : windows)
        window.id += QStringLiteral(" %1x%2").arg(window.frame.width()).arg(window.frame.height());
    return windows;
}

bool WestonDisplay::click(const Window&, const QPoint&) const
{
    return false;
}

bool WestonDisplay::pressKeys(const QStringList& keys) const
{
    QFile fifo(runtime ? runtime->filePath("keys") : QString());
    if (!fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    for (const QString& key : keys) {
        // "shift+Tab": the modifiers go down first and up last.
        QVector<int> codes;
        for (const QString& part : key.split('+')) {
            const int code = keyCode(part);
            if (code == 0) {
                qWarning() << "no key code for" << part;
                return false;
            }
            codes << code;
        }
        QByteArray line;
        for (int code : codes)
            line += '+' + QByteArray::number(code) + ' ';
        for (auto it = codes.crbegin(); it != codes.crend(); ++it)
            line += '-' + QByteArray::number(*it) + ' ';
        line += '\n';
        if (fifo.write(line) != line.size())
            return false;
        // A pause between the keys, as a person leaves one.
        QTest::qWait(150);
    }
    return true;
}

QString WestonDisplay::focusedWindow() const
{
    // The key module names the surface ("<pid>/<surface id>"); the window of
    // that surface gives the whole id.
    QFile file(runtime ? runtime->filePath("focus") : QString());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString focused = QString::fromLatin1(file.readAll().trimmed());
    if (focused.isEmpty() || focused == "none")
        return QString();
    for (const Window& window : visibleWindows(focused.section('/', 0, 0).toLongLong()))
        if (window.id.section(' ', 0, 0) == focused)
            return window.id;
    return focused;
}

bool WestonDisplay::screenshot(const Window& window, const QString& pngPath) const
{
    // weston-screenshooter writes the whole output into its working folder.
    QTemporaryDir shots;
    if (!shots.isValid() || !run("weston-screenshooter", {}, nullptr, shots.path()))
        return false;
    const QStringList written = QDir(shots.path()).entryList({"*.png"}, QDir::Files);
    if (written.size() != 1)
        return false;
    const QImage output(shots.filePath(written.first()));
    const QRect area = window.frame.intersected(output.rect());
    return !area.isEmpty() && output.copy(area).save(pngPath, "PNG");
}

bool WestonDisplay::holdConnection(std::unique_ptr<QProcess>* hold) const
{
    // weston stays up whether clients come and go.
    hold->reset();
    return true;
}
