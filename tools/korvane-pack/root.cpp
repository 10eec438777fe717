// korvane-pack root new | next | sign: the root metadata, made unsigned and
// then signed by each holder of a root key on their own machine.
#include "arguments.h"
#include "command.h"
#include "repositoryfolder.h"

#include "metadatawriter.h"
#include "packagesigningkey.h"
#include "trustmetadata.h"

#include <QFileInfo>

#include <cstdio>
#include <ctime>
#include <memory>

using trust::Role;

namespace {

constexpr int64_t kDefaultRootLifetime = 365 * 86400;
// Roots are signed offline and seldom; ten years is the most one may last.
const int64_t kLongestRootLifetime = trust::longestLifeSeconds(trust::Role::Root);
constexpr qint64 kMaxRootFileBytes = 512 * 1024;

const char* const kUsage
    = "usage: korvane-pack root new --root-key PUB... --root-threshold K --targets-key PUB... --targets-threshold K "
      "--snapshot-key PUB... --timestamp-key PUB... [--expires DURATION] -o ROOT\n"
      "       korvane-pack root next OLDROOT [the same options, each replacing that of OLDROOT] [--expires DURATION] "
      "-o ROOT\n"
      "       korvane-pack root sign ROOT SECRETKEY\n";

int usage(const QString& message = QString())
{
    if (!message.isEmpty())
        std::fprintf(stderr, "korvane-pack: root: %s\n", message.toLocal8Bit().constData());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

struct RoleOption
{
    Role role;
    const char* keyOption;
    const char* thresholdOption; // null: threshold 1
};

const RoleOption kRoleOptions[] = {
    {Role::Root, "--root-key", "--root-threshold"},
    {Role::Targets, "--targets-key", "--targets-threshold"},
    {Role::Snapshot, "--snapshot-key", nullptr},
    {Role::Timestamp, "--timestamp-key", nullptr},
};

const QStringList kValueOptions {"--root-key", "--root-threshold", "--targets-key", "--targets-threshold",
    "--snapshot-key", "--timestamp-key", "--expires", "-o", "--output"};

// The keys and threshold of each role from the options, over base (the old
// root's, for root next). 2 (usage) or 1 (failure) with a message; 0 when done.
int roleSets(const ParsedArguments& parsed, std::map<Role, metadatawriter::RoleKeySet>* sets, bool thresholdsRequired,
    QString* message)
{
    for (const RoleOption& option : kRoleOptions) {
        metadatawriter::RoleKeySet& set = (*sets)[option.role];
        const QStringList keys = parsed.values(option.keyOption);
        if (!keys.isEmpty()) {
            set.keys.clear();
            for (const QString& argument : keys) {
                trust::Ed25519PublicKey key;
                if (!readPublicKey(argument, &key, message))
                    return kExitFailure;
                if (std::find(set.keys.begin(), set.keys.end(), key) == set.keys.end())
                    set.keys.push_back(key);
            }
        }
        if (set.keys.empty()) {
            *message = QString("%1 is missing").arg(option.keyOption);
            return kExitUsage;
        }
        if (option.thresholdOption && parsed.has(option.thresholdOption)) {
            bool ok = false;
            set.threshold = parsed.value(option.thresholdOption).toLongLong(&ok, 10);
            if (!ok || set.threshold < 1) {
                *message = QString("%1 takes a whole number of at least 1").arg(option.thresholdOption);
                return kExitUsage;
            }
        } else if (option.thresholdOption && thresholdsRequired) {
            *message = QString("%1 is missing").arg(option.thresholdOption);
            return kExitUsage;
        }
        if (!option.thresholdOption)
            set.threshold = 1;
        if (set.threshold > int64_t(set.keys.size())) {
            *message = QString("the %1 role has %2 key(s), fewer than its threshold %3")
                           .arg(trust::roleName(option.role))
                           .arg(set.keys.size())
                           .arg(set.threshold);
            return kExitFailure;
        }
    }
    return kExitOk;
}

int writeRoot(int64_t version, const std::map<Role, metadatawriter::RoleKeySet>& sets, const ParsedArguments& parsed)
{
    int64_t lifetime = kDefaultRootLifetime;
    if (parsed.has("--expires") && !parseDuration(parsed.value("--expires"), kLongestRootLifetime, &lifetime))
        return usage(QString("--expires takes %1, not \"%2\"")
                         .arg(durationHint(kLongestRootLifetime), parsed.value("--expires")));
    const QString output = parsed.has("-o") ? parsed.value("-o") : parsed.value("--output");
    if (output.isEmpty())
        return usage("-o ROOT is missing");
    if (QFileInfo::exists(output))
        return fail("root", QString("%1 exists already; a root is never written over").arg(output));
    const int64_t expires = int64_t(std::time(nullptr)) + lifetime;
    const trust::JsonValue content = metadatawriter::rootSigned(version, expires, sets.at(Role::Root),
        sets.at(Role::Timestamp), sets.at(Role::Snapshot), sets.at(Role::Targets));
    QString error;
    if (!RepositoryFolder::writeFile(output, metadatawriter::signedFile(content, {}), &error))
        return fail("root", error);
    std::fprintf(stderr,
        "korvane-pack: root: version %lld written to %s, expires %s, not signed yet: %lld holder(s) of its root keys "
        "sign it with korvane-pack root sign\n",
        static_cast<long long>(version), output.toLocal8Bit().constData(),
        trust::formatMetadataTime(expires).c_str(), static_cast<long long>(sets.at(Role::Root).threshold));
    return kExitOk;
}

int rootNew(const QStringList& arguments)
{
    ParsedArguments parsed;
    QString message;
    if (!splitArguments(arguments, kValueOptions, &parsed, &message))
        return usage(message);
    if (!parsed.positional.isEmpty())
        return usage("root new takes no file but its -o ROOT");
    std::map<Role, metadatawriter::RoleKeySet> sets;
    const int status = roleSets(parsed, &sets, true, &message);
    if (status == kExitUsage)
        return usage(message);
    if (status != kExitOk)
        return fail("root", message);
    return writeRoot(1, sets, parsed);
}

bool readRootFile(const QString& path, std::string* bytes, trust::RootMetadata* root, QString* error)
{
    if (!RepositoryFolder::readFile(path, kMaxRootFileBytes, bytes, error))
        return false;
    trust::TrustError refused;
    if (!trust::parseRoot(*bytes, root, &refused)) {
        *error = QString("%1: %2").arg(path, QString::fromStdString(refused.text()));
        return false;
    }
    return true;
}

int rootNext(const QStringList& arguments)
{
    ParsedArguments parsed;
    QString message;
    if (!splitArguments(arguments, kValueOptions, &parsed, &message))
        return usage(message);
    if (parsed.positional.size() != 1)
        return usage("root next takes the old root and -o ROOT");
    std::string bytes;
    trust::RootMetadata old;
    if (!readRootFile(parsed.positional[0], &bytes, &old, &message))
        return fail("root", message);
    std::map<Role, metadatawriter::RoleKeySet> sets;
    for (const RoleOption& option : kRoleOptions)
        sets[option.role] = metadatawriter::roleKeysOf(old.content, option.role);
    const int status = roleSets(parsed, &sets, false, &message);
    if (status == kExitUsage)
        return usage(message);
    if (status != kExitOk)
        return fail("root", message);
    return writeRoot(old.content.version + 1, sets, parsed);
}

int rootSign(const QStringList& arguments)
{
    if (arguments.size() != 2)
        return usage("root sign takes ROOT and SECRETKEY");
    const QString path = arguments[0];
    std::string bytes;
    trust::RootMetadata root;
    QString message;
    if (!readRootFile(path, &bytes, &root, &message))
        return fail("root", message);
    std::unique_ptr<PackageSigningKey> key(PackageSigningKey::readSecretKeyFile(arguments[1], &message));
    if (!key)
        return fail("root", QString("%1: %2").arg(arguments[1], message));
    std::string signedBytes;
    std::string error;
    if (!metadatawriter::addSignature(bytes, *key, &signedBytes, &error))
        return fail("root", QString("%1: %2").arg(path, QString::fromStdString(error)));
    if (!RepositoryFolder::writeFile(path, signedBytes, &message))
        return fail("root", message);

    trust::RootMetadata result;
    trust::TrustError refused;
    if (!trust::parseRoot(signedBytes, &result, &refused))
        return fail("root", QString::fromStdString(refused.text()));
    const std::string keyid = metadatawriter::keyIdOf(metadatawriter::publicKeyOf(*key));
    const trust::RoleKeys& rootKeys = result.content.roles.at(Role::Root);
    const bool own = std::find(rootKeys.keyids.begin(), rootKeys.keyids.end(), keyid) != rootKeys.keyids.end();
    const size_t count
        = trust::countValidSignatures(result.content, Role::Root, result.signedCanonical, result.signatures);
    std::fprintf(stderr, "korvane-pack: root: %s signed by the key %s%s; it now holds %zu of the %lld signatures of its "
                         "own root keys that it needs\n",
        path.toLocal8Bit().constData(), keyid.c_str(),
        own ? "" : " (not one of its own root keys: it counts for the previous root's threshold only)", count,
        static_cast<long long>(rootKeys.threshold));
    return kExitOk;
}

} // namespace

int runRoot(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return usage();
    const QString action = arguments.first();
    const QStringList rest = arguments.mid(1);
    if (action == "new")
        return rootNew(rest);
    if (action == "next")
        return rootNext(rest);
    if (action == "sign")
        return rootSign(rest);
    return usage(QString("unknown root command \"%1\" (new, next or sign)").arg(action));
}
