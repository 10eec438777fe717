// The parameter string comes from a settings file that any program of the user
// can write: split arbitrary text and check what the table may hold.
#include "setup_commandline.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    CSetup_CommandLine commandLine;
    const bool filled = commandLine.parserParam(text);
    if (filled != !commandLine.params.isEmpty())
        abort();
    for (auto it = commandLine.params.cbegin(); it != commandLine.params.cend(); ++it) {
        // Every comma separates, and a value ends at the next double quote.
        if (it.key().contains(QLatin1Char(',')) || it.value().contains(QLatin1Char(','))
            || it.value().contains(QLatin1Char('"')) || it.value().isNull())
            abort();
        if (commandLine.getValue(it.key()) != it.value())
            abort();
    }
    return 0;
}
