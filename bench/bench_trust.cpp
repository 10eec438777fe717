// What checking a reply of 1,000 modules costs: the trust metadata's whole
// check (the root, timestamp, snapshot and targets of 1,001 targets refreshed
// from memory, then the reply's bytes matched to their target and audience),
// on a first run and on a later run that finds nothing new, with its parts.
// (bench/check.sh measures the whole check against nginx, beside the check
// of an earlier build.)
#include "metadatawriter.h"
#include "packagesigningkey.h"
#include "readerversion.h"
#include "trustrefresh.h"
#include "updatetargets.h"
#include "zq_xml.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>

using trust::JsonValue;
using trust::Role;

namespace {

constexpr int kModules = 1000;
const int64_t kNow = int64_t(std::time(nullptr));

// The reply as korvane-pack writes it, every module with the attributes of the
// reply format, a description of about 200 characters with some UTF-8, and its
// package's target.
std::string reply()
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons>\n";
    for (int i = 0; i < kModules; ++i) {
        const std::string n = std::to_string(i);
        std::string description;
        while (description.size() < 200)
            description += "Faster rendering, caf\xC3\xA9 na\xC3\xAFve \xE4\xB8\xAD\xE6\x96\x87 &amp; fixes " + n + ' ';
        xml += "  <addon name=\"Module " + n + "\" title=\"Module " + n + "\" version=\"12.1." + n + ".1200\" size=\""
            + std::to_string(100000 + i) + "\" description=\"" + description
            + "\" url=\"http://updates.example/targets/packages/" + std::string(64, 'a') + ".module-" + n
            + ".fzip\" result=\"true\" "
            + "target=\"packages/module-" + n + ".fzip\""
            + " regkey=\"k" + n
            + "\" level=\"1\" module_type=\"plugin\" plugin=\"true\" isnew=\"false\" iscommon=\"false\" parent=\"\" "
              "update_mode=\"1\" isInternalService=\"FALSE\" forcedUpgrade=\"false\" SilentInstall=\"false\"/>\n";
    }
    return xml + "</addons>\n";
}

// A repository of one release as korvane-pack writes it, in memory.
struct Repository : trust::MetadataFetcher
{
    std::vector<std::unique_ptr<PackageSigningKey>> keys;
    std::map<std::string, std::string> files;
    std::string root;
    std::string replyBytes = reply();

    Repository()
    {
        for (int i = 0; i < 4; ++i)
            keys.emplace_back(PackageSigningKey::generate());
        const auto set = [this](int i) {
            metadatawriter::RoleKeySet keySet;
            keySet.keys.push_back(metadatawriter::publicKeyOf(*keys[size_t(i)]));
            return keySet;
        };
        const int64_t expires = kNow + 30 * 86400;
        root = metadatawriter::signedFile(
            metadatawriter::rootSigned(1, expires, set(0), set(1), set(2), set(3)), {keys[0].get()});
        files["1.root.json"] = root;

        JsonValue targets = JsonValue::object();
        for (int i = 0; i < kModules; ++i) {
            const std::string package = "package " + std::to_string(i);
            targets.set("packages/module-" + std::to_string(i) + ".fzip",
                metadatawriter::targetFileJson(100000 + i, trust::sha256Hex(package), trust::sha512Hex(package), {}));
        }
        trust::ReplyAudience audience {"KorvaneReader", "x86", {"en-US", "ja-JP"}, "1.0.0.0", "12.9.9.9"};
        targets.set("replies/feed.xml",
            metadatawriter::targetFileJson(replyBytes.size(), trust::sha256Hex(replyBytes),
                trust::sha512Hex(replyBytes), trust::replyAudienceJson(audience)));
        JsonValue targetsContent = metadatawriter::signedCommon(Role::Targets, 1, expires);
        targetsContent.set("targets", targets);
        files["1.targets.json"] = metadatawriter::signedFile(targetsContent, {keys[3].get()});

        JsonValue meta = JsonValue::object();
        meta.set("targets.json", metadatawriter::metaFileJson(1, files["1.targets.json"]));
        JsonValue snapshot = metadatawriter::signedCommon(Role::Snapshot, 1, expires);
        snapshot.set("meta", meta);
        files["1.snapshot.json"] = metadatawriter::signedFile(snapshot, {keys[2].get()});

        JsonValue listed = JsonValue::object();
        listed.set("snapshot.json", metadatawriter::metaFileJson(1, files["1.snapshot.json"]));
        JsonValue timestamp = metadatawriter::signedCommon(Role::Timestamp, 1, expires);
        timestamp.set("meta", listed);
        files["timestamp.json"] = metadatawriter::signedFile(timestamp, {keys[1].get()});
    }

    trust::FetchResult fetch(const std::string& fileName, uint64_t) override
    {
        trust::FetchResult result;
        const auto file = files.find(fileName);
        result.status = file == files.end() ? trust::FetchResult::Status::NotFound : trust::FetchResult::Status::Ok;
        if (file != files.end())
            result.bytes = file->second;
        return result;
    }
};

struct Store : trust::MetadataStore
{
    std::map<Role, std::string> files;
    Stored load(Role role, std::string* bytes) override
    {
        const auto it = files.find(role);
        if (it == files.end())
            return Stored::Absent;
        *bytes = it->second;
        return Stored::Loaded;
    }
    bool save(Role role, std::string_view bytes) override
    {
        files[role] = std::string(bytes);
        return true;
    }
    bool remove(Role role) override
    {
        files.erase(role);
        return true;
    }
};

Repository& repository()
{
    static Repository made;
    return made;
}

const trust::ReplyQuery kQuery {"KorvaneReader", "x86", "en-US", "2.0.0.0"};

// One check: the refresh, then the reply matched to its target.
void check(benchmark::State& state, Store& store)
{
    Repository& repo = repository();
    trust::TrustRefresh refresh(repo.root, store);
    trust::TrustError error;
    if (!refresh.refresh(kNow, repo, &error)) {
        state.SkipWithError(error.text().c_str());
        return;
    }
    const trust::ReplyMatch match
        = trust::matchReply(refresh.trusted()->targets()->content, repo.replyBytes, kQuery, compareReaderVersionsUtf8);
    if (match.check != trust::ReplyCheck::Valid)
        state.SkipWithError("the reply does not match");
}

void BM_Trust_FirstRun(benchmark::State& state)
{
    for (auto _ : state) {
        Store store;
        check(state, store);
    }
    const Repository& repo = repository();
    size_t metadata = 0;
    for (const auto& [name, bytes] : repo.files)
        metadata += bytes.size();
    state.counters["metadata_bytes"] = double(metadata);
    state.counters["targets_bytes"] = double(repo.files.at("1.targets.json").size());
}

void BM_Trust_NothingNew(benchmark::State& state)
{
    Store store;
    check(state, store);
    for (auto _ : state)
        check(state, store);
}

void BM_Trust_ParseTargets(benchmark::State& state)
{
    const std::string& file = repository().files.at("1.targets.json");
    for (auto _ : state) {
        trust::TargetsMetadata targets;
        benchmark::DoNotOptimize(trust::parseTargets(file, &targets, nullptr));
    }
}

void BM_Trust_ReplyDigests(benchmark::State& state)
{
    const std::string& bytes = repository().replyBytes;
    for (auto _ : state) {
        benchmark::DoNotOptimize(trust::sha256Hex(bytes));
        benchmark::DoNotOptimize(trust::sha512Hex(bytes));
    }
    state.counters["reply_bytes"] = double(bytes.size());
}

} // namespace

BENCHMARK(BM_Trust_FirstRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trust_NothingNew)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trust_ParseTargets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trust_ReplyDigests)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
