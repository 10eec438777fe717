/*
 * Runs zlib streams in both directions: one builds a gzip member out of zeros, the other measures
 * what a member inflates to. Both work through a fixed 64 KiB buffer, and the measuring side
 * overwrites its output since only the count matters. Either stream, once initialised, is ended on
 * each way out.
 */
#include "gzipbomb.h"

#include <zlib.h>

namespace {

constexpr int PieceBytes = 64 * 1024;
constexpr int GzipWindowBits = 15 + 16; // the largest window, gzip wrapping

} // namespace

QByteArray gzipOfZeros(qint64 inflatedBytes)
{
    z_stream stream {};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, GzipWindowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    static const QByteArray zeros(PieceBytes, '\0');
    QByteArray out;
    QByteArray buffer(PieceBytes, Qt::Uninitialized);
    qint64 left = inflatedBytes;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        const int take = int(qMin<qint64>(left, PieceBytes));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(take);
        left -= take;
        // Z_FINISH goes with the last piece and makes zlib write the trailer. For 150000 bytes the
        // pieces are 65536, 65536 and 18928, the last with Z_FINISH; for 0 bytes the first pass
        // finishes an empty member.
        const int flush = left > 0 ? Z_NO_FLUSH : Z_FINISH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR) {
                deflateEnd(&stream);
                return QByteArray();
            }
            // A completely filled buffer may mean that more output is pending, so deflate runs
            // again before the next input piece replaces next_in.
            out.append(buffer.constData(), buffer.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

qint64 gunzippedSize(const QByteArray& gzip, qint64 limit)
{
    z_stream stream {};
    if (inflateInit2(&stream, GzipWindowBits) != Z_OK)
        return -1;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.constData()));
    stream.avail_in = uInt(gzip.size());
    QByteArray buffer(PieceBytes, Qt::Uninitialized);
    qint64 total = 0;
    int status = Z_OK;
    // The count can pass limit by at most one buffer before the loop stops, which is why the
    // result is then set to limit + 1.
    while (status == Z_OK && total <= limit) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = uInt(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        total += buffer.size() - int(stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break; // cut short
    }
    inflateEnd(&stream);
    if (total > limit)
        return limit + 1;
    return status == Z_STREAM_END ? total : -1;
}
