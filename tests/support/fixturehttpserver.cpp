#include "fixturehttpserver.h"

#include "gzipbomb.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace {

// An endless body is written in pieces of this size, as long as the socket
// holds less than the high-water mark: a client that stops reading stops it.
constexpr qint64 EndlessPieceBytes = 64 * 1024;
// Sixteen pieces reach this mark when nothing drains.
constexpr qint64 EndlessHighWaterBytes = 1024 * 1024;

} // namespace

struct FixtureHttpServer::Connection
{
    QTcpSocket* socket = nullptr;
    QByteArray incoming;
    bool requestSeen = false;
    FixtureResponse response;
    QByteArray body; // what the answer's body holds (a Range answer's slice)
    qint64 sendLimit = 0; // body bytes that are actually sent
    qint64 sent = 0;
    bool answered = false; // the status line and the headers are out
    bool bodyEnded = false;
    QTimer* drip = nullptr;
};

QByteArray FixtureRequest::path() const
{
    const int question = target.indexOf('?');
    return question < 0 ? target : target.left(question);
}

QByteArray FixtureRequest::query() const
{
    const int question = target.indexOf('?');
    return question < 0 ? QByteArray() : target.mid(question + 1);
}

// Tells a missing header from an empty one, which header() cannot.
bool FixtureRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// With a repeated header the first one wins.
QByteArray FixtureRequest::header(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

FixtureResponse FixtureResponse::ok(const QByteArray& body)
{
    FixtureResponse response;
    response.body = body;
    return response;
}

FixtureResponse FixtureResponse::error(int status, const QByteArray& reason, const QByteArray& body)
{
    FixtureResponse response;
    response.status = status;
    response.reason = reason;
    response.body = body;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
    return response;
}

FixtureResponse FixtureResponse::gzipBomb(qint64 inflatedBytes)
{
    FixtureResponse response = ok(gzipOfZeros(inflatedBytes));
    response.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    return response;
}

FixtureHttpServer::FixtureHttpServer(QObject* parent)
    : QObject(parent)
{
    // Lets requestReceived carry its argument through queued connections and signal spies.
    qRegisterMetaType<FixtureRequest>();
    connect(&server, &QTcpServer::newConnection, this, &FixtureHttpServer::onNewConnection);
    // Port 0 lets the system pick a free port, so several servers can run side by side.
    server.listen(QHostAddress::LocalHost, 0);
}

FixtureHttpServer::~FixtureHttpServer()
{
    // The map holds plain pointers, so the Connection records must be freed here.
    closeAllConnections();
    server.close();
}

QUrl FixtureHttpServer::url(const QByteArray& pathAndQuery) const
{
    // The path is appended straight after the port, so it has to start with a slash.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()) + QString::fromLatin1(pathAndQuery));
}

void FixtureHttpServer::setResponse(const QByteArray& pathOrTarget, const FixtureResponse& response)
{
    responses.insert(pathOrTarget, response);
}

void FixtureHttpServer::closeAllConnections()
{
    // A copy of the keys, because drop() removes entries from the map during the loop.
    const auto sockets = connections.keys();
    for (QTcpSocket* socket : sockets) {
        // Cut off first, so that abort() does not call drop() through the disconnected signal.
        socket->disconnect(this);
        socket->abort();
        drop(socket);
    }
}

void FixtureHttpServer::releaseBody(qint64 bytes)
{
    const auto held = connections.values();
    for (Connection* connection : held) {
        if (!connection->answered || !connection->response.heldBody || connection->bodyEnded)
            continue;
        const qint64 piece = qMin(bytes, connection->sendLimit - connection->sent);
        if (piece > 0)
            writePiece(connection, piece);
        if (connection->sent >= connection->sendLimit)
            endBody(connection);
    }
}

void FixtureHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        ++accepted;
        ++liveSockets;
        connect(socket, &QObject::destroyed, this, [this] { --liveSockets; });
        auto* connection = new Connection;
        connection->socket = socket;
        connections.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    }
}

void FixtureHttpServer::onReadable(QTcpSocket* socket)
{
    Connection* connection = connections.value(socket);
    if (!connection)
        return;
    connection->incoming += socket->readAll();
    if (connection->requestSeen)
        return;
    const int end = connection->incoming.indexOf("\r\n\r\n");
    if (end < 0) {
        if (connection->incoming.size() > 64 * 1024)
            socket->abort();
        return;
    }
    connection->requestSeen = true;

    const QList<QByteArray> lines = connection->incoming.left(end).split('\n');
    FixtureRequest request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    request.version = requestLine.value(2);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    received.append(request);
    emit requestReceived(request);

    if (responses.contains(request.target))
        connection->response = responses.value(request.target);
    else if (responses.contains(request.path()))
        connection->response = responses.value(request.path());
    else if (!responder || !responder(request, &connection->response))
        connection->response
            = FixtureResponse::error(404, "Not Found", "<html><body>Not Found</body></html>");

    if (connection->response.neverAnswer)
        return;
    if (connection->response.answerDelayMs > 0) {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(connection->response.answerDelayMs, this, [this, guard, request] {
            if (guard && connections.contains(guard))
                answer(connections.value(guard), request);
        });
        return;
    }
    answer(connection, request);
}

void FixtureHttpServer::answer(Connection* connection, const FixtureRequest& request)
{
    const FixtureResponse& response = connection->response;
    int status = response.status;
    QByteArray reason = response.reason;
    QList<QPair<QByteArray, QByteArray>> headers = response.headers;
    connection->body = response.body;

    const QByteArray range = request.header("Range");
    const QByteArray ifRange = request.header("If-Range");
    bool sameFile = ifRange.isEmpty() || response.ignoreIfRange;
    for (const auto& header : headers) {
        const QByteArray name = header.first.toLower();
        if ((name == "etag" || name == "last-modified") && header.second == ifRange)
            sameFile = true;
    }
    if (response.honourRange && sameFile && range.startsWith("bytes=") && range.endsWith('-')) {
        bool numeric = false;
        const qint64 from = range.mid(6, range.size() - 7).toLongLong(&numeric) + response.rangeSkew;
        const qint64 size = response.rangeOrigin + response.body.size();
        if (numeric && from >= response.rangeOrigin && from < size) {
            status = 206;
            reason = "Partial Content";
            headers.append({"Content-Range",
                "bytes " + QByteArray::number(from) + "-" + QByteArray::number(size - 1) + "/"
                    + QByteArray::number(size)});
            connection->body = response.body.mid(int(from - response.rangeOrigin));
        } else if (numeric) {
            status = 416;
            reason = "Range Not Satisfiable";
            headers.append({"Content-Range", "bytes */" + QByteArray::number(size)});
            connection->body.clear();
        }
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
    if (response.framing == FixtureResponse::Framing::ContentLength && response.announcedLength >= 0)
        head += "Content-Length: " + QByteArray::number(response.announcedLength) + "\r\n";
    else if (response.framing == FixtureResponse::Framing::ContentLength && !response.endlessBody)
        head += "Content-Length: " + QByteArray::number(connection->body.size()) + "\r\n";
    else if (response.framing == FixtureResponse::Framing::Chunked)
        head += "Transfer-Encoding: chunked\r\n";
    for (const auto& header : headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "Connection: close\r\n\r\n";
    connection->socket->write(head);

    connection->sendLimit = response.endlessBody ? response.endlessMaxBytes : connection->body.size();
    if (response.stallAfterBytes >= 0)
        connection->sendLimit = qMin(connection->sendLimit, response.stallAfterBytes);
    if (response.closeAfterBytes >= 0)
        connection->sendLimit = qMin(connection->sendLimit, response.closeAfterBytes);

    connection->answered = true;
    if (response.heldBody)
        return; // releaseBody sends it
    QTcpSocket* socket = connection->socket;
    if (response.endlessBody) {
        QTimer::singleShot(qMax(0, response.endlessMaxMs), socket, [this, socket] {
            Connection* current = connections.value(socket);
            if (!current || current->bodyEnded)
                return;
            current->bodyEnded = true;
            if (current->drip)
                current->drip->stop();
            finish(current, false);
        });
        if (response.dripBytes <= 0) {
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
                if (Connection* current = connections.value(socket))
                    sendBody(current);
            });
        }
    }
    if (response.dripBytes > 0) {
        connection->drip = new QTimer(connection->socket);
        connect(connection->drip, &QTimer::timeout, this, [this, socket] {
            if (Connection* current = connections.value(socket))
                sendBody(current);
        });
        connection->drip->start(qMax(1, response.dripIntervalMs));
        if (response.burstBytes > 0)
            sendBurst(connection);
        return;
    }
    sendBody(connection);
}

void FixtureHttpServer::sendBody(Connection* connection)
{
    const FixtureResponse& response = connection->response;
    if (connection->bodyEnded)
        return; // a late bytesWritten or drip tick
    QTcpSocket* socket = connection->socket;
    // A plain body goes out as one piece and a drip sends one piece per call. Only an endless body
    // without a drip loops, until it meets its limit or the high-water mark.
    do {
        const qint64 left = connection->sendLimit - connection->sent;
        qint64 piece = left;
        if (response.dripBytes > 0)
            piece = qMin<qint64>(left, response.dripBytes);
        else if (response.endlessBody)
            piece = qMin(left, EndlessPieceBytes);
        // An empty piece is not written: as a chunk its size of 0 would mark the end of the body.
        if (piece <= 0)
            break;
        writePiece(connection, piece);
    } while (response.endlessBody && response.dripBytes <= 0 && connection->sent < connection->sendLimit
        && socket->bytesToWrite() < EndlessHighWaterBytes);
    if (connection->sent < connection->sendLimit)
        return;
    endBody(connection);
}

void FixtureHttpServer::sendBurst(Connection* connection)
{
    writePiece(connection, qMin(connection->response.burstBytes, connection->sendLimit));
    if (connection->sent >= connection->sendLimit)
        endBody(connection);
}

void FixtureHttpServer::writePiece(Connection* connection, qint64 size)
{
    const QByteArray data = nextPiece(connection, size);
    // Chunk sizes are hexadecimal: 65536 bytes are announced as "10000".
    if (connection->response.framing == FixtureResponse::Framing::Chunked)
        connection->socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    else
        connection->socket->write(data);
    connection->sent += size;
    sentBodyBytes += size;
}

void FixtureHttpServer::endBody(Connection* connection)
{
    connection->bodyEnded = true;
    if (connection->drip)
        connection->drip->stop();
    const FixtureResponse& response = connection->response;
    // A bound equal to or above the full length has no effect, and the body then ends normally.
    const qint64 whole = response.endlessBody ? response.endlessMaxBytes : connection->body.size();
    // Checked before the stall, so with both bounds below the full length the connection closes. A
    // chunked body cut here lacks its final chunk, which lets the client notice.
    if (response.closeAfterBytes >= 0 && response.closeAfterBytes < whole) {
        finish(connection, response.resetOnClose);
        return;
    }
    if (response.stallAfterBytes >= 0 && response.stallAfterBytes < whole)
        return; // silent until the client gives up
    // An endless body that reached its bound is cut, not completed.
    if (response.framing == FixtureResponse::Framing::Chunked && !response.endlessBody)
        connection->socket->write("0\r\n\r\n");
    finish(connection, false);
}

// The next size bytes of the body; an endless body repeats it (an empty one
// repeats "x").
QByteArray FixtureHttpServer::nextPiece(const Connection* connection, qint64 size) const
{
    if (!connection->response.endlessBody)
        return connection->body.mid(int(connection->sent), int(size));
    const QByteArray pattern = connection->body.isEmpty() ? QByteArray("x") : connection->body;
    QByteArray piece;
    piece.reserve(int(size));
    // Resumes inside the pattern where the last piece stopped: with "abc", 4 bytes sent and 5
    // wanted, it starts at 1 and gives "bc" and then "abc".
    qint64 at = connection->sent % pattern.size();
    while (piece.size() < size) {
        const qint64 take = qMin<qint64>(size - piece.size(), pattern.size() - at);
        piece.append(pattern.constData() + at, int(take));
        at = 0;
    }
    return piece;
}

void FixtureHttpServer::finish(Connection* connection, bool reset)
{
    QTcpSocket* socket = connection->socket;
    if (!reset) {
        // Pending bytes are still written before the socket closes.
        socket->disconnectFromHost();
        return;
    }
    // Let the bytes already written reach the peer, then reset the connection
    // (SO_LINGER with a zero time makes the close send RST).
    auto resetNow = [this, socket] {
        // Several timers may be queued, one for each time the buffer ran empty; after the first
        // reset the socket is gone from the map and the others do nothing.
        if (!connections.contains(socket))
            return;
        const struct linger noLinger = {1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
        socket->abort();
    };
    // An empty buffer only means the system has taken the bytes, so 20 ms more are allowed for
    // them to arrive.
    if (socket->bytesToWrite() == 0) {
        QTimer::singleShot(20, socket, resetNow);
        return;
    }
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket, resetNow] {
        if (socket->bytesToWrite() == 0)
            QTimer::singleShot(20, socket, resetNow);
    });
}

void FixtureHttpServer::drop(QTcpSocket* socket)
{
    // take() makes a second call for the same socket harmless.
    Connection* connection = connections.take(socket);
    if (!connection)
        return;
    if (connection->drip)
        connection->drip->stop();
    // Deferred because drop() can run inside one of the socket's own signals. The drip timer lives
    // until then, which is why it is stopped above.
    socket->deleteLater();
    delete connection;
}
