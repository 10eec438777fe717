#ifndef HOSTILEXML_H
#define HOSTILEXML_H

// Documents built to make an XML parser do more than one pass's work, for the
// tests and the benchmarks. Header-only and free of Qt.

#include <cstdint>
#include <string>

namespace HostileXml {

// head, count times unit, tail.
inline std::string repeated(const std::string& head, const std::string& unit, int64_t count, const std::string& tail)
{
    std::string doc = head;
    doc.reserve(head.size() + size_t(count) * unit.size() + tail.size());
    for (int64_t i = 0; i < count; ++i)
        doc += unit;
    return doc + tail;
}

// "<r>&amp;&amp;...</r>": count references in one text.
inline std::string referencesInText(int64_t count)
{
    return repeated("<r>", "&amp;", count, "</r>");
}

// "<r v='&amp;&amp;...'/>": count references in one attribute value.
inline std::string referencesInValue(int64_t count)
{
    return repeated("<r v='", "&amp;", count, "'/>");
}

// "<r a0000aaa='1' a0001aaa='1' .../>" with count attributes: "a", four base-36
// digits and three letters or digits, so the names are distinct. With colliding
// set, the last three characters of each name are chosen so that the name's
// 32-bit FNV-1a hash has the low ten bits 0: every name falls into one bucket of
// a fixed table of 1,024 buckets indexed by that hash, as an attacker who knows
// the hash would build it.
inline std::string manyAttributes(int64_t count, bool colliding)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    static const char chars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const int kChars = int(sizeof(chars) - 1);
    const uint32_t kPrime = 16777619u;
    std::string doc = "<r";
    doc.reserve(size_t(count) * 14 + 8);
    for (int64_t i = 0; i < count; ++i) {
        std::string name = "a";
        for (int64_t d = 36 * 36 * 36; d > 0; d /= 36)
            name += digits[(i / d) % 36];
        uint32_t hash = 2166136261u;
        for (unsigned char c : name)
            hash = (hash ^ c) * kPrime;
        std::string suffix = "aaa";
        bool found = !colliding;
        for (int a = 0; !found && a < kChars; ++a) {
            const uint32_t ha = (hash ^ uint8_t(chars[a])) * kPrime;
            for (int b = 0; !found && b < kChars; ++b) {
                const uint32_t hb = (ha ^ uint8_t(chars[b])) * kPrime;
                for (int c = 0; !found && c < kChars; ++c) {
                    if ((((hb ^ uint8_t(chars[c])) * kPrime) & 1023) == 0) {
                        suffix = {chars[a], chars[b], chars[c]};
                        found = true;
                    }
                }
            }
        }
        if (!found)
            return std::string();
        doc += ' ' + name + suffix + "='1'";
    }
    return doc + "/>";
}

} // namespace HostileXml

#endif
