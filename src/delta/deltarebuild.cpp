#include "deltarebuild.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace fzdelta {

fzimage::Status baseFromPackage(int packageFd, int imageFd, DeltaBase& base)
{
    const fzimage::Status status = fzimage::writeImage(packageFd, imageFd, &base.sha256, &base.length);
    if (status == fzimage::Status::Ok)
        base.fd = imageFd;
    return status;
}

fzimage::Status baseFromImage(int imageFd, DeltaBase& base)
{
    fzimage::Layout layout;
    const fzimage::Status status = fzimage::readLayout(imageFd, layout);
    if (status != fzimage::Status::Ok)
        return status;
    if (::lseek(imageFd, 0, SEEK_SET) != 0)
        return fzimage::Status::ReadFailed;
    digest::Sha256Stream sha;
    uint64_t length = 0;
    const auto consume = [&](const unsigned char* data, size_t size) {
        sha.update(data, size);
        length += size;
    };
    if (!digest::readChunks(imageFd, consume))
        return fzimage::Status::ReadFailed;
    base.fd = imageFd;
    base.length = length;
    base.sha256 = sha.final();
    return fzimage::Status::Ok;
}

DeltaApplier::Status applyFile(
    const DeltaBase& base, int deltaFd, int outFd, const DeltaLimits& limits, digest::FileDigests* result)
{
    FdDeltaOutput output(outFd);
    DeltaApplier applier(base, output, limits);
    DeltaApplier::Status status = applier.start();
    std::vector<unsigned char> buffer(DeltaApplier::kBufferSize);
    off_t offset = 0;
    while (status == DeltaApplier::Status::Ok) {
        ssize_t got;
        do {
            got = ::pread(deltaFd, buffer.data(), buffer.size(), offset);
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            return DeltaApplier::Status::ReadFailed;
        if (got == 0) {
            status = applier.finish();
            if (status == DeltaApplier::Status::Finished && result)
                *result = applier.result();
            return status;
        }
        offset += got;
        status = applier.feed(buffer.data(), static_cast<size_t>(got));
    }
    return status;
}

} // namespace fzdelta
