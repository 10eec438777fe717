#include "command.h"
#include "progressbar.h"

#include "deltarebuild.h"
#include "deltatarget.h"
#include "deltawriter.h"
#include "fzipfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// A scratch file in the temporary folder, unlinked once made: it is gone
// when the descriptor closes, however the command ends.
int scratchFile(QString& error)
{
    std::string pattern = local(QDir::tempPath()) + "/korvane-pack-XXXXXX";
    const int fd = ::mkstemp(&pattern[0]);
    if (fd < 0) {
        error = QString("no temporary file in %1: %2").arg(QDir::tempPath(), std::strerror(errno));
        return -1;
    }
    ::unlink(pattern.c_str());
    return fd;
}

// The image of a package, in a scratch file that the path /proc/self/fd/N
// names for as long as the descriptor is open.
bool packageImage(const QString& package, fzip::FileDescriptor& image, DeltaBase& base, QString& error)
{
    fzip::FileDescriptor in(::open(local(package).c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        error = QString("%1: %2").arg(package, std::strerror(errno));
        return false;
    }
    image.reset(scratchFile(error));
    if (image.get() < 0)
        return false;
    const fzimage::Status status = fzdelta::baseFromPackage(in.get(), image.get(), base);
    if (status != fzimage::Status::Ok) {
        error = QString("%1: %2").arg(package, fzimage::statusMeaning(status));
        return false;
    }
    return true;
}

std::string descriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

int runDelta(const QStringList& arguments)
{
    QStringList rest = arguments;
    QString output;
    const int o = rest.indexOf("-o");
    if (o >= 0 && o + 1 < rest.size()) {
        output = rest.at(o + 1);
        rest.removeAt(o + 1);
        rest.removeAt(o);
    }
    // Without -o the count can never match, so the usage line is printed.
    if (!expectArguments("delta", rest, output.isEmpty() ? -1 : 2))
        return kExitUsage;
    QString error;
    fzip::FileDescriptor oldImage, newImage;
    DeltaBase oldBase, newBase;
    if (!packageImage(rest.at(0), oldImage, oldBase, error)
        || !packageImage(rest.at(1), newImage, newBase, error))
        return fail("delta", error);
    DeltaWriter writer;
    ProgressBar bar("making the delta", qint64(newBase.length));
    const bool written
        = writer.write(descriptorPath(oldImage.get()), descriptorPath(newImage.get()), local(output),
            DeltaWriter::kDefaultPreset, [&bar](uint64_t done, uint64_t) { bar.update(qint64(done)); });
    bar.finish();
    if (!written)
        return fail("delta", QString::fromLocal8Bit(writer.errorString().c_str()));
    return kExitOk;
}

int runDeltaCheck(const QStringList& arguments)
{
    if (!expectArguments("delta-check", arguments, 3))
        return kExitUsage;
    const QString oldPackage = arguments.at(0);
    const QString deltaFile = arguments.at(1);
    const QString newPackage = arguments.at(2);
    QString error;

    // What the updater checks the rebuilt image against: the image of the
    // new package, as the release puts it into the delta's target.
    digest::FileDigests expected;
    std::string reason;
    if (!digestPackageImage(local(newPackage), local(QDir::tempPath()), expected, reason))
        return fail("delta-check", QString::fromLocal8Bit(reason.c_str()));

    fzip::FileDescriptor oldImage;
    DeltaBase base;
    if (!packageImage(oldPackage, oldImage, base, error))
        return fail("delta-check", error);
    fzip::FileDescriptor delta(::open(local(deltaFile).c_str(), O_RDONLY | O_CLOEXEC));
    if (delta.get() < 0)
        return fail("delta-check", QString("%1: %2").arg(deltaFile, std::strerror(errno)));
    fzip::FileDescriptor rebuilt(scratchFile(error));
    if (rebuilt.get() < 0)
        return fail("delta-check", error);

    DeltaLimits limits;
    limits.maxResultLength = expected.length;
    limits.memoryCeiling = DeltaApplier::kDefaultMemoryCeiling;
    digest::FileDigests result;
    const DeltaApplier::Status status = fzdelta::applyFile(base, delta.get(), rebuilt.get(), limits, &result);
    if (status != DeltaApplier::Status::Finished)
        return fail("delta-check", QString("%1: %2").arg(deltaFile, DeltaApplier::statusMeaning(status)));

    fzimage::Layout layout;
    if (result.length != expected.length || result.sha256 != expected.sha256
        || result.sha512 != expected.sha512)
        return fail("delta-check",
            QString("the image rebuilt from %1 and %2 differs from the image of %3")
                .arg(oldPackage, deltaFile, newPackage));
    if (fzimage::readLayout(rebuilt.get(), layout) != fzimage::Status::Ok)
        return fail("delta-check", "the rebuilt image is not an image of a package");

    const qint64 deltaSize = QFileInfo(deltaFile).size();
    const qint64 packageSize = QFileInfo(newPackage).size();
    std::printf(
        "valid: %s rebuilds the image of %s (%llu bytes, sha256 %s) from %s; the delta is %lld bytes, "
        "%.1f%% of the package\n",
        local(deltaFile).c_str(), local(newPackage).c_str(), static_cast<unsigned long long>(result.length),
        digest::toHex(result.sha256).c_str(), local(oldPackage).c_str(), static_cast<long long>(deltaSize),
        packageSize > 0 ? 100.0 * double(deltaSize) / double(packageSize) : 0.0);
    return kExitOk;
}
