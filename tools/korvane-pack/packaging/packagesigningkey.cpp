#include "packagesigningkey.h"

#include "fzipfile.h"
#include "trustcrypto.h"

#include <QFile>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kKeyFileHeading[] = "korvane-pack Ed25519 secret key\n";

QString encodeBase64(const unsigned char* data, size_t length)
{
    // The macro counts the terminating zero as well: 32 bytes become 44 characters, so text has 45
    // elements.
    std::vector<char> text(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(text.data(), text.size(), data, length, sodium_base64_VARIANT_ORIGINAL);
    return QString::fromLatin1(text.data());
}

} // namespace

PackageSigningKey::PackageSigningKey()
    : secretKey(trust::cryptoReady()
            ? static_cast<unsigned char*>(sodium_malloc(crypto_sign_SECRETKEYBYTES))
            : nullptr)
{
    std::memset(publicKey, 0, sizeof publicKey);
}

PackageSigningKey::~PackageSigningKey()
{
    // Accepts null, so an object whose allocation failed needs no special case.
    sodium_free(secretKey);
}

PackageSigningKey* PackageSigningKey::generate()
{
    auto* key = new PackageSigningKey;
    if (!key->secretKey) {
        delete key;
        return nullptr;
    }
    crypto_sign_keypair(key->publicKey, key->secretKey);
    return key;
}

PackageSigningKey* PackageSigningKey::readSecretKeyFile(const QString& path, QString* error)
{
    auto fail = [error](const QString& message) -> PackageSigningKey* {
        if (error)
            *error = message;
        return nullptr;
    };
    if (!trust::cryptoReady())
        return fail("libsodium could not be initialised");
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(
            QString("cannot open the key file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("the key file is not a regular file");
    }
    if (st.st_mode & 077) {
        ::close(fd);
        return fail("the key file can be read by others: chmod 600 it");
    }

    // The key's text is read into guarded memory, never into ordinary buffers.
    constexpr size_t headingLength = sizeof kKeyFileHeading - 1;
    constexpr size_t textLength
        = sodium_base64_ENCODED_LEN(crypto_sign_SECRETKEYBYTES, sodium_base64_VARIANT_ORIGINAL);
    const size_t capacity = headingLength + textLength + 2;
    auto* text = static_cast<char*>(sodium_malloc(capacity));
    if (!text) {
        ::close(fd);
        return fail("out of memory");
    }
    size_t used = 0;
    for (;;) {
        const ssize_t n = ::read(fd, text + used, capacity - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<size_t>(n);
        if (used == capacity)
            break;
    }
    ::close(fd);

    std::unique_ptr<PackageSigningKey> key(new PackageSigningKey);
    size_t decoded = 0;
    const char* end = nullptr;
    const char* base64 = text + headingLength;
    size_t base64Length = used > headingLength ? used - headingLength : 0;
    while (base64Length > 0 && (base64[base64Length - 1] == '\n' || base64[base64Length - 1] == '\r'))
        --base64Length;
    const bool wellFormed = key->secretKey && used > headingLength && used < capacity
        && std::memcmp(text, kKeyFileHeading, headingLength) == 0
        && sodium_base642bin(key->secretKey, crypto_sign_SECRETKEYBYTES, base64, base64Length, nullptr,
               &decoded, &end, sodium_base64_VARIANT_ORIGINAL)
            == 0
        && decoded == crypto_sign_SECRETKEYBYTES && end == base64 + base64Length;
    sodium_free(text);
    if (!wellFormed)
        return fail("the key file is not a korvane-pack secret key");
    crypto_sign_ed25519_sk_to_pk(key->publicKey, key->secretKey);
    return key.release();
}

bool PackageSigningKey::writeSecretKeyFile(const QString& path, QString* error) const
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    if (!secretKey)
        return fail("no key");
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL also refuses a symbolic link under this name. The mode is set again on the descriptor
    // because the umask can remove bits from the 0600 given here.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(
            QString("cannot create the key file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    ::fchmod(fd, 0600);

    constexpr size_t headingLength = sizeof kKeyFileHeading - 1;
    constexpr size_t textLength
        = sodium_base64_ENCODED_LEN(crypto_sign_SECRETKEYBYTES, sodium_base64_VARIANT_ORIGINAL);
    auto* text = static_cast<char*>(sodium_malloc(headingLength + textLength + 1));
    bool ok = text != nullptr;
    if (ok) {
        std::memcpy(text, kKeyFileHeading, headingLength);
        sodium_bin2base64(text + headingLength, textLength, secretKey, crypto_sign_SECRETKEYBYTES,
            sodium_base64_VARIANT_ORIGINAL);
        const size_t length = headingLength + std::strlen(text + headingLength);
        // The newline takes the place of the terminating zero: 32 + 88 = 120, so text[120] is set
        // and 121 bytes are written.
        text[length] = '\n';
        ok = fzip::writeAll(fd, text, length + 1);
        sodium_free(text);
    }
    // The calls stand before "&& ok" so that they run even after an earlier failure. One failure
    // is enough to have the partial file removed.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(name.constData());
        return fail("cannot write the key file");
    }
    return true;
}

QString PackageSigningKey::publicKeyBase64() const
{
    return encodeBase64(publicKey, sizeof publicKey);
}

QByteArray PackageSigningKey::signMessage(const QByteArray& message) const
{
    if (!secretKey)
        return QByteArray();
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char*>(message.constData()), static_cast<unsigned long long>(message.size()),
        secretKey);
    return signature;
}
