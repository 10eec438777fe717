#include "trustcrypto.h"

#include <sodium.h>

#include <cerrno>
#include <unistd.h>

namespace trust {

bool cryptoReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string toHex(const unsigned char* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

std::string toHex(std::string_view bytes)
{
    return toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool isLowerHex(std::string_view text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool fromHex(std::string_view hex, std::vector<unsigned char>* bytes)
{
    if (hex.size() % 2 != 0 || !isLowerHex(hex))
        return false;
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    bytes->clear();
    bytes->reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes->push_back(static_cast<unsigned char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return true;
}

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return toHex(digest, sizeof digest);
}

std::string sha512Hex(std::string_view bytes)
{
    unsigned char digest[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return toHex(digest, sizeof digest);
}

struct StreamDigests::State
{
    crypto_hash_sha256_state sha256;
    crypto_hash_sha512_state sha512;
};

StreamDigests::StreamDigests(bool sha256, bool sha512)
    : state(new State)
    , want256(sha256)
    , want512(sha512)
{
    crypto_hash_sha256_init(&state->sha256);
    crypto_hash_sha512_init(&state->sha512);
}

StreamDigests::~StreamDigests()
{
    delete state;
}

void StreamDigests::update(const unsigned char* data, size_t length)
{
    if (want256)
        crypto_hash_sha256_update(&state->sha256, data, length);
    if (want512)
        crypto_hash_sha512_update(&state->sha512, data, length);
    total += length;
}

void StreamDigests::finish(std::string* sha256, std::string* sha512)
{
    unsigned char digest256[crypto_hash_sha256_BYTES];
    unsigned char digest512[crypto_hash_sha512_BYTES];
    crypto_hash_sha256_final(&state->sha256, digest256);
    crypto_hash_sha512_final(&state->sha512, digest512);
    *sha256 = want256 ? toHex(digest256, sizeof digest256) : std::string();
    *sha512 = want512 ? toHex(digest512, sizeof digest512) : std::string();
}

DigestRead digestFile(int fd, uint64_t maxLength, StreamDigests& digests, const ChunkSink& alsoRead)
{
    std::vector<unsigned char> piece(256 * 1024);
    for (;;) {
        const ssize_t n = ::pread(fd, piece.data(), piece.size(), off_t(digests.length()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return DigestRead::ReadError;
        if (n == 0)
            return DigestRead::Complete;
        if (digests.length() + uint64_t(n) > maxLength)
            return DigestRead::TooLong;
        digests.update(piece.data(), size_t(n));
        if (alsoRead)
            alsoRead(piece.data(), size_t(n));
    }
}

bool ed25519Verify(const Ed25519PublicKey& key, const Ed25519Signature& signature, std::string_view message)
{
    if (!cryptoReady())
        return false;
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
               message.size(), key.data())
        == 0;
}

} // namespace trust
