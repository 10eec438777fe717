#include "fzipcontent.h"

#include "fzipcursor.h"
#include "fzipformat.h"

#include <algorithm>

FzipDecodedStream::FzipDecodedStream(FileRegionCursor& section)
    : section(section)
{
}

bool FzipDecodedStream::start()
{
    unsigned char header[fzip::kSectionHeaderSize];
    if (!section.read(header, sizeof header))
        return false;
    const LzmaSectionHeader parsed = LzmaSectionHeader::parse(header);
    if (parsed.decodedSize() > fzip::kMaxDecodedSize)
        return false;
    const LzmaSectionDecoder::Status status = decoder.start(parsed);
    return status == LzmaSectionDecoder::Status::Ok || status == LzmaSectionDecoder::Status::Finished;
}

FzipContent::Status FzipDecodedStream::read(unsigned char* destination, size_t length, size_t& produced)
{
    unsigned char* out = destination;
    size_t room = length;
    while (room > 0) {
        if (inLength == 0 && !section.atEnd() && !section.nextChunk(in, inLength))
            return Status::Failed;
        switch (decoder.decode(in, inLength, section.atEnd(), out, room)) {
        case LzmaSectionDecoder::Status::Ok:
            continue;
        case LzmaSectionDecoder::Status::Finished:
            produced = length - room;
            return produced > 0 ? Status::Ok : Status::End;
        default:
            return Status::Failed;
        }
    }
    produced = length;
    return Status::Ok;
}

FzipContent::Status FzipStoredContent::read(unsigned char* destination, size_t length, size_t& produced)
{
    produced = static_cast<size_t>(std::min<uint64_t>(length, region.remaining()));
    if (produced == 0)
        return region.ioError() ? Status::Failed : Status::End;
    return region.read(destination, produced) ? Status::Ok : Status::Failed;
}

uint64_t FzipStoredContent::remaining() const
{
    return region.remaining();
}
