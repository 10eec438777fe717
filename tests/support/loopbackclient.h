#ifndef LOOPBACKCLIENT_H
#define LOOPBACKCLIENT_H

#include <QByteArray>
#include <QHostAddress>

// What a TCP client saw of one connection: whether it got in, the bytes it
// received and whether the peer then closed the connection.
struct ConnectionOutcome
{
    bool connected = false;
    bool closedByPeer = false;
    QByteArray received;
};

// Connects to the address and port, reads until the peer closes or the time is
// up, and never sends anything. Runs the event loop while it waits, so a server
// in this thread is served meanwhile.
ConnectionOutcome connectAndRead(const QHostAddress& address, quint16 port, int timeoutMs = 10000);

#endif
