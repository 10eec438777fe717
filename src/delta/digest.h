#ifndef KORVANE_DELTA_DIGEST_H
#define KORVANE_DELTA_DIGEST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Streaming SHA-256 and SHA-512 over libsodium, whose types stay in the .cpp.
namespace digest {

using Sha256 = std::array<unsigned char, 32>;
using Sha512 = std::array<unsigned char, 64>;

class Sha256Stream
{
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(const void* data, size_t length);
    Sha256 final();

private:
    struct State;
    std::unique_ptr<State> state;
};

class Sha512Stream
{
public:
    Sha512Stream();
    ~Sha512Stream();
    Sha512Stream(const Sha512Stream&) = delete;
    Sha512Stream& operator=(const Sha512Stream&) = delete;

    void update(const void* data, size_t length);
    Sha512 final();

private:
    struct State;
    std::unique_ptr<State> state;
};

// Length, SHA-256 and SHA-512 of one file, as a target names them.
struct FileDigests
{
    uint64_t length = 0;
    Sha256 sha256 {};
    Sha512 sha512 {};
};

using ChunkSink = std::function<void(const unsigned char* data, size_t length)>;

// Hands the file behind fd to consume() in 1 MiB chunks, from its current
// offset to its end; false on a read error.
bool readChunks(int fd, const ChunkSink& consume);

// Reads fd from offset 0 to its end in one pass (its offset is moved); false
// on a read error.
bool digestFile(int fd, FileDigests& digests);

std::string toHex(const unsigned char* data, size_t length);
template<size_t N>
std::string toHex(const std::array<unsigned char, N>& bytes)
{
    return toHex(bytes.data(), bytes.size());
}

} // namespace digest

#endif
