// korvane-pack freshen: the snapshot and timestamp metadata of a repository,
// signed with the online keys alone (the daily job), and the roots to publish.
#include "arguments.h"
#include "command.h"
#include "repositoryfolder.h"

#include "metadatawriter.h"
#include "packagesigningkey.h"
#include "trustmetadata.h"

#include <cstdio>
#include <ctime>
#include <memory>

using trust::JsonValue;
using trust::Role;

namespace {

constexpr int64_t kDefaultLifetime = 7 * 86400;
const int64_t kLongestLifetime = trust::longestLifeSeconds(trust::Role::Timestamp);
constexpr qint64 kMaxRootFileBytes = 512 * 1024;
constexpr qint64 kMaxTargetsFileBytes = 8 * 1024 * 1024;
constexpr qint64 kMaxTimestampFileBytes = 16 * 1024;

// Copies a signed root into metadata/N.root.json; a different file already
// there under that version is never replaced (updaters may trust it).
bool publishRoot(const RepositoryFolder& repository, const QString& path, QString* error)
{
    std::string bytes;
    if (!RepositoryFolder::readFile(path, kMaxRootFileBytes, &bytes, error))
        return false;
    trust::RootMetadata root;
    trust::TrustError refused;
    if (!trust::parseRoot(bytes, &root, &refused)) {
        *error = QString("%1: %2").arg(path, QString::fromStdString(refused.text()));
        return false;
    }
    if (!trust::meetsThreshold(root.content, Role::Root, root.signedCanonical, root.signatures)) {
        *error = QString("%1: version %2 is not yet signed by a threshold of its own root keys")
                     .arg(path)
                     .arg(root.content.version);
        return false;
    }
    const QString target = repository.metadataPath(QString("%1.root.json").arg(root.content.version));
    std::string existing;
    QString ignored;
    if (RepositoryFolder::readFile(target, kMaxRootFileBytes, &existing, &ignored)) {
        if (existing == bytes)
            return true;
        *error = QString("%1 holds another root of version %2; a published root is never replaced")
                     .arg(target)
                     .arg(root.content.version);
        return false;
    }
    return RepositoryFolder::writeFile(target, bytes, error);
}

// The key must hold the role in the repository's newest root, when it has one.
bool authorised(const RepositoryFolder& repository, const PackageSigningKey& key, Role role, QString* error)
{
    const int64_t newest = repository.newestVersion("root");
    if (newest == 0)
        return true;
    std::string bytes;
    trust::RootMetadata root;
    trust::TrustError refused;
    const QString path = repository.metadataPath(QString("%1.root.json").arg(newest));
    if (!RepositoryFolder::readFile(path, kMaxRootFileBytes, &bytes, error))
        return false;
    if (!trust::parseRoot(bytes, &root, &refused)) {
        *error = QString("%1: %2").arg(path, QString::fromStdString(refused.text()));
        return false;
    }
    const std::vector<std::string>& keyids = root.content.roles.at(role).keyids;
    const std::string keyid = metadatawriter::keyIdOf(metadatawriter::publicKeyOf(key));
    if (std::find(keyids.begin(), keyids.end(), keyid) != keyids.end())
        return true;
    *error = QString("the key %1 is not a %2 key of root version %3")
                 .arg(QString::fromStdString(keyid), trust::roleName(role))
                 .arg(newest);
    return false;
}

int64_t publishedTimestampVersion(const RepositoryFolder& repository)
{
    std::string bytes;
    QString ignored;
    trust::TimestampMetadata timestamp;
    if (!RepositoryFolder::readFile(repository.metadataPath("timestamp.json"), kMaxTimestampFileBytes, &bytes, &ignored)
        || !trust::parseTimestamp(bytes, &timestamp, nullptr))
        return 0;
    return timestamp.content.version;
}

} // namespace

int runFreshen(const QStringList& arguments)
{
    ParsedArguments parsed;
    QString message;
    if (!splitArguments(arguments, {"--root", "--expires", "--issued"}, &parsed, &message)) {
        std::fprintf(stderr, "korvane-pack: freshen: %s\n", message.toLocal8Bit().constData());
        return usageOf("freshen");
    }
    if (parsed.positional.size() != 3)
        return usageOf("freshen");
    int64_t lifetime = kDefaultLifetime;
    if (parsed.has("--expires") && !parseDuration(parsed.value("--expires"), kLongestLifetime, &lifetime))
        return fail("freshen",
            QString("--expires takes %1, not \"%2\"").arg(durationHint(kLongestLifetime), parsed.value("--expires")));
    int64_t issued = int64_t(std::time(nullptr));
    if (parsed.has("--issued") && !trust::parseMetadataTime(parsed.value("--issued").toStdString(), &issued))
        return fail("freshen",
            QString("--issued takes a UTC time such as 2026-12-18T20:00:00Z, not \"%1\"").arg(parsed.value("--issued")));

    const RepositoryFolder repository(parsed.positional[0]);
    std::unique_ptr<PackageSigningKey> snapshotKey(PackageSigningKey::readSecretKeyFile(parsed.positional[1], &message));
    if (!snapshotKey)
        return fail("freshen", QString("%1: %2").arg(parsed.positional[1], message));
    std::unique_ptr<PackageSigningKey> timestampKey(
        PackageSigningKey::readSecretKeyFile(parsed.positional[2], &message));
    if (!timestampKey)
        return fail("freshen", QString("%1: %2").arg(parsed.positional[2], message));

    for (const QString& root : parsed.values("--root"))
        if (!publishRoot(repository, root, &message))
            return fail("freshen", message);
    if (!authorised(repository, *snapshotKey, Role::Snapshot, &message)
        || !authorised(repository, *timestampKey, Role::Timestamp, &message))
        return fail("freshen", message);

    const int64_t targetsVersion = repository.newestVersion("targets");
    if (targetsVersion == 0)
        return fail("freshen", QString("%1 holds no targets metadata yet (korvane-pack release writes it)")
                                   .arg(repository.metadataPath(QString())));
    std::string targets;
    if (!RepositoryFolder::readFile(repository.metadataPath(QString("%1.targets.json").arg(targetsVersion)),
            kMaxTargetsFileBytes, &targets, &message))
        return fail("freshen", message);

    const int64_t expires = issued + lifetime;
    const int64_t snapshotVersion = repository.newestVersion("snapshot") + 1;
    JsonValue snapshot = metadatawriter::signedCommon(Role::Snapshot, snapshotVersion, expires);
    JsonValue snapshotMeta = JsonValue::object();
    snapshotMeta.set("targets.json", metadatawriter::metaFileJson(targetsVersion, targets));
    snapshot.set("meta", snapshotMeta);
    const std::string snapshotFile = metadatawriter::signedFile(snapshot, {snapshotKey.get()});

    const int64_t timestampVersion = publishedTimestampVersion(repository) + 1;
    JsonValue timestamp = metadatawriter::signedCommon(Role::Timestamp, timestampVersion, expires);
    JsonValue timestampMeta = JsonValue::object();
    timestampMeta.set("snapshot.json", metadatawriter::metaFileJson(snapshotVersion, snapshotFile));
    timestamp.set("meta", timestampMeta);

    // The snapshot first: the timestamp that names it is what makes it seen.
    if (!RepositoryFolder::writeFile(
            repository.metadataPath(QString("%1.snapshot.json").arg(snapshotVersion)), snapshotFile, &message)
        || !RepositoryFolder::writeFile(repository.metadataPath("timestamp.json"),
            metadatawriter::signedFile(timestamp, {timestampKey.get()}), &message))
        return fail("freshen", message);
    std::fprintf(stderr,
        "korvane-pack: freshen: snapshot version %lld and timestamp version %lld for targets version %lld, expire %s\n",
        static_cast<long long>(snapshotVersion), static_cast<long long>(timestampVersion),
        static_cast<long long>(targetsVersion), trust::formatMetadataTime(expires).c_str());
    return kExitOk;
}
