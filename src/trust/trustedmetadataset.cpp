#include "trustedmetadataset.h"

namespace trust {

namespace {

std::string versions(int64_t got, int64_t wanted)
{
    return "version " + std::to_string(got) + ", " + std::to_string(wanted) + " wanted";
}

std::string signatureCount(const RootSigned& root, Role role, const std::string& canonical,
    const std::vector<Signature>& signatures, const char* whose)
{
    return std::to_string(countValidSignatures(root, role, canonical, signatures)) + " of the "
        + std::to_string(root.roles.at(role).threshold) + " signatures " + whose + " wanted";
}

} // namespace

TrustedMetadataSet::TrustedMetadataSet(RootMetadata root, int64_t now)
    : trustedRoot(std::move(root))
    , now(now)
{
}

std::unique_ptr<TrustedMetadataSet> TrustedMetadataSet::create(
    std::string_view rootBytes, int64_t now, TrustError* error)
{
    RootMetadata root;
    if (!parseRoot(rootBytes, &root, error))
        return nullptr;
    if (!meetsThreshold(root.content, Role::Root, root.signedCanonical, root.signatures)) {
        refuseWith(error, TrustFailure::Unsigned, Role::Root,
            "the trusted root: "
                + signatureCount(root.content, Role::Root, root.signedCanonical, root.signatures, "of its own"));
        return nullptr;
    }
    return std::unique_ptr<TrustedMetadataSet>(new TrustedMetadataSet(std::move(root), now));
}

bool TrustedMetadataSet::updateRoot(std::string_view bytes, TrustError* error)
{
    if (trustedTimestamp)
        return refuseWith(error, TrustFailure::OutOfOrder, Role::Root, "a root after the timestamp");
    RootMetadata next;
    if (!parseRoot(bytes, &next, error))
        return false;
    if (!meetsThreshold(trustedRoot.content, Role::Root, next.signedCanonical, next.signatures))
        return refuseWith(error, TrustFailure::Unsigned, Role::Root,
            "version " + std::to_string(next.content.version) + ": "
                + signatureCount(trustedRoot.content, Role::Root, next.signedCanonical, next.signatures,
                    "of the trusted root"));
    const int64_t wanted = trustedRoot.content.version + 1;
    if (next.content.version < wanted)
        return refuseWith(error, TrustFailure::Rollback, Role::Root, versions(next.content.version, wanted));
    if (next.content.version != wanted)
        return refuseWith(error, TrustFailure::WrongVersion, Role::Root, versions(next.content.version, wanted));
    if (!meetsThreshold(next.content, Role::Root, next.signedCanonical, next.signatures))
        return refuseWith(error, TrustFailure::Unsigned, Role::Root,
            "version " + std::to_string(next.content.version) + ": "
                + signatureCount(next.content, Role::Root, next.signedCanonical, next.signatures, "of its own"));
    trustedRoot = std::move(next);
    return true;
}

bool TrustedMetadataSet::currentFor(const SignedCommon& file, Role role, TrustError* error) const
{
    const std::string which = role == Role::Root && file.version == trustedRoot.content.version
        ? "the newest root, version " + std::to_string(file.version) + ","
        : "version " + std::to_string(file.version);
    if (file.expires <= now)
        return refuseWith(error, TrustFailure::Expired, role, which + " expired " + formatMetadataTime(file.expires));
    if (file.expires - now > longestLifeSeconds(role) + kLifeClockToleranceSeconds)
        return refuseWith(error, TrustFailure::LifeTooLong, role,
            which + " valid until " + formatMetadataTime(file.expires) + ", more than "
                + std::to_string(longestLifeSeconds(role) / 86400) + " days ahead");
    return true;
}

bool TrustedMetadataSet::updateTimestamp(std::string_view bytes, TrustError* error)
{
    if (trustedSnapshot)
        return refuseWith(error, TrustFailure::OutOfOrder, Role::Timestamp, "a timestamp after the snapshot");
    if (!currentFor(trustedRoot.content, Role::Root, error))
        return false;
    TimestampMetadata next;
    if (!parseTimestamp(bytes, &next, error))
        return false;
    if (!meetsThreshold(trustedRoot.content, Role::Timestamp, next.signedCanonical, next.signatures))
        return refuseWith(error, TrustFailure::Unsigned, Role::Timestamp,
            signatureCount(trustedRoot.content, Role::Timestamp, next.signedCanonical, next.signatures,
                "of the root's timestamp keys"));
    if (trustedTimestamp) {
        const int64_t trusted = trustedTimestamp->content.version;
        if (next.content.version < trusted)
            return refuseWith(error, TrustFailure::Rollback, Role::Timestamp,
                "version " + std::to_string(next.content.version) + ", " + std::to_string(trusted) + " trusted");
        if (next.content.version == trusted)
            return refuseWith(error, TrustFailure::EqualVersion, Role::Timestamp,
                "version " + std::to_string(trusted));
        const int64_t listed = trustedTimestamp->content.snapshot.version;
        if (next.content.snapshot.version < listed)
            return refuseWith(error, TrustFailure::Rollback, Role::Snapshot,
                "the timestamp lists version " + std::to_string(next.content.snapshot.version) + ", "
                    + std::to_string(listed) + " trusted");
    }
    // Kept even when expired: it still stops older timestamps in this refresh.
    trustedTimestamp = std::move(next);
    return timestampUsable(error);
}

bool TrustedMetadataSet::timestampUsable(TrustError* error) const
{
    return currentFor(trustedTimestamp->content, Role::Timestamp, error);
}

bool TrustedMetadataSet::updateSnapshot(std::string_view bytes, bool trusted, TrustError* error)
{
    if (!trustedTimestamp)
        return refuseWith(error, TrustFailure::OutOfOrder, Role::Snapshot, "a snapshot before the timestamp");
    if (trustedTargets)
        return refuseWith(error, TrustFailure::OutOfOrder, Role::Snapshot, "a snapshot after the targets");
    if (!timestampUsable(error))
        return false;
    const MetaFile& listed = trustedTimestamp->content.snapshot;
    if (!trusted && !matchesMetaFile(listed, bytes))
        return refuseWith(error, TrustFailure::Mismatch, Role::Snapshot,
            std::to_string(bytes.size()) + " bytes that the timestamp does not list");
    SnapshotMetadata next;
    if (!parseSnapshot(bytes, &next, error))
        return false;
    if (!meetsThreshold(trustedRoot.content, Role::Snapshot, next.signedCanonical, next.signatures))
        return refuseWith(error, TrustFailure::Unsigned, Role::Snapshot,
            signatureCount(trustedRoot.content, Role::Snapshot, next.signedCanonical, next.signatures,
                "of the root's snapshot keys"));
    if (trustedSnapshot) {
        for (const auto& [name, old] : trustedSnapshot->content.meta) {
            const auto kept = next.content.meta.find(name);
            if (kept == next.content.meta.end())
                return refuseWith(error, TrustFailure::Rollback, Role::Snapshot, name + " is no longer listed");
            if (kept->second.version < old.version)
                return refuseWith(error, TrustFailure::Rollback, Role::Targets,
                    "the snapshot lists " + name + " version " + std::to_string(kept->second.version) + ", "
                        + std::to_string(old.version) + " trusted");
        }
    }
    // Kept even when unusable below, for the versions it lists: a copy kept
    // from an earlier refresh is the base the new snapshot must not go below.
    trustedSnapshot = std::move(next);
    return snapshotUsable(error);
}

bool TrustedMetadataSet::snapshotUsable(TrustError* error) const
{
    const int64_t listed = trustedTimestamp->content.snapshot.version;
    if (trustedSnapshot->content.version != listed)
        return refuseWith(error, TrustFailure::WrongVersion, Role::Snapshot,
            versions(trustedSnapshot->content.version, listed));
    return currentFor(trustedSnapshot->content, Role::Snapshot, error);
}

bool TrustedMetadataSet::updateTargets(std::string_view bytes, TrustError* error)
{
    if (!trustedSnapshot)
        return refuseWith(error, TrustFailure::OutOfOrder, Role::Targets, "targets before the snapshot");
    if (trustedTargets)
        return refuseWith(error, TrustFailure::OutOfOrder, Role::Targets, "the targets a second time");
    if (!snapshotUsable(error))
        return false;
    const MetaFile& listed = trustedSnapshot->content.meta.at("targets.json");
    if (!matchesMetaFile(listed, bytes))
        return refuseWith(error, TrustFailure::Mismatch, Role::Targets,
            std::to_string(bytes.size()) + " bytes that the snapshot does not list");
    TargetsMetadata next;
    if (!parseTargets(bytes, &next, error))
        return false;
    if (!meetsThreshold(trustedRoot.content, Role::Targets, next.signedCanonical, next.signatures))
        return refuseWith(error, TrustFailure::Unsigned, Role::Targets,
            signatureCount(trustedRoot.content, Role::Targets, next.signedCanonical, next.signatures,
                "of the root's targets keys"));
    if (next.content.version != listed.version)
        return refuseWith(error, TrustFailure::WrongVersion, Role::Targets, versions(next.content.version, listed.version));
    if (!currentFor(next.content, Role::Targets, error))
        return false;
    trustedTargets = std::move(next);
    return true;
}

} // namespace trust
