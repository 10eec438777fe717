#include "zq_xml.h"

#include "zq_xmlparser.h"

#include <cstring>

// ---- CXML_AttrItem, CXML_AttrMap

void CXML_AttrItem::Empty(_IZQ_Allocator* pAllocator)
{
    m_QSpaceName.Empty(pAllocator);
    m_AttrName.Empty(pAllocator);
    m_Value.Empty(pAllocator);
}

int CXML_AttrMap::GetSize() const
{
    return m_pMap ? m_pMap->GetSize() : 0;
}

CXML_AttrItem* CXML_AttrMap::GetAt(int index) const
{
    return m_pMap ? m_pMap->GetAt(index) : nullptr;
}

// Scans in stored order and returns the first match. An empty prefix matches any stored prefix:
// with a:id and b:id stored, looking up plain id yields the value of a:id. The pointer refers into
// the map's own item, so it lasts no longer than that item.
const CZQ_WideStringL* CXML_AttrMap::Lookup(const CZQ_ByteStringC& prefix, const CZQ_ByteStringC& name) const
{
    if (!m_pMap)
        return nullptr;
    const bool anyPrefix = prefix.IsEmpty();
    const int32_t nameLength = name.GetTextLength();
    for (int32_t i = 0; i < m_pMap->GetSize(); i++) {
        const CXML_AttrItem& item = (*m_pMap)[i];
        if (item.m_AttrName.GetLength() != nameLength
            || (nameLength > 0
                && std::memcmp(item.m_AttrName.GetPtr(), name.GetPtr(), size_t(nameLength)) != 0))
            continue;
        if (anyPrefix || item.m_QSpaceName.Equal(prefix))
            return &item.m_Value;
    }
    return nullptr;
}

void CXML_AttrMap::SetAt(const CZQ_ByteStringC& prefix, const CZQ_ByteStringC& name,
    const CZQ_WideStringC& value, _IZQ_Allocator* pAllocator)
{
    // The value is copied before anything else changes, so a failed copy leaves the map as it was,
    // and the value may even be a view of the string being replaced.
    CZQ_WideStringL copy;
    copy.Set(value, pAllocator);
    // An empty copy of a value that is not empty means the allocation failed.
    if (copy.IsEmpty() && !value.IsEmpty())
        return;
    const CZQ_WideStringL* pFound = Lookup(prefix, name);
    if (pFound) {
        CZQ_WideStringL* pValue = const_cast<CZQ_WideStringL*>(pFound);
        // After the swap the copy holds the old text, which the next line frees.
        pValue->Swap(copy);
        copy.Empty(pAllocator);
        return;
    }
    const bool created = !m_pMap;
    if (created) {
        m_pMap = pAllocator ? new (pAllocator) CZQ_ObjectArray<CXML_AttrItem>(pAllocator)
                            : new CZQ_ObjectArray<CXML_AttrItem>(nullptr);
        if (!m_pMap) {
            copy.Empty(pAllocator);
            return;
        }
    }
    CXML_AttrItem* pItem = m_pMap->AddSpace();
    if (pItem) {
        pItem->m_QSpaceName.Set(prefix, pAllocator);
        pItem->m_AttrName.Set(name, pAllocator);
        // A string that could not be copied shows up as a length mismatch; the new slot is then
        // emptied and taken off the end again.
        if (pItem->m_QSpaceName.GetLength() == prefix.GetTextLength()
            && pItem->m_AttrName.GetLength() == name.GetTextLength()) {
            pItem->m_Value.Swap(copy);
            return;
        }
        pItem->Empty(pAllocator);
        m_pMap->SetSize(m_pMap->GetSize() - 1, -1);
    }
    copy.Empty(pAllocator);
    // Only an array made by this call is removed, so a failed addition does not cost the map its
    // earlier attributes.
    if (created)
        RemoveAll(pAllocator);
}

CXML_AttrItem* CXML_AttrMap::AppendItems(int32_t count, _IZQ_Allocator* pAllocator)
{
    if (count <= 0)
        return nullptr;
    const bool created = !m_pMap;
    if (created) {
        m_pMap = pAllocator ? new (pAllocator) CZQ_ObjectArray<CXML_AttrItem>(pAllocator)
                            : new CZQ_ObjectArray<CXML_AttrItem>(nullptr);
        if (!m_pMap)
            return nullptr;
    }
    const int32_t first = m_pMap->GetSize();
    // The inserted space is raw memory, so each item is constructed in place below before anyone
    // may assign to it. The returned pointer should be used before the array grows again, as
    // growth may move the items.
    uint8_t* pSpace = m_pMap->InsertSpaceAt(first, count);
    if (!pSpace) {
        if (created)
            RemoveAll(pAllocator);
        return nullptr;
    }
    CXML_AttrItem* pItems = reinterpret_cast<CXML_AttrItem*>(pSpace);
    for (int32_t i = 0; i < count; i++)
        new (pItems + i) CXML_AttrItem();
    return pItems;
}

void CXML_AttrMap::Truncate(int32_t size, _IZQ_Allocator* pAllocator)
{
    if (!m_pMap || size >= m_pMap->GetSize())
        return;
    if (size <= 0) {
        RemoveAll(pAllocator);
        return;
    }
    // Shrinking does not empty the strings of the items cut off; the caller must have emptied them
    // beforehand. A size of zero or less goes through RemoveAll, which does empty them.
    m_pMap->SetSize(size, -1);
}

// Needs the allocator the items and the array were created with. Resetting the pointer lets a
// later SetAt or AppendItems start a new array.
void CXML_AttrMap::RemoveAll(_IZQ_Allocator* pAllocator)
{
    if (!m_pMap)
        return;
    for (int32_t i = 0; i < m_pMap->GetSize(); i++)
        (*m_pMap)[i].Empty(pAllocator);
    m_pMap->RemoveAll();
    if (pAllocator)
        ZQ_DeleteObject(m_pMap, pAllocator);
    else
        delete m_pMap;
    m_pMap = nullptr;
}

// Splits at the first colon, so a:b:c gives prefix a and name b:c. Without a colon the prefix is
// left as passed in, and an empty input changes neither output. The results are views into the
// input's characters.
void ZQ_XML_SplitQualifiedName(const CZQ_ByteStringC& full, CZQ_ByteStringC& prefix, CZQ_ByteStringC& name)
{
    const int32_t length = full.GetTextLength();
    if (length == 0)
        return;
    const char* chars = full.GetPtr();
    for (int32_t i = 0; i < length; i++) {
        if (chars[i] == ':') {
            prefix = CZQ_ByteStringC(chars, i);
            name = CZQ_ByteStringC(chars + i + 1, length - i - 1);
            return;
        }
    }
    name = full;
}

// ---- CXML_Element

namespace {

CXML_ParseReport::Refusal ReportedRefusal(CXML_Parser::Refusal refusal)
{
    switch (refusal) {
    case CXML_Parser::Refusal::None:
        return CXML_ParseReport::None;
    case CXML_Parser::Refusal::NotUTF8:
        return CXML_ParseReport::NotUTF8;
    case CXML_Parser::Refusal::NotACharacter:
        return CXML_ParseReport::NotACharacter;
    case CXML_Parser::Refusal::OverBudget:
        return CXML_ParseReport::OverBudget;
    }
    return CXML_ParseReport::None;
}

} // namespace

CXML_Element* CXML_Element::Parse(const void* pBuffer, uint32_t size, CXML_ParseReport& report,
    CZQ_BudgetAllocator* pBudget, bool keepSpaces, bool verbatimRefs)
{
    report = CXML_ParseReport();
    CXML_Parser parser(pBudget ? pBudget->GetAllocator() : nullptr);
    parser.SetBudget(pBudget);
    CXML_Element* pRoot = nullptr;
    if (parser.Init(static_cast<const uint8_t*>(pBuffer), pBuffer ? size : 0)) {
        parser.SetKeepSpaces(keepSpaces);
        parser.SetVerbatimRefs(verbatimRefs);
        pRoot = parser.ParseElement(nullptr, false);
        report.rootClosed = pRoot && parser.IsElementClosed();
        report.refusal = ReportedRefusal(parser.GetRefusal());
        report.hasDoctype = parser.HasDoctype();
        report.doctypeName = CZQ_ByteString(parser.GetDoctypeName());
    }
    // A budget that ran out on the way leaves no part of the tree unaccounted.
    if (pBudget && pBudget->Failed()) {
        Release(pRoot, pBudget->GetAllocator());
        pRoot = nullptr;
        report.rootClosed = false;
        report.refusal = CXML_ParseReport::OverBudget;
    }
    return pRoot;
}

bool CXML_BoundedDocument::Parse(const void* pBuffer, uint32_t size, bool keepSpaces, bool verbatimRefs)
{
    // The budget is the document's for one parse.
    if (m_bParsed)
        return false;
    m_bParsed = true;
    m_pRoot = CXML_Element::Parse(pBuffer, size, m_Report, &m_Budget, keepSpaces, verbatimRefs);
    return m_pRoot != nullptr;
}

CXML_Element* CXML_Element::Parse(const void* pBuffer, uint32_t size, bool keepSpaces, int64_t* pParsedSize,
    _IZQ_Allocator* pAllocator, bool verbatimRefs, bool* pRootClosed)
{
    if (pRootClosed)
        *pRootClosed = false;
    CXML_Parser parser(pAllocator);
    // A null buffer counts as size zero, and empty input fails here, leaving the parsed size
    // unwritten.
    if (!parser.Init(static_cast<const uint8_t*>(pBuffer), pBuffer ? size : 0))
        return nullptr;
    parser.SetKeepSpaces(keepSpaces);
    parser.SetVerbatimRefs(verbatimRefs);
    CXML_Element* pRoot = parser.ParseElement(nullptr, false);
    if (pParsedSize)
        *pParsedSize = parser.GetOffset();
    // The flag separates a root whose end was reached from one returned because the input ran out.
    if (pRootClosed)
        *pRootClosed = pRoot && parser.IsElementClosed();
    return pRoot;
}

CXML_Element::CXML_Element(_IZQ_Allocator* pAllocator)
    : m_Children(pAllocator)
{
}

CXML_Element::~CXML_Element()
{
    Empty();
}

void CXML_Element::Release(CXML_Element* pElement, _IZQ_Allocator* pAllocator)
{
    if (pAllocator)
        ZQ_DeleteObject(pElement, pAllocator);
    else
        delete pElement;
}

void CXML_Element::Empty()
{
    _IZQ_Allocator* pAllocator = GetAllocator();
    m_QSpaceName.Empty(pAllocator);
    m_TagName.Empty(pAllocator);
    m_AttrMap.RemoveAll(pAllocator);
    RemoveChildren();
}

// Children lie in the array as pairs: the type in the even slot, the pointer in the odd one. The
// type decides how the pointer is cast and freed. Child elements are cleared recursively before
// release, so their destructor finds no children left.
void CXML_Element::RemoveChildren()
{
    _IZQ_Allocator* pAllocator = GetAllocator();
    void** pChildren = m_Children.GetData();
    for (int32_t i = 0; i + 1 < m_Children.GetSize(); i += 2) {
        const ChildType type = static_cast<ChildType>(reinterpret_cast<uintptr_t>(pChildren[i]));
        if (type == Content) {
            CXML_TextSegment* pSegment = static_cast<CXML_TextSegment*>(pChildren[i + 1]);
            pSegment->m_Content.Empty(pAllocator);
            ZQ_DeleteObject(pSegment, pAllocator);
        } else if (type == Element) {
            CXML_Element* pChild = static_cast<CXML_Element*>(pChildren[i + 1]);
            pChild->RemoveChildren();
            Release(pChild, pAllocator);
        }
    }
    m_Children.RemoveAll();
}

CZQ_ByteString CXML_Element::GetTagName(bool qualified) const
{
    if (!qualified || m_QSpaceName.IsEmpty())
        return CZQ_ByteString(m_TagName.GetView());
    CZQ_ByteString result(m_QSpaceName.GetView());
    result += ':';
    result += m_TagName.GetView();
    return result;
}

// Returns the prefix stored with the tag; it is not resolved to a namespace URI.
CZQ_ByteString CXML_Element::GetNamespace() const
{
    return CZQ_ByteString(m_QSpaceName.GetView());
}

// An index out of range, including a negative one, leaves the three outputs untouched.
void CXML_Element::GetAttrByIndex(
    int index, CZQ_ByteString& prefix, CZQ_ByteString& name, CZQ_WideString& value) const
{
    const CXML_AttrItem* pItem = index >= 0 && index < m_AttrMap.GetSize() ? m_AttrMap.GetAt(index) : nullptr;
    if (!pItem)
        return;
    prefix = pItem->m_QSpaceName.GetView();
    name = pItem->m_AttrName.GetView();
    value = pItem->m_Value.GetView();
}

// A name given without a prefix matches the first attribute of that name whatever its prefix. When
// nothing matches, the value is left untouched.
bool CXML_Element::GetAttrValue(const CZQ_ByteStringC& qualifiedName, CZQ_WideString& value) const
{
    CZQ_ByteStringC prefix;
    CZQ_ByteStringC name;
    ZQ_XML_SplitQualifiedName(qualifiedName, prefix, name);
    const CZQ_WideStringL* pValue = m_AttrMap.Lookup(prefix, name);
    if (!pValue)
        return false;
    value = pValue->GetView();
    return true;
}

bool CXML_Element::HasAttr(const CZQ_ByteStringC& qualifiedName) const
{
    CZQ_ByteStringC prefix;
    CZQ_ByteStringC name;
    ZQ_XML_SplitQualifiedName(qualifiedName, prefix, name);
    return m_AttrMap.Lookup(prefix, name) != nullptr;
}

// Child n occupies slots 2n and 2n + 1, so child 3 has its type in slot 6 and its pointer in slot
// 7. GetElement and GetContent rely on Invalid for an index past the end before they cast the
// pointer.
CXML_Element::ChildType CXML_Element::GetChildType(uint32_t index) const
{
    if (index >= static_cast<uint32_t>(CountChildren()))
        return Invalid;
    return static_cast<ChildType>(reinterpret_cast<uintptr_t>(m_Children.GetAt(index * 2)));
}

CXML_Element* CXML_Element::GetElement(uint32_t index) const
{
    if (GetChildType(index) != Element)
        return nullptr;
    return static_cast<CXML_Element*>(m_Children.GetAt(index * 2 + 1));
}

CZQ_WideString CXML_Element::GetContent(uint32_t index) const
{
    if (GetChildType(index) != Content)
        return CZQ_WideString();
    const CXML_TextSegment* pSegment = static_cast<const CXML_TextSegment*>(m_Children.GetAt(index * 2 + 1));
    return CZQ_WideString(pSegment->m_Content.GetView());
}

void CXML_Element::SetTag(const CZQ_ByteStringC& prefix, const CZQ_ByteStringC& name)
{
    m_QSpaceName.Set(prefix, GetAllocator());
    m_TagName.Set(name, GetAllocator());
}

bool CXML_Element::AddChild(ChildType type, void* pChild)
{
    if (!m_Children.Add(reinterpret_cast<void*>(static_cast<uintptr_t>(type))))
        return false;
    if (m_Children.Add(pChild))
        return true;
    // Takes the type back off so the array keeps an even length; otherwise later pairs would be
    // read one slot out of step. On failure the child still belongs to the caller.
    m_Children.SetSize(m_Children.GetSize() - 1, -1);
    return false;
}

bool CXML_Element::AddChildElement(CXML_Element* pChild)
{
    pChild->SetParent(this);
    return AddChild(Element, pChild);
}

bool CXML_Element::AddChildContent(CXML_TextSegment* pSegment)
{
    return AddChild(Content, pSegment);
}
