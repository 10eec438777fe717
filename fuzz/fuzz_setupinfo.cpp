// Parses the input as a package's Setup.xml and checks every record.
#include "setupmanifest.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString directory = QStringLiteral("/unpack/");
    QVector<_SetupInfo*> records;
    SetupManifest::parse(QByteArray(reinterpret_cast<const char*>(data), int(size)), directory, records);
    for (const _SetupInfo* record : records) {
        // A record's path is empty or lies below the directory it was given.
        if (!record->path.isEmpty() && !record->path.startsWith(directory))
            abort();
        if (record->path.isEmpty() && (!record->parameter.isEmpty() || record->isCommon))
            abort();
    }
    qDeleteAll(records);
    return 0;
}
