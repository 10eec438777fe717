#include "fixturehttpserver.h"
#include "gzipbomb.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

Q_DECLARE_METATYPE(FixtureResponse)

namespace {

// Milliseconds. A limit for waits that go wrong, not a delay: a passing test goes on as soon as
// the awaited event comes.
constexpr int Bound = 5000;

// Sends one raw request and returns everything the server sent until it closed
// the connection. The server lives in this thread: the wait runs its events.
QByteArray exchange(const FixtureHttpServer& server, const QByteArray& request)
{
    QTcpSocket socket;
    QByteArray answer;
    // The slots and the spy are attached before connectToHost(), so the request goes out on
    // connecting and no signal can pass unseen.
    QObject::connect(&socket, &QTcpSocket::connected, [&socket, &request] { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&socket, &answer] { answer += socket.readAll(); });
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    // False means that the server kept the connection open for the whole bound. The marker matches
    // no expected answer, so the caller's comparison fails and shows the reason.
    if (!closed.wait(Bound))
        return "<still open>";
    // Bytes still in the socket's buffer when the disconnect was reported are added here; without
    // them the tail of an answer could be lost.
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
    void endlessBodyBoundedInTime();
    void endlessBodyUntilTheClientGoes();
    void gzipBomb_data();
    void gzipBomb();
    void heldBodyGoesOutAsReleased();
};

void TestFixtureHttpServer::recordsRequestLineAndHeaders()
{
    FixtureHttpServer server;
    QVERIFY(server.isListening());
    QVERIFY(server.port() != 0);
    QSignalSpy received(&server, &FixtureHttpServer::requestReceived);
    // The target holds an undecoded %20, the Range header is looked up below in another case, and
    // the last value has two blanks on each side that must be trimmed.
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

    // From offset 4 of 10 bytes, 4 to 9 remain: 6 bytes, with the total after the slash.
    FixtureResponse ranged = plain;
    ranged.honourRange = true;
    QTest::newRow("range honoured") << QByteArray("/f") << QByteArray("bytes=4-") << ranged
                                    << QByteArray(
                                           "HTTP/1.1 206 Partial Content\r\nContent-Length: 6\r\n"
                                           "Content-Range: bytes 4-9/10\r\nConnection: close\r\n\r\n456789");
    // The last valid offset is 9, so 10 leaves nothing to send: 416, an empty body and a star in
    // place of the range.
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

    // Each drip becomes one chunk: 10 bytes by 4 give 4, 4 and 2, then the zero chunk that marks a
    // complete body.
    FixtureResponse chunked = plain;
    chunked.framing = FixtureResponse::Framing::Chunked;
    chunked.dripBytes = 4;
    chunked.dripIntervalMs = 1;
    QTest::newRow("chunked drip")
        << QByteArray("/f") << QByteArray() << chunked
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
                      "\r\n4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n0\r\n\r\n");

    // The burst goes first as one chunk of 5; the other 5 bytes follow by dripBytes as 4 and 1.
    FixtureResponse burst = chunked;
    burst.burstBytes = 5;
    QTest::newRow("chunked burst, then drip")
        << QByteArray("/f") << QByteArray() << burst
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
                      "\r\n5\r\n01234\r\n4\r\n5678\r\n1\r\n9\r\n0\r\n\r\n");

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

    // The answer comes from the response that answers() registers for /f?q=1, not from this row's
    // own; a match by path alone would give the ten digits.
    QTest::newRow("exact target wins")
        << QByteArray("/f?q=1") << QByteArray() << plain
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"
                      "exact");
    FixtureResponse lying = plain;
    lying.announcedLength = 99;
    QTest::newRow("announced length")
        << QByteArray("/f") << QByteArray() << lying
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99\r\nConnection: close\r\n\r\n"
                      "0123456789");

    // The body repeats until the byte bound: 25 bytes are two full rounds of the ten digits and
    // half of a third. Unless a length is set, none is announced.
    FixtureResponse endless = plain;
    endless.endlessBody = true;
    endless.endlessMaxBytes = 25;
    QTest::newRow("endless, cut at its byte bound")
        << QByteArray("/f") << QByteArray() << endless
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
                      "0123456789012345678901234");

    FixtureResponse endlessLying = endless;
    endlessLying.announcedLength = 12;
    QTest::newRow("endless beyond its announced length")
        << QByteArray("/f") << QByteArray() << endlessLying
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
                      "0123456789012345678901234");

    // Ten bytes by 4 give chunks of 4, 4 and 2 as in the drip row, but the zero chunk is left out,
    // so a client can't take the body for complete.
    FixtureResponse endlessChunks = endless;
    endlessChunks.framing = FixtureResponse::Framing::Chunked;
    endlessChunks.endlessMaxBytes = 10;
    endlessChunks.dripBytes = 4;
    endlessChunks.dripIntervalMs = 1;
    QTest::newRow("endless chunks, no last chunk")
        << QByteArray("/f") << QByteArray() << endlessChunks
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
                      "\r\n4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n");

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

// At one byte per 5 ms, 300 ms allow about 60 bytes. The exact count depends on timers, so the
// test checks the repeating pattern and a loose upper limit instead of a fixed size.
void TestFixtureHttpServer::endlessBodyBoundedInTime()
{
    FixtureResponse drip = FixtureResponse::ok("abc");
    drip.endlessBody = true;
    drip.dripBytes = 1;
    drip.dripIntervalMs = 5;
    drip.endlessMaxMs = 300;
    FixtureHttpServer server;
    server.setResponse("/f", drip);
    const QByteArray answer = exchange(server, "GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    QVERIFY2(answer.startsWith(head), answer.constData());
    const QByteArray body = answer.mid(head.size());
    // Closed by the time bound, long before the byte bound.
    QVERIFY(!body.isEmpty());
    QVERIFY(body.size() < 1000);
    // Rounds up to whole repeats and cuts back: for 59 bytes, 59 / 3 + 1 = 20 repeats make 60, of
    // which 59 are kept.
    QCOMPARE(body, QByteArray("abc").repeated(body.size() / 3 + 1).left(body.size()));
    QCOMPARE(server.bodyBytesSent(), qint64(body.size()));
}

void TestFixtureHttpServer::endlessBodyUntilTheClientGoes()
{
    const QByteArray pattern = "0123456789abcdef";
    FixtureResponse endless = FixtureResponse::ok(pattern);
    endless.endlessBody = true;
    FixtureHttpServer server;
    server.setResponse("/f", endless);

    constexpr qint64 Wanted = 8 * 1024 * 1024;
    const QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    QTcpSocket socket;
    QByteArray start; // the head and the first body bytes
    qint64 bodySeen = 0;
    bool repeats = true; // every body byte so far continues the pattern
    QObject::connect(&socket, &QTcpSocket::connected,
        [&socket] { socket.write("GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        QByteArray data = socket.readAll();
        if (start.size() < head.size()) {
            const int take = qMin(data.size(), head.size() - start.size());
            start += data.left(take);
            data.remove(0, take);
        }
        for (const char byte : qAsConst(data))
            repeats = repeats && byte == pattern.at(int(bodySeen++ % pattern.size()));
        if (bodySeen >= Wanted)
            socket.abort();
    });
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QTRY_VERIFY_WITH_TIMEOUT(bodySeen >= Wanted, Bound);
    QCOMPARE(start, head);
    QVERIFY(repeats);
    // The client left: the server stops with it. Once its socket is gone
    // there is nothing left that could send.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnectionCount(), 0, Bound);
    const qint64 sentWhenGone = server.bodyBytesSent();
    QTRY_COMPARE_WITH_TIMEOUT(server.liveSocketCount(), 0, Bound);
    QCoreApplication::processEvents();
    QCOMPARE(server.bodyBytesSent(), sentWhenGone);
    QVERIFY(sentWhenGone < Wanted + 4 * 1024 * 1024);
}

void TestFixtureHttpServer::gzipBomb_data()
{
    QTest::addColumn<qint64>("inflated");
    QTest::addColumn<qint64>("maxCompressed");

    QTest::newRow("empty") << qint64(0) << qint64(64);
    QTest::newRow("one piece and a bit") << qint64(64 * 1024 + 1) << qint64(1024);
    QTest::newRow("64 MiB") << qint64(64) * 1024 * 1024 << qint64(128) * 1024;
}

void TestFixtureHttpServer::gzipBomb()
{
    QFETCH(qint64, inflated);
    QFETCH(qint64, maxCompressed);

    const FixtureResponse bomb = FixtureResponse::gzipBomb(inflated);
    QCOMPARE(bomb.status, 200);
    QVERIFY(bomb.headers.contains(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"))));
    QVERIFY(bomb.body.startsWith("\x1f\x8b"));
    QVERIFY(bomb.body.size() <= maxCompressed);
    // With the true size as limit the count is exact. The next call lowers the limit by one and
    // still gets the full size, one past its limit; an empty body skips that call because its
    // limit would be -1.
    QCOMPARE(gunzippedSize(bomb.body, inflated), inflated);
    // The check itself counts no further than asked, and knows a cut member.
    if (inflated > 0)
        QCOMPARE(gunzippedSize(bomb.body, inflated - 1), inflated);
    // Without its last byte the gzip trailer is incomplete, which counts as an error and not as a
    // shorter body.
    QCOMPARE(gunzippedSize(bomb.body.left(bomb.body.size() - 1), inflated), qint64(-1));
    QCOMPARE(gunzippedSize("not gzip at all", inflated), qint64(-1));

    FixtureHttpServer server;
    server.setResponse("/f", bomb);
    const QByteArray answer = exchange(server, "GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QCOMPARE(answer,
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(bomb.body.size())
            + "\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" + bomb.body);
}

void TestFixtureHttpServer::heldBodyGoesOutAsReleased()
{
    FixtureResponse held = FixtureResponse::ok("0123456789");
    held.heldBody = true;
    FixtureHttpServer server;
    server.setResponse("/f", held);

    QTcpSocket socket;
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::connected,
        [&socket] { socket.write("GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&socket, &answer] { answer += socket.readAll(); });
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n";
    QTRY_COMPARE_WITH_TIMEOUT(answer, head, Bound);
    QCOMPARE(server.bodyBytesSent(), qint64(0));
    server.releaseBody(4);
    QTRY_COMPARE_WITH_TIMEOUT(answer, head + "0123", Bound);
    QCOMPARE(closed.count(), 0);
    // More than is left: the rest, and the answer ends.
    server.releaseBody(100);
    QVERIFY(closed.wait(Bound));
    QCOMPARE(answer + socket.readAll(), head + "0123456789");
    QCOMPARE(server.bodyBytesSent(), qint64(10));
}

QTEST_GUILESS_MAIN(TestFixtureHttpServer)
#include "tst_fixturehttpserver.moc"
