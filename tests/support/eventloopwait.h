#ifndef EVENTLOOPWAIT_H
#define EVENTLOOPWAIT_H

#include <QEventLoop>
#include <QTimer>

#include <functional>

// Runs an event loop of its own until done() holds (looked at every 5 ms) or
// timeoutMs have passed; whether it holds. For code that runs from the event
// loop in slices, which QTest::qWait would leave idle between them.
inline bool runEventLoopUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

#endif
