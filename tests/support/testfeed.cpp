/*
 * Signs feed replies with a key that is generated once per process and shared by key(), trust()
 * and sign(). Code that checks a signed reply accepts that key only after trust() has run.
 */
#include "testfeed.h"

#include "feedsigning.h"
#include "packagesigningkey.h"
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
    // With the clock at 1000000, the feed is issued at 999940 and expires at 999940 + 604800 =
    // 1604740.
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

} // namespace TestFeed
