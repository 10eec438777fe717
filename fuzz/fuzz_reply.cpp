// The update reply and the installed-module list as the module manager reads
// them: the input is the reply file and UpdaterInfo.xml (which the manager
// looks for in the working directory) at once, parsed into records with the
// list rules applied. The manager is given trusted targets in which each input
// is a reply target for every reader, so that the records are reached past
// the check of the reply against its target. Aborts when an offered record
// was not marked as a result or is an internal-service module of update
// mode 2.
#include "creadermodulemanager.h"
#include "fuzzscratch.h"
#include "trustcrypto.h"
#include "updatetargets.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
// Whom the reply answers: every reader, as a manager without a controller
// asks for none in particular.
trust::JsonValue everyReader()
{
    trust::ReplyAudience audience;
    audience.platform = "x86";
    audience.languages = {"en-US", "zh-CN", "ja-JP"};
    audience.lowestVersion = "0.0.0.0";
    audience.highestVersion = "99999.99999.99999.99999";
    return trust::replyAudienceJson(audience);
}

// The trusted targets of a run whose reply is these bytes.
std::shared_ptr<const trust::TargetsSigned> targetsFor(const uint8_t* data, size_t size)
{
    static const trust::JsonValue audience = everyReader();
    auto targets = std::make_shared<trust::TargetsSigned>();
    trust::TargetFile& reply = targets->targets["replies/feed.xml"];
    reply.length = int64_t(size);
    reply.hashes["sha512"] = trust::sha512Hex(std::string_view(reinterpret_cast<const char*>(data), size));
    reply.custom = audience;
    return targets;
}

void store(const uint8_t* data, size_t size)
{
    if (installed)
        installed->store(data, size);
    reply->store(data, size);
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
    manager.setTrustedTargets(targetsFor(reinterpret_cast<const uint8_t*>(probe), std::strlen(probe)));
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
    // Nothing of the user's state is touched.
    if (::setenv("XDG_STATE_HOME", scratch.c_str(), 1) != 0 || !trust::cryptoReady())
        std::abort();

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
    manager.setTrustedTargets(targetsFor(data, size));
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
