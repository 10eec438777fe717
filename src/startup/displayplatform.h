#ifndef DISPLAYPLATFORM_H
#define DISPLAYPLATFORM_H

#include <QProcessEnvironment>
#include <QString>
#include <QtGlobal>

#include <vector>

// The Qt platform the updater asks for when nothing else chose one: on a
// Wayland session (WAYLAND_DISPLAY set) Qt's Wayland platform, so that the
// windows are native Wayland clients, with X11 (through Xwayland) as the
// fallback when the Wayland platform is not installed or cannot connect;
// Qt's own default otherwise. Empty when QT_QPA_PLATFORM or a "-platform"
// argument chooses, or when there is nothing to choose.
QString chooseDisplayPlatform(const QProcessEnvironment& environment, int argc, char* argv[]);

// The process's arguments for the application object, with "-platform" and
// the chosen platform after them when one was chosen. Qt keeps the count and
// the vector for the life of the application, and so must the caller keep
// this object.
class ApplicationArguments
{
public:
    ApplicationArguments(int argc, char* argv[], const QString& platform);
    ApplicationArguments(const ApplicationArguments&) = delete;
    ApplicationArguments& operator=(const ApplicationArguments&) = delete;

    int& count() { return argumentCount; }
    char** vector() { return pointers.data(); }

private:
    QByteArray platformName;
    std::vector<char*> pointers;
    int argumentCount = 0;
};

// Held while the application object is made (from construction to end()). When no display can be used (no
// DISPLAY or WAYLAND_DISPLAY, a display that refuses the connection, no
// usable platform plugin) Qt reports it as a fatal message and aborts the
// process; meanwhile this logs Qt's reason and "No display can be used; the
// updater ends." and ends the process with exit code 0 instead, as every other
// run ends. Messages of any other kind pass on unchanged.
class NoDisplayExit
{
public:
    NoDisplayExit();
    ~NoDisplayExit();
    NoDisplayExit(const NoDisplayExit&) = delete;
    NoDisplayExit& operator=(const NoDisplayExit&) = delete;

    // Puts the message handler back that was there before.
    void end();

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static QtMessageHandler previous;
    bool active = true;
};

#endif
