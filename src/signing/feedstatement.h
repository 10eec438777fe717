#ifndef FEEDSTATEMENT_H
#define FEEDSTATEMENT_H

#include "zq_xml.h"

#include <cstdint>
#include <string>
#include <vector>

// The feed statement: three attributes on the root of the update reply that
// date it and sign, with an Ed25519 key of the package keys, a canonical form
// of everything the updater reads from the reply (see docs/feed.md). The
// signature is Ed25519ph over that form (libsodium's crypto_sign_init, update
// and final), as for packages, so the form is hashed as it is written and never
// held whole. No Qt here: the updater and korvane-pack use the same code.

// Root attributes of the reply that carry the statement.
inline constexpr const char* kFeedIssuedAttribute = "feed_issued"; // UTC, "YYYY-MM-DDTHH:MM:SSZ"
inline constexpr const char* kFeedExpiresAttribute = "feed_expires"; // UTC, same form
inline constexpr const char* kFeedSignatureAttribute
    = "feed_signature"; // base64 Ed25519ph signature over feedCanonicalForm

// Allowed difference between the local clock and the publisher's, both ways:
// five minutes covers a clock that is not kept by NTP for weeks, and is short
// against the days a feed is valid.
inline constexpr int64_t kFeedClockToleranceSeconds = 300;

// The longest life (expiry less issue time) of a feed: korvane-pack signs none
// longer, and the updater takes none longer. A feed is signed again far more
// often; a longer life would only lengthen how long a withheld fix can be
// hidden behind a replayed feed.
inline constexpr int64_t kFeedLongestLifeSeconds = 366 * 86400;

// Seconds since the epoch, UTC.
struct FeedTimes
{
    int64_t issuedUtc = 0;
    int64_t expiresUtc = 0;
};

enum class FeedCheck {
    Valid,
    Missing, // none of the three attributes
    Malformed, // some missing, not in their form, expiry before issue, or an ambiguous reply
    NotSigned, // the signature does not verify under any trusted key: altered or foreign
    NoTrustedKeys, // the trusted key list is empty
    LifeTooLong, // expires more than kFeedLongestLifeSeconds after its issue
    Expired,
    IssuedInFuture,
    OlderThanAccepted,
};

// A short English text for logs and the tool.
const char* feedCheckMeaning(FeedCheck check);

// The bytes that are signed: depends only on the values the updater reads.
std::string feedCanonicalForm(const CXML_Element& root, const FeedTimes& times);

// Receives the canonical form in pieces, in order.
class FeedFormSink
{
public:
    virtual void write(const unsigned char* data, size_t length) = 0;

protected:
    ~FeedFormSink() = default;
};

// Hands the canonical form to sink in pieces of a few kilobytes. Returns what
// feedAttributesUnambiguous returns for root, found in the same walk; the form
// is written in full either way.
bool writeFeedCanonicalForm(const CXML_Element& root, const FeedTimes& times, FeedFormSink& sink);

// False when the root or a module element holds two attributes with the same
// local name: readers that take the first (the tree's look-up) and readers that
// take the last (the updater's module fields) would see different values, so
// such a reply is neither signed nor accepted.
bool feedAttributesUnambiguous(const CXML_Element& root);

// Reads feed_issued and feed_expires; false when missing or malformed.
bool readFeedTimes(const CXML_Element& root, FeedTimes* times);

// "YYYY-MM-DDTHH:MM:SSZ" for a time; and back, false unless exactly that form
// of a real date and time.
std::string formatFeedTime(int64_t utc);
bool parseFeedTime(const std::string& text, int64_t* utc);

// trustedKeys: base64 Ed25519 public keys (as TrustedPackageKeys gives them).
// lastAcceptedIssuedUtc is the issue time of the newest feed accepted before (0
// for none). times receives the statement's times when they could be read.
FeedCheck verifyFeed(const CXML_Element& root, const std::vector<std::string>& trustedKeys, int64_t nowUtc,
    int64_t lastAcceptedIssuedUtc, FeedTimes* times);

#endif
