#include "deltaroad.h"

#include "deltarebuild.h"
#include "digest.h"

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
    return qint64(found.length) == target.length && hex(found.sha256.data(), 32) == target.sha256
        && hex(found.sha512.data(), 64) == target.sha512;
}

// A file of this road alone below the folder, with no name: gone with its
// descriptor. Where the file system has no unnamed files, a new name is made
// exclusively and unlinked at once.
int unnamedFile(int folder)
{
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
        return fd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = ".base-" + QByteArray::number(::getpid()) + "-" + QByteArray::number(attempt);
        const int named
            = ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (named >= 0) {
            ::unlinkat(folder, name.constData(), 0);
            return named;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace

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
    const DeltaOffer* found = nullptr;
    for (const DeltaOffer& candidate : offers)
        if (candidate.fromVersion == record.version)
            found = &candidate;
    if (!found) {
        cause = QString("no delta starts from the kept version %1").arg(record.version);
        return false;
    }
    offer = *found;
    base.reset(new DeltaBase);
    fzimage::Status status;
    if (record.kind == PackageCache::Kind::Image) {
        status = fzdelta::baseFromImage(kept.get(), *base);
    } else {
        baseImage.reset(unnamedFile(scratchFolder));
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
    return true;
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
