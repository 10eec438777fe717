#include "deltatarget.h"

#include "deltaformat.h"
#include "fzipfile.h"
#include "packageimage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

std::string DeltaTarget::customJson() const
{
    return "{\"base\":{\"hashes\":{\"sha256\":\"" + digest::toHex(baseSha256)
        + "\"},\"length\":" + std::to_string(baseLength) + "},\"from\":" + jsonString(fromVersion)
        + ",\"image\":{\"hashes\":{\"sha256\":\"" + digest::toHex(image.sha256) + "\",\"sha512\":\""
        + digest::toHex(image.sha512) + "\"},\"length\":" + std::to_string(image.length)
        + "},\"rebuilds\":" + jsonString(rebuilds) + "}";
}

bool digestPackageImage(const std::string& packagePath, const std::string& temporaryFolder,
    digest::FileDigests& image, std::string& error)
{
    fzip::FileDescriptor package(::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (package.get() < 0) {
        error = packagePath + ": " + std::strerror(errno);
        return false;
    }
    std::string pattern = temporaryFolder + "/korvane-image-XXXXXX";
    fzip::FileDescriptor scratch(::mkstemp(&pattern[0]));
    if (scratch.get() < 0) {
        error = temporaryFolder + ": no temporary file: " + std::strerror(errno);
        return false;
    }
    ::unlink(pattern.c_str());
    const fzimage::Status status = fzimage::writeImage(package.get(), scratch.get());
    if (status != fzimage::Status::Ok) {
        error = packagePath + ": " + fzimage::statusMeaning(status);
        return false;
    }
    if (!digest::digestFile(scratch.get(), image)) {
        error = packagePath + ": its image could not be read back";
        return false;
    }
    return true;
}

bool describeDeltaTarget(const std::string& deltaPath, const std::string& newPackagePath,
    const std::string& fromVersion, const std::string& rebuildsTargetName, DeltaTarget& target,
    std::string& error)
{
    fzip::FileDescriptor delta(::open(deltaPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (delta.get() < 0 || !digest::digestFile(delta.get(), target.delta)) {
        error = deltaPath + ": cannot be read";
        return false;
    }
    unsigned char bytes[fzdelta::kHeaderSize];
    fzdelta::Header header;
    if (::pread(delta.get(), bytes, sizeof bytes, 0) != ssize_t(sizeof bytes) || !header.parse(bytes)) {
        error = deltaPath + ": not a delta";
        return false;
    }
    const char* tmp = std::getenv("TMPDIR");
    if (!digestPackageImage(newPackagePath, tmp && *tmp == '/' ? tmp : "/tmp", target.image, error))
        return false;
    if (header.resultLength != target.image.length || header.resultSha256 != target.image.sha256) {
        error = deltaPath + ": it does not rebuild the image of " + newPackagePath;
        return false;
    }
    target.baseLength = header.baseLength;
    target.baseSha256 = header.baseSha256;
    target.fromVersion = fromVersion;
    target.rebuilds = rebuildsTargetName;
    return true;
}
