/*
 * Records Qt messages of every type through a static handler that reaches the living object by the
 * pointer current. The constructor sets current before installing the handler, and the destructor
 * puts the old handler back before clearing it.
 */
#include "messagelog.h"

namespace {
MessageLog* current = nullptr;
}

MessageLog::MessageLog()
{
    current = this;
    previous = qInstallMessageHandler(&MessageLog::handle);
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(previous);
    current = nullptr;
}

void MessageLog::handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (!current)
        return;
    // Qt leaves file and function null when message context is not compiled in; such entries get
    // empty strings.
    current->recorded.append({type, QString::fromUtf8(context.file ? context.file : ""),
        QString::fromUtf8(context.function ? context.function : ""), text});
    // Passed on only after recording, so the entry exists even if the previous handler does not
    // return.
    if (current->previous)
        current->previous(type, context, text);
}

QList<MessageLog::Entry> MessageLog::withText(const QString& text) const
{
    QList<Entry> found;
    for (const Entry& entry : recorded) {
        if (entry.text == text)
            found.append(entry);
    }
    return found;
}

QList<MessageLog::Entry> MessageLog::startingWith(const QString& prefix) const
{
    QList<Entry> found;
    for (const Entry& entry : recorded) {
        if (entry.text.startsWith(prefix))
            found.append(entry);
    }
    return found;
}
