// The updater's side of a delta, step by step, for bench/delta.sh:
//
//   bench_delta_apply image PACKAGE IMAGE         the image of a package (for peers)
//   bench_delta_apply apply OLD-PACKAGE DELTA OUT  base image made, delta applied
//   bench_delta_apply apply-image OLD-IMAGE DELTA OUT  a kept image as the base
//   bench_delta_apply extract-image IMAGE DIR          members of an image into DIR
//   bench_delta_apply keep PACKAGE CACHE               its image kept in a cache folder
//
// "keep" is what the updater does after a package's installer has started:
// the package's image made in a scratch file, then copied into the package
// cache (CACHE, a folder "Korvane Software/Korvane Updater"), measured as it
// is copied.
// "apply" does what the updater does with a kept package: its image into a
// scratch file, then the delta applied to it into OUT, hashed (SHA-256 and
// SHA-512, what a target check compares) as it is written. "apply-image"
// starts from an image kept earlier, whose SHA-256 it reads first. Both print
// the seconds of each step.
#include "deltarebuild.h"
#include "digest.h"
#include "fzipfile.h"
#include "fzipformat.h"
#include "packagecache.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int openOut(const char* path)
{
    return ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "image") == 0) {
        fzip::FileDescriptor package(::open(argv[2], O_RDONLY | O_CLOEXEC));
        fzip::FileDescriptor image(openOut(argv[3]));
        const fzimage::Status status = fzimage::writeImage(package.get(), image.get());
        if (status != fzimage::Status::Ok) {
            std::fprintf(stderr, "%s: %s\n", argv[2], fzimage::statusMeaning(status));
            return 1;
        }
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "extract-image") == 0) {
        fzip::FileDescriptor image(::open(argv[2], O_RDONLY | O_CLOEXEC));
        const int result = fzimage::extractImage(image.get(), argv[3]);
        if (result != fzip::Extracted) {
            std::fprintf(stderr, "%s: %s\n", argv[2], fzip::resultMeaning(result));
            return 1;
        }
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "keep") == 0) {
        QString cause;
        fzip::FileDescriptor folder(PackageCache::openFolder(QString::fromLocal8Bit(argv[3]), cause));
        fzip::FileDescriptor package(::open(argv[2], O_RDONLY | O_CLOEXEC));
        PackageCache::Record record;
        record.module = QStringLiteral("bench");
        record.version = QStringLiteral("1");
        if (folder.get() < 0 || package.get() < 0
            || !PackageCache(folder.get()).keepImageOfPackage(record, package.get(), folder.get(), cause)) {
            std::fprintf(stderr, "%s: not kept: %s\n", argv[2], cause.toLocal8Bit().constData());
            return 1;
        }
        return 0;
    }
    const bool fromImage = argc == 5 && std::strcmp(argv[1], "apply-image") == 0;
    if (argc != 5 || (!fromImage && std::strcmp(argv[1], "apply") != 0)) {
        std::fprintf(stderr,
            "usage: %s image PACKAGE IMAGE | apply OLD-PACKAGE DELTA OUT | apply-image OLD-IMAGE DELTA OUT | "
                     "extract-image IMAGE DIR | keep PACKAGE CACHE\n",
            argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    fzip::FileDescriptor old(::open(argv[2], O_RDONLY | O_CLOEXEC));
    fzip::FileDescriptor baseImage;
    DeltaBase base;
    fzimage::Status baseStatus;
    if (fromImage) {
        baseStatus = fzdelta::baseFromImage(old.get(), base);
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-delta-base-XXXXXX";
        baseImage.reset(::mkstemp(&pattern[0]));
        ::unlink(pattern.c_str());
        baseStatus = fzdelta::baseFromPackage(old.get(), baseImage.get(), base);
    }
    if (baseStatus != fzimage::Status::Ok) {
        std::fprintf(stderr, "%s: %s\n", argv[2], fzimage::statusMeaning(baseStatus));
        return 1;
    }
    const double baseSeconds = since(start);

    fzip::FileDescriptor delta(::open(argv[3], O_RDONLY | O_CLOEXEC));
    fzip::FileDescriptor out(openOut(argv[4]));
    DeltaLimits limits;
    limits.maxResultLength = fzimage::kMaxImageLength;
    limits.memoryCeiling = DeltaApplier::kDefaultMemoryCeiling;
    const auto applyStart = std::chrono::steady_clock::now();
    digest::FileDigests digests;
    const DeltaApplier::Status status = fzdelta::applyFile(base, delta.get(), out.get(), limits, &digests);
    if (status != DeltaApplier::Status::Finished) {
        std::fprintf(stderr, "%s: %s\n", argv[3], DeltaApplier::statusMeaning(status));
        return 1;
    }
    std::printf("base %.3f s, apply %.3f s, total %.3f s, result %llu bytes\n", baseSeconds,
        since(applyStart), since(start), static_cast<unsigned long long>(digests.length));
    return 0;
}
