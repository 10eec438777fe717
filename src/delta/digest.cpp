#include "digest.h"

#include "trustcrypto.h"

#include <sodium.h>

#include <cerrno>
#include <vector>

#include <unistd.h>

namespace digest {

bool readChunks(int fd, const ChunkSink& consume)
{
    std::vector<unsigned char> buffer(1024 * 1024);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        consume(buffer.data(), static_cast<size_t>(got));
    }
}

struct Sha256Stream::State
{
    crypto_hash_sha256_state sodium;
};

Sha256Stream::Sha256Stream()
    : state(new State)
{
    trust::cryptoReady();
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

struct Sha512Stream::State
{
    crypto_hash_sha512_state sodium;
};

Sha512Stream::Sha512Stream()
    : state(new State)
{
    trust::cryptoReady();
    crypto_hash_sha512_init(&state->sodium);
}

Sha512Stream::~Sha512Stream() = default;

void Sha512Stream::update(const void* data, size_t length)
{
    crypto_hash_sha512_update(&state->sodium, static_cast<const unsigned char*>(data), length);
}

Sha512 Sha512Stream::final()
{
    Sha512 out;
    crypto_hash_sha512_final(&state->sodium, out.data());
    crypto_hash_sha512_init(&state->sodium);
    return out;
}

bool digestFile(int fd, FileDigests& digests)
{
    if (!trust::cryptoReady() || ::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    Sha256Stream sha256;
    Sha512Stream sha512;
    uint64_t length = 0;
    const bool read = readChunks(fd, [&](const unsigned char* data, size_t size) {
        sha256.update(data, size);
        sha512.update(data, size);
        length += size;
    });
    if (!read)
        return false;
    digests.length = length;
    digests.sha256 = sha256.final();
    digests.sha512 = sha512.final();
    return true;
}

std::string toHex(const unsigned char* data, size_t length)
{
    return trust::toHex(data, length);
}

} // namespace digest
