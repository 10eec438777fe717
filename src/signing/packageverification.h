#ifndef PACKAGEVERIFICATION_H
#define PACKAGEVERIFICATION_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Package signatures are Ed25519 in its pre-hashed form (Ed25519ph, libsodium's
// crypto_sign_init/update/final), so a package is signed and checked in one
// streaming pass. Keys and signatures travel as standard base64 text. No Qt
// here: the application checks through verifyPackageSignature
// (packagesignature.h), korvane-pack signs with PackageSigningKey.

enum class PackageSignatureCheck {
    Valid, // made by the secret key of one of the trusted public keys
    Mismatch, // well-formed, but no trusted key made it for these bytes
    MalformedSignature, // not base64 of 64 bytes
    NoUsableKey, // the trusted set holds no well-formed key
    Unreadable, // the package file cannot be read
};

// Reports bytes read so far and the file size, for long files.
using PackageSignatureProgress = std::function<void(long long done, long long total)>;
// Is handed every chunk of the file the check reads, in order, so that one
// pass over a package serves another purpose too (the container's checksum).
using PackageChunkSink = std::function<void(const unsigned char* data, size_t length)>;

// Checks the package file (path in the local 8-bit encoding) against the
// signature and the trusted keys, reading it in chunks. White space around the
// signature and the keys is allowed; malformed entries of the trusted set are
// skipped. The signature and the keys are looked at before the file.
PackageSignatureCheck verifyPackageSignatureFile(const std::string& packagePath,
    const std::string& signatureBase64, const std::vector<std::string>& trustedPublicKeysBase64,
    const PackageSignatureProgress& progress = {});
// The same for an open file, read from its current offset to its end; each
// chunk read also goes to alsoRead (not called when the signature or the keys
// are unusable and nothing is read).
PackageSignatureCheck verifyPackageSignatureFd(int fd, const std::string& signatureBase64,
    const std::vector<std::string>& trustedPublicKeysBase64, const PackageSignatureProgress& progress = {},
    const PackageChunkSink& alsoRead = {});

// One English sentence for a check result.
const char* packageSignatureCheckMeaning(PackageSignatureCheck check);

// What signing shares with the check, so that both hash a file the same way.
namespace signing {

// Initialises libsodium once per process; false when it cannot be used.
bool sodiumReady();

// Hands the file behind fd to consume() in 1 MiB chunks, from its current
// offset to its end, and reports progress after each (the total is the file's
// size). False on a read error.
bool readChunks(int fd, const PackageChunkSink& consume, const PackageSignatureProgress& progress);

} // namespace signing

#endif
