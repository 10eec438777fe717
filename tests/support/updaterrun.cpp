#include "updaterrun.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

namespace {

UpdaterWindow kindOf(const TestDisplay::Window& window)
{
    return updaterWindowOf(window.geometry.width());
}

// Processes whose environment names the folder: the updater and whatever it
// started (they all inherit its environment).
QStringList processesUsing(const QString& folder)
{
    QStringList found;
    const QByteArray needle = QFile::encodeName(folder);
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QByteArray environment = UpdaterRun::readFile("/proc/" + pid + "/environ");
        if (!environment.contains(needle))
            continue;
        QByteArray status = UpdaterRun::readFile("/proc/" + pid + "/stat");
        // A zombie has ended; its parent has not collected it yet.
        const int close = status.lastIndexOf(')');
        // The stat line reads "pid (name) state ...", and the name may itself contain parentheses,
        // hence the search for the last one. In "1500 (sh) Z 1" it is at index 8, so the state is
        // at index 10.
        if (close > 0 && status.mid(close + 2, 1) == "Z")
            continue;
        found << pid + " "
                + QString::fromLocal8Bit(UpdaterRun::readFile("/proc/" + pid + "/cmdline")).replace('\0', ' ');
    }
    return found;
}

} // namespace

UpdaterRun::UpdaterRun(
    TestDisplay& display, const QString& program, const QString& screenshots, const QString& name)
    : display(display)
    , program(program)
    , screenshots(screenshots)
    , name(name)
    , shots(screenshots + '/' + name)
    , baseEnvironment(display.environment(QProcessEnvironment::systemEnvironment()))
{
    // Shots of an earlier run of this name go; the folder comes back with the
    // first new shot, so a run that looks at no window leaves only its log.
    QDir(shots).removeRecursively();
    QDir().mkpath(screenshots);
    for (const char* sub : {"config/Korvane Software", "tmp", "data", "reader"})
        QDir().mkpath(root.filePath(QString::fromLatin1(sub)));
    QDir().mkdir(root.filePath("runtime"));
    QFile::setPermissions(
        root.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const char* stand : {"installUpdate", "countinstalltion"})
        writeFile(readerPath(stand),
            QByteArray("#!/bin/sh\necho \"") + stand + " $*\" >>\"" + QFile::encodeName(readerPath("install.log"))
                + "\"\n",
            true);
    writeFile(readerPath("UpdaterInfo.xml"),
        "<updater_info><module name=\"Korvane Updater\" version=\"1.0.0.7\"/></updater_info>\n");
}

UpdaterRun::~UpdaterRun()
{
    // The updater is ended before the held connection, which is null if start() was not called or
    // could not get one.
    for (QProcess* child : {&process, connectionHold.get()}) {
        if (child && child->state() != QProcess::NotRunning) {
            child->kill();
            child->waitForFinished(5000);
        }
    }
}

QString UpdaterRun::cacheHome() const
{
    return sharedCacheHome.isEmpty() ? root.filePath("cache") : sharedCacheHome;
}

QString UpdaterRun::stateHome() const
{
    return sharedStateHome.isEmpty() ? root.filePath("state") : sharedStateHome;
}

QString UpdaterRun::trustedMetadataPath(const QString& file) const
{
    return stateHome() + "/Korvane Software/Korvane Updater/trust/" + file;
}

QByteArray UpdaterRun::output() const
{
    return readFile(logPath());
}

void UpdaterRun::writeSettings(const QString& parameters)
{
    QString escaped = parameters;
    // Backslashes are doubled first; the other way round, the one put before a quote would be
    // doubled too and the quote would end the value early.
    escaped.replace('\\', "\\\\").replace('"', "\\\"");
    writeFile(root.filePath("config/Korvane Software/Korvane Reader.conf"),
        ("[General]\nQuillet_UpdateParam=\"" + escaped + "\"\nQuillet_UpdateOldPath=" + root.filePath("reader")
            + "\nWindow%20Position=@Point(200 100)\nWindow%20Size=@Size(800 600)\n")
            .toUtf8());
}

bool UpdaterRun::start(const QString& host)
{
    QProcessEnvironment environment = baseEnvironment;
    environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
    environment.insert("XDG_DATA_HOME", root.filePath("data"));
    environment.insert("XDG_STATE_HOME", stateHome());
    environment.insert("XDG_CACHE_HOME", cacheHome());
    environment.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
    environment.insert("TMPDIR", temporaryFolder());
    environment.insert("KORVANE_UPDATE_HOST", host);
    environment.insert("KORVANE_E2E_MARKER", markerPath());
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(root.filePath("reader"));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(logPath());
    if (!display.holdConnection(&connectionHold))
        qWarning() << "no connection to" << display.name() << "could be held";
    process.start(program, QStringList());
    return process.waitForStarted(10000);
}

bool UpdaterRun::waitForWindow(UpdaterWindow kind, TestDisplay::Window* found)
{
    const QDeadlineTimer deadline(kDialogWaitMs);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        const QVector<TestDisplay::Window> windows = display.visibleWindows(process.processId());
        QSet<QString> now;
        for (const TestDisplay::Window& window : windows) {
            now.insert(window.id);
            const UpdaterWindow windowKind = kindOf(window);
            if (!onScreen.contains(window.id))
                met << QString::fromLatin1(updaterWindowName(windowKind));
            if (windowKind == kind && !onScreen.contains(window.id) && photograph(window)) {
                onScreen = now;
                *found = window;
                return true;
            }
        }
        onScreen = now;
        QTest::qWait(50);
    }
    return false;
}

bool UpdaterRun::clickRightButton(const TestDisplay::Window& window)
{
    return display.click(window,
        QPoint(window.geometry.width() - kRightButtonFromRight, window.geometry.height() - kRightButtonFromBottom));
}

bool UpdaterRun::pressKeysIn(const TestDisplay::Window& window, const QStringList& keys, QString* why)
{
    QString focused;
    if (!display.waitForFocus(window, &focused)) {
        *why = QStringLiteral("window %1 (%2) did not get the input focus; it is on \"%3\"")
                   .arg(window.id, window.title, focused);
        return false;
    }
    if (!display.pressKeys(keys)) {
        *why = "the keys could not be pressed: " + keys.join(' ');
        return false;
    }
    return true;
}

int UpdaterRun::finish()
{
    // A run that ended while the test's event loop ran has been collected
    // already; waitForFinished() would say false for it.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(kRunWaitMs))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool UpdaterRun::noProcessLeft() const
{
    const QDeadlineTimer deadline(10000);
    QStringList left = processesUsing(root.path());
    while (!left.isEmpty() && !deadline.hasExpired()) {
        QTest::qWait(50);
        left = processesUsing(root.path());
    }
    if (!left.isEmpty())
        qWarning() << "left behind:" << left;
    return left.isEmpty();
}

bool UpdaterRun::writeFile(const QString& path, const QByteArray& content, bool executable)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return true;
}

QByteArray UpdaterRun::readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty. processesUsing() relies on this, since a
    // process can vanish between the listing and the read.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString UpdaterRun::logPath() const
{
    return screenshots + '/' + name + ".log";
}

bool UpdaterRun::photograph(const TestDisplay::Window& window)
{
    // A message stands still once painted: it is taken when two shots in a
    // row agree, so that no half-painted picture stands for it. The other
    // windows move on by themselves (the bars), and are taken once painted.
    const bool still = kindOf(window) == UpdaterWindow::Message;
    QDir().mkpath(shots);
    const QString path = shots + QString::asprintf("/%02d-", ++shotCount) + updaterWindowName(kindOf(window)) + ".png";
    const QDeadlineTimer deadline(5000);
    QImage previous;
    while (!deadline.hasExpired()) {
        if (display.screenshot(window, path)) {
            const QImage shot(path);
            if (TestDisplay::isPainted(shot) && (!still || shot == previous)) {
                lastShot = path;
                return true;
            }
            previous = shot;
        }
        QTest::qWait(50);
    }
    return false;
}
