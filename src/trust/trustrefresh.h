#ifndef TRUST_TRUSTREFRESH_H
#define TRUST_TRUSTREFRESH_H

#include "trustedmetadataset.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// TUF's client workflow over a store, fed the files it asks for: the root chain walked one
// version at a time (at most maxRootRotations new roots a refresh), each new
// root stored as soon as it is trusted; the stored timestamp and snapshot
// dropped when the newest root rotated their keys (recovery from a
// fast-forward attack); then the timestamp, the snapshot and the top-level
// targets, each taken from the store when it is still the one the metadata
// above it lists, fetched otherwise, and stored once accepted. The clock is
// read once, by the caller, for the whole refresh.
namespace trust {

struct FetchResult
{
    enum class Status {
        Ok,
        NotFound, // the repository has no such file (HTTP 404 or 403)
        TooLarge, // more than the bound the fetch was given
        Failed, // anything else: no answer, an error status, a transfer cut short
    };
    Status status = Status::Failed;
    std::string bytes;
    std::string detail; // for the log
};

// Fetches one metadata file by its name below the repository's metadata
// folder ("2.root.json", "timestamp.json", "7.snapshot.json"), taking at most
// maxLength bytes: a file that is longer, or that says it is, is TooLarge.
class MetadataFetcher
{
public:
    virtual FetchResult fetch(const std::string& fileName, uint64_t maxLength) = 0;

protected:
    ~MetadataFetcher() = default;
};

// The trusted metadata kept between runs: one file per role. save()
// replaces a file atomically. A file that is there but cannot be used
// (another kind of file in its place, one too large, one that cannot be read)
// ends the refresh: what it held may be the version that keeps older ones
// out. A file that reads but does not verify is not trusted and so counts as
// none.
class MetadataStore
{
public:
    enum class Stored { Absent, Loaded, Unusable };
    virtual ~MetadataStore() = default;
    virtual Stored load(Role role, std::string* bytes) = 0;
    virtual bool save(Role role, std::string_view bytes) = 0;
    virtual bool remove(Role role) = 0;
};

struct RefreshLimits
{
    // Bounds of the files whose size nothing lists (TUF's W, X, Y, Z); the
    // snapshot and the targets are also never taken beyond them, whatever
    // length is listed for them.
    uint64_t rootMaxBytes = 512 * 1024;
    uint64_t timestampMaxBytes = 16 * 1024;
    uint64_t snapshotMaxBytes = 2 * 1024 * 1024;
    uint64_t targetsMaxBytes = 8 * 1024 * 1024;
    // New root versions taken in one refresh; the rest waits for the next.
    int maxRootRotations = 32;
};

// The workflow is a sequence of requests for files: begin() starts it, and
// as long as state() is NeedsFile, request() names the next file and
// provide() answers it, so that the fetching may be asynchronous; refresh()
// drives it with a fetcher that answers at once.
class TrustRefresh
{
public:
    // builtInRoot: the root the program was built with, the start of the
    // chain when the store holds no newer one.
    TrustRefresh(std::string builtInRoot, MetadataStore& store, const RefreshLimits& limits = {});

    enum class State { Idle, NeedsFile, Done, Failed };
    struct Request
    {
        std::string fileName;
        uint64_t maxLength = 0;
    };

    // Starts the workflow at the reference time now (seconds since the
    // epoch, UTC), which holds for the whole refresh.
    void begin(int64_t now);
    // Answers the request; the state moves on to the next request, Done or
    // Failed.
    void provide(FetchResult fetched);
    State state() const { return current; }
    const Request& request() const { return pending; }
    // Why the refresh failed (the first refusal).
    const TrustError& error() const { return failure; }

    // The whole workflow with a fetcher that answers at once. False with the
    // first refusal in error.
    bool refresh(int64_t now, MetadataFetcher& fetcher, TrustError* error);

    // After a successful refresh: the trusted root, timestamp, snapshot and
    // targets. Null before.
    const TrustedMetadataSet* trusted() const { return current == State::Done ? set.get() : nullptr; }
    // The new root versions taken by the last refresh.
    int rootsTaken() const { return newRoots; }

private:
    enum class Phase { Roots, Timestamp, Snapshot, Targets };

    bool startFromTrustedRoot(int64_t now);
    void requestNextRoot();
    void afterRootChain();
    void snapshotStep();
    void targetsStep();
    void ask(Phase phase, std::string fileName, uint64_t maxLength);
    void fail(const TrustError& error);
    // The stored file of role; false (failed) when it is there but unusable.
    bool loadStored(Role role, std::string* bytes, bool* found);
    bool takeFetched(FetchResult fetched, std::string* bytes);
    bool store(Role role, std::string_view bytes);

    std::string builtInRoot;
    MetadataStore& stored;
    RefreshLimits limits;
    std::unique_ptr<TrustedMetadataSet> set;
    RootSigned startRoot;
    State current = State::Idle;
    Phase phase = Phase::Roots;
    Request pending;
    TrustError failure;
    int newRoots = 0;
};

} // namespace trust

#endif
