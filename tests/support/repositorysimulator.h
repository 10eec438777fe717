#ifndef REPOSITORYSIMULATOR_H
#define REPOSITORYSIMULATOR_H

#include "packagesigningkey.h"

#include <QString>
#include "strictjson.h"
#include "trustrefresh.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// A TUF repository in memory, for tests of the trust metadata: the publisher's
// keys, the metadata it signs, and the files it serves, which a test may then
// change as an attacker would (replace, drop, serve old versions, sign with
// keys it stole or made). Written with korvane-pack's own writer, so what it
// serves is what the tool writes. It is the fetcher of the refresh it serves.
class RepositorySimulator : public trust::MetadataFetcher
{
public:
    // A root of version 1 with rootKeys root keys (threshold rootThreshold)
    // and one key for each other role, signed by every root key, with
    // targets, snapshot and timestamp of version 1 published.
    explicit RepositorySimulator(int rootKeys = 1, int rootThreshold = 1);

    // Keys the simulator made (owned by it).
    const PackageSigningKey& newKey();

    // What the next root lists and signs with.
    std::map<trust::Role, std::vector<const PackageSigningKey*>> roleKeys;
    std::map<trust::Role, int64_t> thresholds;
    // Who signs the next file of each role; by default the role's keys.
    // Roots are also signed by the signers of the previous root.
    std::map<trust::Role, std::vector<const PackageSigningKey*>> signers;
    // Expiry of the next file of each role, seconds since the epoch.
    std::map<trust::Role, int64_t> expires;

    // The targets of the next targets file, by path, as JSON.
    std::map<std::string, trust::JsonValue> targets;
    void addTarget(const std::string& path, const std::string& bytes, const trust::JsonValue& custom = {});

    // Publish the next version of a role's file: the root as N.root.json, the
    // targets as N.targets.json, the snapshot (listing the newest targets)
    // as N.snapshot.json, the timestamp (listing the newest snapshot) as
    // timestamp.json. change, when given, alters the signed object before it
    // is signed (the name still follows the simulator's count). Each returns
    // the file's bytes.
    using Change = std::function<void(trust::JsonValue&)>;
    std::string publishRoot();
    std::string publishTargets(const Change& change = {});
    std::string publishSnapshot(const Change& change = {});
    std::string publishTimestamp(const Change& change = {});
    // Targets, snapshot and timestamp, in that order.
    void publish();

    // The served files by name; tests change them freely.
    std::map<std::string, std::string> files;
    // Names fetched so far, in order.
    std::vector<std::string> fetched;
    // Names answered as if they were larger than any bound.
    std::set<std::string> endless;

    int64_t version(trust::Role role) const { return versions.at(role); }
    // The bytes of root version 1, the one an updater is built with.
    const std::string& initialRoot() const { return firstRoot; }
    // A file of role signed by the given keys (not published).
    std::string signedFile(const trust::JsonValue& content, const std::vector<const PackageSigningKey*>& keys) const;
    // The signed object of the next file of a role as it would be published.
    trust::JsonValue rootContent(int64_t version) const;

    trust::FetchResult fetch(const std::string& fileName, uint64_t maxLength) override;

    // Seconds since the epoch that tests refresh at.
    static int64_t now();

private:
    std::vector<std::unique_ptr<PackageSigningKey>> keys;
    std::map<trust::Role, int64_t> versions;
    std::vector<const PackageSigningKey*> previousRootSigners;
    std::string firstRoot;
    std::string newestTargets;
    std::string newestSnapshot;
};

// Trusted metadata kept in memory, as the updater keeps it on disk; a test
// may refuse writes.
class MemoryMetadataStore : public trust::MetadataStore
{
public:
    Stored load(trust::Role role, std::string* bytes) override;
    bool save(trust::Role role, std::string_view bytes) override;
    bool remove(trust::Role role) override;

    std::map<trust::Role, std::string> files;
    bool refuseWrites = false;
    // Roles whose file is there but cannot be used.
    std::set<trust::Role> unusable;
};

#endif
