#ifndef FEEDSIGNING_H
#define FEEDSIGNING_H

#include "feedstatement.h"

#include <string>

class PackageSigningKey;

// Adds the feed statement for times to the root start tag of an update reply,
// signed with key: the three attributes are inserted, or replace the ones
// already there, and every other byte stays as it is. False with a message in
// error when the reply does not parse or is ambiguous (see feedstatement.h).
bool signFeedReply(const std::string& replyXml, const PackageSigningKey& key, const FeedTimes& times,
    std::string* signedXml, std::string* error);

#endif
