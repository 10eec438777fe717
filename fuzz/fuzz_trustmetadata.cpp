// The trust metadata as the refresh meets it: the first byte picks the role
// (its value modulo 4: root, timestamp, snapshot, targets), the rest is the
// file. When the rest is JSON with a "signed" object, that object is signed
// again with the one key of a fixed root, so that inputs reach past the
// signatures to the versions, expiries, lengths and hashes; the file is then
// given to a trusted set that holds what that role needs before it (the
// fixed root, a timestamp and a snapshot listing version 1 without lengths
// or hashes). Accepted targets are then asked for a reply and a package.
#include "readerversion.h"
#include "strictjson.h"
#include "trustedmetadataset.h"
#include "updatetargets.h"

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using trust::JsonValue;
using trust::Role;

namespace {

unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
unsigned char secretKey[crypto_sign_SECRETKEYBYTES];

std::string signedFile(const JsonValue& content)
{
    const std::string canonical = trust::canonicalJson(content);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(),
        secretKey);
    trust::Ed25519PublicKey key;
    std::copy(publicKey, publicKey + sizeof publicKey, key.begin());
    JsonValue signature = JsonValue::object();
    signature.set("keyid", JsonValue::string(trust::keyIdOf(trust::ed25519KeyJson(key))));
    signature.set("sig", JsonValue::string(trust::toHex(sig, sizeof sig)));
    JsonValue signatures = JsonValue::array();
    signatures.append(signature);
    JsonValue file = JsonValue::object();
    file.set("signatures", signatures);
    file.set("signed", content);
    return trust::canonicalJson(file);
}

JsonValue common(Role role)
{
    JsonValue content = JsonValue::object();
    content.set("_type", JsonValue::string(trust::roleName(role)));
    content.set("spec_version", JsonValue::string("1.0.31"));
    content.set("version", JsonValue::integer(1));
    content.set("expires", JsonValue::string("2099-01-01T00:00:00Z"));
    return content;
}

JsonValue listing(const char* name)
{
    JsonValue entry = JsonValue::object();
    entry.set("version", JsonValue::integer(1));
    JsonValue meta = JsonValue::object();
    meta.set(name, entry);
    return meta;
}

std::string root, timestamp, snapshot;

bool prepare()
{
    if (sodium_init() < 0)
        return false;
    unsigned char seed[crypto_sign_SEEDBYTES] = {7};
    crypto_sign_seed_keypair(publicKey, secretKey, seed);
    trust::Ed25519PublicKey key;
    std::copy(publicKey, publicKey + sizeof publicKey, key.begin());
    const JsonValue keyJson = trust::ed25519KeyJson(key);
    const std::string keyid = trust::keyIdOf(keyJson);
    JsonValue content = common(Role::Root);
    content.set("consistent_snapshot", JsonValue::boolean(true));
    JsonValue keys = JsonValue::object();
    keys.set(keyid, keyJson);
    content.set("keys", keys);
    JsonValue roles = JsonValue::object();
    for (const Role role : {Role::Root, Role::Timestamp, Role::Snapshot, Role::Targets}) {
        JsonValue ids = JsonValue::array();
        ids.append(JsonValue::string(keyid));
        JsonValue entry = JsonValue::object();
        entry.set("keyids", ids);
        entry.set("threshold", JsonValue::integer(1));
        roles.set(trust::roleName(role), entry);
    }
    content.set("roles", roles);
    root = signedFile(content);
    JsonValue ts = common(Role::Timestamp);
    ts.set("meta", listing("snapshot.json"));
    timestamp = signedFile(ts);
    JsonValue sn = common(Role::Snapshot);
    sn.set("meta", listing("targets.json"));
    snapshot = signedFile(sn);
    return true;
}

const bool ready = prepare();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!ready || size == 0)
        return 0;
    const Role role = static_cast<Role>(data[0] % 4);
    std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    JsonValue document;
    std::string error;
    if (trust::parseStrictJson(file, &document, &error, trust::metadataJsonLimits())) {
        const JsonValue* content = document.find("signed");
        if (content && content->isObject())
            file = signedFile(*content);
    }

    trust::TrustError refused;
    auto set = trust::TrustedMetadataSet::create(root, 1800000000, &refused);
    if (!set)
        std::abort();
    bool accepted = false;
    switch (role) {
    case Role::Root:
        accepted = set->updateRoot(file, &refused);
        break;
    case Role::Timestamp:
        accepted = set->updateTimestamp(file, &refused);
        break;
    case Role::Snapshot:
        accepted = set->updateTimestamp(timestamp, &refused) && set->updateSnapshot(file, false, &refused);
        break;
    case Role::Targets:
        accepted = set->updateTimestamp(timestamp, &refused) && set->updateSnapshot(snapshot, false, &refused)
            && set->updateTargets(file, &refused);
        break;
    }
    if (!accepted && refused.kind == trust::TrustFailure::None)
        std::abort();
    if (accepted && set->targets()) {
        const trust::TargetsSigned& targets = set->targets()->content;
        const trust::ReplyQuery query {"KorvaneReader", "x86", "en-US", "2.0.0.0"};
        trust::replyTargetsFor(targets, query, compareReaderVersionsUtf8);
        trust::matchReply(targets, file, query, compareReaderVersionsUtf8);
        for (const auto& [path, target] : targets.targets)
            trust::refusedAsDowngrade(trust::kReaderModuleName, "1.0", "2.0", &target, compareReaderVersionsUtf8);
    }
    return 0;
}
