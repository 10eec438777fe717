#ifndef TRUST_UPDATETARGETS_H
#define TRUST_UPDATETARGETS_H

#include "trustmetadata.h"

#include <string>
#include <string_view>
#include <vector>

// What the targets metadata says of an update run: the reply documents, each
// a target whose "custom" names the readers it answers (its audience), and the
// packages, each a target that a module of a reply names. A reply is taken
// only when its bytes are those of a reply target whose audience covers this
// run's query; a package only when its bytes are those of its module's
// target. Other targets, and members of "custom" beyond those read here, are
// left for later kinds of target.
namespace trust {

// The reader that asks: the query's product, platform and language and the
// installed version.
struct ReplyQuery
{
    std::string product;
    std::string platform;
    std::string language;
    std::string version;
};

// A reply target's "custom": {"product": P, "platform": X, "languages": [L...],
// "versions": [lowest, highest]} (installed versions, both ends included, in
// the order of the module selection's version rule).
struct ReplyAudience
{
    std::string product;
    std::string platform;
    std::vector<std::string> languages;
    std::string lowestVersion;
    std::string highestVersion;
};

// The version rule of the module selection: 1, 0 or -1 as a is newer than,
// the same as or older than b. The application gives its own (the rule is
// the module manager's), so that both read versions alike.
using VersionCompare = int (*)(const std::string& a, const std::string& b);

// False (with why) when custom is not an audience of that form.
bool readReplyAudience(const JsonValue& custom, ReplyAudience* audience, std::string* error);
JsonValue replyAudienceJson(const ReplyAudience& audience);
// Empty when the audience covers the query, else what differs ("product",
// "platform", "language", "installed version").
std::string audienceMismatch(const ReplyAudience& audience, const ReplyQuery& query, VersionCompare compare);

enum class ReplyCheck {
    Valid,
    NoTarget, // no reply target has these bytes
    OtherReaders, // a reply target has them, made for other readers
};

struct ReplyMatch
{
    ReplyCheck check = ReplyCheck::NoTarget;
    std::string targetPath; // the reply target taken (Valid) or found (OtherReaders)
    std::string detail; // what differs, for OtherReaders
};

ReplyMatch matchReply(const TargetsSigned& targets, std::string_view reply, const ReplyQuery& query,
    VersionCompare compare);
// The reply targets whose audience covers the query, by path.
std::vector<std::string> replyTargetsFor(const TargetsSigned& targets, const ReplyQuery& query, VersionCompare compare);

enum class PackageCheck {
    Valid,
    NoTarget, // the targets metadata holds no target of that path
    Mismatch, // the bytes differ from the target's length or hashes
    Unreadable,
};

const char* packageCheckMeaning(PackageCheck check);

// The package open at fd (read from its start by position, at most its
// target's length and one byte more) against the target at path; every piece
// read goes to alsoRead too.
PackageCheck checkPackageTarget(
    const TargetsSigned& targets, const std::string& path, int fd, const ChunkSink& alsoRead = {});

// The module of the reader itself: an offer of it that is not newer than the
// installed version is refused, unless its package target marks it as a
// deliberate rollback ("custom": {"rollback": true}).
inline constexpr const char* kReaderModuleName = "Korvane Reader";
bool markedRollback(const TargetFile& target);
// True when the offer of moduleName at moduleVersion must be refused as a
// downgrade of the installed version. packageTarget may be null (no target:
// refused for that reason elsewhere).
bool refusedAsDowngrade(const std::string& moduleName, const std::string& moduleVersion,
    const std::string& installedVersion, const TargetFile* packageTarget, VersionCompare compare);

} // namespace trust

#endif
