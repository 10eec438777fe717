#ifndef XVFBDISPLAY_H
#define XVFBDISPLAY_H

#include "testdisplay.h"

#include <QProcessEnvironment>
#include <QString>
#include <QVector>

#include <memory>

class QProcess;

// A virtual X server for end-to-end tests: Xvfb on a display number it picks
// itself (-displayfd), without TCP, stopped by stop() or the destructor. The
// windows of a program on it are found, clicked, typed into and photographed
// with xdotool and ImageMagick's import, as a person at the screen would see
// them.
class XvfbDisplay : public TestDisplay
{
public:
    XvfbDisplay();
    ~XvfbDisplay() override;
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Xvfb, xdotool, import and xprop are installed.
    static bool isAvailable();

    bool start();
    void stop();
    QString errorString() const { return error; }
    // ":<number>"
    QString name() const override { return displayName; }

    // base with DISPLAY pointing here and Qt on its X11 platform.
    QProcessEnvironment environment(QProcessEnvironment base) const override;

    // The mapped windows of a process (by _NET_WM_PID), in stacking order.
    // No window manager runs, so nothing is drawn around them.
    QVector<Window> visibleWindows(qint64 pid) const override;
    bool click(const Window& window, const QPoint& point) const override;
    // XTEST events, through xdotool.
    bool pressKeys(const QStringList& keys) const override;
    QString focusedWindow() const override;
    // Puts the pointer in the screen's top-left corner, over no window, so
    // that keys reach a window only through the input focus.
    bool parkPointer() const;
    // A client that stays connected to the display until the object goes.
    // The server resets itself whenever its last client leaves (a run of the
    // updater, xdotool, import) and refuses connections for that moment; a
    // program started while a hold is in place cannot meet that. Null when no
    // connection could be made within the time limit.
    std::unique_ptr<QProcess> holdConnection() const;
    bool holdConnection(std::unique_ptr<QProcess>* hold) const override;
    bool screenshot(const Window& window, const QString& pngPath) const override;

private:
    // False also when the program did not end within timeoutMs (it is killed).
    bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
        int timeoutMs = 15000) const;

    std::unique_ptr<QProcess> server;
    QString displayName;
    QString error;
};

#endif
