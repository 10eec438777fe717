#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every Qt debug message while it lives (and still passes them on to
// the handler that was installed before), so a test can check which log lines
// the code wrote. One capture at a time.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList messages() const;
    // Number of messages equal to text.
    int count(const QString& text) const;
    // Messages that start with prefix.
    QStringList startingWith(const QString& prefix) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QtMessageHandler previous;
};

#endif
