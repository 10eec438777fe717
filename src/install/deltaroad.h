#ifndef DELTAROAD_H
#define DELTAROAD_H

#include "fzipfile.h"
#include "packagecache.h"
#include "trustmetadata.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>

struct DeltaBase;

// The length and hashes (hex) that a target gives a file; a hash it does not
// give is empty, and at least one is given.
struct TargetDigests
{
    qint64 length = 0;
    QByteArray sha256;
    QByteArray sha512;
};

// A delta that the release offers for a module: the version it starts from,
// its own target, the image it starts from and the image it rebuilds (from
// its target's custom).
struct DeltaOffer
{
    QString fromVersion;
    QString target;
    TargetDigests delta;
    TargetDigests base;
    TargetDigests image;
};

// One module's road through a delta, in the order in which its checks must
// hold: a delta from the version that the cache keeps, the kept base checked
// again before anything is fetched; then, once the delta has arrived, the
// delta checked against its target, the image rebuilt within the length its
// target gives, and the result checked against that image's length and
// hashes. Every step that fails says why, and the caller takes the full
// package instead.
class DeltaRoad
{
public:
    // scratchFolderFd: where the base image is made when the cache keeps a
    // package (an unnamed file, gone when the road ends). Neither is owned.
    DeltaRoad(PackageCache& cache, int scratchFolderFd);
    ~DeltaRoad();
    DeltaRoad(const DeltaRoad&) = delete;
    DeltaRoad& operator=(const DeltaRoad&) = delete;

    // The deltas that the targets offer for the package target: every target
    // whose custom names it as what it rebuilds, with the fields a delta's
    // target must have ("from", "base" and "image" with a length and hashes).
    static QVector<DeltaOffer> offersFor(const trust::TargetsSigned& targets, const QString& packageTarget);
    // Where the delta is served: beside the package, whose address ends in
    // its target's consistent name ("<sha256>.<name>"), under the delta's.
    // Empty when the package's address does not end so.
    static QString deltaAddress(const QString& packageAddress, const QString& packageTarget,
        const trust::TargetFile& package, const DeltaOffer& offer);

    // Picks the offer that starts from the module's kept version and makes
    // its base ready (the kept file checked against its record; a package's
    // image made), then checks the base against the image the delta's signed
    // target says it starts from. False with the cause otherwise.
    bool prepare(const QString& module, const QVector<DeltaOffer>& offers, QString& cause);
    const DeltaOffer& chosen() const { return offer; }

    // The delta open at deltaFd against its target, then the image rebuilt
    // into outFd (empty, this road's) and checked. False with the cause.
    bool rebuild(int deltaFd, int outFd, QString& cause);

    // Whether file bytes (read by position from the start) have the length
    // and hashes a target gives; cause says what differs.
    static bool matches(int fd, const TargetDigests& target, QString& cause);

private:
    PackageCache& cache;
    int scratchFolder;
    DeltaOffer offer;
    fzip::FileDescriptor kept;
    fzip::FileDescriptor baseImage;
    std::unique_ptr<DeltaBase> base;
};

#endif
