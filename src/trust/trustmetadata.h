#ifndef TRUST_TRUSTMETADATA_H
#define TRUST_TRUSTMETADATA_H

#include "strictjson.h"
#include "trustcrypto.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The four top-level metadata files of TUF (root, timestamp, snapshot,
// targets) as this updater reads them: strict JSON (strictjson.h), every field
// the workflow relies on present and of its type, signatures of pure Ed25519
// over the canonical JSON of "signed". Unknown members inside "signed" are
// kept out of the model but stay covered by the signatures. Delegated targets
// roles are not supported: targets metadata that delegates is refused, so a
// target is looked for in the top-level targets alone.
namespace trust {

enum class Role { Root, Timestamp, Snapshot, Targets };

// "root", "timestamp", "snapshot", "targets": the "_type" of the role's file
// and its name in the root's "roles".
const char* roleName(Role role);

// The longest a file of the role may be valid, counted from the time it is
// checked: 3,660 days for a root, 366 days for the others, as korvane-pack
// writes them at most. A file valid for longer than that (and the clock
// tolerance) is refused, so that no signed file can be replayed for years.
int64_t longestLifeSeconds(Role role);
inline constexpr int64_t kLifeClockToleranceSeconds = 86400;

// The version of TUF's format that korvane-pack writes; files of any 1.x
// version are read.
inline constexpr const char* kFormatVersion = "1.0.31";

// Why a file is refused (TrustError::kind).
enum class TrustFailure {
    None,
    Malformed, // not JSON, not of its role's form, or an unsupported feature
    Unsigned, // fewer valid signatures of authorised keys than the threshold
    Rollback, // a version lower than the trusted one, or a listed file missing
    EqualVersion, // the same version as the trusted one (timestamp: nothing new)
    WrongVersion, // not the version that the metadata above it lists
    Mismatch, // length or hashes differ from what the metadata above it lists
    Expired,
    LifeTooLong, // valid for longer than its role may be (longestLifeSeconds)
    TooLarge, // beyond its size bound
    Unavailable, // could not be fetched
    NotStored, // the trusted state could not be written
    OutOfOrder, // a programming error: a file given before the one it needs
};

struct TrustError
{
    TrustFailure kind = TrustFailure::None;
    Role role = Role::Root;
    std::string detail;

    // "<role>: <what>: <detail>", one line for the log and the tools.
    std::string text() const;
};

const char* trustFailureMeaning(TrustFailure failure);

// Fills error (when given) and returns false: the one way a check refuses.
bool refuseWith(TrustError* error, TrustFailure kind, Role role, std::string detail);

struct Key
{
    std::string keytype;
    std::string scheme;
    bool ed25519 = false; // keytype and scheme "ed25519": the only kind that verifies
    Ed25519PublicKey publicKey {};
};

struct RoleKeys
{
    std::vector<std::string> keyids;
    int64_t threshold = 1;
};

// Digests by algorithm name ("sha256", "sha512"; no other is accepted).
using Hashes = std::map<std::string, std::string>;

// What a metadata file lists of another: "meta" entries of timestamp and snapshot.
struct MetaFile
{
    int64_t version = 0;
    int64_t length = -1; // -1: not listed
    Hashes hashes; // may be empty
};

struct TargetFile
{
    int64_t length = 0;
    Hashes hashes; // at least one
    JsonValue custom; // an object, or null when absent
};

struct Signature
{
    std::string keyid;
    std::vector<unsigned char> sig;
};

struct SignedCommon
{
    std::string formatVersion;
    int64_t version = 0;
    int64_t expires = 0; // seconds since the epoch, UTC
};

struct RootSigned : SignedCommon
{
    bool consistentSnapshot = false;
    std::map<std::string, Key> keys; // by keyid
    std::map<Role, RoleKeys> roles; // all four
};

struct TimestampSigned : SignedCommon
{
    MetaFile snapshot; // "snapshot.json"
};

struct SnapshotSigned : SignedCommon
{
    std::map<std::string, MetaFile> meta; // "targets.json" at least
};

struct TargetsSigned : SignedCommon
{
    std::map<std::string, TargetFile> targets; // by target path
};

template <class Signed>
struct Metadata
{
    Signed content;
    std::string signedCanonical; // the bytes the signatures are made over
    std::vector<Signature> signatures;
};

using RootMetadata = Metadata<RootSigned>;
using TimestampMetadata = Metadata<TimestampSigned>;
using SnapshotMetadata = Metadata<SnapshotSigned>;
using TargetsMetadata = Metadata<TargetsSigned>;

// Parse a whole file; false with error (kind Malformed, the role set) when it
// is not a file of that role.
bool parseRoot(std::string_view bytes, RootMetadata* out, TrustError* error);
bool parseTimestamp(std::string_view bytes, TimestampMetadata* out, TrustError* error);
bool parseSnapshot(std::string_view bytes, SnapshotMetadata* out, TrustError* error);
bool parseTargets(std::string_view bytes, TargetsMetadata* out, TrustError* error);

// The bounds of a metadata file's JSON (trust metadata is shallow).
JsonLimits metadataJsonLimits();

// A key in TUF's form ({"keytype", "scheme", "keyval": {"public": hex}}) and
// its keyid, the SHA-256 of its canonical JSON.
JsonValue ed25519KeyJson(const Ed25519PublicKey& key);
std::string keyIdOf(const JsonValue& keyJson);

// The number of distinct authorised keys of role in root whose signatures
// over signedCanonical verify. A key signing twice, or one key listed under
// two keyids, counts once.
size_t countValidSignatures(const RootSigned& root, Role role, std::string_view signedCanonical,
    const std::vector<Signature>& signatures);
bool meetsThreshold(const RootSigned& root, Role role, std::string_view signedCanonical,
    const std::vector<Signature>& signatures);

// The digest a file is checked by, of those listed for it: SHA-512 when it is
// listed (korvane-pack lists both), else SHA-256. Either alone binds the
// bytes; computing one halves the cost of the check of a large file.
enum class DigestKind { None, Sha256, Sha512 };
DigestKind checkedDigest(const Hashes& listed);
std::string digestHex(DigestKind kind, std::string_view bytes);

// Whether bytes have the listed length (when listed) and the checked digest
// (when hashes are listed).
bool matchesMetaFile(const MetaFile& meta, std::string_view bytes);
bool matchesTarget(const TargetFile& target, std::string_view bytes);
// The same against a digest computed elsewhere (a file streamed from a
// descriptor), of the kind checkedDigest names.
bool matchesTarget(const TargetFile& target, uint64_t length, const std::string& digest);

// "YYYY-MM-DDTHH:MM:SSZ" (UTC) and back; false unless exactly that form of a
// real date and time from 1970 on.
bool parseMetadataTime(std::string_view text, int64_t* utc);
std::string formatMetadataTime(int64_t utc);

// Where a repository with consistent snapshots keeps a target: its path with
// the digest before its file name ("packages/<sha256>.reader.fzip"); TUF's
// clients take the first digest the target lists, sha256 in ours.
std::string consistentTargetPath(const std::string& path, const std::string& digest);

// A target path as this updater takes one: relative, "/"-separated, no empty,
// "." or ".." component, no backslash or control character.
bool acceptableTargetPath(std::string_view path);

} // namespace trust

#endif
