#ifndef LZMASECTIONENCODER_H
#define LZMASECTIONENCODER_H

#include "lzmasection.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Streaming encoder of one section, without end marker: the caller writes the
// header last, once the decoded size is known (see header()). Only the tools
// that make packages link it; the updater decodes with LzmaSectionDecoder.
class LzmaSectionEncoder
{
public:
    LzmaSectionEncoder();
    ~LzmaSectionEncoder();
    LzmaSectionEncoder(const LzmaSectionEncoder&) = delete;
    LzmaSectionEncoder& operator=(const LzmaSectionEncoder&) = delete;

    // preset 0..9 as in xz; false when liblzma refuses it.
    bool start(uint32_t preset);
    // Feeds input (finish = no more input follows) and appends produced bytes
    // to out. False on an encoder error.
    bool encode(const void* in, size_t inLength, bool finish, std::string& out);
    // The section header for the bytes encoded so far.
    LzmaSectionHeader header() const;

    // One-shot helper: the whole section (header and data) for a stream.
    static bool encodeAll(const std::string& decoded, uint32_t preset, std::string& section);

private:
    struct Stream; // liblzma's stream and the options it was started with
    std::unique_ptr<Stream> stream;
    uint64_t consumed = 0;
};

#endif
