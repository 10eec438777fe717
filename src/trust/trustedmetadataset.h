#ifndef TRUST_TRUSTEDMETADATASET_H
#define TRUST_TRUSTEDMETADATASET_H

#include "trustmetadata.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

// The metadata trusted in one refresh, and the rules by which a file joins
// it, with no I/O: it is fed bytes in TUF's order (root versions, then
// timestamp, snapshot, targets) and checks each against what it already
// trusts, in the order of TUF's client workflow: form, signatures (a threshold
// of the distinct keys the newest root authorises for the role), versions,
// expiry last, against one reference time given at construction.
//
// Bad data from the repository is refused with a TrustError and changes
// nothing, except where the workflow keeps a file for its versions though it
// cannot be used (a timestamp or snapshot that is signed but expired or not
// the listed version): such a file still stops older ones later in the same
// refresh, and the error says it is not usable. A call out of order (a
// snapshot before a timestamp, a root after the timestamp) is refused as
// OutOfOrder.
namespace trust {

class TrustedMetadataSet
{
public:
    // From the trusted root's bytes, which must be signed by a threshold of
    // its own root keys; null with error otherwise. The root may be expired:
    // a newer one may follow.
    static std::unique_ptr<TrustedMetadataSet> create(std::string_view rootBytes, int64_t now, TrustError* error);

    // The next root: signed by a threshold of the trusted root's root keys
    // and of its own, and exactly one version newer.
    bool updateRoot(std::string_view bytes, TrustError* error);

    // The timestamp, checked against the newest root (which must not be
    // expired). A version equal to the trusted timestamp's is refused as
    // EqualVersion: nothing new was published.
    bool updateTimestamp(std::string_view bytes, TrustError* error);

    // The snapshot, whose length and hashes must be those the timestamp lists
    // (unless trusted: the copy kept from an earlier refresh); it must be the
    // listed version and keep every targets file the trusted snapshot lists,
    // none at a lower version.
    bool updateSnapshot(std::string_view bytes, bool trusted, TrustError* error);

    // The top-level targets, as the snapshot lists them.
    bool updateTargets(std::string_view bytes, TrustError* error);

    int64_t referenceTime() const { return now; }
    const RootMetadata& root() const { return trustedRoot; }
    // Null until accepted.
    const TimestampMetadata* timestamp() const { return trustedTimestamp ? &*trustedTimestamp : nullptr; }
    const SnapshotMetadata* snapshot() const { return trustedSnapshot ? &*trustedSnapshot : nullptr; }
    const TargetsMetadata* targets() const { return trustedTargets ? &*trustedTargets : nullptr; }

private:
    TrustedMetadataSet(RootMetadata root, int64_t now);

    bool timestampUsable(TrustError* error) const;
    // Neither expired nor valid for longer than the role may be.
    bool currentFor(const SignedCommon& file, Role role, TrustError* error) const;
    bool snapshotUsable(TrustError* error) const;

    RootMetadata trustedRoot;
    std::optional<TimestampMetadata> trustedTimestamp;
    std::optional<SnapshotMetadata> trustedSnapshot;
    std::optional<TargetsMetadata> trustedTargets;
    int64_t now;
};

} // namespace trust

#endif
