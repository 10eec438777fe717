#ifndef FIXTUREHTTPSERVER_H
#define FIXTUREHTTPSERVER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

// One request as the fixture server received it.
struct FixtureRequest
{
    QByteArray method;
    QByteArray target; // path and query, as sent on the request line
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers; // in arrival order

    QByteArray path() const; // target without its query
    QByteArray query() const; // text after the first "?", empty without one
    bool hasHeader(const QByteArray& name) const; // name compared without regard to case
    QByteArray header(const QByteArray& name) const; // first value, empty when absent
};

Q_DECLARE_METATYPE(FixtureRequest)

// How the server answers one path. The defaults give "200 OK" with a
// Content-Length and the whole body at once.
struct FixtureResponse
{
    enum class Framing {
        ContentLength, // Content-Length header, body as announced
        CloseDelimited, // no Content-Length: the body ends when the connection closes
        Chunked, // Transfer-Encoding: chunked
    };

    int status = 200;
    QByteArray reason = "OK";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // extra response headers
    Framing framing = Framing::ContentLength;
    // A "Range: bytes=N-" request is answered with 206 and the body from N on.
    bool honourRange = false;
    // With honourRange: the body stands for the bytes from this position on of
    // a longer file, so ranges far into a large file are answered without
    // holding it (earlier positions get 416).
    qint64 rangeOrigin = 0;
    // With honourRange: a Range that comes with an If-Range naming neither
    // this answer's ETag nor its Last-Modified header gets the whole body
    // with 200, as HTTP has it; unless ignoreIfRange, which answers the range
    // whatever the If-Range says.
    bool ignoreIfRange = false;
    // With honourRange: a 206 answers from this many bytes past the asked
    // offset (a server that misplaces its ranges).
    qint64 rangeSkew = 0;
    // Accept and read the request, then never send a byte.
    bool neverAnswer = false;
    // Wait this long before sending the status line.
    int answerDelayMs = 0;
    // Send only this many body bytes, then keep the connection open and silent.
    qint64 stallAfterBytes = -1;
    // Send only this many body bytes, then close the connection (reset it when
    // resetOnClose is set).
    qint64 closeAfterBytes = -1;
    bool resetOnClose = false;
    // Send the body in pieces of dripBytes, one every dripIntervalMs.
    int dripBytes = 0;
    int dripIntervalMs = 0;
    // With a drip: send this many body bytes at once before the drip begins.
    qint64 burstBytes = 0;
    // Send the body over and over, without end, until the client goes. Framed
    // by Content-Length the answer announces none (it ends when the connection
    // closes) unless announcedLength says otherwise. So that no test can run
    // away, the server closes the connection after endlessMaxBytes body bytes
    // or endlessMaxMs, whichever comes first.
    bool endlessBody = false;
    qint64 endlessMaxBytes = qint64(4) * 1024 * 1024 * 1024;
    int endlessMaxMs = 60000;
    // Content-Length to announce in place of the real one; -1: the real one.
    qint64 announcedLength = -1;
    // Send the status line and the headers, then the body only as the test
    // releases it (FixtureHttpServer::releaseBody).
    bool heldBody = false;

    static FixtureResponse ok(const QByteArray& body);
    static FixtureResponse error(int status, const QByteArray& reason, const QByteArray& body);
    // A compression bomb: "200 OK" with "Content-Encoding: gzip" and a small
    // body that inflates to inflatedBytes zero bytes.
    static FixtureResponse gzipBomb(qint64 inflatedBytes);
};

// A small HTTP/1.1 server for tests, listening on 127.0.0.1 on a free port in the
// test's own thread (whose event loop must run). Every answer closes its
// connection. Paths without a response get "404 Not Found".
class FixtureHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit FixtureHttpServer(QObject* parent = nullptr);
    ~FixtureHttpServer() override;

    bool isListening() const { return server.isListening(); }
    quint16 port() const { return server.serverPort(); }
    // "http://127.0.0.1:<port>" followed by pathAndQuery.
    QUrl url(const QByteArray& pathAndQuery) const;

    // Answer for a request target: an exact match of path and query wins over a
    // match of the path alone.
    void setResponse(const QByteArray& pathOrTarget, const FixtureResponse& response);
    // Asked for a request that no response is set for: true with the answer
    // filled in, false for "404 Not Found". The state it answers from is read
    // at the time of the request.
    using Responder = std::function<bool(const FixtureRequest& request, FixtureResponse* response)>;
    void setResponder(Responder answer) { responder = std::move(answer); }

    const QList<FixtureRequest>& requests() const { return received; }
    int requestCount() const { return received.size(); }
    FixtureRequest lastRequest() const { return received.isEmpty() ? FixtureRequest() : received.last(); }
    // Number of connections accepted (also those that never sent a request).
    int connectionCount() const { return accepted; }
    // Number of connections still open.
    int openConnectionCount() const { return connections.size(); }
    // Body bytes handed to the sockets so far, over every connection.
    qint64 bodyBytesSent() const { return sentBodyBytes; }

    // Closes every open connection (stalled or never answered ones included).
    void closeAllConnections();
    // Sends the next bytes of the body of every held answer (heldBody) that
    // has not ended; past its end the answer ends as it would unheld.
    void releaseBody(qint64 bytes);
    // Sockets of accepted connections not yet destroyed: while none is left,
    // nothing can be sent.
    int liveSocketCount() const { return liveSockets; }

signals:
    void requestReceived(const FixtureRequest& request);

private:
    struct Connection;
    void onNewConnection();
    void onReadable(QTcpSocket* socket);
    void answer(Connection* connection, const FixtureRequest& request);
    void sendBody(Connection* connection);
    void sendBurst(Connection* connection);
    void writePiece(Connection* connection, qint64 size);
    void endBody(Connection* connection);
    QByteArray nextPiece(const Connection* connection, qint64 size) const;
    void finish(Connection* connection, bool reset);
    void drop(QTcpSocket* socket);

    QTcpServer server;
    QHash<QByteArray, FixtureResponse> responses;
    Responder responder;
    QList<FixtureRequest> received;
    QHash<QTcpSocket*, Connection*> connections;
    int accepted = 0;
    int liveSockets = 0;
    qint64 sentBodyBytes = 0;
};

#endif
