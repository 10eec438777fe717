#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the debug lines logged while it lives (message text and the file
// context of each), and still passes them on to the handler that was installed
// before. One capture at a time.
class LogCapture
{
public:
    struct Line
    {
        QString file;
        QString message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QList<Line>& lines() const { return captured; }
    QStringList messages() const;
    // Number of lines whose message is exactly text.
    int count(const QString& text) const;
    // Number of lines whose message starts with prefix.
    int countStartingWith(const QString& prefix) const;
    void clear() { captured.clear(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QList<Line> captured;
    QtMessageHandler previous = nullptr;
};

#endif
