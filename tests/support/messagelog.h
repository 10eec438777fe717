#ifndef MESSAGELOG_H
#define MESSAGELOG_H

#include <QList>
#include <QString>
#include <QtGlobal>

// Records every Qt message (with its file context) while it lives, and passes
// each on to the handler that was installed before.
class MessageLog
{
public:
    struct Entry
    {
        QtMsgType type;
        QString file;
        QString function;
        QString text;
    };

    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    const QList<Entry>& entries() const { return recorded; }
    // The entries whose text is exactly this.
    QList<Entry> withText(const QString& text) const;
    // The entries whose text starts with this.
    QList<Entry> startingWith(const QString& prefix) const;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QList<Entry> recorded;
    QtMessageHandler previous;
};

#endif
