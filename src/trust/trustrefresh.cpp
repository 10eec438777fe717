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

TrustRefresh::TrustRefresh(std::string builtInRoot, MetadataStore& store, const RefreshLimits& limits)
    : builtInRoot(std::move(builtInRoot))
    , stored(store)
    , limits(limits)
{
}

bool TrustRefresh::refresh(int64_t now, MetadataFetcher& fetcher, TrustError* error)
{
    begin(now);
    while (current == State::NeedsFile)
        provide(fetcher.fetch(pending.fileName, pending.maxLength));
    if (current != State::Done && error)
        *error = failure;
    return current == State::Done;
}

void TrustRefresh::begin(int64_t now)
{
    newRoots = 0;
    failure = TrustError();
    current = State::Idle;
    if (!startFromTrustedRoot(now))
        return;
    startRoot = set->root().content;
    requestNextRoot();
}

void TrustRefresh::ask(Phase next, std::string fileName, uint64_t maxLength)
{
    phase = next;
    pending.fileName = std::move(fileName);
    pending.maxLength = maxLength;
    current = State::NeedsFile;
}

void TrustRefresh::fail(const TrustError& error)
{
    failure = error;
    current = State::Failed;
}

bool TrustRefresh::startFromTrustedRoot(int64_t now)
{
    TrustError builtInError;
    set = TrustedMetadataSet::create(builtInRoot, now, &builtInError);
    std::string storedRoot;
    bool found = false;
    if (!loadStored(Role::Root, &storedRoot, &found))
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
        fail(builtInError);
        return false;
    }
    return true;
}

void TrustRefresh::requestNextRoot()
{
    if (newRoots >= limits.maxRootRotations) {
        afterRootChain();
        return;
    }
    ask(Phase::Roots, std::to_string(set->root().content.version + 1) + ".root.json", limits.rootMaxBytes);
}

void TrustRefresh::provide(FetchResult fetched)
{
    if (current != State::NeedsFile)
        return;
    std::string bytes;
    if (phase == Phase::Roots && fetched.status == FetchResult::Status::NotFound) {
        afterRootChain();
        return;
    }
    if (!takeFetched(std::move(fetched), &bytes))
        return;
    TrustError refused;
    switch (phase) {
    case Phase::Roots:
        if (!set->updateRoot(bytes, &refused)) {
            fail(refused);
            return;
        }
        if (!store(Role::Root, bytes))
            return;
        ++newRoots;
        requestNextRoot();
        return;
    case Phase::Timestamp:
        if (!set->updateTimestamp(bytes, &refused)) {
            // The same version again: nothing new, the stored one stays.
            if (refused.kind != TrustFailure::EqualVersion) {
                fail(refused);
                return;
            }
        } else if (!store(Role::Timestamp, bytes)) {
            return;
        }
        snapshotStep();
        return;
    case Phase::Snapshot:
        if (!set->updateSnapshot(bytes, false, &refused)) {
            fail(refused);
            return;
        }
        if (store(Role::Snapshot, bytes))
            targetsStep();
        return;
    case Phase::Targets:
        if (!set->updateTargets(bytes, &refused)) {
            fail(refused);
            return;
        }
        if (store(Role::Targets, bytes))
            current = State::Done;
        return;
    }
}

void TrustRefresh::afterRootChain()
{
    // The newest root's expiry is the timestamp's first check.
    const RootSigned& newest = set->root().content;
    if (!sameKeys(startRoot.roles.at(Role::Timestamp), newest.roles.at(Role::Timestamp))
        || !sameKeys(startRoot.roles.at(Role::Snapshot), newest.roles.at(Role::Snapshot))) {
        // What was signed with the old keys may carry versions that an
        // attacker holding them pushed ahead; the new keys start afresh.
        if (!stored.remove(Role::Timestamp) || !stored.remove(Role::Snapshot)) {
            refuseWith(&failure, TrustFailure::NotStored, Role::Timestamp,
                "the timestamp and snapshot of the rotated keys could not be removed");
            current = State::Failed;
            return;
        }
    }
    std::string local;
    bool found = false;
    if (!loadStored(Role::Timestamp, &local, &found))
        return;
    if (found) {
        TrustError ignored;
        set->updateTimestamp(local, &ignored);
    }
    ask(Phase::Timestamp, "timestamp.json", limits.timestampMaxBytes);
}

void TrustRefresh::snapshotStep()
{
    std::string local;
    bool found = false;
    if (!loadStored(Role::Snapshot, &local, &found))
        return;
    if (found) {
        TrustError ignored;
        if (set->updateSnapshot(local, true, &ignored)) {
            targetsStep();
            return;
        }
    }
    TrustError refused;
    if (!set->timestamp()) {
        refuseWith(&refused, TrustFailure::OutOfOrder, Role::Snapshot, "no timestamp");
        fail(refused);
        return;
    }
    const MetaFile& listed = set->timestamp()->content.snapshot;
    ask(Phase::Snapshot,
        set->root().content.consistentSnapshot ? std::to_string(listed.version) + ".snapshot.json"
                                               : std::string("snapshot.json"),
        listedBound(listed.length, limits.snapshotMaxBytes));
}

void TrustRefresh::targetsStep()
{
    std::string local;
    bool found = false;
    if (!loadStored(Role::Targets, &local, &found))
        return;
    if (found) {
        TrustError ignored;
        if (set->updateTargets(local, &ignored)) {
            current = State::Done;
            return;
        }
    }
    const MetaFile& listed = set->snapshot()->content.meta.at("targets.json");
    ask(Phase::Targets,
        set->root().content.consistentSnapshot ? std::to_string(listed.version) + ".targets.json"
                                               : std::string("targets.json"),
        listedBound(listed.length, limits.targetsMaxBytes));
}

bool TrustRefresh::takeFetched(FetchResult fetched, std::string* bytes)
{
    const Role role = phase == Phase::Roots ? Role::Root
        : phase == Phase::Timestamp         ? Role::Timestamp
        : phase == Phase::Snapshot          ? Role::Snapshot
                                            : Role::Targets;
    const std::string& name = pending.fileName;
    TrustError refused;
    switch (fetched.status) {
    case FetchResult::Status::Ok:
        if (fetched.bytes.size() <= pending.maxLength) {
            *bytes = std::move(fetched.bytes);
            return true;
        }
        [[fallthrough]];
    case FetchResult::Status::TooLarge:
        refuseWith(&refused, TrustFailure::TooLarge, role,
            name + ": more than " + std::to_string(pending.maxLength) + " bytes");
        break;
    case FetchResult::Status::NotFound:
    case FetchResult::Status::Failed:
        refuseWith(&refused, TrustFailure::Unavailable, role,
            name + (fetched.detail.empty() ? std::string() : " (" + fetched.detail + ")"));
        break;
    }
    fail(refused);
    return false;
}

bool TrustRefresh::loadStored(Role role, std::string* bytes, bool* found)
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
    TrustError refused;
    refuseWith(&refused, TrustFailure::NotStored, role, "the stored file cannot be used");
    fail(refused);
    return false;
}

bool TrustRefresh::store(Role role, std::string_view bytes)
{
    if (stored.save(role, bytes))
        return true;
    TrustError refused;
    refuseWith(&refused, TrustFailure::NotStored, role, "the accepted file could not be written");
    fail(refused);
    return false;
}

} // namespace trust
