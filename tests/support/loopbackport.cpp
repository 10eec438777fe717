/*
 * Binds a loopback socket to a port of the system's choosing and keeps the descriptor open to hold
 * it. The port number is stored last, so it stays 0 after a failure at any step.
 */
#include "loopbackport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

LoopbackPort::LoopbackPort(Kind kind)
{
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // The order matters: getsockname can report the chosen port only once bind has succeeded.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || (kind == Kind::Listening && ::listen(fd, 128) != 0)
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close();
        return;
    }
    portNumber = ntohs(address.sin_port);
}

LoopbackPort::~LoopbackPort()
{
    close();
}

QString LoopbackPort::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(portNumber);
}

void LoopbackPort::close()
{
    if (fd >= 0)
        ::close(fd);
    // Resetting fd makes a second call, such as the destructor's, do nothing instead of closing a
    // reused descriptor number.
    fd = -1;
}
