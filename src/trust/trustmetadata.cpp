#include "trustmetadata.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace trust {

const char* roleName(Role role)
{
    switch (role) {
    case Role::Root:
        return "root";
    case Role::Timestamp:
        return "timestamp";
    case Role::Snapshot:
        return "snapshot";
    case Role::Targets:
        return "targets";
    }
    return "unknown";
}

int64_t longestLifeSeconds(Role role)
{
    constexpr int64_t day = 86400;
    return role == Role::Root ? 3660 * day : 366 * day;
}

const char* trustFailureMeaning(TrustFailure failure)
{
    switch (failure) {
    case TrustFailure::None:
        return "accepted";
    case TrustFailure::Malformed:
        return "malformed";
    case TrustFailure::Unsigned:
        return "not signed by a threshold of its keys";
    case TrustFailure::Rollback:
        return "older than the trusted version";
    case TrustFailure::EqualVersion:
        return "the trusted version again";
    case TrustFailure::WrongVersion:
        return "not the version listed for it";
    case TrustFailure::Mismatch:
        return "length or hashes differ from those listed for it";
    case TrustFailure::Expired:
        return "expired";
    case TrustFailure::LifeTooLong:
        return "valid for longer than its role may be";
    case TrustFailure::TooLarge:
        return "larger than its bound";
    case TrustFailure::Unavailable:
        return "not available";
    case TrustFailure::NotStored:
        return "the trusted metadata could not be stored";
    case TrustFailure::OutOfOrder:
        return "given out of order";
    }
    return "refused";
}

bool refuseWith(TrustError* error, TrustFailure kind, Role role, std::string detail)
{
    if (error) {
        error->kind = kind;
        error->role = role;
        error->detail = std::move(detail);
    }
    return false;
}

std::string TrustError::text() const
{
    std::string line = std::string(roleName(role)) + ": " + trustFailureMeaning(kind);
    if (!detail.empty())
        line += ": " + detail;
    return line;
}

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool digits(std::string_view text, size_t at, size_t count, unsigned* value)
{
    unsigned v = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + unsigned(text[i] - '0');
    }
    *value = v;
    return true;
}

// Reads a file's JSON and its envelope: {"signatures": [...], "signed": {...}}
// with nothing else, each signature {"keyid", "sig"}, no keyid twice.
class EnvelopeReader
{
public:
    EnvelopeReader(Role role, TrustError* error)
        : role(role)
        , error(error)
    {
    }

    bool fail(const std::string& why) { return refuseWith(error, TrustFailure::Malformed, role, why); }

    bool read(std::string_view bytes, JsonValue* document, const JsonValue** signedPart, std::string* canonical,
        std::vector<Signature>* signatures)
    {
        std::string jsonError;
        if (!parseStrictJson(bytes, document, &jsonError, metadataJsonLimits()))
            return fail("not strict JSON: " + jsonError);
        if (!document->isObject() || document->members().size() != 2)
            return fail("the file is not an object of \"signatures\" and \"signed\" alone");
        const JsonValue* content = document->find("signed");
        const JsonValue* list = document->find("signatures");
        if (!content || !content->isObject() || !list || !list->isArray())
            return fail("the file is not an object of \"signatures\" and \"signed\" alone");
        std::set<std::string> seen;
        for (const JsonValue& entry : list->items()) {
            const JsonValue* keyid = entry.find("keyid");
            const JsonValue* sig = entry.find("sig");
            if (!entry.isObject() || entry.members().size() != 2 || !keyid || !keyid->isString() || !sig
                || !sig->isString())
                return fail("a signature is not an object of \"keyid\" and \"sig\" alone");
            Signature signature;
            signature.keyid = keyid->asString();
            if (signature.keyid.size() != 64 || !isLowerHex(signature.keyid))
                return fail("a signature's keyid is not 64 lower-case hex digits");
            if (!fromHex(sig->asString(), &signature.sig))
                return fail("a signature is not lower-case hex");
            if (!seen.insert(signature.keyid).second)
                return fail("two signatures with the keyid " + signature.keyid);
            signatures->push_back(std::move(signature));
        }
        const JsonValue* type = content->find("_type");
        if (!type || !type->isString() || type->asString() != roleName(role))
            return fail(std::string("\"_type\" is not \"") + roleName(role) + "\"");
        *signedPart = content;
        *canonical = canonicalJson(*content);
        return true;
    }

    bool readCommon(const JsonValue& content, SignedCommon* common)
    {
        const JsonValue* format = content.find("spec_version");
        if (!format || !format->isString() || !acceptableFormatVersion(format->asString()))
            return fail("\"spec_version\" is not a 1.x version of TUF's format");
        common->formatVersion = format->asString();
        const JsonValue* version = content.find("version");
        if (!version || !version->isInteger() || version->asInteger() < 1)
            return fail("\"version\" is not an integer of at least 1");
        common->version = version->asInteger();
        const JsonValue* expires = content.find("expires");
        if (!expires || !expires->isString() || !parseMetadataTime(expires->asString(), &common->expires))
            return fail("\"expires\" is not a time of the form YYYY-MM-DDTHH:MM:SSZ");
        return true;
    }

    bool readHashes(const JsonValue& value, Hashes* hashes, const std::string& what)
    {
        if (!value.isObject() || value.members().empty())
            return fail(what + ": \"hashes\" is not an object of digests");
        for (const JsonValue::Member& member : value.members()) {
            const size_t size = member.first == "sha256" ? 64 : member.first == "sha512" ? 128 : 0;
            if (size == 0)
                return fail(what + ": unsupported hash algorithm \"" + member.first + "\"");
            if (!member.second.isString() || member.second.asString().size() != size
                || !isLowerHex(member.second.asString()))
                return fail(what + ": the " + member.first + " digest is not lower-case hex of its size");
            (*hashes)[member.first] = member.second.asString();
        }
        return true;
    }

    bool readMetaFile(const JsonValue& value, MetaFile* meta, const std::string& name)
    {
        if (!value.isObject())
            return fail("the entry of " + name + " is not an object");
        const JsonValue* version = value.find("version");
        if (!version || !version->isInteger() || version->asInteger() < 1)
            return fail("the entry of " + name + " has no version of at least 1");
        meta->version = version->asInteger();
        if (const JsonValue* length = value.find("length")) {
            if (!length->isInteger() || length->asInteger() < 1)
                return fail("the entry of " + name + " has a length that is not a positive integer");
            meta->length = length->asInteger();
        }
        if (const JsonValue* hashes = value.find("hashes"))
            return readHashes(*hashes, &meta->hashes, "the entry of " + name);
        return true;
    }

private:
    static bool acceptableFormatVersion(const std::string& text)
    {
        // "1.N" or "1.N.N", decimal numbers.
        if (text.size() < 3 || text[0] != '1' || text[1] != '.')
            return false;
        int parts = 1;
        bool digit = false;
        for (size_t i = 2; i < text.size(); ++i) {
            if (text[i] == '.') {
                if (!digit)
                    return false;
                ++parts;
                digit = false;
            } else if (text[i] >= '0' && text[i] <= '9') {
                digit = true;
            } else {
                return false;
            }
        }
        return digit && parts <= 2;
    }

    Role role;
    TrustError* error;
};

bool readKey(EnvelopeReader& reader, const std::string& keyid, const JsonValue& value, Key* key)
{
    const JsonValue* keytype = value.find("keytype");
    const JsonValue* scheme = value.find("scheme");
    const JsonValue* keyval = value.find("keyval");
    if (!value.isObject() || !keytype || !keytype->isString() || !scheme || !scheme->isString() || !keyval
        || !keyval->isObject())
        return reader.fail("the key " + keyid + " is not a key");
    if (keyid.size() != 64 || !isLowerHex(keyid) || keyIdOf(value) != keyid)
        return reader.fail("the keyid " + keyid + " is not the SHA-256 of its key's canonical JSON");
    key->keytype = keytype->asString();
    key->scheme = scheme->asString();
    if (key->keytype == "ed25519" && key->scheme == "ed25519") {
        const JsonValue* publicKey = keyval->find("public");
        std::vector<unsigned char> bytes;
        if (!publicKey || !publicKey->isString() || !fromHex(publicKey->asString(), &bytes)
            || bytes.size() != key->publicKey.size())
            return reader.fail("the ed25519 key " + keyid + " is not 64 lower-case hex digits");
        std::copy(bytes.begin(), bytes.end(), key->publicKey.begin());
        key->ed25519 = true;
    }
    return true;
}

} // namespace

JsonLimits metadataJsonLimits()
{
    JsonLimits limits;
    limits.maxDepth = 16;
    return limits;
}

bool parseRoot(std::string_view bytes, RootMetadata* out, TrustError* error)
{
    EnvelopeReader reader(Role::Root, error);
    JsonValue document;
    const JsonValue* content = nullptr;
    RootMetadata root;
    if (!reader.read(bytes, &document, &content, &root.signedCanonical, &root.signatures)
        || !reader.readCommon(*content, &root.content))
        return false;
    if (const JsonValue* consistent = content->find("consistent_snapshot")) {
        if (!consistent->isBool())
            return reader.fail("\"consistent_snapshot\" is not true or false");
        root.content.consistentSnapshot = consistent->asBool();
    }
    const JsonValue* keys = content->find("keys");
    if (!keys || !keys->isObject())
        return reader.fail("\"keys\" is not an object");
    for (const JsonValue::Member& member : keys->members()) {
        Key key;
        if (!readKey(reader, member.first, member.second, &key))
            return false;
        root.content.keys[member.first] = key;
    }
    const JsonValue* roles = content->find("roles");
    if (!roles || !roles->isObject() || roles->members().size() != 4)
        return reader.fail("\"roles\" does not name exactly root, timestamp, snapshot and targets");
    for (const Role role : {Role::Root, Role::Timestamp, Role::Snapshot, Role::Targets}) {
        const JsonValue* entry = roles->find(roleName(role));
        if (!entry || !entry->isObject())
            return reader.fail("\"roles\" does not name exactly root, timestamp, snapshot and targets");
        const JsonValue* keyids = entry->find("keyids");
        const JsonValue* threshold = entry->find("threshold");
        const std::string what = std::string("the role ") + roleName(role);
        if (!keyids || !keyids->isArray())
            return reader.fail(what + " has no \"keyids\" list");
        if (!threshold || !threshold->isInteger() || threshold->asInteger() < 1)
            return reader.fail(what + " has no threshold of at least 1");
        RoleKeys roleKeys;
        roleKeys.threshold = threshold->asInteger();
        std::set<std::string> seen;
        for (const JsonValue& keyid : keyids->items()) {
            if (!keyid.isString() || !root.content.keys.count(keyid.asString()))
                return reader.fail(what + " names a key that \"keys\" does not hold");
            if (!seen.insert(keyid.asString()).second)
                return reader.fail(what + " names the key " + keyid.asString() + " twice");
            roleKeys.keyids.push_back(keyid.asString());
        }
        root.content.roles[role] = roleKeys;
    }
    *out = std::move(root);
    return true;
}

bool parseTimestamp(std::string_view bytes, TimestampMetadata* out, TrustError* error)
{
    EnvelopeReader reader(Role::Timestamp, error);
    JsonValue document;
    const JsonValue* content = nullptr;
    TimestampMetadata timestamp;
    if (!reader.read(bytes, &document, &content, &timestamp.signedCanonical, &timestamp.signatures)
        || !reader.readCommon(*content, &timestamp.content))
        return false;
    const JsonValue* meta = content->find("meta");
    const JsonValue* snapshot = meta ? meta->find("snapshot.json") : nullptr;
    if (!meta || !meta->isObject() || meta->members().size() != 1 || !snapshot)
        return reader.fail("\"meta\" does not list snapshot.json alone");
    if (!reader.readMetaFile(*snapshot, &timestamp.content.snapshot, "snapshot.json"))
        return false;
    *out = std::move(timestamp);
    return true;
}

bool parseSnapshot(std::string_view bytes, SnapshotMetadata* out, TrustError* error)
{
    EnvelopeReader reader(Role::Snapshot, error);
    JsonValue document;
    const JsonValue* content = nullptr;
    SnapshotMetadata snapshot;
    if (!reader.read(bytes, &document, &content, &snapshot.signedCanonical, &snapshot.signatures)
        || !reader.readCommon(*content, &snapshot.content))
        return false;
    const JsonValue* meta = content->find("meta");
    if (!meta || !meta->isObject() || !meta->find("targets.json"))
        return reader.fail("\"meta\" does not list targets.json");
    for (const JsonValue::Member& member : meta->members()) {
        MetaFile file;
        if (!reader.readMetaFile(member.second, &file, member.first))
            return false;
        snapshot.content.meta[member.first] = file;
    }
    *out = std::move(snapshot);
    return true;
}

bool parseTargets(std::string_view bytes, TargetsMetadata* out, TrustError* error)
{
    EnvelopeReader reader(Role::Targets, error);
    JsonValue document;
    const JsonValue* content = nullptr;
    TargetsMetadata targets;
    if (!reader.read(bytes, &document, &content, &targets.signedCanonical, &targets.signatures)
        || !reader.readCommon(*content, &targets.content))
        return false;
    if (content->find("delegations"))
        return reader.fail("delegated targets roles are not supported");
    const JsonValue* list = content->find("targets");
    if (!list || !list->isObject())
        return reader.fail("\"targets\" is not an object");
    for (const JsonValue::Member& member : list->members()) {
        const std::string what = "the target " + member.first;
        if (!acceptableTargetPath(member.first))
            return reader.fail(what + " is not a relative path of plain names");
        const JsonValue& entry = member.second;
        const JsonValue* length = entry.find("length");
        const JsonValue* hashes = entry.find("hashes");
        const JsonValue* custom = entry.find("custom");
        if (!entry.isObject() || !length || !length->isInteger() || length->asInteger() < 0)
            return reader.fail(what + " has no length");
        TargetFile target;
        target.length = length->asInteger();
        if (!hashes || !reader.readHashes(*hashes, &target.hashes, what))
            return hashes ? false : reader.fail(what + " has no hashes");
        if (custom) {
            if (!custom->isObject())
                return reader.fail(what + ": \"custom\" is not an object");
            target.custom = *custom;
        }
        targets.content.targets[member.first] = std::move(target);
    }
    *out = std::move(targets);
    return true;
}

JsonValue ed25519KeyJson(const Ed25519PublicKey& key)
{
    JsonValue keyval = JsonValue::object();
    keyval.set("public", JsonValue::string(toHex(key.data(), key.size())));
    JsonValue json = JsonValue::object();
    json.set("keytype", JsonValue::string("ed25519"));
    json.set("scheme", JsonValue::string("ed25519"));
    json.set("keyval", keyval);
    return json;
}

std::string keyIdOf(const JsonValue& keyJson)
{
    return sha256Hex(canonicalJson(keyJson));
}

size_t countValidSignatures(const RootSigned& root, Role role, std::string_view signedCanonical,
    const std::vector<Signature>& signatures)
{
    const auto roleKeys = root.roles.find(role);
    if (roleKeys == root.roles.end())
        return 0;
    std::set<Ed25519PublicKey> counted;
    for (const std::string& keyid : roleKeys->second.keyids) {
        const auto key = root.keys.find(keyid);
        if (key == root.keys.end() || !key->second.ed25519 || counted.count(key->second.publicKey))
            continue;
        for (const Signature& signature : signatures) {
            if (signature.keyid != keyid || signature.sig.size() != Ed25519Signature().size())
                continue;
            Ed25519Signature sig;
            std::copy(signature.sig.begin(), signature.sig.end(), sig.begin());
            if (ed25519Verify(key->second.publicKey, sig, signedCanonical))
                counted.insert(key->second.publicKey);
        }
    }
    return counted.size();
}

bool meetsThreshold(const RootSigned& root, Role role, std::string_view signedCanonical,
    const std::vector<Signature>& signatures)
{
    const auto roleKeys = root.roles.find(role);
    if (roleKeys == root.roles.end())
        return false;
    return int64_t(countValidSignatures(root, role, signedCanonical, signatures)) >= roleKeys->second.threshold;
}

DigestKind checkedDigest(const Hashes& listed)
{
    if (listed.count("sha512"))
        return DigestKind::Sha512;
    if (listed.count("sha256"))
        return DigestKind::Sha256;
    return DigestKind::None;
}

std::string digestHex(DigestKind kind, std::string_view bytes)
{
    switch (kind) {
    case DigestKind::Sha256:
        return sha256Hex(bytes);
    case DigestKind::Sha512:
        return sha512Hex(bytes);
    case DigestKind::None:
        break;
    }
    return std::string();
}

namespace {

const std::string& listedDigest(const Hashes& listed, DigestKind kind)
{
    return listed.at(kind == DigestKind::Sha512 ? "sha512" : "sha256");
}

} // namespace

bool matchesMetaFile(const MetaFile& meta, std::string_view bytes)
{
    if (meta.length >= 0 && uint64_t(meta.length) != bytes.size())
        return false;
    const DigestKind kind = checkedDigest(meta.hashes);
    return kind == DigestKind::None || digestHex(kind, bytes) == listedDigest(meta.hashes, kind);
}

bool matchesTarget(const TargetFile& target, std::string_view bytes)
{
    const DigestKind kind = checkedDigest(target.hashes);
    return uint64_t(target.length) == bytes.size() && kind != DigestKind::None
        && digestHex(kind, bytes) == listedDigest(target.hashes, kind);
}

bool matchesTarget(const TargetFile& target, uint64_t length, const std::string& digest)
{
    const DigestKind kind = checkedDigest(target.hashes);
    return uint64_t(target.length) == length && kind != DigestKind::None && digest == listedDigest(target.hashes, kind);
}

bool parseMetadataTime(std::string_view text, int64_t* utc)
{
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != 'Z')
        return false;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, 0, 4, &year) || !digits(text, 5, 2, &month) || !digits(text, 8, 2, &day)
        || !digits(text, 11, 2, &hour) || !digits(text, 14, 2, &minute) || !digits(text, 17, 2, &second))
        return false;
    if (year < 1970 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return false;
    const int64_t days = daysFromCivil(year, month, day);
    int64_t checkYear = 0;
    unsigned checkMonth = 0, checkDay = 0;
    civilFromDays(days, &checkYear, &checkMonth, &checkDay);
    if (checkMonth != month || checkDay != day)
        return false; // 31 April, 29 February of a common year
    *utc = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    return true;
}

std::string formatMetadataTime(int64_t utc)
{
    int64_t days = utc / kSecondsPerDay;
    int64_t rest = utc % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, &year, &month, &day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(year), month, day,
        int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
    return text;
}

std::string consistentTargetPath(const std::string& path, const std::string& digest)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return digest + "." + path;
    return path.substr(0, slash + 1) + digest + "." + path.substr(slash + 1);
}

bool acceptableTargetPath(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.back() == '/')
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        for (const char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\')
                return false;
        if (end == path.size())
            return true;
        start = end + 1;
    }
}

} // namespace trust
