#include "updatetargets.h"

#include <algorithm>
#include <map>

namespace trust {

bool readReplyAudience(const JsonValue& custom, ReplyAudience* audience, std::string* error)
{
    const auto fail = [error](const char* why) {
        if (error)
            *error = why;
        return false;
    };
    const JsonValue* product = custom.find("product");
    const JsonValue* platform = custom.find("platform");
    const JsonValue* languages = custom.find("languages");
    const JsonValue* versions = custom.find("versions");
    if (!product || !product->isString())
        return fail("\"product\" is not a text");
    if (!platform || !platform->isString())
        return fail("\"platform\" is not a text");
    if (!languages || !languages->isArray() || languages->items().empty())
        return fail("\"languages\" is not a list of language tags");
    if (!versions || !versions->isArray() || versions->items().size() != 2 || !versions->items()[0].isString()
        || !versions->items()[1].isString())
        return fail("\"versions\" is not a list of the lowest and the highest installed version");
    ReplyAudience read;
    read.product = product->asString();
    read.platform = platform->asString();
    for (const JsonValue& language : languages->items()) {
        if (!language.isString() || language.asString().empty())
            return fail("\"languages\" is not a list of language tags");
        read.languages.push_back(language.asString());
    }
    read.lowestVersion = versions->items()[0].asString();
    read.highestVersion = versions->items()[1].asString();
    *audience = std::move(read);
    return true;
}

JsonValue replyAudienceJson(const ReplyAudience& audience)
{
    JsonValue languages = JsonValue::array();
    for (const std::string& language : audience.languages)
        languages.append(JsonValue::string(language));
    JsonValue versions = JsonValue::array();
    versions.append(JsonValue::string(audience.lowestVersion));
    versions.append(JsonValue::string(audience.highestVersion));
    JsonValue custom = JsonValue::object();
    custom.set("product", JsonValue::string(audience.product));
    custom.set("platform", JsonValue::string(audience.platform));
    custom.set("languages", languages);
    custom.set("versions", versions);
    return custom;
}

std::string audienceMismatch(const ReplyAudience& audience, const ReplyQuery& query, VersionCompare compare)
{
    if (audience.product != query.product)
        return "product " + audience.product + ", asked for " + query.product;
    if (audience.platform != query.platform)
        return "platform " + audience.platform + ", asked for " + query.platform;
    if (std::find(audience.languages.begin(), audience.languages.end(), query.language) == audience.languages.end())
        return "not the language " + query.language;
    if (compare(audience.lowestVersion, query.version) > 0 || compare(query.version, audience.highestVersion) > 0)
        return "installed versions " + audience.lowestVersion + " to " + audience.highestVersion + ", not "
            + query.version;
    return std::string();
}

ReplyMatch matchReply(
    const TargetsSigned& targets, std::string_view reply, const ReplyQuery& query, VersionCompare compare)
{
    // Each kind of digest computed once, when a target is checked by it.
    std::map<DigestKind, std::string> digests;
    ReplyMatch match;
    for (const auto& [path, target] : targets.targets) {
        ReplyAudience audience;
        if (!target.custom.isObject() || !readReplyAudience(target.custom, &audience, nullptr))
            continue;
        const DigestKind kind = checkedDigest(target.hashes);
        if (kind == DigestKind::None || uint64_t(target.length) != reply.size())
            continue;
        if (!digests.count(kind))
            digests[kind] = digestHex(kind, reply);
        if (!matchesTarget(target, reply.size(), digests[kind]))
            continue;
        const std::string mismatch = audienceMismatch(audience, query, compare);
        if (mismatch.empty()) {
            match.check = ReplyCheck::Valid;
            match.targetPath = path;
            match.detail.clear();
            return match;
        }
        if (match.check == ReplyCheck::NoTarget) {
            match.check = ReplyCheck::OtherReaders;
            match.targetPath = path;
            match.detail = mismatch;
        }
    }
    return match;
}

std::vector<std::string> replyTargetsFor(const TargetsSigned& targets, const ReplyQuery& query, VersionCompare compare)
{
    std::vector<std::string> paths;
    for (const auto& [path, target] : targets.targets) {
        ReplyAudience audience;
        if (target.custom.isObject() && readReplyAudience(target.custom, &audience, nullptr)
            && audienceMismatch(audience, query, compare).empty())
            paths.push_back(path);
    }
    return paths;
}

const char* packageCheckMeaning(PackageCheck check)
{
    switch (check) {
    case PackageCheck::Valid:
        return "the package is its target";
    case PackageCheck::NoTarget:
        return "the targets metadata has no target of that name";
    case PackageCheck::Mismatch:
        return "the package's length or hashes differ from its target's";
    case PackageCheck::Unreadable:
        return "the package cannot be read";
    }
    return "unknown result";
}

PackageCheck checkPackageTarget(
    const TargetsSigned& targets, const std::string& path, int fd, const ChunkSink& alsoRead)
{
    const auto target = targets.targets.find(path);
    if (target == targets.targets.end())
        return PackageCheck::NoTarget;
    const DigestKind kind = checkedDigest(target->second.hashes);
    StreamDigests digests(kind == DigestKind::Sha256, kind == DigestKind::Sha512);
    switch (digestFile(fd, uint64_t(target->second.length), digests, alsoRead)) {
    case DigestRead::Complete:
        break;
    case DigestRead::TooLong:
        return PackageCheck::Mismatch;
    case DigestRead::ReadError:
        return PackageCheck::Unreadable;
    }
    std::string sha256, sha512;
    const uint64_t length = digests.length();
    digests.finish(&sha256, &sha512);
    return matchesTarget(target->second, length, kind == DigestKind::Sha512 ? sha512 : sha256) ? PackageCheck::Valid
                                                                                                : PackageCheck::Mismatch;
}

bool markedRollback(const TargetFile& target)
{
    const JsonValue* rollback = target.custom.find("rollback");
    return rollback && rollback->isBool() && rollback->asBool();
}

bool refusedAsDowngrade(const std::string& moduleName, const std::string& moduleVersion,
    const std::string& installedVersion, const TargetFile* packageTarget, VersionCompare compare)
{
    if (moduleName != kReaderModuleName || compare(moduleVersion, installedVersion) > 0)
        return false;
    return !(packageTarget && markedRollback(*packageTarget));
}

} // namespace trust
