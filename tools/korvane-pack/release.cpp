// korvane-pack release: the reply of a manifest, its packages and the targets
// metadata that binds them, written into a repository folder.
#include "arguments.h"
#include "deltatarget.h"
#include "command.h"
#include "repositoryfolder.h"
#include "updatefeed.h"

#include "metadatawriter.h"
#include "packagesigningkey.h"
#include "readerversion.h"
#include "trustmetadata.h"
#include "updatetargets.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using trust::JsonValue;

namespace {

constexpr int64_t kDefaultTargetsLifetime = 90 * 86400;
const int64_t kLongestTargetsLifetime = trust::longestLifeSeconds(trust::Role::Targets);
constexpr qint64 kMaxTargetsFileBytes = 8 * 1024 * 1024;

// The "for" object of the manifest as the reply target's custom: only texts
// and lists of texts, checked as the updater reads it.
bool audienceOf(const QJsonObject& object, JsonValue* custom, QString* error)
{
    JsonValue value = JsonValue::object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString()) {
            value.set(it.key().toStdString(), JsonValue::string(it.value().toString().toStdString()));
        } else if (it.value().isArray()) {
            JsonValue list = JsonValue::array();
            for (const QJsonValue& item : it.value().toArray()) {
                if (!item.isString()) {
                    *error = QString("\"for\": \"%1\" must be a list of texts").arg(it.key());
                    return false;
                }
                list.append(JsonValue::string(item.toString().toStdString()));
            }
            value.set(it.key().toStdString(), list);
        } else {
            *error = QString("\"for\": \"%1\" must be a text or a list of texts").arg(it.key());
            return false;
        }
    }
    trust::ReplyAudience audience;
    std::string why;
    if (!trust::readReplyAudience(value, &audience, &why)) {
        *error = QString("\"for\": %1").arg(QString::fromStdString(why));
        return false;
    }
    if (compareReaderVersionsUtf8(audience.lowestVersion, audience.highestVersion) > 0) {
        *error = "\"for\": the lowest version of \"versions\" is above the highest";
        return false;
    }
    *custom = trust::replyAudienceJson(audience);
    return true;
}

struct Digested
{
    uint64_t length = 0;
    std::string sha256;
    std::string sha512;
};

bool digestOf(const QString& path, Digested* out, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    trust::StreamDigests digests;
    const bool read = fd >= 0 && trust::digestFile(fd, UINT64_MAX, digests) == trust::DigestRead::Complete;
    if (fd >= 0)
        ::close(fd);
    if (!read) {
        *error = QString("cannot read %1").arg(path);
        return false;
    }
    out->length = digests.length();
    digests.finish(&out->sha256, &out->sha512);
    return true;
}

// The targets of the newest targets metadata in the repository (their JSON
// as it stands), kept by the next release.
bool previousTargets(const RepositoryFolder& repository, int64_t version, JsonValue* targets, QString* error)
{
    *targets = JsonValue::object();
    if (version == 0)
        return true;
    const QString path = repository.metadataPath(QString("%1.targets.json").arg(version));
    std::string bytes;
    if (!RepositoryFolder::readFile(path, kMaxTargetsFileBytes, &bytes, error))
        return false;
    trust::TargetsMetadata parsed;
    trust::TrustError refused;
    JsonValue file;
    std::string jsonError;
    if (!trust::parseTargets(bytes, &parsed, &refused) || !trust::parseStrictJson(bytes, &file, &jsonError)) {
        *error = QString("%1: %2").arg(path, QString::fromStdString(refused.text()));
        return false;
    }
    *targets = *file.find("signed")->find("targets");
    return true;
}

// Each delta of the module as a target of its own, beside the package's
// (packageTarget), stored under its consistent name.
bool releaseDeltas(const UpdateFeed::Module& module, const std::string& packageTarget,
    const RepositoryFolder& repository, JsonValue* targets, QString* error)
{
    for (const UpdateFeed::Module::Delta& delta : module.deltas) {
        const std::string targetPath = "deltas/" + QFileInfo(delta.fileName).fileName().toStdString();
        if (!trust::acceptableTargetPath(targetPath)) {
            *error = QString("%1 cannot be a target's name").arg(delta.fileName);
            return false;
        }
        DeltaTarget described;
        std::string why;
        if (!QFileInfo(delta.filePath).isFile()) {
            *error = QString("delta %1 not found").arg(delta.filePath);
            return false;
        }
        if (!describeDeltaTarget(QFile::encodeName(delta.filePath).toStdString(),
                QFile::encodeName(module.packagePath).toStdString(), delta.fromVersion.toStdString(),
                packageTarget, described, why)) {
            *error = QString::fromLocal8Bit(why.c_str());
            return false;
        }
        JsonValue custom;
        std::string jsonError;
        if (!trust::parseStrictJson(described.customJson(), &custom, &jsonError)) {
            *error = QString("the custom object of %1: %2").arg(delta.fileName, QString::fromStdString(jsonError));
            return false;
        }
        const std::string sha256 = trust::toHex(described.delta.sha256.data(), described.delta.sha256.size());
        const QString stored = QString::fromStdString(trust::consistentTargetPath(targetPath, sha256));
        if (!RepositoryFolder::copyFileOnce(delta.filePath, repository.targetsPath(stored), error))
            return false;
        targets->set(targetPath,
            metadatawriter::targetFileJson(
                described.delta.length, sha256, trust::toHex(described.delta.sha512.data(), described.delta.sha512.size()), custom));
    }
    return true;
}

} // namespace

int runRelease(const QStringList& arguments)
{
    ParsedArguments parsed;
    QString message;
    if (!splitArguments(arguments, {"-o", "--output", "--expires"}, &parsed, &message)) {
        std::fprintf(stderr, "korvane-pack: release: %s\n", message.toLocal8Bit().constData());
        return usageOf("release");
    }
    const QString repositoryPath = parsed.has("-o") ? parsed.value("-o") : parsed.value("--output");
    if (parsed.positional.size() < 3 || repositoryPath.isEmpty())
        return usageOf("release");
    int64_t lifetime = kDefaultTargetsLifetime;
    if (parsed.has("--expires") && !parseDuration(parsed.value("--expires"), kLongestTargetsLifetime, &lifetime))
        return fail("release", QString("--expires takes %1, not \"%2\"")
                                   .arg(durationHint(kLongestTargetsLifetime), parsed.value("--expires")));

    const QString manifestPath = parsed.positional[0];
    UpdateFeed feed;
    if (!feed.readManifest(manifestPath, &message))
        return fail("release", message);
    if (feed.audience().isEmpty())
        return fail("release", QString("%1 has no \"for\" object naming the readers its reply answers").arg(manifestPath));
    JsonValue audience;
    if (!audienceOf(feed.audience(), &audience, &message))
        return fail("release", QString("%1: %2").arg(manifestPath, message));
    QString prefix;
    if (!UpdateFeed::baseAddress(parsed.positional[1], &prefix, &message))
        return fail("release", message);
    std::vector<std::unique_ptr<PackageSigningKey>> keys;
    std::vector<const PackageSigningKey*> signers;
    for (const QString& keyFile : parsed.positional.mid(2)) {
        keys.emplace_back(PackageSigningKey::readSecretKeyFile(keyFile, &message));
        if (!keys.back())
            return fail("release", QString("%1: %2").arg(keyFile, message));
        signers.push_back(keys.back().get());
    }

    const RepositoryFolder repository(repositoryPath);
    const int64_t previousVersion = repository.newestVersion("targets");
    JsonValue targets;
    if (!previousTargets(repository, previousVersion, &targets, &message))
        return fail("release", message);

    // The packages, each stored under its consistent name and named in the
    // reply by its target.
    QVector<UpdateFeed::PackageAttributes> packages;
    for (const UpdateFeed::Module& module : feed.modules()) {
        Digested package;
        if (!QFileInfo(module.packagePath).isFile())
            return fail("release", QString("package %1 not found").arg(module.packagePath));
        if (!digestOf(module.packagePath, &package, &message))
            return fail("release", message);
        const std::string targetPath = "packages/" + module.packageName.toStdString();
        if (!trust::acceptableTargetPath(targetPath))
            return fail("release", QString("%1 cannot be a target's name").arg(module.packageName));
        const QString stored = QString::fromStdString(trust::consistentTargetPath(targetPath, package.sha256));
        if (!RepositoryFolder::copyFileOnce(module.packagePath, repository.targetsPath(stored), &message))
            return fail("release", message);
        JsonValue custom;
        if (module.rollback) {
            custom = JsonValue::object();
            custom.set("rollback", JsonValue::boolean(true));
        }
        targets.set(targetPath, metadatawriter::targetFileJson(package.length, package.sha256, package.sha512, custom));
        if (!releaseDeltas(module, targetPath, repository, &targets, &message))
            return fail("release", message);
        UpdateFeed::PackageAttributes attributes;
        attributes.size = qint64(package.length);
        attributes.url = UpdateFeed::addressBelow(prefix, stored);
        attributes.lastName = QStringLiteral("target");
        attributes.lastValue = QString::fromStdString(targetPath);
        packages.append(attributes);
    }
    QByteArray reply;
    if (!feed.writeReply(packages, &reply, &message))
        return fail("release", message);

    // The reply: a target bound to the readers it answers, stored under its
    // consistent name and under its plain one (the service's answer).
    const std::string replyBytes = reply.toStdString();
    const std::string replyPath = "replies/" + QFileInfo(manifestPath).completeBaseName().toStdString() + ".xml";
    if (!trust::acceptableTargetPath(replyPath))
        return fail("release", QString("the manifest's name cannot name a reply target"));
    const std::string replySha256 = trust::sha256Hex(replyBytes);
    targets.set(replyPath,
        metadatawriter::targetFileJson(replyBytes.size(), replySha256, trust::sha512Hex(replyBytes), audience));
    const QString consistentReply = QString::fromStdString(trust::consistentTargetPath(replyPath, replySha256));
    if (!RepositoryFolder::writeFile(repository.targetsPath(consistentReply), replyBytes, &message)
        || !RepositoryFolder::writeFile(repository.targetsPath(QString::fromStdString(replyPath)), replyBytes, &message))
        return fail("release", message);

    const int64_t version = previousVersion + 1;
    const int64_t expires = int64_t(std::time(nullptr)) + lifetime;
    JsonValue content = metadatawriter::signedCommon(trust::Role::Targets, version, expires);
    content.set("targets", targets);
    const QString targetsFile = repository.metadataPath(QString("%1.targets.json").arg(version));
    if (!RepositoryFolder::writeFile(targetsFile, metadatawriter::signedFile(content, signers), &message))
        return fail("release", message);
    std::fprintf(stderr,
        "korvane-pack: release: %s with %d module(s), targets version %lld (expires %s) in %s; run korvane-pack "
        "freshen to publish it\n",
        replyPath.c_str(), feed.modules().size(), static_cast<long long>(version),
        trust::formatMetadataTime(expires).c_str(), repositoryPath.toLocal8Bit().constData());
    return kExitOk;
}
