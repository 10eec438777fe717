#ifndef LOOPBACKPORT_H
#define LOOPBACKPORT_H

#include <QString>
#include <QtGlobal>

// A TCP port on 127.0.0.1 that the system picked (bound to port 0) and that is
// held for the object's lifetime, so that no other program can take the number
// while a test uses it.
//
// Refusing: bound, never listening; every connection to it is refused.
// Listening: listening with a backlog, for a server process that inherits the
// socket (see NginxFixture) instead of binding a number noted earlier.
class LoopbackPort
{
public:
    enum class Kind { Refusing, Listening };

    explicit LoopbackPort(Kind kind = Kind::Refusing);
    ~LoopbackPort();
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    bool isValid() const { return portNumber != 0; }
    quint16 port() const { return portNumber; }
    // "127.0.0.1:<port>", the form KORVANE_UPDATE_HOST takes.
    QString hostAndPort() const;
    // The socket (close-on-exec); -1 when none could be made.
    int descriptor() const { return fd; }
    // Gives up this process's hold on the socket.
    void close();

private:
    int fd = -1;
    quint16 portNumber = 0;
};

#endif
