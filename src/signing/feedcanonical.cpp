// The canonical form of an update reply, the bytes a feed statement signs. It
// is built from the parsed tree only, so whitespace, attribute order, quoting,
// references and comments in the document do not change it. docs/feed.md
// describes it byte by byte for other services.
#include "feedstatement.h"

#include <algorithm>
#include <cstring>

namespace {

const char kFormVersion[] = "korvane-feed-1";
constexpr uint64_t kLongField = 0xFFFFFFFFu;

void appendBigEndian(std::string& out, uint64_t value, int bytes)
{
    char buffer[8];
    for (int k = 0; k < bytes; ++k)
        buffer[k] = static_cast<char>((value >> (8 * (bytes - 1 - k))) & 0xFF);
    out.append(buffer, size_t(bytes));
}

// A count or a length: four bytes, most significant first; from 0xFFFFFFFF on
// (never in a reply the updater reads), 0xFFFFFFFF and then eight bytes.
void appendNumber(std::string& out, uint64_t value)
{
    if (value < kLongField) {
        appendBigEndian(out, value, 4);
        return;
    }
    appendBigEndian(out, kLongField, 4);
    appendBigEndian(out, value, 8);
}

// One field: its length, then its bytes, so no value can forge a boundary.
void appendField(std::string& out, const char* data, size_t length)
{
    appendNumber(out, length);
    out.append(data, length);
}

template<typename Text>
void appendField(std::string& out, const Text& text)
{
    appendField(out, text.GetPtr(), text.GetLength() > 0 ? size_t(text.GetLength()) : 0);
}

// UTF-8 of every wide character, one for one. Values outside Unicode (which the
// parser does not produce) keep distinct encodings: the original four- to
// six-byte forms up to 0x7FFFFFFF, and 0xFE with six continuation bytes above.
int continuationBytes(uint32_t c)
{
    return c < 0x80       ? 0
        : c < 0x800       ? 1
        : c < 0x10000     ? 2
        : c < 0x200000    ? 3
        : c < 0x4000000   ? 4
        : c < 0x80000000u ? 5
                          : 6;
}

char* writeUtf8(char* out, uint32_t c, int continuation)
{
    static const unsigned char kLead[] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    *out++ = static_cast<char>(kLead[continuation] | (continuation < 6 ? (c >> (6 * continuation)) : 0));
    for (int k = continuation - 1; k >= 0; --k)
        *out++ = static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
    return out;
}

void appendValueField(std::string& out, const CZQ_WideStringL& value)
{
    const wchar_t* chars = value.GetPtr();
    const int32_t count = value.GetLength();
    size_t length = 0;
    for (int32_t i = 0; i < count; ++i)
        length += 1 + size_t(continuationBytes(static_cast<uint32_t>(chars[i])));
    appendNumber(out, length);
    const size_t begin = out.size();
    out.resize(begin + length);
    char* write = &out[begin];
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t c = static_cast<uint32_t>(chars[i]);
        if (c < 0x80)
            *write++ = static_cast<char>(c);
        else
            write = writeUtf8(write, c, continuationBytes(c));
    }
}

// Byte order of two names (short: compared in place).
int compareBytes(const CZQ_ByteStringL& a, const CZQ_ByteStringL& b)
{
    const int32_t la = std::max(a.GetLength(), 0);
    const int32_t lb = std::max(b.GetLength(), 0);
    const int32_t common = std::min(la, lb);
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(a.GetPtr());
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(b.GetPtr());
    for (int32_t i = 0; i < common; ++i)
        if (pa[i] != pb[i])
            return pa[i] < pb[i] ? -1 : 1;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

bool sameBytes(const CZQ_ByteStringL& a, const CZQ_ByteStringL& b)
{
    return a.GetLength() == b.GetLength() && compareBytes(a, b) == 0;
}

bool isSignature(const CXML_AttrItem& item)
{
    const size_t length = sizeof "feed_signature" - 1;
    return size_t(item.m_AttrName.GetLength()) == length
        && std::memcmp(item.m_AttrName.GetPtr(), kFeedSignatureAttribute, length) == 0;
}

// The element's attributes as the tree holds them (after the map's rule for
// repeated names), sorted by prefix and name; the map never holds one
// (prefix, name) twice.
void sortAttributes(const CXML_Element& element, bool skipSignature, std::vector<const CXML_AttrItem*>& items)
{
    const CXML_AttrMap& map = element.GetAttrMap();
    items.clear();
    for (int i = 0; i < map.GetSize(); ++i) {
        const CXML_AttrItem* item = map.GetAt(i);
        if (!(skipSignature && isSignature(*item)))
            items.push_back(item);
    }
    std::sort(items.begin(), items.end(), [](const CXML_AttrItem* a, const CXML_AttrItem* b) {
        const int prefix = compareBytes(a->m_QSpaceName, b->m_QSpaceName);
        return prefix != 0 ? prefix < 0 : compareBytes(a->m_AttrName, b->m_AttrName) < 0;
    });
}

void appendElement(
    std::string& out, const CXML_Element& element, bool isRoot, std::vector<const CXML_AttrItem*>& attributes)
{
    const CZQ_ByteString prefix = element.GetNamespace();
    const CZQ_ByteString tag = element.GetTagName(false);
    appendField(out, prefix.c_str(), size_t(prefix.GetLength()));
    appendField(out, tag.c_str(), size_t(tag.GetLength()));
    sortAttributes(element, isRoot, attributes);
    appendNumber(out, attributes.size());
    for (const CXML_AttrItem* attribute : attributes) {
        appendField(out, attribute->m_QSpaceName);
        appendField(out, attribute->m_AttrName);
        appendValueField(out, attribute->m_Value);
    }
}

void appendTime(std::string& out, int64_t utc)
{
    const std::string text = std::to_string(utc);
    appendField(out, text.data(), text.size());
}

} // namespace

std::string feedCanonicalForm(const CXML_Element& root, const FeedTimes& times)
{
    std::string out;
    std::vector<const CXML_Element*> modules;
    for (int i = 0; i < root.CountChildren(); ++i)
        if (const CXML_Element* module = root.GetElement(uint32_t(i)))
            modules.push_back(module);
    out.reserve(1024 + modules.size() * 1024);
    appendField(out, kFormVersion, sizeof kFormVersion - 1);
    appendTime(out, times.issuedUtc);
    appendTime(out, times.expiresUtc);
    std::vector<const CXML_AttrItem*> attributes;
    appendElement(out, root, true, attributes);
    appendNumber(out, modules.size());
    for (const CXML_Element* module : modules)
        appendElement(out, *module, false, attributes);
    return out;
}

bool feedAttributesUnambiguous(const CXML_Element& root)
{
    // Elements carry a few dozen attributes at most: pairs are compared, the
    // lengths first.
    auto unambiguous = [](const CXML_Element& element) {
        const CXML_AttrMap& map = element.GetAttrMap();
        const int size = map.GetSize();
        for (int i = 0; i < size; ++i) {
            const CZQ_ByteStringL& name = map.GetAt(i)->m_AttrName;
            for (int k = i + 1; k < size; ++k)
                if (sameBytes(name, map.GetAt(k)->m_AttrName))
                    return false;
        }
        return true;
    };
    if (!unambiguous(root))
        return false;
    for (int i = 0; i < root.CountChildren(); ++i)
        if (const CXML_Element* module = root.GetElement(uint32_t(i)))
            if (!unambiguous(*module))
                return false;
    return true;
}
