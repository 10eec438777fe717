#include "packageverification.h"

#include "fzipfile.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kChunk = 1024 * 1024;

using PublicKey = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;

// Independent of the locale and defined for negative char values, unlike std::isspace.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Strict standard base64 of exactly `length` bytes (surrounding white space
// allowed, nothing else).
bool decodeBase64(const std::string& text, unsigned char* out, size_t length)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    if (begin == end)
        return false;
    const char* ascii = text.data() + begin;
    size_t decoded = 0;
    const char* stop = nullptr;
    // No ignore set is passed, so white space inside the text stops the decoder. With an end
    // pointer given, an early stop can still count as success, which is why the stop position is
    // compared below.
    if (sodium_base642bin(
            out, length, ascii, end - begin, nullptr, &decoded, &stop, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return false;
    // A shorter text decodes without error too: a 32-byte key given as the 64-byte signature
    // leaves decoded at 32 and is refused here.
    return decoded == length && stop == ascii + (end - begin);
}

// The signature and the usable keys, decoded before any file is read.
struct Expectation
{
    unsigned char signature[crypto_sign_BYTES];
    std::vector<PublicKey> keys;
};

// Valid when the signature and at least one key are well-formed.
PackageSignatureCheck decodeExpectation(
    const std::string& signatureBase64, const std::vector<std::string>& keysBase64, Expectation& expected)
{
    if (!signing::sodiumReady())
        return PackageSignatureCheck::Unreadable;
    if (!decodeBase64(signatureBase64, expected.signature, sizeof expected.signature))
        return PackageSignatureCheck::MalformedSignature;
    for (const std::string& key : keysBase64) {
        PublicKey bytes;
        if (decodeBase64(key, bytes.data(), bytes.size()))
            expected.keys.push_back(bytes);
    }
    if (expected.keys.empty())
        return PackageSignatureCheck::NoUsableKey;
    return PackageSignatureCheck::Valid;
}

PackageSignatureCheck checkFile(int fd, const Expectation& expected, const PackageSignatureProgress& progress,
    const PackageChunkSink& alsoRead = {})
{
    crypto_sign_state hashed;
    crypto_sign_init(&hashed);
    const bool read = signing::readChunks(
        fd,
        [&hashed, &alsoRead](const unsigned char* data, size_t length) {
            crypto_sign_update(&hashed, data, static_cast<unsigned long long>(length));
            if (alsoRead)
                alsoRead(data, length);
        },
        progress);
    if (!read)
        return PackageSignatureCheck::Unreadable;
    for (const PublicKey& key : expected.keys) {
        // Finishing consumes the state: each key gets its own copy.
        crypto_sign_state state = hashed;
        if (crypto_sign_final_verify(&state, expected.signature, key.data()) == 0)
            return PackageSignatureCheck::Valid;
    }
    return PackageSignatureCheck::Mismatch;
}

} // namespace

PackageSignatureCheck verifyPackageSignatureFile(const std::string& packagePath,
    const std::string& signatureBase64, const std::vector<std::string>& trustedPublicKeysBase64,
    const PackageSignatureProgress& progress)
{
    Expectation expected;
    const PackageSignatureCheck usable
        = decodeExpectation(signatureBase64, trustedPublicKeysBase64, expected);
    if (usable != PackageSignatureCheck::Valid)
        return usable;
    fzip::FileDescriptor file(::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return PackageSignatureCheck::Unreadable;
    return checkFile(file.get(), expected, progress);
}

PackageSignatureCheck verifyPackageSignatureFd(int fd, const std::string& signatureBase64,
    const std::vector<std::string>& trustedPublicKeysBase64, const PackageSignatureProgress& progress,
    const PackageChunkSink& alsoRead)
{
    Expectation expected;
    const PackageSignatureCheck usable
        = decodeExpectation(signatureBase64, trustedPublicKeysBase64, expected);
    if (usable != PackageSignatureCheck::Valid)
        return usable;
    return checkFile(fd, expected, progress, alsoRead);
}

const char* packageSignatureCheckMeaning(PackageSignatureCheck check)
{
    switch (check) {
    case PackageSignatureCheck::Valid:
        return "the signature is valid";
    case PackageSignatureCheck::Mismatch:
        return "the signature does not match the package and the trusted keys";
    case PackageSignatureCheck::MalformedSignature:
        return "the signature is not base64 of 64 bytes";
    case PackageSignatureCheck::NoUsableKey:
        return "no trusted public key is base64 of 32 bytes";
    case PackageSignatureCheck::Unreadable:
        return "the package cannot be read";
    }
    return "unknown result";
}

namespace signing {

bool sodiumReady()
{
    // The static initialiser runs once, even with concurrent first callers, and a failure is
    // remembered too. sodium_init() returns 1 when the library was already initialised, hence >=
    // 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool readChunks(int fd, const PackageChunkSink& consume, const PackageSignatureProgress& progress)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    const long long total = st.st_size;
    std::vector<unsigned char> chunk(kChunk);
    long long done = 0;
    for (;;) {
        // A chunk is filled as far as the file goes, as a buffered read would.
        size_t filled = 0;
        while (filled < chunk.size()) {
            const ssize_t n = ::read(fd, chunk.data() + filled, chunk.size() - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            filled += static_cast<size_t>(n);
        }
        if (filled == 0)
            return true;
        consume(chunk.data(), filled);
        done += static_cast<long long>(filled);
        if (progress)
            progress(done, total);
        if (filled < chunk.size())
            return true;
    }
}

} // namespace signing
