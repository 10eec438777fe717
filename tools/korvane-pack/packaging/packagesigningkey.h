#ifndef PACKAGESIGNINGKEY_H
#define PACKAGESIGNINGKEY_H

#include <QByteArray>
#include <QString>

#include <string>

// An Ed25519 key pair of a role of the trust metadata (docs/trust.md). The
// secret key sits in memory locked against swapping and wiped on destruction;
// it is never converted to text except by writeSecretKeyFile(). Only the tools
// that write metadata link it; the updater only checks signatures.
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
    // A pure Ed25519 signature (crypto_sign_detached) of message, the form
    // of the trust metadata's signatures; empty when there is no key.
    QByteArray signMessage(const QByteArray& message) const;
    const unsigned char* publicKeyBytes() const { return publicKey; } // 32 bytes

private:
    unsigned char* secretKey; // crypto_sign_SECRETKEYBYTES, sodium_malloc'ed
    unsigned char publicKey[32];
};

#endif
