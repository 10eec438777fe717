// The canonical form of an update reply, the bytes a feed statement signs. It
// is built from the parsed tree only, so whitespace, attribute order, quoting,
// references and comments in the document do not change it. docs/feed.md
// describes it byte by byte for other services.
//
// The form of a large reply is hundreds of kilobytes: it is written through a
// small buffer that is handed to the sink whenever it fills, and attributes are
// sorted as pointers with a key of their first name bytes, so that no string is
// made per attribute.
#include "feedstatement.h"

#include <algorithm>
#include <cstring>

namespace {

const char kFormVersion[] = "korvane-feed-1";
constexpr uint64_t kLongField = 0xFFFFFFFFu;

// Collects the form in pieces of kCapacity bytes for a sink.
class FormWriter
{
public:
    explicit FormWriter(FeedFormSink& sink)
        : m_sink(sink)
    {
    }
    FormWriter(const FormWriter&) = delete;
    FormWriter& operator=(const FormWriter&) = delete;

    // A count or a length: four bytes, most significant first; from 0xFFFFFFFF
    // on (never in a reply the updater reads), 0xFFFFFFFF and then eight bytes.
    void number(uint64_t value)
    {
        if (value < kLongField) {
            bigEndian(value, 4);
            return;
        }
        bigEndian(kLongField, 4);
        bigEndian(value, 8);
    }

    // One field: its length, then its bytes, so no value can forge a boundary.
    void field(const char* data, size_t length)
    {
        number(length);
        while (length > 0) {
            if (m_used == kCapacity)
                flush();
            const size_t part = std::min(length, kCapacity - m_used);
            std::memcpy(m_buffer + m_used, data, part);
            m_used += part;
            data += part;
            length -= part;
        }
    }

    template<typename Text>
    void field(const Text& text)
    {
        field(text.GetPtr(), text.GetLength() > 0 ? size_t(text.GetLength()) : 0);
    }

    // A value as UTF-8 of every wide character, one for one.
    void valueField(const CZQ_WideStringL& value)
    {
        const wchar_t* chars = value.GetPtr();
        const int32_t count = std::max(value.GetLength(), 0);
        size_t length = size_t(count);
        for (int32_t i = 0; i < count; ++i)
            if (static_cast<uint32_t>(chars[i]) >= 0x80)
                length += size_t(continuationBytes(static_cast<uint32_t>(chars[i])));
        number(length);
        int32_t i = 0;
        while (i < count) {
            if (kCapacity - m_used < kLongestCharacter)
                flush();
            // A run of ASCII, as far as the buffer goes, then one other character.
            const int32_t room = int32_t(std::min(kCapacity - m_used, size_t(count - i)));
            char* write = m_buffer + m_used;
            int32_t run = 0;
            while (run < room && static_cast<uint32_t>(chars[i + run]) < 0x80) {
                write[run] = static_cast<char>(chars[i + run]);
                ++run;
            }
            m_used += size_t(run);
            i += run;
            if (i < count && static_cast<uint32_t>(chars[i]) >= 0x80) {
                if (kCapacity - m_used < kLongestCharacter)
                    flush();
                const uint32_t c = static_cast<uint32_t>(chars[i++]);
                m_used = size_t(writeUtf8(m_buffer + m_used, c, continuationBytes(c)) - m_buffer);
            }
        }
    }

    void flush()
    {
        if (m_used > 0)
            m_sink.write(reinterpret_cast<const unsigned char*>(m_buffer), m_used);
        m_used = 0;
    }

private:
    static constexpr size_t kCapacity = 16384;
    static constexpr size_t kLongestCharacter = 7;

    // UTF-8 of a wide character. Values outside Unicode (which the parser does
    // not produce) keep distinct encodings: the original four- to six-byte
    // forms up to 0x7FFFFFFF, and 0xFE with six continuation bytes above.
    static int continuationBytes(uint32_t c)
    {
        return c < 0x80       ? 0
            : c < 0x800       ? 1
            : c < 0x10000     ? 2
            : c < 0x200000    ? 3
            : c < 0x4000000   ? 4
            : c < 0x80000000u ? 5
                              : 6;
    }

    static char* writeUtf8(char* out, uint32_t c, int continuation)
    {
        static const unsigned char kLead[] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
        *out++ = static_cast<char>(kLead[continuation] | (continuation < 6 ? (c >> (6 * continuation)) : 0));
        for (int k = continuation - 1; k >= 0; --k)
            *out++ = static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
        return out;
    }

    void bigEndian(uint64_t value, int bytes)
    {
        if (kCapacity - m_used < 8)
            flush();
        for (int k = 0; k < bytes; ++k)
            m_buffer[m_used++] = static_cast<char>((value >> (8 * (bytes - 1 - k))) & 0xFF);
    }

    FeedFormSink& m_sink;
    size_t m_used = 0;
    char m_buffer[kCapacity];
};

// Byte order of two names.
int compareBytes(const CZQ_ByteStringL& a, const CZQ_ByteStringL& b)
{
    const size_t la = size_t(std::max(a.GetLength(), 0));
    const size_t lb = size_t(std::max(b.GetLength(), 0));
    const size_t common = std::min(la, lb);
    const int order = common > 0 ? std::memcmp(a.GetPtr(), b.GetPtr(), common) : 0;
    return order != 0 ? order : la < lb ? -1 : la > lb ? 1 : 0;
}

// The first eight bytes of a name, most significant first, zero-padded: names
// hold no zero byte, so the keys order as the names do wherever they differ.
uint64_t leadingBytes(const CZQ_ByteStringL& name)
{
    const int32_t length = std::min(std::max(name.GetLength(), 0), 8);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name.GetPtr());
    uint64_t key = 0;
    for (int32_t i = 0; i < 8; ++i)
        key = key << 8 | (i < length ? bytes[i] : 0);
    return key;
}

struct SortedAttribute
{
    uint64_t key; // leadingBytes of the name
    const CXML_AttrItem* item;
};

bool nameBefore(const SortedAttribute& a, const SortedAttribute& b)
{
    return a.key != b.key ? a.key < b.key : compareBytes(a.item->m_AttrName, b.item->m_AttrName) < 0;
}

bool prefixAndNameBefore(const SortedAttribute& a, const SortedAttribute& b)
{
    const int prefix = compareBytes(a.item->m_QSpaceName, b.item->m_QSpaceName);
    return prefix != 0 ? prefix < 0 : nameBefore(a, b);
}

bool isSignature(const CXML_AttrItem& item)
{
    const size_t length = sizeof "feed_signature" - 1;
    return size_t(item.m_AttrName.GetLength()) == length
        && std::memcmp(item.m_AttrName.GetPtr(), kFeedSignatureAttribute, length) == 0;
}

// An element's attributes as the tree holds them (after the map's rule for
// repeated names), optionally without the signature.
void collectAttributes(const CXML_Element& element, bool skipSignature, std::vector<SortedAttribute>& items)
{
    items.clear();
    const CZQ_ObjectArray<CXML_AttrItem>* map = element.GetAttrMap().m_pMap;
    const int32_t size = map ? map->GetSize() : 0;
    for (int32_t i = 0; i < size; ++i) {
        const CXML_AttrItem& item = (*map)[i];
        if (!(skipSignature && isSignature(item)))
            items.push_back({leadingBytes(item.m_AttrName), &item});
    }
}

// Whether two neighbours of a list sorted by name have the same name.
bool neighboursRepeatAName(const std::vector<SortedAttribute>& sortedByName)
{
    for (size_t i = 1; i < sortedByName.size(); ++i)
        if (sortedByName[i - 1].key == sortedByName[i].key
            && compareBytes(sortedByName[i - 1].item->m_AttrName, sortedByName[i].item->m_AttrName) == 0)
            return true;
    return false;
}

bool elementUnambiguous(const CXML_Element& element, std::vector<SortedAttribute>& items)
{
    collectAttributes(element, false, items);
    std::sort(items.begin(), items.end(), nameBefore);
    return !neighboursRepeatAName(items);
}

bool samePrefix(const std::vector<SortedAttribute>& items)
{
    for (size_t i = 1; i < items.size(); ++i)
        if (compareBytes(items[0].item->m_QSpaceName, items[i].item->m_QSpaceName) != 0)
            return false;
    return true;
}

// Writes the element; returns whether it holds no local name twice. Sorted by
// prefix and name, a list of one prefix is sorted by name, so repeats are
// neighbours; other lists are sorted again by name alone for the check. The
// root is checked on its own, its signature included.
bool writeElement(
    FormWriter& out, const CXML_Element& element, bool isRoot, std::vector<SortedAttribute>& items)
{
    const CZQ_ByteString prefix = element.GetNamespace();
    const CZQ_ByteString tag = element.GetTagName(false);
    out.field(prefix.c_str(), size_t(prefix.GetLength()));
    out.field(tag.c_str(), size_t(tag.GetLength()));
    collectAttributes(element, isRoot, items);
    const bool onePrefix = samePrefix(items);
    std::sort(items.begin(), items.end(), onePrefix ? nameBefore : prefixAndNameBefore);
    out.number(items.size());
    for (const SortedAttribute& attribute : items) {
        out.field(attribute.item->m_QSpaceName);
        out.field(attribute.item->m_AttrName);
        out.valueField(attribute.item->m_Value);
    }
    if (isRoot || !onePrefix)
        return elementUnambiguous(element, items);
    return !neighboursRepeatAName(items);
}

void writeTime(FormWriter& out, int64_t utc)
{
    const std::string text = std::to_string(utc);
    out.field(text.data(), text.size());
}

class StringSink : public FeedFormSink
{
public:
    explicit StringSink(std::string& out)
        : m_out(out)
    {
    }
    void write(const unsigned char* data, size_t length) override
    {
        m_out.append(reinterpret_cast<const char*>(data), length);
    }

private:
    std::string& m_out;
};

} // namespace

bool writeFeedCanonicalForm(const CXML_Element& root, const FeedTimes& times, FeedFormSink& sink)
{
    FormWriter out(sink);
    out.field(kFormVersion, sizeof kFormVersion - 1);
    writeTime(out, times.issuedUtc);
    writeTime(out, times.expiresUtc);
    std::vector<SortedAttribute> items;
    bool unambiguous = writeElement(out, root, true, items);
    const int children = root.CountChildren();
    uint64_t modules = 0;
    for (int i = 0; i < children; ++i)
        if (root.GetElement(uint32_t(i)))
            ++modules;
    out.number(modules);
    for (int i = 0; i < children; ++i)
        if (const CXML_Element* module = root.GetElement(uint32_t(i)))
            unambiguous = writeElement(out, *module, false, items) && unambiguous;
    out.flush();
    return unambiguous;
}

std::string feedCanonicalForm(const CXML_Element& root, const FeedTimes& times)
{
    size_t modules = 0;
    for (int i = 0; i < root.CountChildren(); ++i)
        if (root.GetElement(uint32_t(i)))
            ++modules;
    std::string out;
    out.reserve(1024 + modules * 1024);
    StringSink sink(out);
    writeFeedCanonicalForm(root, times, sink);
    return out;
}

bool feedAttributesUnambiguous(const CXML_Element& root)
{
    std::vector<SortedAttribute> items;
    if (!elementUnambiguous(root, items))
        return false;
    for (int i = 0; i < root.CountChildren(); ++i)
        if (const CXML_Element* module = root.GetElement(uint32_t(i)))
            if (!elementUnambiguous(*module, items))
                return false;
    return true;
}
