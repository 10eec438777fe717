#ifndef ZQ_XML_H
#define ZQ_XML_H

#include "zq_array.h"
#include "zq_memory.h"
#include "zq_string.h"

#include <cstdint>

// In-memory form of a parsed XML document. Names are raw bytes split at their
// last ':' into prefix and local name; attribute values and text are wide
// strings. Every string, record and child of an element is allocated through the
// allocator given to its constructor (null = the default manager).

// One attribute: prefix, local name, value.
struct CXML_AttrItem
{
    CZQ_ByteStringL m_QSpaceName;
    CZQ_ByteStringL m_AttrName;
    CZQ_WideStringL m_Value;

    // Releases the three strings through the allocator.
    void Empty(_IZQ_Allocator* pAllocator);
};

// Attributes in the order in which they were first set. The strings are released
// by RemoveAll, which the owning element calls with its allocator.
class CXML_AttrMap
{
public:
    CXML_AttrMap() = default;
    CXML_AttrMap(const CXML_AttrMap&) = delete;
    CXML_AttrMap& operator=(const CXML_AttrMap&) = delete;

    int GetSize() const;
    // Null for an index outside [0, size).
    CXML_AttrItem* GetAt(int index) const;
    // The first item whose name equals name and, unless prefix is empty, whose
    // prefix equals prefix; null when there is none.
    const CZQ_WideStringL* Lookup(const CZQ_ByteStringC& prefix, const CZQ_ByteStringC& name) const;
    // Replaces the value of the item found by the Lookup rule, or appends a new
    // item; allocation failure leaves the map as it was.
    void SetAt(const CZQ_ByteStringC& prefix, const CZQ_ByteStringC& name, const CZQ_WideStringC& value,
        _IZQ_Allocator* pAllocator);
    void RemoveAll(_IZQ_Allocator* pAllocator);
    // Appends count empty items in one growth of the array (made when needed)
    // and returns the first of them; null when memory runs out.
    CXML_AttrItem* AppendItems(int32_t count, _IZQ_Allocator* pAllocator);
    // Drops the items from size on, whose strings are empty; the whole array
    // goes when none is left.
    void Truncate(int32_t size, _IZQ_Allocator* pAllocator);

    CZQ_ObjectArray<CXML_AttrItem>* m_pMap = nullptr;
};

// A text child: always non-empty and never CDATA in trees made by the parser.
struct CXML_TextSegment : public CZQ_Object
{
    bool m_bCDATA = false;
    CZQ_WideStringL m_Content;
};

// Splits at the first ':' into views of full; without ':' only name is written,
// and an empty full name writes nothing.
void ZQ_XML_SplitQualifiedName(const CZQ_ByteStringC& full, CZQ_ByteStringC& prefix, CZQ_ByteStringC& name);

// What a parse met besides the tree.
struct CXML_ParseReport
{
    enum Refusal {
        None,
        NotUTF8, // a byte read is not part of well-formed UTF-8
        NotACharacter, // a numeric reference names no Unicode character
        OverBudget, // the tree would take more memory than the budget allows
    };

    // Whether the root was ended before the end of input (see Parse).
    bool rootClosed = false;
    // Why there is no root although the document may hold one.
    Refusal refusal = None;
    // Whether a document type declaration was met, and the first bytes of the
    // name the first one declares.
    bool hasDoctype = false;
    CZQ_ByteString doctypeName;
};

class CXML_Element : public CZQ_Object
{
public:
    enum ChildType {
        Invalid = 0,
        Element = 1,
        Content = 2,
    };

    // Parses a document held in memory; the root belongs to the caller (delete it,
    // or release it through the allocator when one was given), null when the
    // buffer holds no root element. keepSpaces keeps whitespace after start tags
    // and at the end of text; verbatimRefs keeps references in text as they are
    // written; parsedSize receives the number of bytes consumed. rootClosed
    // receives whether the root was ended before the end of input, by its end
    // tag or as an empty-element tag (false without a root, and when the input
    // ended with the root still open: it is then returned as it stands).
    // A document whose bytes (those read up to the root's end) are not UTF-8,
    // or that refers to a number that is no Unicode character, gives no root.
    static CXML_Element* Parse(const void* pBuffer, uint32_t size, bool keepSpaces = false,
        int64_t* pParsedSize = nullptr, _IZQ_Allocator* pAllocator = nullptr, bool verbatimRefs = false,
        bool* pRootClosed = nullptr);
    // The same, with what the parse met in report. With pBudget (whose
    // allocator is then the tree's), a tree that would take more than its
    // budget gives no root.
    static CXML_Element* Parse(const void* pBuffer, uint32_t size, CXML_ParseReport& report,
        CZQ_BudgetAllocator* pBudget = nullptr, bool keepSpaces = false, bool verbatimRefs = false);

    explicit CXML_Element(_IZQ_Allocator* pAllocator = nullptr);
    ~CXML_Element();
    CXML_Element(const CXML_Element&) = delete;
    CXML_Element& operator=(const CXML_Element&) = delete;

    void Empty();
    void RemoveChildren();

    // prefix:name when qualified and there is a prefix, else the name alone.
    CZQ_ByteString GetTagName(bool qualified = false) const;
    CZQ_ByteString GetNamespace() const;
    CXML_Element* GetParent() const { return m_pParent; }
    _IZQ_Allocator* GetAllocator() const { return m_Children.GetAllocator(); }

    const CXML_AttrMap& GetAttrMap() const { return m_AttrMap; }
    int CountAttrs() const { return m_AttrMap.GetSize(); }
    // Writes nothing for an index outside [0, CountAttrs()).
    void GetAttrByIndex(int index, CZQ_ByteString& prefix, CZQ_ByteString& name, CZQ_WideString& value) const;
    // The name is split at its first ':'; false (value untouched) when absent.
    bool GetAttrValue(const CZQ_ByteStringC& qualifiedName, CZQ_WideString& value) const;
    bool HasAttr(const CZQ_ByteStringC& qualifiedName) const;

    // Children in document order, text children included.
    int CountChildren() const { return m_Children.GetSize() / 2; }
    ChildType GetChildType(uint32_t index) const;
    // Null for a text child or an index out of range.
    CXML_Element* GetElement(uint32_t index) const;
    // The text of a text child, empty otherwise.
    CZQ_WideString GetContent(uint32_t index) const;

    // Construction, used by the parser.
    void SetParent(CXML_Element* pParent) { m_pParent = pParent; }
    void SetTag(const CZQ_ByteStringC& prefix, const CZQ_ByteStringC& name);
    void SetAttrValue(
        const CZQ_ByteStringC& prefix, const CZQ_ByteStringC& name, const CZQ_WideStringC& value)
    {
        m_AttrMap.SetAt(prefix, name, value, GetAllocator());
    }
    CXML_AttrMap& GetAttrMapForBuild() { return m_AttrMap; }
    bool AddChildElement(CXML_Element* pChild);
    bool AddChildContent(CXML_TextSegment* pSegment);

    // Releases an element made by the library with this allocator.
    static void Release(CXML_Element* pElement, _IZQ_Allocator* pAllocator);

private:
    bool AddChild(ChildType type, void* pChild);

    CXML_Element* m_pParent = nullptr;
    CZQ_ByteStringL m_QSpaceName;
    CZQ_ByteStringL m_TagName;
    CXML_AttrMap m_AttrMap;
    CZQ_ArrayTemplate<void*> m_Children;
};

// A document parsed within a memory budget: the tree, every temporary of the
// parse and the allocator they come from belong to it, so that what outside
// input may cost is bounded before anything of it is looked at.
class CXML_BoundedDocument
{
public:
    explicit CXML_BoundedDocument(size_t budget)
        : m_Budget(budget)
    {
    }
    ~CXML_BoundedDocument() { CXML_Element::Release(m_pRoot, m_Budget.GetAllocator()); }
    CXML_BoundedDocument(const CXML_BoundedDocument&) = delete;
    CXML_BoundedDocument& operator=(const CXML_BoundedDocument&) = delete;

    // Parses the bytes; false without a root, and for every call after the
    // first (the budget serves one parse).
    bool Parse(const void* pBuffer, uint32_t size, bool keepSpaces = false, bool verbatimRefs = false);

    // Null without a root; it belongs to the document.
    const CXML_Element* GetRoot() const { return m_pRoot; }
    const CXML_ParseReport& GetReport() const { return m_Report; }
    // Bytes the parse held at most (headers of the blocks included).
    size_t GetPeakBytes() const { return m_Budget.GetPeak(); }

private:
    CZQ_BudgetAllocator m_Budget;
    CXML_Element* m_pRoot = nullptr;
    CXML_ParseReport m_Report;
    bool m_bParsed = false;
};

#endif
