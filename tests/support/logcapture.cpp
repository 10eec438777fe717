#include "logcapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex captureMutex;
QStringList* captured = nullptr;
QtMessageHandler forwardTo = nullptr;
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&captureMutex);
    Q_ASSERT(!captured);
    captured = new QStringList;
    previous = qInstallMessageHandler(&LogCapture::handler);
    forwardTo = previous;
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
    QMutexLocker lock(&captureMutex);
    delete captured;
    captured = nullptr;
    forwardTo = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler next = nullptr;
    {
        QMutexLocker lock(&captureMutex);
        if (captured)
            captured->append(message);
        next = forwardTo;
    }
    if (next)
        next(type, context, message);
}

QStringList LogCapture::messages() const
{
    QMutexLocker lock(&captureMutex);
    return captured ? *captured : QStringList();
}

int LogCapture::count(const QString& text) const
{
    return messages().count(text);
}

QStringList LogCapture::startingWith(const QString& prefix) const
{
    QStringList found;
    for (const QString& message : messages()) {
        if (message.startsWith(prefix))
            found << message;
    }
    return found;
}

void LogCapture::clear()
{
    QMutexLocker lock(&captureMutex);
    if (captured)
        captured->clear();
}
