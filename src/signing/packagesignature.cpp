#include "packagesignature.h"

#include <QFile>

#include <type_traits>

#include <unistd.h>

// Progress reports qint64 counts to the application's callers.
static_assert(std::is_same<qint64, long long>::value, "qint64 is long long");

namespace {

// Base64 text as the check reads it: trimmed like a QString, then Latin-1.
std::string base64Text(const QString& text)
{
    return text.trimmed().toLatin1().toStdString();
}

std::vector<std::string> keyTexts(const QStringList& trustedPublicKeysBase64)
{
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(trustedPublicKeysBase64.size()));
    for (const QString& key : trustedPublicKeysBase64)
        keys.push_back(base64Text(key));
    return keys;
}

} // namespace

PackageSignatureCheck verifyPackageSignature(const QString& packagePath, const QString& signatureBase64,
    const QStringList& trustedPublicKeysBase64, const PackageSignatureProgress& progress)
{
    return verifyPackageSignatureFile(QFile::encodeName(packagePath).toStdString(),
        base64Text(signatureBase64), keyTexts(trustedPublicKeysBase64), progress);
}

PackageSignatureCheck verifyPackageSignature(int packageFd, const QString& signatureBase64,
    const QStringList& trustedPublicKeysBase64, const PackageChunkSink& alsoRead)
{
    if (::lseek(packageFd, 0, SEEK_SET) != 0)
        return PackageSignatureCheck::Unreadable;
    return verifyPackageSignatureFd(
        packageFd, base64Text(signatureBase64), keyTexts(trustedPublicKeysBase64), {}, alsoRead);
}
