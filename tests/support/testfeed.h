#ifndef TESTFEED_H
#define TESTFEED_H

#include "feedstatement.h"

#include <QByteArray>

class PackageSigningKey;

// Signed update feeds for tests, made by korvane-pack's own signing code.
// Tests trust the one key of this process (key(), through trust() or the
// test environments) and sign their replies with it.
namespace TestFeed {

// The signing key of this test process, made on first use.
const PackageSigningKey& key();
// Makes key() the only trusted key (TrustedPackageKeys' test seam); undone by
// TrustedPackageKeys::restoreCompiledIn().
void trust();

// Issued a minute ago, valid for seven days: a feed the updater accepts now.
FeedTimes current();
// Issued at issued, expiring validFor seconds later.
FeedTimes times(int64_t issued, int64_t validFor);

// The reply with a feed statement for times, signed by key (key() when null).
// A reply that cannot be signed (not XML, ambiguous) comes back as it is.
QByteArray sign(
    const QByteArray& reply, const FeedTimes& times = current(), const PackageSigningKey* key = nullptr);

// A statement korvane-pack would not write (a life beyond its cap, say),
// signed by key (key() when null) all the same: the three attributes are put
// right after the first start tag's name ("<addons"), which must have no
// statement yet. Empty when the reply does not parse.
QByteArray signBeyondTheTool(
    const QByteArray& reply, const FeedTimes& times, const PackageSigningKey* key = nullptr);

} // namespace TestFeed

#endif
