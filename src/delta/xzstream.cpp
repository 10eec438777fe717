#include "xzstream.h"

#include <lzma.h>

struct XzStreamDecoder::Stream
{
    lzma_stream lzma = LZMA_STREAM_INIT;
    ~Stream() { lzma_end(&lzma); }
};

XzStreamDecoder::XzStreamDecoder() = default;
XzStreamDecoder::~XzStreamDecoder() = default;

namespace {

XzStreamDecoder::Status translate(lzma_ret ret)
{
    switch (ret) {
    case LZMA_OK:
    case LZMA_BUF_ERROR: // no progress this call: more input is wanted
        return XzStreamDecoder::Status::Ok;
    case LZMA_STREAM_END:
        return XzStreamDecoder::Status::End;
    case LZMA_MEMLIMIT_ERROR:
        return XzStreamDecoder::Status::OverMemoryLimit;
    case LZMA_MEM_ERROR:
        return XzStreamDecoder::Status::OutOfMemory;
    default:
        return XzStreamDecoder::Status::Corrupt;
    }
}

} // namespace

XzStreamDecoder::Status XzStreamDecoder::start(uint64_t memoryLimit)
{
    stream.reset(new Stream);
    // Every check type is verified; a stream without a check is refused, as
    // is one whose check liblzma cannot compute.
    return translate(lzma_stream_decoder(
        &stream->lzma, memoryLimit == 0 ? 1 : memoryLimit, LZMA_TELL_NO_CHECK | LZMA_TELL_UNSUPPORTED_CHECK));
}

XzStreamDecoder::Status XzStreamDecoder::decode(
    const unsigned char*& in, size_t& inLength, unsigned char*& out, size_t& outLength)
{
    if (!stream)
        return Status::Corrupt;
    lzma_stream& s = stream->lzma;
    s.next_in = in;
    s.avail_in = inLength;
    s.next_out = out;
    s.avail_out = outLength;
    lzma_ret ret = lzma_code(&s, LZMA_RUN);
    if (ret == LZMA_NO_CHECK || ret == LZMA_UNSUPPORTED_CHECK || ret == LZMA_GET_CHECK)
        ret = ret == LZMA_GET_CHECK ? LZMA_OK : LZMA_DATA_ERROR;
    in = s.next_in;
    inLength = s.avail_in;
    out = s.next_out;
    outLength = s.avail_out;
    return translate(ret);
}
