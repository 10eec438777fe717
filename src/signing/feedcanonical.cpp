// The canonical form of an update reply, the bytes a feed statement signs. It
// is built from the parsed tree only, so whitespace, attribute order, quoting,
// references and comments in the document do not change it. docs/feed.md
// describes it byte by byte for other services.
#include "feedstatement.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace {

const char kFormVersion[] = "korvane-feed-1";

// A count or a length: eight bytes, most significant first.
void appendNumber(std::string& out, uint64_t value)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// One field: its length, then its bytes, so no value can forge a boundary.
void appendField(std::string& out, const char* data, size_t length)
{
    appendNumber(out, length);
    out.append(data, length);
}

void appendField(std::string& out, const CZQ_ByteString& text)
{
    appendField(out, text.c_str(), size_t(text.GetLength()));
}

// UTF-8 of every wide character, one for one. Values outside Unicode (which the
// parser does not produce) keep distinct encodings: the original five- and
// six-byte forms up to 0x7FFFFFFF, and 0xFE with six continuation bytes above.
std::string wideToUtf8(const wchar_t* chars, int32_t length)
{
    std::string out;
    out.reserve(size_t(length));
    for (int32_t i = 0; i < length; ++i) {
        const uint32_t c = static_cast<uint32_t>(chars[i]);
        int continuation;
        unsigned char lead;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        } else if (c < 0x800) {
            continuation = 1;
            lead = 0xC0;
        } else if (c < 0x10000) {
            continuation = 2;
            lead = 0xE0;
        } else if (c < 0x200000) {
            continuation = 3;
            lead = 0xF0;
        } else if (c < 0x4000000) {
            continuation = 4;
            lead = 0xF8;
        } else if (c < 0x80000000u) {
            continuation = 5;
            lead = 0xFC;
        } else {
            continuation = 6;
            lead = 0xFE;
        }
        out.push_back(static_cast<char>(lead | (continuation < 6 ? (c >> (6 * continuation)) : 0)));
        for (int k = continuation - 1; k >= 0; --k)
            out.push_back(static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F)));
    }
    return out;
}

struct Attribute
{
    std::string prefix;
    std::string name;
    std::string value;

    bool operator<(const Attribute& other) const
    {
        return std::tie(prefix, name, value) < std::tie(other.prefix, other.name, other.value);
    }
};

std::string bytes(const CZQ_ByteStringL& text)
{
    return text.GetLength() > 0 ? std::string(text.GetPtr(), size_t(text.GetLength())) : std::string();
}

// The element's attributes as the tree holds them (after the map's rule for
// repeated names), read in place.
template <typename Visit> void forEachAttribute(const CXML_Element& element, Visit visit)
{
    const CXML_AttrMap& map = element.GetAttrMap();
    for (int i = 0; i < map.GetSize(); ++i)
        visit(*map.GetAt(i));
}

// The element's attributes as the tree holds them, sorted by prefix and name;
// the root's signature is left out (it cannot sign itself).
std::vector<Attribute> sortedAttributes(const CXML_Element& element, bool skipSignature)
{
    std::vector<Attribute> attributes;
    attributes.reserve(size_t(element.CountAttrs()));
    forEachAttribute(element, [&](const CXML_AttrItem& item) {
        std::string name = bytes(item.m_AttrName);
        if (skipSignature && name == kFeedSignatureAttribute)
            return;
        attributes.push_back({bytes(item.m_QSpaceName), std::move(name),
            wideToUtf8(item.m_Value.GetPtr(), item.m_Value.GetLength())});
    });
    std::sort(attributes.begin(), attributes.end());
    return attributes;
}

void appendElement(std::string& out, const CXML_Element& element, bool isRoot)
{
    appendField(out, element.GetNamespace());
    appendField(out, element.GetTagName(false));
    const std::vector<Attribute> attributes = sortedAttributes(element, isRoot);
    appendNumber(out, attributes.size());
    for (const Attribute& attribute : attributes) {
        appendField(out, attribute.prefix.data(), attribute.prefix.size());
        appendField(out, attribute.name.data(), attribute.name.size());
        appendField(out, attribute.value.data(), attribute.value.size());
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
    appendField(out, kFormVersion, sizeof kFormVersion - 1);
    appendTime(out, times.issuedUtc);
    appendTime(out, times.expiresUtc);
    appendElement(out, root, true);
    std::vector<const CXML_Element*> modules;
    for (int i = 0; i < root.CountChildren(); ++i)
        if (const CXML_Element* module = root.GetElement(uint32_t(i)))
            modules.push_back(module);
    appendNumber(out, modules.size());
    for (const CXML_Element* module : modules)
        appendElement(out, *module, false);
    return out;
}

bool feedAttributesUnambiguous(const CXML_Element& root)
{
    auto unambiguous = [](const CXML_Element& element) {
        std::vector<std::string> names;
        names.reserve(size_t(element.CountAttrs()));
        forEachAttribute(element, [&](const CXML_AttrItem& item) { names.push_back(bytes(item.m_AttrName)); });
        std::sort(names.begin(), names.end());
        return std::adjacent_find(names.begin(), names.end()) == names.end();
    };
    if (!unambiguous(root))
        return false;
    for (int i = 0; i < root.CountChildren(); ++i)
        if (const CXML_Element* module = root.GetElement(uint32_t(i)))
            if (!unambiguous(*module))
                return false;
    return true;
}
