#include "repositorysimulator.h"

#include "metadatawriter.h"

#include <QFile>

#include <ctime>

using trust::JsonValue;
using trust::Role;

namespace {

constexpr int64_t kDay = 86400;

} // namespace

int64_t RepositorySimulator::now()
{
    static const int64_t fixed = int64_t(std::time(nullptr));
    return fixed;
}

RepositorySimulator::RepositorySimulator(int rootKeys, int rootThreshold)
{
    for (int i = 0; i < rootKeys; ++i)
        roleKeys[Role::Root].push_back(&newKey());
    roleKeys[Role::Timestamp] = {&newKey()};
    roleKeys[Role::Snapshot] = {&newKey()};
    roleKeys[Role::Targets] = {&newKey()};
    for (const Role role : {Role::Root, Role::Timestamp, Role::Snapshot, Role::Targets}) {
        thresholds[role] = role == Role::Root ? rootThreshold : 1;
        expires[role] = now() + 30 * kDay;
        versions[role] = 0;
    }
    firstRoot = publishRoot();
    publish();
}

const PackageSigningKey& RepositorySimulator::newKey()
{
    keys.emplace_back(PackageSigningKey::generate());
    return *keys.back();
}

void RepositorySimulator::addTarget(const std::string& path, const std::string& bytes, const JsonValue& custom)
{
    targets[path] = metadatawriter::targetFileJson(bytes.size(), trust::sha256Hex(bytes), trust::sha512Hex(bytes), custom);
}

std::string RepositorySimulator::signedFile(
    const JsonValue& content, const std::vector<const PackageSigningKey*>& signingKeys) const
{
    return metadatawriter::signedFile(content, signingKeys);
}

JsonValue RepositorySimulator::rootContent(int64_t version) const
{
    std::map<Role, metadatawriter::RoleKeySet> sets;
    for (const auto& [role, list] : roleKeys) {
        metadatawriter::RoleKeySet& set = sets[role];
        set.threshold = thresholds.at(role);
        for (const PackageSigningKey* key : list)
            set.keys.push_back(metadatawriter::publicKeyOf(*key));
    }
    return metadatawriter::rootSigned(version, expires.at(Role::Root), sets[Role::Root], sets[Role::Timestamp],
        sets[Role::Snapshot], sets[Role::Targets]);
}

std::string RepositorySimulator::publishRoot()
{
    const int64_t version = ++versions[Role::Root];
    std::vector<const PackageSigningKey*> rootSigners
        = signers.count(Role::Root) ? signers[Role::Root] : roleKeys[Role::Root];
    std::vector<const PackageSigningKey*> all = previousRootSigners;
    all.insert(all.end(), rootSigners.begin(), rootSigners.end());
    const std::string bytes = signedFile(rootContent(version), all);
    files[std::to_string(version) + ".root.json"] = bytes;
    previousRootSigners = rootSigners;
    return bytes;
}

std::string RepositorySimulator::publishTargets(const Change& change)
{
    const int64_t version = ++versions[Role::Targets];
    JsonValue content = metadatawriter::signedCommon(Role::Targets, version, expires[Role::Targets]);
    JsonValue list = JsonValue::object();
    for (const auto& [path, target] : targets)
        list.set(path, target);
    content.set("targets", list);
    if (change)
        change(content);
    newestTargets = signedFile(content, signers.count(Role::Targets) ? signers[Role::Targets] : roleKeys[Role::Targets]);
    files[std::to_string(version) + ".targets.json"] = newestTargets;
    return newestTargets;
}

std::string RepositorySimulator::publishSnapshot(const Change& change)
{
    const int64_t version = ++versions[Role::Snapshot];
    JsonValue content = metadatawriter::signedCommon(Role::Snapshot, version, expires[Role::Snapshot]);
    JsonValue meta = JsonValue::object();
    meta.set("targets.json", metadatawriter::metaFileJson(versions[Role::Targets], newestTargets));
    content.set("meta", meta);
    if (change)
        change(content);
    newestSnapshot
        = signedFile(content, signers.count(Role::Snapshot) ? signers[Role::Snapshot] : roleKeys[Role::Snapshot]);
    files[std::to_string(version) + ".snapshot.json"] = newestSnapshot;
    return newestSnapshot;
}

std::string RepositorySimulator::publishTimestamp(const Change& change)
{
    const int64_t version = ++versions[Role::Timestamp];
    JsonValue content = metadatawriter::signedCommon(Role::Timestamp, version, expires[Role::Timestamp]);
    JsonValue meta = JsonValue::object();
    meta.set("snapshot.json", metadatawriter::metaFileJson(versions[Role::Snapshot], newestSnapshot));
    content.set("meta", meta);
    if (change)
        change(content);
    const std::string bytes
        = signedFile(content, signers.count(Role::Timestamp) ? signers[Role::Timestamp] : roleKeys[Role::Timestamp]);
    files["timestamp.json"] = bytes;
    return bytes;
}

void RepositorySimulator::publish()
{
    publishTargets();
    publishSnapshot();
    publishTimestamp();
}

trust::FetchResult RepositorySimulator::fetch(const std::string& fileName, uint64_t maxLength)
{
    fetched.push_back(fileName);
    trust::FetchResult result;
    if (endless.count(fileName)) {
        result.status = trust::FetchResult::Status::TooLarge;
        return result;
    }
    const auto file = files.find(fileName);
    if (file == files.end()) {
        result.status = trust::FetchResult::Status::NotFound;
        return result;
    }
    if (file->second.size() > maxLength) {
        result.status = trust::FetchResult::Status::TooLarge;
        return result;
    }
    result.status = trust::FetchResult::Status::Ok;
    result.bytes = file->second;
    return result;
}

trust::MetadataStore::Stored MemoryMetadataStore::load(Role role, std::string* bytes)
{
    if (unusable.count(role))
        return Stored::Unusable;
    const auto it = files.find(role);
    if (it == files.end())
        return Stored::Absent;
    *bytes = it->second;
    return Stored::Loaded;
}

bool MemoryMetadataStore::save(Role role, std::string_view bytes)
{
    if (refuseWrites)
        return false;
    files[role] = std::string(bytes);
    return true;
}

bool MemoryMetadataStore::remove(Role role)
{
    if (refuseWrites)
        return false;
    files.erase(role);
    return true;
}
