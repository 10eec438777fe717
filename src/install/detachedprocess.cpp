#include "detachedprocess.h"

#include "fzipfile.h"
#include "privatefolders.h"

#include <QByteArray>
#include <QFile>
#include <QVector>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace DetachedProcess {

namespace {

// What the child tells when it cannot go on: the step and its errno.
struct Failure
{
    int step;
    int error;
};

enum Step { Fork, WorkingFolder, Exec };

QString stepName(int step)
{
    switch (step) {
    case Fork:
        return QStringLiteral("fork");
    case WorkingFolder:
        return QStringLiteral("working folder");
    default:
        return QStringLiteral("exec");
    }
}

// Only async-signal-safe calls from here on: the parent has threads.
[[noreturn]] void fail(int reportFd, int step)
{
    const Failure failure {step, errno};
    ssize_t ignored = ::write(reportFd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

[[noreturn]] void runChild(
    int reportFd, int programFd, const char* path, char* const* argv, int workingFolderFd)
{
    // A session of its own, so that nothing sent to the updater's terminal
    // or process group reaches it; the second fork reparents it at once.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild < 0)
        fail(reportFd, Fork);
    if (grandchild > 0)
        ::_exit(0);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (workingFolderFd >= 0 && ::fchdir(workingFolderFd) != 0)
        fail(reportFd, WorkingFolder);
    if (programFd >= 0) {
        // A script's interpreter opens /dev/fd/N: the descriptor must
        // survive the exec.
        ::fcntl(programFd, F_SETFD, 0);
        ::fexecve(programFd, argv, environ);
    } else {
        ::execve(path, argv, environ);
    }
    fail(reportFd, Exec);
}

bool startChild(
    int programFd, const QString& program, const QStringList& arguments, int workingFolderFd, QString& error)
{
    QVector<QByteArray> words;
    words << QFile::encodeName(program);
    for (const QString& argument : arguments)
        words << argument.toLocal8Bit();
    QVector<char*> argv;
    for (QByteArray& word : words)
        argv << word.data();
    argv << nullptr;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = QStringLiteral("pipe: ") + PrivateFolders::errorText(errno);
        return false;
    }
    fzip::FileDescriptor reading(report[0]);
    fzip::FileDescriptor writing(report[1]);
    const pid_t child = ::fork();
    if (child < 0) {
        error = QStringLiteral("fork: ") + PrivateFolders::errorText(errno);
        return false;
    }
    if (child == 0)
        runChild(writing.get(), programFd, words.first().constData(), argv.data(), workingFolderFd);
    writing.close();

    // The child only forks the program and ends.
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(child, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    // The end of the pipe without a word: the exec closed it.
    Failure failure {};
    ssize_t got;
    do {
        got = ::read(reading.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == 0)
        return true;
    error = got == ssize_t(sizeof failure)
        ? stepName(failure.step) + QStringLiteral(": ") + PrivateFolders::errorText(failure.error)
        : QStringLiteral("the start was not reported");
    return false;
}

} // namespace

bool start(
    int programFd, const QString& program, const QStringList& arguments, int workingFolderFd, QString& error)
{
    return startChild(programFd, program, arguments, workingFolderFd, error);
}

bool start(const QString& program, const QStringList& arguments, QString& error)
{
    return startChild(-1, program, arguments, -1, error);
}

} // namespace DetachedProcess
