#include "trustrefresh.h"

#include <algorithm>

namespace trust {

namespace {

bool sameKeys(const RoleKeys& a, const RoleKeys& b)
{
    std::vector<std::string> first = a.keyids;
    std::vector<std::string> second = b.keyids;
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    return a.threshold == b.threshold && first == second;
}

// The bound of a file the metadata above lists with a length: that length,
// never beyond the file's own bound.
uint64_t listedBound(int64_t listedLength, uint64_t bound)
{
    return listedLength >= 0 ? std::min(uint64_t(listedLength), bound) : bound;
}

} // namespace

TrustRefresh::TrustRefresh(
    std::string builtInRoot, MetadataFetcher& fetcher, MetadataStore& store, const RefreshLimits& limits)
    : builtInRoot(std::move(builtInRoot))
    , fetcher(fetcher)
    , stored(store)
    , limits(limits)
{
}

bool TrustRefresh::refresh(int64_t now, TrustError* error)
{
    refreshed = false;
    newRoots = 0;
    if (!startFromTrustedRoot(now, error))
        return false;
    const RootSigned start = set->root().content;
    if (!walkRootChain(error))
        return false;
    // The newest root's expiry is the timestamp's first check.
    const RootSigned& newest = set->root().content;
    if (!sameKeys(start.roles.at(Role::Timestamp), newest.roles.at(Role::Timestamp))
        || !sameKeys(start.roles.at(Role::Snapshot), newest.roles.at(Role::Snapshot))) {
        // What was signed with the old keys may carry versions that an
        // attacker holding them pushed ahead; the new keys start afresh.
        if (!stored.remove(Role::Timestamp) || !stored.remove(Role::Snapshot))
            return refuseWith(error, TrustFailure::NotStored, Role::Timestamp,
                "the timestamp and snapshot of the rotated keys could not be removed");
    }
    if (!loadTimestamp(error) || !loadSnapshot(error) || !loadTargets(error))
        return false;
    refreshed = true;
    return true;
}

bool TrustRefresh::startFromTrustedRoot(int64_t now, TrustError* error)
{
    TrustError builtInError;
    set = TrustedMetadataSet::create(builtInRoot, now, &builtInError);
    std::string storedRoot;
    bool found = false;
    if (!loadStored(Role::Root, &storedRoot, &found, error))
        return false;
    if (found) {
        TrustError ignored;
        std::unique_ptr<TrustedMetadataSet> fromStore = TrustedMetadataSet::create(storedRoot, now, &ignored);
        // A root kept from an earlier run was trusted then; it is taken when
        // it is newer than the one built in (after an update of the updater,
        // the built-in one may be the newer).
        if (fromStore && (!set || fromStore->root().content.version > set->root().content.version))
            set = std::move(fromStore);
    }
    if (!set) {
        builtInError.detail = "the built-in root: " + builtInError.detail;
        if (error)
            *error = builtInError;
        return false;
    }
    return true;
}

bool TrustRefresh::walkRootChain(TrustError* error)
{
    for (int i = 0; i < limits.maxRootRotations; ++i) {
        const std::string name = std::to_string(set->root().content.version + 1) + ".root.json";
        FetchResult fetched = fetcher.fetch(name, limits.rootMaxBytes);
        if (fetched.status == FetchResult::Status::NotFound)
            return true;
        std::string bytes;
        if (!takeFetched(Role::Root, name, limits.rootMaxBytes, std::move(fetched), &bytes, error))
            return false;
        if (!set->updateRoot(bytes, error) || !store(Role::Root, bytes, error))
            return false;
        ++newRoots;
    }
    return true;
}

bool TrustRefresh::loadTimestamp(TrustError* error)
{
    std::string local;
    bool found = false;
    if (!loadStored(Role::Timestamp, &local, &found, error))
        return false;
    if (found) {
        TrustError ignored;
        set->updateTimestamp(local, &ignored);
    }
    std::string bytes;
    if (!fetchMetadata(Role::Timestamp, "timestamp.json", limits.timestampMaxBytes, &bytes, error))
        return false;
    TrustError refused;
    if (!set->updateTimestamp(bytes, &refused)) {
        // The same version again: nothing new, the stored one stays.
        if (refused.kind == TrustFailure::EqualVersion)
            return true;
        if (error)
            *error = refused;
        return false;
    }
    return store(Role::Timestamp, bytes, error);
}

bool TrustRefresh::loadSnapshot(TrustError* error)
{
    std::string local;
    bool found = false;
    if (!loadStored(Role::Snapshot, &local, &found, error))
        return false;
    if (found) {
        TrustError ignored;
        if (set->updateSnapshot(local, true, &ignored))
            return true;
    }
    if (!set->timestamp())
        return refuseWith(error, TrustFailure::OutOfOrder, Role::Snapshot, "no timestamp");
    const MetaFile& listed = set->timestamp()->content.snapshot;
    const std::string name = set->root().content.consistentSnapshot
        ? std::to_string(listed.version) + ".snapshot.json"
        : std::string("snapshot.json");
    std::string bytes;
    return fetchMetadata(Role::Snapshot, name, listedBound(listed.length, limits.snapshotMaxBytes), &bytes, error)
        && set->updateSnapshot(bytes, false, error) && store(Role::Snapshot, bytes, error);
}

bool TrustRefresh::loadTargets(TrustError* error)
{
    std::string local;
    bool found = false;
    if (!loadStored(Role::Targets, &local, &found, error))
        return false;
    if (found) {
        TrustError ignored;
        if (set->updateTargets(local, &ignored))
            return true;
    }
    if (!set->snapshot())
        return refuseWith(error, TrustFailure::OutOfOrder, Role::Targets, "no snapshot");
    const MetaFile& listed = set->snapshot()->content.meta.at("targets.json");
    const std::string name = set->root().content.consistentSnapshot
        ? std::to_string(listed.version) + ".targets.json"
        : std::string("targets.json");
    std::string bytes;
    return fetchMetadata(Role::Targets, name, listedBound(listed.length, limits.targetsMaxBytes), &bytes, error)
        && set->updateTargets(bytes, error) && store(Role::Targets, bytes, error);
}

bool TrustRefresh::fetchMetadata(
    Role role, const std::string& name, uint64_t maxLength, std::string* bytes, TrustError* error)
{
    return takeFetched(role, name, maxLength, fetcher.fetch(name, maxLength), bytes, error);
}

bool TrustRefresh::takeFetched(Role role, const std::string& name, uint64_t maxLength, FetchResult fetched,
    std::string* bytes, TrustError* error)
{
    const std::string detail = name + (fetched.detail.empty() ? std::string() : " (" + fetched.detail + ")");
    switch (fetched.status) {
    case FetchResult::Status::Ok:
        if (fetched.bytes.size() > maxLength)
            return refuseWith(error, TrustFailure::TooLarge, role, name + ": more than " + std::to_string(maxLength) + " bytes");
        *bytes = std::move(fetched.bytes);
        return true;
    case FetchResult::Status::TooLarge:
        return refuseWith(error, TrustFailure::TooLarge, role, name + ": more than " + std::to_string(maxLength) + " bytes");
    case FetchResult::Status::NotFound:
    case FetchResult::Status::Failed:
        break;
    }
    return refuseWith(error, TrustFailure::Unavailable, role, detail);
}

bool TrustRefresh::loadStored(Role role, std::string* bytes, bool* found, TrustError* error)
{
    switch (stored.load(role, bytes)) {
    case MetadataStore::Stored::Absent:
        *found = false;
        return true;
    case MetadataStore::Stored::Loaded:
        *found = true;
        return true;
    case MetadataStore::Stored::Unusable:
        break;
    }
    return refuseWith(error, TrustFailure::NotStored, role, "the stored file cannot be used");
}

bool TrustRefresh::store(Role role, std::string_view bytes, TrustError* error)
{
    if (stored.save(role, bytes))
        return true;
    return refuseWith(error, TrustFailure::NotStored, role, "the accepted file could not be written");
}

} // namespace trust
