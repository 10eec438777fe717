#ifndef WESTONDISPLAY_H
#define WESTONDISPLAY_H

#include "testdisplay.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include <memory>

class QProcess;

// A Wayland compositor for end-to-end tests: weston on its headless back end
// (pixman renderer, one 1280x800 output, the desktop shell), with a socket and
// runtime folder of its own, stopped by stop() or the destructor. No X server
// runs beside it, so a program's windows are native Wayland clients or none.
//
// What a person at the screen would do goes through weston itself: its scene
// graph (weston-debug, the debug protocol that --debug turns on) lists the
// windows with their client's process id and place, weston-screenshooter
// photographs the output, and a keyboard of the test's own (the module built
// from wayland/westonkeys.c) presses keys where weston sends keys, to the
// window that holds the keyboard focus. There is no pointer: clicks fail.
//
// Wayland leaves the placement of windows to the compositor (the desktop
// shell puts a new window where it sees fit), so window positions are
// whatever weston chose.
class WestonDisplay : public TestDisplay
{
public:
    WestonDisplay();
    ~WestonDisplay() override;
    WestonDisplay(const WestonDisplay&) = delete;
    WestonDisplay& operator=(const WestonDisplay&) = delete;

    // weston with its headless back end, weston-debug, weston-screenshooter,
    // the key module, and Qt's Wayland platform are installed.
    static bool isAvailable();
    // What of that is missing, for a skip message.
    static QString missing();

    bool start();
    void stop();
    QString errorString() const { return error; }
    // The socket's absolute path: a program finds the compositor through it
    // whatever its XDG_RUNTIME_DIR.
    QString name() const override { return socketPath; }
    // What weston logged so far.
    QByteArray log() const;
    // weston's scene graph as weston-debug prints it, for failure messages.
    QByteArray sceneGraph() const;

    // base with WAYLAND_DISPLAY pointing here, no X display, and Qt left to
    // choose its platform itself (QT_QPA_PLATFORM unset).
    QProcessEnvironment environment(QProcessEnvironment base) const override;
    // The process's top-level windows, top first; id "<pid>/<surface id>
    // <width>x<height>".
    QVector<Window> visibleWindows(qint64 pid) const override;
    bool click(const Window& window, const QPoint& point) const override;
    bool pressKeys(const QStringList& keys) const override;
    QString focusedWindow() const override;
    bool screenshot(const Window& window, const QString& pngPath) const override;
    bool holdConnection(std::unique_ptr<QProcess>* hold) const override;

private:
    // The environment of weston's own clients (weston-debug, the screenshooter).
    QProcessEnvironment clientEnvironment() const;
    bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
        const QString& workingDirectory = QString()) const;

    std::unique_ptr<QTemporaryDir> runtime;
    std::unique_ptr<QProcess> server;
    QString socketPath;
    QString error;
};

#endif
