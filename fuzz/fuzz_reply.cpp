// The update reply and the installed-module list as the module manager reads
// them: the input is the reply file and UpdaterInfo.xml (which the manager
// looks for in the working directory) at once, parsed into records with the
// list rules applied. Each input is first given a feed statement signed by a
// key this process trusts (when it can be signed at all), so that the records
// are reached past the feed check; an input that cannot be signed meets the
// check as it is. Aborts when an offered record was not marked as a result or
// is an internal-service module of update mode 2.
#include "creadermodulemanager.h"
#include "feedsigning.h"
#include "fuzzscratch.h"
#include "packagesigningkey.h"
#include "trustedpackagekeys.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) { }

// The scratch folder is the manager's working directory while it runs.
int scratchFd = -1;
int callerFd = -1;
std::unique_ptr<FuzzScratch::InputFile> reply;
// Null when UpdaterInfo.xml is a link to the reply.
std::unique_ptr<FuzzScratch::InputFile> installed;
std::unique_ptr<PackageSigningKey> feedKey;
// One issue time for the whole run: the accepted-feed state is written once.
FeedTimes feedTimes;

void store(const uint8_t* data, size_t size)
{
    // The installed list gets the input as it is; the reply gets it signed.
    if (installed)
        installed->store(data, size);
    std::string signedReply;
    std::string error;
    if (signFeedReply(std::string(reinterpret_cast<const char*>(data), size), *feedKey, feedTimes,
            &signedReply, &error)) {
        reply->store(reinterpret_cast<const uint8_t*>(signedReply.data()), signedReply.size());
    } else {
        reply->store(data, size);
    }
}

// Parses what store() left, with the scratch folder as working directory
// (libFuzzer reads and writes its corpus by the paths it was given, so only
// for the call).
void parse(CReaderModuleManager& manager)
{
    if (::fchdir(scratchFd) != 0)
        std::abort();
    manager.OnPaserModuleInfo(QString::fromStdString(reply->path()));
    if (::fchdir(callerFd) != 0)
        std::abort();
}

// Whether both files reach the manager: one offered module from the reply,
// the version of the installed list's entry.
bool bothFilesRead()
{
    static const char probe[]
        = "<updater_info><m name='fuzz' version='9.8.7.6' result='true'/></updater_info>";
    store(reinterpret_cast<const uint8_t*>(probe), std::strlen(probe));
    CReaderModuleManager manager("Update List", nullptr);
    parse(manager);
    return manager.offeredModules.size() == 1 && manager.updaterInfoVersion == QLatin1String("9.8.7.6");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    const std::string scratch = FuzzScratch::make("fuzz_reply");
    scratchFd = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    callerFd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scratchFd < 0 || callerFd < 0)
        std::abort();
    // The accepted feed's issue time is kept in the scratch folder, not in the
    // user's state.
    if (::setenv("XDG_STATE_HOME", scratch.c_str(), 1) != 0)
        std::abort();
    feedKey.reset(PackageSigningKey::generate());
    if (!feedKey)
        std::abort();
    TrustedPackageKeys::replaceForTesting({feedKey->publicKeyBase64()});
    const int64_t now = int64_t(std::time(nullptr));
    feedTimes.issuedUtc = now - 60;
    feedTimes.expiresUtc = now + 7 * 24 * 3600;

    // Both in one file in memory when the manager takes the paths; in two
    // files of the scratch folder when it opens files proper only.
    const std::string installedPath = scratch + "/UpdaterInfo.xml";
    reply = std::make_unique<FuzzScratch::InputFile>(FuzzScratch::InputFile::inMemory("reply"));
    if (::symlink(reply->path().c_str(), installedPath.c_str()) != 0 || !bothFilesRead()) {
        ::unlink(installedPath.c_str());
        reply = std::make_unique<FuzzScratch::InputFile>(FuzzScratch::InputFile::onDisk(scratch + "/reply.xml"));
        installed = std::make_unique<FuzzScratch::InputFile>(FuzzScratch::InputFile::onDisk(installedPath));
        if (!bothFilesRead())
            std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    store(data, size);
    CReaderModuleManager manager("Update List", nullptr);
    parse(manager);
    for (const MODULEINFO* record : manager.offeredModules) {
        if (!record->result)
            std::abort();
        if (record->updateMode == 2 && record->internalService.startsWith(QLatin1String("TRUE")))
            std::abort();
    }
    manager.isSilentUpdate();
    return 0;
}
