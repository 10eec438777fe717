/*
 * Hooks into Qt's message handling to keep debug lines for a test. Qt takes a plain function as
 * handler, so the static handler finds its object through the file-level pointer current. That
 * pointer is set before the handler goes in and cleared after it is taken out.
 */
#include "logcapture.h"

namespace {
LogCapture* current = nullptr;
}

LogCapture::LogCapture()
{
    current = this;
    previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
    current = nullptr;
}

QStringList LogCapture::messages() const
{
    QStringList texts;
    for (const Line& line : captured)
        texts.append(line.message);
    return texts;
}

int LogCapture::count(const QString& text) const
{
    int n = 0;
    for (const Line& line : captured)
        n += line.message == text ? 1 : 0;
    return n;
}

int LogCapture::countStartingWith(const QString& prefix) const
{
    int n = 0;
    for (const Line& line : captured)
        n += line.message.startsWith(prefix) ? 1 : 0;
    return n;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Other message types are not kept, but still reach the previous handler below.
    if (current && type == QtDebugMsg)
        current->captured.append({QString::fromUtf8(context.file), message});
    if (current && current->previous)
        current->previous(type, context, message);
}
