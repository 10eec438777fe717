#ifndef XVFBDISPLAY_H
#define XVFBDISPLAY_H

#include <QImage>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QVector>

#include <memory>

class QProcess;

// A virtual X server for end-to-end tests: Xvfb on a display number it picks
// itself (-displayfd), without TCP, stopped by stop() or the destructor. The
// windows of a program on it are found, clicked, typed into and photographed
// with xdotool and ImageMagick's import, as a person at the screen would see
// them.
class XvfbDisplay
{
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Xvfb, xdotool, import and xprop are installed.
    static bool isAvailable();

    bool start();
    void stop();
    QString errorString() const { return error; }
    // ":<number>"
    QString name() const { return displayName; }

    // base with DISPLAY pointing here and Qt on its X11 platform.
    QProcessEnvironment environment(QProcessEnvironment base) const;

    struct Window
    {
        QString id;
        QString title;
        QRect geometry; // on the screen
    };
    // The mapped windows of a process (by _NET_WM_PID), in stacking order.
    QVector<Window> visibleWindows(qint64 pid) const;
    // A left click at a point given relative to the window's top-left corner.
    bool click(const Window& window, const QPoint& point) const;
    // Key presses as the keyboard makes them (XTEST): they go to the window
    // that holds the input focus, whichever it is. Keys are named as xdotool
    // names them ("Return", "Tab", "shift+Tab", "space", "Escape").
    bool pressKeys(const QStringList& keys) const;
    // The window that holds the input focus (its id, as visibleWindows()
    // gives it); empty when none does.
    QString focusedWindow() const;
    // Puts the pointer in the screen's top-left corner, over no window, so
    // that keys reach a window only through the input focus.
    bool parkPointer() const;
    // A client that stays connected to the display until the object goes.
    // The server resets itself whenever its last client leaves (a run of the
    // updater, xdotool, import) and refuses connections for that moment; a
    // program started while a hold is in place cannot meet that. Null when no
    // connection could be made within the time limit.
    std::unique_ptr<QProcess> holdConnection() const;
    // The window's pixels as a PNG file.
    bool screenshot(const Window& window, const QString& pngPath) const;
    // Whether a screenshot shows more than one colour: the window has been
    // painted (a window just mapped is still one flat colour).
    static bool isPainted(const QImage& image);

private:
    // False also when the program did not end within timeoutMs (it is killed).
    bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
        int timeoutMs = 15000) const;

    std::unique_ptr<QProcess> server;
    QString displayName;
    QString error;
};

#endif
