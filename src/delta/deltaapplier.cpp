#include "deltaapplier.h"

#include "fzipfile.h"
#include "packageimage.h"
#include "xzstream.h"

#include <algorithm>
#include <new>

bool FdDeltaOutput::write(const unsigned char* data, size_t length)
{
    return fzip::writeAll(fd, data, length);
}

DeltaApplier::DeltaApplier(const DeltaBase& base, DeltaOutput& output, const DeltaLimits& limits)
    : base(base)
    , output(output)
    , limits(limits)
{
}

DeltaApplier::~DeltaApplier() = default;

const char* DeltaApplier::statusMeaning(Status status)
{
    switch (status) {
    case Status::Ok:
        return "the delta is being applied";
    case Status::Finished:
        return "the result is complete and matches the delta's digest";
    case Status::Corrupt:
        return "the delta is corrupt, or its result differs from the digest it names";
    case Status::WrongBase:
        return "the delta starts from another version than the base";
    case Status::OverBounds:
        return "the result would be longer than its limit";
    case Status::OutOfMemory:
        return "the delta needs more memory than allowed";
    case Status::Truncated:
        return "the delta ends before its result is complete";
    case Status::ReadFailed:
        return "the base could not be read";
    case Status::WriteFailed:
        return "the result could not be written";
    }
    return "unknown";
}

DeltaApplier::Status DeltaApplier::fail(Status failure)
{
    state = failure;
    decoder.reset();
    return failure;
}

DeltaApplier::Status DeltaApplier::start()
{
    if (started)
        return state;
    started = true;
    const uint64_t buffers = 3ull * kBufferSize;
    if (limits.memoryCeiling <= buffers)
        return fail(Status::OutOfMemory);
    try {
        decoded.resize(kBufferSize);
        baseBytes.resize(kBufferSize);
        sum.resize(kBufferSize);
        decoder.reset(new XzStreamDecoder);
    } catch (const std::bad_alloc&) {
        return fail(Status::OutOfMemory);
    }
    return state;
}

DeltaApplier::Status DeltaApplier::takeHeader()
{
    if (!deltaHeader.parse(headerBytes))
        return fail(Status::Corrupt);
    if (deltaHeader.resultLength > limits.maxResultLength
        || deltaHeader.resultLength > fzimage::kMaxImageLength)
        return fail(Status::OverBounds);
    if (deltaHeader.baseLength != base.length || deltaHeader.baseSha256 != base.sha256)
        return fail(Status::WrongBase);
    switch (decoder->start(limits.memoryCeiling - 3ull * kBufferSize)) {
    case XzStreamDecoder::Status::Ok:
        break;
    case XzStreamDecoder::Status::OverMemoryLimit:
    case XzStreamDecoder::Status::OutOfMemory:
        return fail(Status::OutOfMemory);
    default:
        return fail(Status::Corrupt);
    }
    phase = Phase::Control;
    return state;
}

DeltaApplier::Status DeltaApplier::feed(const unsigned char* data, size_t length)
{
    if (!started)
        start();
    if (state != Status::Ok)
        return state;
    if (phase == Phase::Header) {
        const size_t take = std::min(length, fzdelta::kHeaderSize - headerFill);
        std::copy(data, data + take, headerBytes + headerFill);
        headerFill += take;
        data += take;
        length -= take;
        if (headerFill < fzdelta::kHeaderSize)
            return state;
        if (takeHeader() != Status::Ok)
            return state;
    }
    if (length == 0)
        return state;
    return decodeInput(data, length);
}

DeltaApplier::Status DeltaApplier::decodeInput(const unsigned char* data, size_t length)
{
    // Bytes after the end of the stream belong to no delta.
    if (streamEnded)
        return fail(Status::Corrupt);
    bool outputFilled = true;
    while (length > 0 || outputFilled) {
        unsigned char* out = decoded.data();
        size_t room = decoded.size();
        const size_t lengthBefore = length;
        const XzStreamDecoder::Status status = decoder->decode(data, length, out, room);
        const size_t got = decoded.size() - room;
        outputFilled = room == 0;
        if (got > 0 && takeRecords(decoded.data(), got) != Status::Ok)
            return state;
        switch (status) {
        case XzStreamDecoder::Status::Ok:
            // No progress at all with input left would loop for ever.
            if (got == 0 && length == lengthBefore && length > 0)
                return fail(Status::Corrupt);
            break;
        case XzStreamDecoder::Status::End:
            streamEnded = true;
            return length > 0 ? fail(Status::Corrupt) : state;
        case XzStreamDecoder::Status::OverMemoryLimit:
        case XzStreamDecoder::Status::OutOfMemory:
            return fail(Status::OutOfMemory);
        case XzStreamDecoder::Status::Corrupt:
            return fail(Status::Corrupt);
        }
    }
    return state;
}

DeltaApplier::Status DeltaApplier::takeControlByte(unsigned char byte)
{
    if (numberShift >= 64 || (numberShift == 63 && (byte & 0x7E) != 0))
        return fail(Status::Corrupt);
    numbers[numberIndex] |= uint64_t(byte & 0x7F) << numberShift;
    numberShift += 7;
    if (byte & 0x80)
        return state;
    numberShift = 0;
    if (++numberIndex < 3)
        return state;
    numberIndex = 0;
    addLeft = numbers[0];
    copyLeft = numbers[1];
    seek = fzdelta::unzigzag(numbers[2]);
    numbers[0] = numbers[1] = numbers[2] = 0;
    const uint64_t resultLeft = deltaHeader.resultLength - resultPosition;
    // A record claims no more than is left of the result and of the base,
    // and every record but the first adds to the result.
    if (addLeft > resultLeft || copyLeft > resultLeft - addLeft || addLeft > base.length - basePosition)
        return fail(Status::Corrupt);
    if (addLeft == 0 && copyLeft == 0 && recordsSeen > 0)
        return fail(Status::Corrupt);
    ++recordsSeen;
    phase = Phase::Add;
    return state;
}

DeltaApplier::Status DeltaApplier::emit(const unsigned char* data, size_t length)
{
    resultSha.update(data, length);
    resultSha512.update(data, length);
    resultPosition += length;
    if (!output.write(data, length))
        return fail(Status::WriteFailed);
    return state;
}

DeltaApplier::Status DeltaApplier::takeRecords(const unsigned char* data, size_t length)
{
    while (length > 0 || phase == Phase::Add || phase == Phase::Copy) {
        switch (phase) {
        case Phase::Header:
        case Phase::Done:
            return fail(Status::Corrupt);
        case Phase::Control:
            if (takeControlByte(*data) != Status::Ok)
                return state;
            ++data;
            --length;
            continue;
        case Phase::Add: {
            if (addLeft == 0) {
                phase = Phase::Copy;
                continue;
            }
            if (length == 0)
                return state;
            const size_t take = static_cast<size_t>(std::min<uint64_t>({addLeft, length, sum.size()}));
            if (!fzip::preadAll(base.fd, baseBytes.data(), take, basePosition))
                return fail(Status::ReadFailed);
            for (size_t i = 0; i < take; ++i)
                sum[i] = static_cast<unsigned char>(data[i] + baseBytes[i]);
            if (emit(sum.data(), take) != Status::Ok)
                return state;
            basePosition += take;
            addLeft -= take;
            data += take;
            length -= take;
            continue;
        }
        case Phase::Copy: {
            if (copyLeft == 0) {
                // The seek keeps the base position within the base.
                const uint64_t distance
                    = seek < 0 ? ~static_cast<uint64_t>(seek) + 1 : static_cast<uint64_t>(seek);
                if (seek < 0 ? distance > basePosition : distance > base.length - basePosition)
                    return fail(Status::Corrupt);
                basePosition = seek < 0 ? basePosition - distance : basePosition + distance;
                phase = Phase::Control;
                continue;
            }
            if (length == 0)
                return state;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(copyLeft, length));
            if (emit(data, take) != Status::Ok)
                return state;
            copyLeft -= take;
            data += take;
            length -= take;
            continue;
        }
        }
    }
    return state;
}

DeltaApplier::Status DeltaApplier::finish()
{
    if (!started)
        start();
    if (state != Status::Ok)
        return state;
    if (phase == Phase::Header || !streamEnded)
        return fail(Status::Truncated);
    if (phase != Phase::Control || numberIndex != 0 || numberShift != 0
        || resultPosition != deltaHeader.resultLength)
        return fail(Status::Corrupt);
    resultDigests.length = resultPosition;
    resultDigests.sha256 = resultSha.final();
    resultDigests.sha512 = resultSha512.final();
    if (resultDigests.sha256 != deltaHeader.resultSha256)
        return fail(Status::Corrupt);
    phase = Phase::Done;
    state = Status::Finished;
    decoder.reset();
    return state;
}
