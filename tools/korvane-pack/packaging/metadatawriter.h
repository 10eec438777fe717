#ifndef METADATAWRITER_H
#define METADATAWRITER_H

#include "strictjson.h"
#include "trustmetadata.h"

#include <cstdint>
#include <string>
#include <vector>

class PackageSigningKey;

// What korvane-pack writes of the trust metadata (see src/trust/): the
// "signed" objects of the four roles in TUF's form, the files that carry them
// with their signatures, and the signatures themselves (pure Ed25519 over the
// canonical JSON of "signed"). Files are written as indented JSON; what is
// signed is the canonical form, whatever the layout.
namespace metadatawriter {

// The members every role's "signed" object has.
trust::JsonValue signedCommon(trust::Role role, int64_t version, int64_t expires);

// A role of a root: its keys (in TUF's JSON form) and threshold.
struct RoleKeySet
{
    std::vector<trust::Ed25519PublicKey> keys;
    int64_t threshold = 1;
};

// A root's "signed" object; keys listed under their keyids, consistent
// snapshots on.
trust::JsonValue rootSigned(int64_t version, int64_t expires, const RoleKeySet& root, const RoleKeySet& timestamp,
    const RoleKeySet& snapshot, const RoleKeySet& targets);
// The role keys of a parsed root (its Ed25519 keys).
RoleKeySet roleKeysOf(const trust::RootSigned& root, trust::Role role);

// {"version", "length", "hashes": {"sha256", "sha512"}} of a metadata file.
trust::JsonValue metaFileJson(int64_t version, const std::string& bytes);
// {"length", "hashes", "custom"} of a target (custom left out when null).
trust::JsonValue targetFileJson(
    uint64_t length, const std::string& sha256, const std::string& sha512, const trust::JsonValue& custom);

// The whole file: signed and one signature by each key (a key given twice
// signs once).
std::string signedFile(const trust::JsonValue& content, const std::vector<const PackageSigningKey*>& keys);
// The file with the signature of key added, or put in place of that key's
// earlier one. False with a message when fileBytes is not a metadata file.
bool addSignature(const std::string& fileBytes, const PackageSigningKey& key, std::string* out, std::string* error);

// The keyid of an Ed25519 public key.
std::string keyIdOf(const trust::Ed25519PublicKey& key);
trust::Ed25519PublicKey publicKeyOf(const PackageSigningKey& key);

} // namespace metadatawriter

#endif
