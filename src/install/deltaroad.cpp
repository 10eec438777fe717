#include "deltaroad.h"

#include "deltarebuild.h"
#include "digest.h"
#include "strictjson.h"

#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray hex(const unsigned char* data, size_t length)
{
    return QByteArray::fromStdString(digest::toHex(data, length));
}

bool sameDigests(const digest::FileDigests& found, const TargetDigests& target)
{
    if (target.sha256.isEmpty() && target.sha512.isEmpty())
        return false;
    return qint64(found.length) == target.length
        && (target.sha256.isEmpty() || hex(found.sha256.data(), 32) == target.sha256)
        && (target.sha512.isEmpty() || hex(found.sha512.data(), 64) == target.sha512);
}

// {"length": N, "hashes": {"sha256": HEX, "sha512": HEX}}, at least one hash.
bool readDigests(const trust::JsonValue* value, TargetDigests& digests)
{
    if (!value || !value->isObject())
        return false;
    const trust::JsonValue* length = value->find("length");
    const trust::JsonValue* hashes = value->find("hashes");
    if (!length || !length->isInteger() || length->asInteger() < 0 || !hashes || !hashes->isObject())
        return false;
    digests.length = length->asInteger();
    const trust::JsonValue* sha256 = hashes->find("sha256");
    const trust::JsonValue* sha512 = hashes->find("sha512");
    if ((sha256 && (!sha256->isString() || sha256->asString().size() != 64))
        || (sha512 && (!sha512->isString() || sha512->asString().size() != 128)) || (!sha256 && !sha512))
        return false;
    digests.sha256 = sha256 ? QByteArray::fromStdString(sha256->asString()) : QByteArray();
    digests.sha512 = sha512 ? QByteArray::fromStdString(sha512->asString()) : QByteArray();
    return true;
}

TargetDigests digestsOf(const trust::TargetFile& target)
{
    TargetDigests digests;
    digests.length = target.length;
    const auto sha256 = target.hashes.find("sha256");
    const auto sha512 = target.hashes.find("sha512");
    if (sha256 != target.hashes.end())
        digests.sha256 = QByteArray::fromStdString(sha256->second);
    if (sha512 != target.hashes.end())
        digests.sha512 = QByteArray::fromStdString(sha512->second);
    return digests;
}

// The address below a base of a target stored under its consistent name,
// each segment percent-encoded.
QString consistentAddress(const QString& target, const QByteArray& sha256)
{
    const std::string stored = trust::consistentTargetPath(target.toStdString(), sha256.toStdString());
    QString address;
    for (const QString& segment : QString::fromStdString(stored).split(QLatin1Char('/')))
        address += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return address;
}

} // namespace

QVector<DeltaOffer> DeltaRoad::offersFor(const trust::TargetsSigned& targets, const QString& packageTarget)
{
    QVector<DeltaOffer> offers;
    const std::string rebuilt = packageTarget.toStdString();
    for (const auto& [path, target] : targets.targets) {
        const trust::JsonValue* rebuilds = target.custom.find("rebuilds");
        const trust::JsonValue* from = target.custom.find("from");
        if (!rebuilds || !rebuilds->isString() || rebuilds->asString() != rebuilt || !from
            || !from->isString())
            continue;
        DeltaOffer offer;
        offer.fromVersion = QString::fromStdString(from->asString());
        offer.target = QString::fromStdString(path);
        offer.delta = digestsOf(target);
        if (readDigests(target.custom.find("base"), offer.base)
            && readDigests(target.custom.find("image"), offer.image) && !offer.delta.sha256.isEmpty())
            offers.append(offer);
    }
    return offers;
}

QString DeltaRoad::deltaAddress(const QString& packageAddress, const QString& packageTarget,
    const trust::TargetFile& package, const DeltaOffer& offer)
{
    const TargetDigests digests = digestsOf(package);
    if (digests.sha256.isEmpty())
        return QString();
    const QString packageTail = consistentAddress(packageTarget, digests.sha256);
    if (!packageAddress.endsWith(packageTail))
        return QString();
    return packageAddress.left(packageAddress.size() - packageTail.size())
        + consistentAddress(offer.target, offer.delta.sha256);
}

DeltaRoad::DeltaRoad(PackageCache& cache, int scratchFolderFd)
    : cache(cache)
    , scratchFolder(scratchFolderFd)
{
}

DeltaRoad::~DeltaRoad() = default;

bool DeltaRoad::matches(int fd, const TargetDigests& target, QString& cause)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        cause = QString("it cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The length first: a file over its bound is not even hashed.
    if (st.st_size != target.length) {
        cause = QString("it has %1 bytes, its target %2").arg(qint64(st.st_size)).arg(target.length);
        return false;
    }
    digest::FileDigests found;
    if (!digest::digestFile(fd, found)) {
        cause = "it cannot be read";
        return false;
    }
    if (!sameDigests(found, target)) {
        cause = "its hashes differ from its target's";
        return false;
    }
    return true;
}

bool DeltaRoad::prepare(const QString& module, const QVector<DeltaOffer>& offers, QString& cause)
{
    if (offers.isEmpty()) {
        cause = "the release offers no delta";
        return false;
    }
    PackageCache::Record record;
    QString why;
    kept.reset(cache.open(module, record, why));
    if (kept.get() < 0) {
        cause = "no base in the cache: " + why;
        return false;
    }
    QVector<const DeltaOffer*> fromKept;
    for (const DeltaOffer& candidate : offers)
        if (candidate.fromVersion == record.version)
            fromKept.append(&candidate);
    if (fromKept.isEmpty()) {
        cause = QString("no delta starts from the kept version %1").arg(record.version);
        return false;
    }
    base.reset(new DeltaBase);
    fzimage::Status status;
    if (record.kind == PackageCache::Kind::Image) {
        status = fzdelta::baseFromImage(kept.get(), *base);
    } else {
        baseImage.reset(PackageCache::unnamedFile(scratchFolder));
        if (baseImage.get() < 0) {
            cause = QString("no scratch file for the base: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        status = fzdelta::baseFromPackage(kept.get(), baseImage.get(), *base);
    }
    if (status != fzimage::Status::Ok) {
        cause = QString("the kept base cannot be used: %1").arg(fzimage::statusMeaning(status));
        return false;
    }
    // The cache's own record is no signed statement: the base must be the
    // image that the delta's target names.
    const int baseFd = record.kind == PackageCache::Kind::Image ? kept.get() : baseImage.get();
    for (const DeltaOffer* candidate : fromKept) {
        if (qint64(base->length) != candidate->base.length
            || (!candidate->base.sha256.isEmpty() && hex(base->sha256.data(), 32) != candidate->base.sha256))
            continue;
        if (!candidate->base.sha512.isEmpty() && !matches(baseFd, candidate->base, why))
            continue;
        offer = *candidate;
        return true;
    }
    base.reset();
    cause = QString("the kept version %1 is not the image the delta starts from").arg(record.version);
    return false;
}

bool DeltaRoad::rebuild(int deltaFd, int outFd, QString& cause)
{
    if (!base) {
        cause = "no base was made ready";
        return false;
    }
    QString why;
    if (!matches(deltaFd, offer.delta, why)) {
        cause = "the delta does not match its target: " + why;
        return false;
    }
    DeltaLimits limits;
    limits.maxResultLength = uint64_t(offer.image.length);
    limits.memoryCeiling = DeltaApplier::kDefaultMemoryCeiling;
    digest::FileDigests result;
    const DeltaApplier::Status status = fzdelta::applyFile(*base, deltaFd, outFd, limits, &result);
    if (status != DeltaApplier::Status::Finished) {
        cause = QString("the rebuild failed: %1").arg(DeltaApplier::statusMeaning(status));
        return false;
    }
    if (!sameDigests(result, offer.image)) {
        cause = "the rebuilt image differs from the one its target names";
        return false;
    }
    return true;
}
