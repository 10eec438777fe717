#ifndef TRUST_TRUSTCRYPTO_H
#define TRUST_TRUSTCRYPTO_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The primitives of the trust metadata, over libsodium: lower-case hex,
// SHA-256 and SHA-512 (whole or streamed), and pure Ed25519 signatures of a
// message (the canonical bytes of a metadata file's "signed" object; not the
// pre-hashed Ed25519ph that package signatures use).
namespace trust {

using Ed25519PublicKey = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;

// False when libsodium cannot be used.
bool cryptoReady();

std::string toHex(const unsigned char* data, size_t length);
std::string toHex(std::string_view bytes);
// Lower-case hex only (the one spelling the metadata uses); false otherwise.
bool fromHex(std::string_view hex, std::vector<unsigned char>* bytes);
bool isLowerHex(std::string_view text);

std::string sha256Hex(std::string_view bytes);
std::string sha512Hex(std::string_view bytes);

// The digests of a stream: feed the bytes in pieces, then finish. Each
// digest is computed only when asked for (the other comes out empty).
class StreamDigests
{
public:
    explicit StreamDigests(bool sha256 = true, bool sha512 = true);
    ~StreamDigests();
    StreamDigests(const StreamDigests&) = delete;
    StreamDigests& operator=(const StreamDigests&) = delete;

    void update(const unsigned char* data, size_t length);
    // Hex of each digest; the object is spent afterwards.
    void finish(std::string* sha256, std::string* sha512);
    uint64_t length() const { return total; }

private:
    struct State;
    State* state;
    bool want256;
    bool want512;
    uint64_t total = 0;
};

// Reads the open file from its start to its end into digests, in pieces and
// by position (the descriptor's offset stays where it was); stops on a read
// error or once the file proves longer than maxLength. Every piece digested
// is handed to alsoRead as well, so that another pass over the same bytes
// (a container's checksum) needs no read of its own.
enum class DigestRead { Complete, TooLong, ReadError };
using ChunkSink = std::function<void(const unsigned char* data, size_t length)>;
DigestRead digestFile(int fd, uint64_t maxLength, StreamDigests& digests, const ChunkSink& alsoRead = {});

bool ed25519Verify(const Ed25519PublicKey& key, const Ed25519Signature& signature, std::string_view message);

} // namespace trust

#endif
