#include "digest.h"

#include "packageverification.h"

#include <sodium.h>

#include <unistd.h>

namespace digest {

struct Sha256Stream::State
{
    crypto_hash_sha256_state sodium;
};

Sha256Stream::Sha256Stream()
    : state(new State)
{
    signing::sodiumReady();
    crypto_hash_sha256_init(&state->sodium);
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(const void* data, size_t length)
{
    crypto_hash_sha256_update(&state->sodium, static_cast<const unsigned char*>(data), length);
}

Sha256 Sha256Stream::final()
{
    Sha256 out;
    crypto_hash_sha256_final(&state->sodium, out.data());
    crypto_hash_sha256_init(&state->sodium);
    return out;
}

bool digestFile(int fd, FileDigests& digests)
{
    if (!signing::sodiumReady() || ::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    crypto_hash_sha256_state sha256;
    crypto_hash_sha512_state sha512;
    crypto_hash_sha256_init(&sha256);
    crypto_hash_sha512_init(&sha512);
    uint64_t length = 0;
    const bool read = signing::readChunks(
        fd,
        [&](const unsigned char* data, size_t size) {
            crypto_hash_sha256_update(&sha256, data, size);
            crypto_hash_sha512_update(&sha512, data, size);
            length += size;
        },
        {});
    if (!read)
        return false;
    digests.length = length;
    crypto_hash_sha256_final(&sha256, digests.sha256.data());
    crypto_hash_sha512_final(&sha512, digests.sha512.data());
    return true;
}

std::string toHex(const unsigned char* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

} // namespace digest
