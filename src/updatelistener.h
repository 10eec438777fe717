#ifndef UPDATELISTENER_H
#define UPDATELISTENER_H

#include <QObject>

class QTcpServer;
class QTcpSocket;

// Tells other programs on this machine that an update is running: every
// connection to 127.0.0.1 on the listener's port receives the 13 bytes
// "UpdaterRuning" and is then aborted. Nothing is read from the peer.
class UpdateListener : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = 8999;
    // How long an answer may take to reach the system before the connection
    // is dropped without it.
    static constexpr int answerTimeoutMs = 60000;

    // Port 0 lets the system choose a free port (see serverPort()).
    explicit UpdateListener(QObject* parent = nullptr, quint16 port = defaultPort);
    ~UpdateListener() override;

    // The port actually listened on; 0 while not listening.
    quint16 serverPort() const;

public slots:
    void newLocalConnection();
    // Listens on 127.0.0.1; when the port is taken there is simply no listener.
    void startListener();

private:
    void answer(QTcpSocket* socket);

    QTcpServer* server;
    quint16 port;
};

#endif
