#ifndef TESTDISPLAY_H
#define TESTDISPLAY_H

#include <QImage>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class QProcess;

// A virtual display for end-to-end runs of the real program, as a person at
// the screen meets it: its windows are found, photographed and typed into
// (XvfbDisplay for X11, WestonDisplay for Wayland).
class TestDisplay
{
public:
    virtual ~TestDisplay() = default;

    struct Window
    {
        QString id;
        QString title;
        // The window's own area on the screen, without decorations a
        // compositor or the toolkit draws around it: what the program's form
        // sets.
        QRect geometry;
        // The whole window as it appears, decorations included; the same as
        // geometry where none are drawn.
        QRect frame;
    };

    // The name a program's environment gives it (":3", "wayland-korvane").
    virtual QString name() const = 0;
    // base with this display as the one a program uses, and Qt on its
    // platform.
    virtual QProcessEnvironment environment(QProcessEnvironment base) const = 0;
    // The mapped windows of a process, in stacking order.
    virtual QVector<Window> visibleWindows(qint64 pid) const = 0;
    // A left click at a point given relative to the window's own area; false
    // where the display has no pointer.
    virtual bool click(const Window& window, const QPoint& point) const = 0;
    // Key presses as the keyboard makes them: they go to the window that
    // holds the input focus, whichever it is. Keys are named as xdotool names
    // them ("Return", "Tab", "shift+Tab", "space", "Escape").
    virtual bool pressKeys(const QStringList& keys) const = 0;
    // The window that holds the input focus (its id, as visibleWindows()
    // gives it); empty when none does.
    virtual QString focusedWindow() const = 0;
    // The window's pixels, decorations included, as a PNG file.
    virtual bool screenshot(const Window& window, const QString& pngPath) const = 0;
    // Whatever a run of a program needs to stay connected to the display
    // meanwhile, in *hold; false when that could not be made. Nothing is held
    // where the display needs nothing.
    virtual bool holdConnection(std::unique_ptr<QProcess>* hold) const = 0;

    // Waits (bounded) until the window holds the input focus; *focused is
    // where the focus was last seen.
    bool waitForFocus(const Window& window, QString* focused, int timeoutMs = 10000) const;

    // Whether a screenshot shows more than one colour: the window has been
    // painted (a window just mapped is still one flat colour).
    static bool isPainted(const QImage& image);

protected:
    // Ends the display's server: TERM, and KILL when it has not ended 10 s
    // later. Null or ended already is fine.
    static void stopServer(std::unique_ptr<QProcess>& server);
    // Runs one of the display's tools to its end: whether it ended within
    // timeoutMs (it is killed otherwise) with status 0, and its standard
    // output.
    static bool runTool(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments,
        QByteArray* output, int timeoutMs, const QString& workingDirectory = QString());
};

#endif
