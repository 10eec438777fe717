#include "updatelistener.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
const char answerWord[] = "UpdaterRuning";
const qint64 answerLength = sizeof(answerWord) - 1;
} // namespace

UpdateListener::UpdateListener(QObject* parent, quint16 port)
    : QObject(parent)
    , server(new QTcpServer(this))
    , port(port)
{
    connect(server, &QTcpServer::newConnection, this, &UpdateListener::newLocalConnection);
}

UpdateListener::~UpdateListener()
{
    delete server;
}

quint16 UpdateListener::serverPort() const
{
    return server->isListening() ? server->serverPort() : 0;
}

void UpdateListener::startListener()
{
    server->listen(QHostAddress::LocalHost, port);
}

void UpdateListener::newLocalConnection()
{
    qDebug() << "UpdateListener newLocalConnection()";
    QTcpSocket* socket = server->nextPendingConnection();
    if (!socket)
        return;
    answer(socket);
}

// The answer is written without blocking the GUI thread: a peer that does not
// take the bytes must not freeze the dialogs. The connection is aborted as soon
// as the bytes have reached the system, or dropped after the answer time-out.
// The socket is a child of the server, so one still pending at shutdown goes
// with it.
void UpdateListener::answer(QTcpSocket* socket)
{
    auto finish = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket, finish] {
        if (socket->bytesToWrite() == 0)
            finish();
    });
    connect(socket, &QAbstractSocket::errorOccurred, socket, finish);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);

    auto* giveUp = new QTimer(socket);
    giveUp->setSingleShot(true);
    connect(giveUp, &QTimer::timeout, socket, finish);
    giveUp->start(answerTimeoutMs);

    if (socket->write(answerWord, answerLength) != answerLength)
        finish();
}
