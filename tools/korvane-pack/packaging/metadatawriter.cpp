#include "metadatawriter.h"

#include "packagesigningkey.h"

#include <QByteArray>

#include <algorithm>
#include <set>

using trust::JsonValue;
using trust::Role;

namespace metadatawriter {

trust::JsonValue signedCommon(Role role, int64_t version, int64_t expires)
{
    JsonValue content = JsonValue::object();
    content.set("_type", JsonValue::string(trust::roleName(role)));
    content.set("spec_version", JsonValue::string(trust::kFormatVersion));
    content.set("version", JsonValue::integer(version));
    content.set("expires", JsonValue::string(trust::formatMetadataTime(expires)));
    return content;
}

std::string keyIdOf(const trust::Ed25519PublicKey& key)
{
    return trust::keyIdOf(trust::ed25519KeyJson(key));
}

trust::Ed25519PublicKey publicKeyOf(const PackageSigningKey& key)
{
    trust::Ed25519PublicKey bytes;
    std::copy(key.publicKeyBytes(), key.publicKeyBytes() + bytes.size(), bytes.begin());
    return bytes;
}

trust::JsonValue rootSigned(int64_t version, int64_t expires, const RoleKeySet& root, const RoleKeySet& timestamp,
    const RoleKeySet& snapshot, const RoleKeySet& targets)
{
    JsonValue content = signedCommon(Role::Root, version, expires);
    content.set("consistent_snapshot", JsonValue::boolean(true));
    JsonValue keys = JsonValue::object();
    JsonValue roles = JsonValue::object();
    const std::pair<Role, const RoleKeySet*> sets[] = {
        {Role::Root, &root}, {Role::Timestamp, &timestamp}, {Role::Snapshot, &snapshot}, {Role::Targets, &targets}};
    for (const auto& [role, set] : sets) {
        JsonValue keyids = JsonValue::array();
        std::set<std::string> listed;
        for (const trust::Ed25519PublicKey& key : set->keys) {
            const std::string keyid = keyIdOf(key);
            keys.set(keyid, trust::ed25519KeyJson(key));
            if (listed.insert(keyid).second)
                keyids.append(JsonValue::string(keyid));
        }
        JsonValue entry = JsonValue::object();
        entry.set("keyids", keyids);
        entry.set("threshold", JsonValue::integer(set->threshold));
        roles.set(trust::roleName(role), entry);
    }
    content.set("keys", keys);
    content.set("roles", roles);
    return content;
}

RoleKeySet roleKeysOf(const trust::RootSigned& root, Role role)
{
    RoleKeySet set;
    const trust::RoleKeys& keys = root.roles.at(role);
    set.threshold = keys.threshold;
    for (const std::string& keyid : keys.keyids) {
        const trust::Key& key = root.keys.at(keyid);
        if (key.ed25519)
            set.keys.push_back(key.publicKey);
    }
    return set;
}

trust::JsonValue metaFileJson(int64_t version, const std::string& bytes)
{
    JsonValue hashes = JsonValue::object();
    hashes.set("sha256", JsonValue::string(trust::sha256Hex(bytes)));
    hashes.set("sha512", JsonValue::string(trust::sha512Hex(bytes)));
    JsonValue meta = JsonValue::object();
    meta.set("version", JsonValue::integer(version));
    meta.set("length", JsonValue::integer(int64_t(bytes.size())));
    meta.set("hashes", hashes);
    return meta;
}

trust::JsonValue targetFileJson(
    uint64_t length, const std::string& sha256, const std::string& sha512, const trust::JsonValue& custom)
{
    JsonValue hashes = JsonValue::object();
    hashes.set("sha256", JsonValue::string(sha256));
    hashes.set("sha512", JsonValue::string(sha512));
    JsonValue target = JsonValue::object();
    target.set("length", JsonValue::integer(int64_t(length)));
    target.set("hashes", hashes);
    if (!custom.isNull())
        target.set("custom", custom);
    return target;
}

namespace {

JsonValue signatureJson(const JsonValue& content, const PackageSigningKey& key)
{
    const std::string canonical = trust::canonicalJson(content);
    const QByteArray sig = key.signMessage(QByteArray::fromStdString(canonical));
    JsonValue signature = JsonValue::object();
    signature.set("keyid", JsonValue::string(keyIdOf(publicKeyOf(key))));
    signature.set("sig",
        JsonValue::string(trust::toHex(reinterpret_cast<const unsigned char*>(sig.constData()), size_t(sig.size()))));
    return signature;
}

std::string fileOf(const JsonValue& content, const JsonValue& signatures)
{
    JsonValue file = JsonValue::object();
    file.set("signatures", signatures);
    file.set("signed", content);
    return trust::prettyJson(file);
}

} // namespace

std::string signedFile(const trust::JsonValue& content, const std::vector<const PackageSigningKey*>& keys)
{
    JsonValue signatures = JsonValue::array();
    std::set<std::string> signedBy;
    for (const PackageSigningKey* key : keys) {
        if (signedBy.insert(keyIdOf(publicKeyOf(*key))).second)
            signatures.append(signatureJson(content, *key));
    }
    return fileOf(content, signatures);
}

bool addSignature(const std::string& fileBytes, const PackageSigningKey& key, std::string* out, std::string* error)
{
    JsonValue file;
    std::string jsonError;
    if (!trust::parseStrictJson(fileBytes, &file, &jsonError, trust::metadataJsonLimits())) {
        *error = "not strict JSON: " + jsonError;
        return false;
    }
    const JsonValue* content = file.find("signed");
    const JsonValue* old = file.find("signatures");
    if (!content || !content->isObject() || !old || !old->isArray()) {
        *error = "not a metadata file of \"signatures\" and \"signed\"";
        return false;
    }
    const std::string keyid = keyIdOf(publicKeyOf(key));
    JsonValue signatures = JsonValue::array();
    for (const JsonValue& signature : old->items()) {
        const JsonValue* id = signature.find("keyid");
        if (!(id && id->isString() && id->asString() == keyid))
            signatures.append(signature);
    }
    signatures.append(signatureJson(*content, key));
    *out = fileOf(*content, signatures);
    return true;
}

} // namespace metadatawriter
