// The strict JSON reader of the trust metadata and its two writers: any input
// is read or refused without a fault, within the reader's bounds; what is
// read comes back the same from its indented form, with the same canonical
// form. (The canonical form itself is not always JSON: it keeps control
// characters of strings as they are, as TUF's canonical JSON does.)
#include "strictjson.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    trust::JsonValue value;
    std::string error;
    if (!trust::parseStrictJson(input, &value, &error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    trust::JsonValue again;
    if (!trust::parseStrictJson(trust::prettyJson(value), &again, &error) || !(again == value))
        std::abort();
    if (trust::canonicalJson(again) != trust::canonicalJson(value))
        std::abort();
    return 0;
}
