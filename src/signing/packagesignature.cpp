#include "packagesignature.h"

#include <QFile>

#include <type_traits>

// Progress reports qint64 counts to the application's callers.
static_assert(std::is_same<qint64, long long>::value, "qint64 is long long");

namespace {

// Base64 text as the check reads it: trimmed like a QString, then Latin-1.
std::string base64Text(const QString& text)
{
    return text.trimmed().toLatin1().toStdString();
}

} // namespace

PackageSignatureCheck verifyPackageSignature(const QString& packagePath, const QString& signatureBase64,
    const QStringList& trustedPublicKeysBase64, const PackageSignatureProgress& progress)
{
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(trustedPublicKeysBase64.size()));
    for (const QString& key : trustedPublicKeysBase64)
        keys.push_back(base64Text(key));
    return verifyPackageSignatureFile(
        QFile::encodeName(packagePath).toStdString(), base64Text(signatureBase64), keys, progress);
}
