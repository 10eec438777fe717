#ifndef UPDATERRUN_H
#define UPDATERRUN_H

#include "testdisplay.h"
#include "updaterwindows.h"

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One run of the real korvane-updater as the reader starts it, for the
// end-to-end tests: its reader settings, reader folder (with stand-ins for
// "installUpdate" and "countinstalltion" that log their calls), temporary,
// data and state folders, and the process on a virtual display. Every window
// it meets is photographed into screenshots/<name>/; its output goes to
// screenshots/<name>.log. A package's script finds the file it may write in
// KORVANE_E2E_MARKER (markerPath()).
class UpdaterRun
{
public:
    // How long a window may take to come up, and the run to end.
    static constexpr int kDialogWaitMs = 30000;
    static constexpr int kRunWaitMs = 60000;

    UpdaterRun(TestDisplay& display, const QString& program, const QString& screenshots, const QString& name);
    ~UpdaterRun();
    UpdaterRun(const UpdaterRun&) = delete;
    UpdaterRun& operator=(const UpdaterRun&) = delete;

    QString folder() const { return root.path(); }
    qint64 processId() const { return process.processId(); }
    bool running() const { return process.state() == QProcess::Running; }
    QString readerPath(const QString& file) const { return root.filePath("reader/" + file); }
    QString dataPath(const QString& file) const { return root.filePath("data/" + file); }
    QString markerPath() const { return root.filePath("marker.txt"); }
    // The run's state home (XDG_STATE_HOME), and a file of the trusted
    // metadata it keeps there ("root.json", "timestamp.json", ...).
    QString stateHome() const;
    QString trustedMetadataPath(const QString& file) const;
    // The state home of this run, to be set before start(): another run's,
    // so that this one starts from what that one trusted.
    void setStateHome(const QString& folder) { sharedStateHome = folder; }
    // XDG_CACHE_HOME of the run (the package cache): its own unless set.
    QString cacheHome() const;
    void setCacheHome(const QString& folder) { sharedCacheHome = folder; }
    // What the run wrote to its standard output and error so far.
    QByteArray output() const;

    // The reader's settings: the parameter string and the window the dialogs
    // are centred on.
    void writeSettings(const QString& parameters);
    // What the run's own variables (folders, service, marker) are put on:
    // by default the system's environment on the virtual display.
    void setEnvironment(const QProcessEnvironment& environment) { baseEnvironment = environment; }
    // The run's temporary folder (TMPDIR), where its downloads lie: its own
    // unless it is given another, such as an earlier run's.
    QString temporaryFolder() const { return temporary.isEmpty() ? root.filePath("tmp") : temporary; }
    void setTemporaryFolder(const QString& path) { temporary = path; }
    bool start(const QString& host);

    // Waits for a window of that kind to come up (one not on screen at the
    // last look), photographs it once painted, and returns it.
    bool waitForWindow(UpdaterWindow kind, TestDisplay::Window* found);
    // The right-hand button of a dialog's button row: OK, or Install.
    bool clickRightButton(const TestDisplay::Window& window);
    // The keys, pressed once the window holds the input focus; false, with
    // where the focus is in *why, when it does not get it within 10 s.
    bool pressKeysIn(const TestDisplay::Window& window, const QStringList& keys, QString* why);
    // Waits for the process to end; its exit code, or -1.
    int finish();

    // The screenshot of the window waitForWindow() returned last.
    QImage lastScreenshot() const { return QImage(lastShot); }
    // Every window kind met, in order of appearance.
    QStringList windowsMet() const { return met; }
    // Waits (bounded) until no process with this run's environment is left:
    // the updater and whatever it started.
    bool noProcessLeft() const;

    // Small file helpers of the tests.
    static bool writeFile(const QString& path, const QByteArray& content, bool executable = false);
    static QByteArray readFile(const QString& path);

private:
    QString logPath() const;
    bool photograph(const TestDisplay::Window& window);

    TestDisplay& display;
    QString program;
    QString screenshots;
    QString name;
    QString shots;
    QTemporaryDir root;
    QProcessEnvironment baseEnvironment;
    QString sharedStateHome;
    QString sharedCacheHome;
    QString temporary;
    // Held from the start to the end of the run (see TestDisplay::holdConnection()).
    std::unique_ptr<QProcess> connectionHold;
    QProcess process;
    QSet<QString> onScreen;
    QStringList met;
    QString lastShot;
    int shotCount = 0;
};

#endif
