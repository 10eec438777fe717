// The strict JSON reader of the trust metadata and its two writers: any input
// is read or refused without a fault, within the reader's bounds; what is
// read comes back the same from its canonical and its indented form, and the
// canonical form of the canonical form is itself.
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
    const std::string canonical = trust::canonicalJson(value);
    trust::JsonValue again;
    if (!trust::parseStrictJson(canonical, &again, &error) || !(again == value))
        std::abort();
    if (trust::canonicalJson(again) != canonical)
        std::abort();
    trust::JsonValue pretty;
    if (!trust::parseStrictJson(trust::prettyJson(value), &pretty, &error) || !(pretty == value))
        std::abort();
    return 0;
}
