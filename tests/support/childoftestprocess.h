#ifndef CHILDOFTESTPROCESS_H
#define CHILDOFTESTPROCESS_H

#include <QDeadlineTimer>
#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>

// A server process started by a test that must not outlive the test: it gets a
// SIGTERM when the test process goes away, also when the test dies before it
// could stop the server itself.
class ChildOfTestProcess : public QProcess
{
public:
    // The child keeps this descriptor of the test process, under the same
    // number, although it is close-on-exec here.
    void inheritDescriptor(int descriptor) { inherited = descriptor; }

protected:
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (inherited >= 0)
            ::fcntl(inherited, F_SETFD, 0);
    }

private:
    int inherited = -1;
};

// Reads the process's standard output until its first line is whole, the
// process ends or the deadline passes: what it read, ending in a line feed
// only when the line came whole.
inline QByteArray readFirstLine(QProcess& process, const QDeadlineTimer& deadline)
{
    QByteArray said;
    while (!said.contains('\n') && !deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), 100)));
        said += process.readAllStandardOutput();
    }
    return said.contains('\n') ? said.left(said.indexOf('\n') + 1) : said;
}

#endif
