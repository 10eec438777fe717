/*
 * Checks the small local TCP service by which the updater shows that it is running: a client that
 * connects gets one fixed word and is then disconnected by the server. A listener built with port
 * 0 must be started before its serverPort means anything, so the tests start it first and read the
 * port afterwards. connectAndRead plays one complete client exchange; the tests with several
 * clients or an interrupted answer use QTcpSocket directly. Listener and clients share one thread
 * and depend on its event loop.
 */
#include "loopbackclient.h"
#include "messagelog.h"
#include "updatelistener.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QtTest>

// The data column "address" stores its values by meta type, which QHostAddress gets here.
Q_DECLARE_METATYPE(QHostAddress)

// The listener runs on a port the system picks; a real TCP client talks to it.
class TestUpdateListener : public QObject
{
    Q_OBJECT
private slots:
    void answersWithTheWordAndCloses()
    {
        MessageLog log;
        UpdateListener listener(nullptr, 0);
        listener.startListener();
        QVERIFY(listener.serverPort() != 0);

        const ConnectionOutcome outcome = connectAndRead(QHostAddress::LocalHost, listener.serverPort());
        QVERIFY(outcome.connected);
        QCOMPARE(outcome.received, QByteArray("UpdaterRuning"));
        // 13 letters and nothing more: no terminating NUL or line end is sent.
        QCOMPARE(outcome.received.size(), 13);
        QVERIFY(outcome.closedByPeer);

        const auto lines = log.withText("UpdateListener newLocalConnection()");
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().type, QtDebugMsg);
        QCOMPARE(lines.first().file, QString("src/updatelistener"));
    }

    void answersClientsInARow()
    {
        UpdateListener listener(nullptr, 0);
        listener.startListener();
        // Closing one client must leave the listener accepting, so the same object serves all five
        // rounds.
        for (int i = 0; i < 5; ++i) {
            const ConnectionOutcome outcome = connectAndRead(QHostAddress::LocalHost, listener.serverPort());
            QCOMPARE(outcome.received, QByteArray("UpdaterRuning"));
            QVERIFY(outcome.closedByPeer);
        }
    }

    void answersClientsConnectedTogether()
    {
        UpdateListener listener(nullptr, 0);
        listener.startListener();
        const int count = 4;
        QList<QTcpSocket*> clients;
        QVector<QByteArray> received(count);
        for (int i = 0; i < count; ++i) {
            auto* client = new QTcpSocket(this);
            connect(client, &QTcpSocket::readyRead, this,
                [client, &received, i] { received[i] += client->readAll(); });
            // connectToHost returns at once, so all four connections are requested before the
            // event loop gets to serve any of them.
            client->connectToHost(QHostAddress::LocalHost, listener.serverPort());
            clients.append(client);
        }
        // The waiting macro runs the event loop, in which the listener answers and the clients
        // read. A client becomes unconnected when the server has closed its side.
        for (QTcpSocket* client : clients)
            QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, 10000);
        for (int i = 0; i < count; ++i)
            QCOMPARE(received[i], QByteArray("UpdaterRuning"));
        qDeleteAll(clients);
    }

    void notServedElsewhere_data()
    {
        QTest::addColumn<QHostAddress>("address");
        QTest::newRow("IPv6 loopback") << QHostAddress(QHostAddress::LocalHostIPv6);
        QTest::newRow("other loopback address") << QHostAddress("127.0.0.2");
        // One external address is enough. A machine without any simply gets no such row.
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
                QTest::newRow("external address") << address;
                break;
            }
        }
    }
    void notServedElsewhere()
    {
        QFETCH(QHostAddress, address);
        UpdateListener listener(nullptr, 0);
        listener.startListener();
        const ConnectionOutcome outcome = connectAndRead(address, listener.serverPort(), 5000);
        QVERIFY2(!outcome.connected, qPrintable(address.toString()));
        QVERIFY(outcome.received.isEmpty());
    }

    void portTakenMeansNoListener()
    {
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
        UpdateListener listener(nullptr, occupant.serverPort());
        listener.startListener();
        // A port of 0 after startListener is the sign that listening failed; the call itself
        // returns normally.
        QCOMPARE(listener.serverPort(), quint16(0));
    }

    void doesNothingBeforeItListens()
    {
        UpdateListener listener(nullptr, 0);
        QCOMPARE(listener.serverPort(), quint16(0));
        listener.newLocalConnection(); // no pending connection: nothing to answer
    }

    void closingWithAnAnswerUnderWay()
    {
        auto* listener = new UpdateListener(nullptr, 0);
        listener->startListener();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, listener->serverPort());
        // The system completes the connection before the listener has accepted it, so being
        // connected does not yet mean that the listener holds a socket for this client.
        QVERIFY(client.waitForConnected(5000));
        // Let the listener take the connection, then go away before the answer is out.
        QTRY_VERIFY_WITH_TIMEOUT(
            listener->findChildren<QTcpSocket*>().size() == 1 || client.bytesAvailable() > 0, 5000);
        // Timing decides whether the word has left by now, so the received bytes are not checked,
        // just that the client sees the connection end.
        delete listener;
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
    }
};

QTEST_GUILESS_MAIN(TestUpdateListener)
#include "tst_updatelistener.moc"
