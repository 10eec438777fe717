#ifndef CHILDOFTESTPROCESS_H
#define CHILDOFTESTPROCESS_H

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

// A server process started by a test that must not outlive the test: it gets a
// SIGTERM when the test process goes away, also when the test dies before it
// could stop the server itself.
class ChildOfTestProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

#endif
