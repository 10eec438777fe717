// The update reply and the installed-module list as the module manager reads
// them: the input is stored as the reply file and as UpdaterInfo.xml in the
// working directory, then parsed into records with the list rules applied.
#include "creadermodulemanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) { }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir* dir = [] {
        qInstallMessageHandler(quiet);
        auto* d = new QTemporaryDir;
        QDir::setCurrent(d->path());
        return d;
    }();
    const QString replyPath = dir->filePath("reply.xml");
    for (const QString& path : {replyPath, dir->filePath("UpdaterInfo.xml")}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    CReaderModuleManager manager("Update List", nullptr);
    manager.OnPaserModuleInfo(replyPath);
    for (const MODULEINFO* record : manager.offeredModules) {
        if (!record->result)
            __builtin_trap();
    }
    manager.isSilentUpdate();
    return 0;
}
