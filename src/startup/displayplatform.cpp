#include "displayplatform.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>

QString chooseDisplayPlatform(const QProcessEnvironment& environment, int argc, char* argv[])
{
    if (!environment.value("QT_QPA_PLATFORM").isEmpty())
        return QString();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return QString();
    if (environment.value("WAYLAND_DISPLAY").isEmpty())
        return QString();
    return QStringLiteral("wayland;xcb");
}

ApplicationArguments::ApplicationArguments(int argc, char* argv[], const QString& platform)
    : platformName(platform.toLocal8Bit())
{
    pointers.assign(argv, argv + argc);
    if (!platform.isEmpty()) {
        static char option[] = "-platform";
        pointers.push_back(option);
        pointers.push_back(platformName.data());
    }
    argumentCount = static_cast<int>(pointers.size());
    pointers.push_back(nullptr);
}

QtMessageHandler NoDisplayExit::previous = nullptr;

NoDisplayExit::NoDisplayExit()
{
    previous = qInstallMessageHandler(&NoDisplayExit::handle);
}

NoDisplayExit::~NoDisplayExit()
{
    end();
}

void NoDisplayExit::end()
{
    if (!active)
        return;
    active = false;
    qInstallMessageHandler(previous);
    previous = nullptr;
}

// Out through the handler that was there before, or as Qt's own handler does
// when there was none: in the process's message pattern on standard error.
// (Qt itself would print a message sent from inside a handler bare.)
static void passOn(QtMessageHandler handler, QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (handler) {
        handler(type, context, message);
    } else {
        std::fputs(qPrintable(qFormatLogMessage(type, context, message) + QLatin1Char('\n')), stderr);
        std::fflush(stderr);
    }
}

void NoDisplayExit::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        passOn(previous, type, context, message);
        return;
    }
    // Qt's reason goes out as a warning, so that no handler ends the process.
    passOn(previous, QtWarningMsg, context, message);
    const QMessageLogContext here(__FILE__, __LINE__, Q_FUNC_INFO, "default");
    passOn(previous, QtDebugMsg, here, QStringLiteral("No display can be used; the updater ends."));
    std::_Exit(0);
}
