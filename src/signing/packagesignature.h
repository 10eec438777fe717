#ifndef PACKAGESIGNATURE_H
#define PACKAGESIGNATURE_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Package signatures are Ed25519 in its pre-hashed form (Ed25519ph, libsodium's
// crypto_sign_init/update/final), so a package is signed and checked in one
// streaming pass. Keys and signatures travel as standard base64 text.

enum class PackageSignatureCheck {
    Valid, // made by the secret key of one of the trusted public keys
    Mismatch, // well-formed, but no trusted key made it for these bytes
    MalformedSignature, // not base64 of 64 bytes
    NoUsableKey, // the trusted set holds no well-formed key
    Unreadable, // the package file cannot be read
};

// Reports bytes read so far and the file size, for long files.
using PackageSignatureProgress = std::function<void(qint64 done, qint64 total)>;

// Checks the package file against the signature and the trusted keys, reading
// it in chunks. Malformed entries of the trusted set are skipped.
PackageSignatureCheck verifyPackageSignature(const QString& packagePath, const QString& signatureBase64,
    const QStringList& trustedPublicKeysBase64, const PackageSignatureProgress& progress = {});

// One English sentence for a check result.
const char* packageSignatureCheckMeaning(PackageSignatureCheck check);

// A signing key pair. The secret key sits in memory locked against swapping and
// wiped on destruction; it is never converted to text except by
// writeSecretKeyFile().
class PackageSigningKey
{
public:
    PackageSigningKey();
    ~PackageSigningKey();
    PackageSigningKey(const PackageSigningKey&) = delete;
    PackageSigningKey& operator=(const PackageSigningKey&) = delete;

    static PackageSigningKey* generate();
    // Reads a key file written by writeSecretKeyFile(); null with a message in
    // error when it is missing or malformed.
    static PackageSigningKey* readSecretKeyFile(const QString& path, QString* error);
    // Creates the file with mode 0600; refuses to replace an existing file.
    bool writeSecretKeyFile(const QString& path, QString* error) const;

    QString publicKeyBase64() const;
    // The base64 signature of a file, or an empty text when it cannot be read.
    QString signFile(const QString& path, const PackageSignatureProgress& progress = {}) const;
    QString signData(const QByteArray& data) const;

private:
    unsigned char* secretKey; // crypto_sign_SECRETKEYBYTES, sodium_malloc'ed
    unsigned char publicKey[32];
};

#endif
