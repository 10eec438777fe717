#ifndef XMLTREEDUMP_H
#define XMLTREEDUMP_H

// Walks a whole element tree through the public queries and writes it as one
// line of text, checking on the way that the queries agree with each other.
// Header-only and free of Qt, so the fuzz targets use it too.
//
// Form: an element is its qualified tag name, then [prefix:name=value ...] when
// it has attributes, then {child,child} when it has children; a text child is
// "text". Characters outside printable ASCII, '"' and '\' are written as \u{hex}.

#include "zq_xml.h"

#include <string>
#include <vector>

namespace XmlTreeDump {

inline void appendEscaped(std::string& out, const wchar_t* chars, int length)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < length; ++i) {
        const uint32_t c = static_cast<uint32_t>(chars[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        std::string digits;
        uint32_t v = c;
        do {
            digits.insert(digits.begin(), hex[v & 0xF]);
            v >>= 4;
        } while (v);
        out += "\\u{" + digits + "}";
    }
}

inline void appendBytes(std::string& out, const CZQ_ByteString& s)
{
    out.append(s.c_str(), static_cast<size_t>(s.GetLength()));
}

// Writes the tag and attributes of one element and, when check is set, checks
// them; false when two queries disagree.
inline bool dumpHead(const CXML_Element* element, std::string& out, bool check)
{
    bool consistent = true;
    appendBytes(out, element->GetTagName(true));
    const int count = element->CountAttrs();
    if (count != element->GetAttrMap().GetSize())
        consistent = false;
    if (count > 0)
        out += '[';
    for (int i = 0; i < count; ++i) {
        CZQ_ByteString prefix, name;
        CZQ_WideString value;
        element->GetAttrByIndex(i, prefix, name, value);
        CZQ_ByteString qualified = prefix;
        if (!prefix.IsEmpty()) {
            qualified += ":";
            qualified += CZQ_ByteStringC(name);
        } else {
            qualified = name;
        }
        // Each look-up searches the attributes in order, so it is only made
        // when the result is wanted.
        CZQ_WideString looked(L"unchanged");
        if (check && (!element->GetAttrValue(qualified, looked) || !looked.Equal(value)))
            consistent = false;
        if (i > 0)
            out += ' ';
        appendBytes(out, qualified);
        out += '=';
        appendEscaped(out, value.c_str(), value.GetLength());
    }
    if (count > 0)
        out += ']';
    // Out-of-range queries write nothing.
    CZQ_ByteString prefix("keep"), name("keep");
    CZQ_WideString value(L"keep");
    element->GetAttrByIndex(count, prefix, name, value);
    element->GetAttrByIndex(-1, prefix, name, value);
    if (!(prefix == "keep") || !(name == "keep") || !(value == L"keep"))
        consistent = false;
    if (element->GetElement(static_cast<uint32_t>(element->CountChildren())) != nullptr)
        consistent = false;
    return consistent;
}

// The whole tree as text; consistent is cleared when the queries disagree
// (children whose parent is not their element, counts that differ, attributes
// not found again by their own name); without it those checks are skipped.
// Iterative, whatever the depth.
inline std::string dump(const CXML_Element* root, bool* consistent = nullptr)
{
    if (consistent)
        *consistent = true;
    if (!root)
        return "<null>";
    std::string out;
    struct Frame
    {
        const CXML_Element* element;
        int next;
    };
    std::vector<Frame> stack;
    const bool check = consistent != nullptr;
    bool ok = dumpHead(root, out, check);
    stack.push_back({root, 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const int children = frame.element->CountChildren();
        if (frame.next >= children) {
            if (children > 0)
                out += '}';
            stack.pop_back();
            continue;
        }
        const int index = frame.next++;
        out += index == 0 ? '{' : ',';
        const CXML_Element* child = frame.element->GetElement(static_cast<uint32_t>(index));
        if (!child) {
            if (frame.element->GetChildType(static_cast<uint32_t>(index)) != CXML_Element::Content)
                ok = false;
            CZQ_WideString text = frame.element->GetContent(static_cast<uint32_t>(index));
            if (text.IsEmpty())
                ok = false;
            out += '"';
            appendEscaped(out, text.c_str(), text.GetLength());
            out += '"';
            continue;
        }
        if (child->GetParent() != frame.element)
            ok = false;
        ok = dumpHead(child, out, check) && ok;
        stack.push_back({child, 0});
    }
    if (consistent)
        *consistent = ok;
    return out;
}

} // namespace XmlTreeDump

#endif
