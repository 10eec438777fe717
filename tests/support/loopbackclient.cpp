/*
 * Opens one TCP connection and lets socket signals fill in the outcome while a local event loop
 * runs. Disconnection, an error or the timeout ends that loop.
 */
#include "loopbackclient.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

ConnectionOutcome connectAndRead(const QHostAddress& address, quint16 port, int timeoutMs)
{
    ConnectionOutcome outcome;
    QTcpSocket socket;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { outcome.connected = true; });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { outcome.received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            outcome.closedByPeer = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    socket.connectToHost(address, port);
    loop.exec();
    // Picks up bytes that arrived without a readyRead having been handled.
    outcome.received += socket.readAll();
    // A refused connection also ends unconnected, hence the check of connected; after a timeout
    // the socket is still connected and closedByPeer stays false.
    if (socket.state() == QAbstractSocket::UnconnectedState && outcome.connected)
        outcome.closedByPeer = true;
    socket.abort();
    return outcome;
}
