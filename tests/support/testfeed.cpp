#include "testfeed.h"

#include "feedsigning.h"
#include "packagesigningkey.h"
#include "replydocument.h"
#include "trustedpackagekeys.h"

#include <QDateTime>

#include <memory>
#include <string>

namespace TestFeed {

const PackageSigningKey& key()
{
    static const std::unique_ptr<PackageSigningKey> processKey(PackageSigningKey::generate());
    return *processKey;
}

void trust()
{
    TrustedPackageKeys::replaceForTesting({key().publicKeyBase64()});
}

FeedTimes current()
{
    return times(QDateTime::currentSecsSinceEpoch() - 60, 7 * 86400);
}

FeedTimes times(int64_t issued, int64_t validFor)
{
    FeedTimes result;
    result.issuedUtc = issued;
    result.expiresUtc = issued + validFor;
    return result;
}

QByteArray sign(const QByteArray& reply, const FeedTimes& times, const PackageSigningKey* signer)
{
    std::string signedXml;
    std::string error;
    if (!signFeedReply(reply.toStdString(), signer ? *signer : key(), times, &signedXml, &error))
        return reply;
    return QByteArray::fromStdString(signedXml);
}

QByteArray signBeyondTheTool(const QByteArray& reply, const FeedTimes& times, const PackageSigningKey* signer)
{
    const int open = reply.indexOf('<', reply.indexOf("?>") + 1);
    int nameEnd = open + 1;
    while (nameEnd < reply.size() && reply[nameEnd] != ' ' && reply[nameEnd] != '>' && reply[nameEnd] != '/')
        ++nameEnd;
    auto withAttributes
        = [&](const QByteArray& attributes) { return reply.left(nameEnd) + attributes + reply.mid(nameEnd); };
    const QByteArray dated = " " + QByteArray(kFeedIssuedAttribute) + "=\""
        + QByteArray::fromStdString(formatFeedTime(times.issuedUtc)) + "\" " + kFeedExpiresAttribute + "=\""
        + QByteArray::fromStdString(formatFeedTime(times.expiresUtc)) + '"';
    const QByteArray datedReply = withAttributes(dated);
    const ReplyDocument document(datedReply.constData(), size_t(datedReply.size()));
    if (open < 0 || !document.root())
        return QByteArray();
    const QByteArray form = QByteArray::fromStdString(feedCanonicalForm(*document.root(), times));
    return withAttributes(dated + ' ' + kFeedSignatureAttribute + "=\""
        + (signer ? *signer : key()).signData(form).toLatin1() + '"');
}

} // namespace TestFeed
