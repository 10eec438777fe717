#ifndef CHILDOFTESTPROCESS_H
#define CHILDOFTESTPROCESS_H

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

#endif
