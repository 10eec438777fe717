#include "fixturehttpserver.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

Q_DECLARE_METATYPE(FixtureResponse)

namespace {

constexpr int Bound = 5000;

// Sends one raw request and returns everything the server sent until it closed
// the connection. The server lives in this thread: the wait runs its events.
QByteArray exchange(const FixtureHttpServer& server, const QByteArray& request)
{
    QTcpSocket socket;
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::connected, [&socket, &request] { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&socket, &answer] { answer += socket.readAll(); });
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    if (!closed.wait(Bound))
        return "<still open>";
    return answer + socket.readAll();
}

} // namespace

// The test server that the network tests rely on: what it records and how it
// frames its answers, checked on the wire.
class TestFixtureHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void recordsRequestLineAndHeaders();
    void answers_data();
    void answers();
};

void TestFixtureHttpServer::recordsRequestLineAndHeaders()
{
    FixtureHttpServer server;
    QVERIFY(server.isListening());
    QVERIFY(server.port() != 0);
    QSignalSpy received(&server, &FixtureHttpServer::requestReceived);
    exchange(server, "GET /a/b.php?x=1&y=%20 HTTP/1.1\r\nHost: h\r\nRange: bytes=5-\r\nX-Two:  v  \r\n\r\n");
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).value<FixtureRequest>().target, QByteArray("/a/b.php?x=1&y=%20"));
    QCOMPARE(server.requestCount(), 1);
    const FixtureRequest request = server.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, QByteArray("/a/b.php?x=1&y=%20"));
    QCOMPARE(request.path(), QByteArray("/a/b.php"));
    QCOMPARE(request.query(), QByteArray("x=1&y=%20"));
    QCOMPARE(request.version, QByteArray("HTTP/1.1"));
    QCOMPARE(request.headers.size(), 3);
    QCOMPARE(request.header("range"), QByteArray("bytes=5-"));
    QCOMPARE(request.header("X-Two"), QByteArray("v"));
    QVERIFY(!request.hasHeader("Accept"));
    QCOMPARE(server.openConnectionCount(), 0);
}

void TestFixtureHttpServer::answers_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<FixtureResponse>("response");
    QTest::addColumn<QByteArray>("expected"); // the whole answer on the wire

    FixtureResponse plain = FixtureResponse::ok("0123456789");
    QTest::newRow("content length")
        << QByteArray("/f") << QByteArray() << plain
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"
                      "0123456789");

    FixtureResponse ranged = plain;
    ranged.honourRange = true;
    QTest::newRow("range honoured") << QByteArray("/f") << QByteArray("bytes=4-") << ranged
                                    << QByteArray(
                                           "HTTP/1.1 206 Partial Content\r\nContent-Length: 6\r\n"
                                           "Content-Range: bytes 4-9/10\r\nConnection: close\r\n\r\n456789");
    QTest::newRow("range past the end")
        << QByteArray("/f") << QByteArray("bytes=10-") << ranged
        << QByteArray("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n"
                      "Content-Range: bytes */10\r\nConnection: close\r\n\r\n");
    QTest::newRow("range ignored") << QByteArray("/f") << QByteArray("bytes=4-") << plain
                                   << QByteArray(
                                          "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"
                                          "0123456789");

    FixtureResponse closeDelimited = plain;
    closeDelimited.framing = FixtureResponse::Framing::CloseDelimited;
    QTest::newRow("no content length")
        << QByteArray("/f") << QByteArray() << closeDelimited
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n0123456789");

    FixtureResponse chunked = plain;
    chunked.framing = FixtureResponse::Framing::Chunked;
    chunked.dripBytes = 4;
    chunked.dripIntervalMs = 1;
    QTest::newRow("chunked drip")
        << QByteArray("/f") << QByteArray() << chunked
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
                      "\r\n4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n0\r\n\r\n");

    FixtureResponse cut = plain;
    cut.closeAfterBytes = 3;
    QTest::newRow("closed after 3 bytes")
        << QByteArray("/f") << QByteArray() << cut
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n012");

    FixtureResponse page = FixtureResponse::error(404, "Not Found", "gone");
    QTest::newRow("error page")
        << QByteArray("/f") << QByteArray() << page
        << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nContent-Type: text/html\r\n"
                      "Connection: close\r\n\r\ngone");

    QTest::newRow("exact target wins")
        << QByteArray("/f?q=1") << QByteArray() << plain
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"
                      "exact");
    QTest::newRow("unknown path") << QByteArray("/nothing") << QByteArray() << plain
                                  << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 35\r\n"
                                                "Content-Type: text/html\r\nConnection: close\r\n\r\n"
                                                "<html><body>Not Found</body></html>");
}

void TestFixtureHttpServer::answers()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, range);
    QFETCH(FixtureResponse, response);
    QFETCH(QByteArray, expected);

    FixtureHttpServer server;
    server.setResponse("/f", response);
    server.setResponse("/f?q=1", FixtureResponse::ok("exact"));
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!range.isEmpty())
        request += "Range: " + range + "\r\n";
    QCOMPARE(exchange(server, request + "\r\n"), expected);
}

QTEST_GUILESS_MAIN(TestFixtureHttpServer)
#include "tst_fixturehttpserver.moc"
