#ifndef ZQ_XMLPARSER_H
#define ZQ_XMLPARSER_H

#include "zq_buffer.h"
#include "zq_memory.h"
#include "zq_siphash.h"
#include "zq_string.h"
#include "zq_xml.h"

#include <cstdint>

// Byte classes of the XML scanner, one bit set per byte.
enum : uint8_t {
    ZQ_XML_WHITESPACE = 0x01,
    ZQ_XML_LETTER = 0x02,
    ZQ_XML_DIGIT = 0x04,
    ZQ_XML_NAMEINTRO = 0x08,
    ZQ_XML_NAMECHAR = 0x10,
    ZQ_XML_HEXMASK = 0x60, // 0x20 '0'-'9', 0x40 'a'-'f', 0x60 'A'-'F'
};

extern const uint8_t g_ZQCRT_XML_ByteTypes[256];

inline bool g_ZQCRT_XML_IsWhiteSpace(uint8_t ch)
{
    return g_ZQCRT_XML_ByteTypes[ch] & ZQ_XML_WHITESPACE;
}
inline bool g_ZQCRT_XML_IsLetter(uint8_t ch)
{
    return g_ZQCRT_XML_ByteTypes[ch] & ZQ_XML_LETTER;
}
inline bool g_ZQCRT_XML_IsDigital(uint8_t ch)
{
    return g_ZQCRT_XML_ByteTypes[ch] & ZQ_XML_DIGIT;
}
inline bool g_ZQCRT_XML_IsNameIntro(uint8_t ch)
{
    return g_ZQCRT_XML_ByteTypes[ch] & ZQ_XML_NAMEINTRO;
}
inline bool g_ZQCRT_XML_IsNameChar(uint8_t ch)
{
    return g_ZQCRT_XML_ByteTypes[ch] & ZQ_XML_NAMECHAR;
}
inline bool g_ZQCRT_XML_IsHexChar(uint8_t ch)
{
    return g_ZQCRT_XML_ByteTypes[ch] & ZQ_XML_HEXMASK;
}

// Sequential reading. Release disposes of the reader.
class IZQ_StreamRead
{
public:
    virtual void Release() = 0;
    virtual bool IsEOF() = 0;
    virtual int64_t GetPosition() = 0;
    virtual size_t ReadBlock(void* pBuffer, size_t size) = 0;

protected:
    ~IZQ_StreamRead() = default;
};

// Reading block by block; ReadNextBlock makes the next block current.
class IZQ_BufferRead : public IZQ_StreamRead
{
public:
    virtual bool ReadNextBlock(bool bRestart = false) = 0;
    virtual const uint8_t* GetBlockBuffer() = 0;
    virtual size_t GetBlockSize() = 0;
    virtual int64_t GetBlockOffset() = 0;

protected:
    ~IZQ_BufferRead() = default;
};

// A buffer in memory presented as one block. It does not own the bytes.
class CXML_DataBufAcc : public IZQ_BufferRead, public CZQ_Object
{
public:
    CXML_DataBufAcc(const uint8_t* pBuffer, uint32_t size, _IZQ_Allocator* pAllocator = nullptr)
        : m_pAllocator(pAllocator)
        , m_pBuffer(pBuffer)
        , m_dwSize(size)
    {
    }
    virtual ~CXML_DataBufAcc() = default;

    void Release() override;
    bool IsEOF() override { return m_dwCurPos >= m_dwSize; }
    int64_t GetPosition() override { return m_dwCurPos; }
    size_t ReadBlock(void*, size_t) override { return 0; }
    bool ReadNextBlock(bool bRestart = false) override;
    const uint8_t* GetBlockBuffer() override { return m_pBuffer; }
    size_t GetBlockSize() override { return m_dwSize; }
    int64_t GetBlockOffset() override { return 0; }

private:
    _IZQ_Allocator* m_pAllocator;
    const uint8_t* m_pBuffer;
    uint32_t m_dwSize;
    uint32_t m_dwCurPos = 0;
};

// Forgiving single-pass XML parser: elements, attributes, text, the five named
// references and numeric character references. Declarations, comments,
// processing instructions and CDATA sections are skipped. Nesting deeper than
// kMaxDepth elements makes ParseElement yield no element at all; the parser
// follows the nesting through the elements' parent pointers instead of
// recursing, so its stack use does not depend on the input.
//
// What it reads must be UTF-8: an element is not handed out when a byte read
// up to its end is not part of well-formed UTF-8, or a numeric reference names
// no Unicode character (a surrogate, or past U+10FFFF); GetRefusal says which.
class CXML_Parser : public CZQ_Object
{
public:
    static constexpr int kMaxDepth = 1000;
    // What GetCharRef gives for a numeric reference past U+10FFFF.
    static constexpr uint32_t kNoCharacter = 0xFFFFFFFF;
    // The bytes of a document type declaration's name that are kept.
    static constexpr int32_t kMaxDoctypeName = 64;

    // Why ParseElement gave no element for input that may well hold one.
    enum class Refusal {
        None,
        NotUTF8, // a byte read is not part of well-formed UTF-8
        NotACharacter, // a numeric reference names no Unicode character
        OverBudget, // the budget allocator refused a request (SetBudget)
    };

    explicit CXML_Parser(_IZQ_Allocator* pAllocator = nullptr);
    ~CXML_Parser();
    CXML_Parser(const CXML_Parser&) = delete;
    CXML_Parser& operator=(const CXML_Parser&) = delete;

    // Reads from the bytes through a CXML_DataBufAcc the parser owns; false for
    // an empty buffer or when the reader cannot be made.
    bool Init(const uint8_t* pBuffer, uint32_t size);
    // Reads from a caller's reader; released by the parser when bOwnsReader.
    bool Init(IZQ_BufferRead* pReader, bool bOwnsReader);
    bool Init(bool bOwnsReader);
    bool ReadNextBlock();
    bool IsEOF();

    void SetKeepSpaces(bool keepSpaces) { m_bSaveSpaceChars = keepSpaces; }
    void SetVerbatimRefs(bool verbatimRefs) { m_bVerbatimRefs = verbatimRefs; }
    // The parser's allocator is pBudget's: once it refuses a request, the parse
    // stops where it is and yields no element (Refusal::OverBudget).
    void SetBudget(const CZQ_BudgetAllocator* pBudget) { m_pBudget = pBudget; }
    Refusal GetRefusal() const { return m_Refusal; }
    // Whether a document type declaration ("<!DOCTYPE") was met, and the first
    // kMaxDoctypeName bytes of the name the first one declares (as far as its
    // block holds it).
    bool HasDoctype() const { return m_bDoctype; }
    CZQ_ByteStringC GetDoctypeName() const { return m_DoctypeName.GetByteString(); }
    // Bytes consumed so far.
    int64_t GetOffset() const { return m_nBufferOffset + m_dwIndex; }

    void SkipWhiteSpaces()
    {
        // Most calls stop at once: no whitespace, inside the block.
        if (m_dwIndex < m_dwBufferSize && !g_ZQCRT_XML_IsWhiteSpace(m_pBuffer[m_dwIndex]))
            return;
        SkipWhiteSpacesSlow();
    }
    void GetName(CZQ_ByteStringL& prefix, CZQ_ByteStringL& name);
    // True when the literal was consumed in full, false when the input ended
    // first.
    bool SkipLiterals(const CZQ_ByteStringC& literal);
    // Called just after '&'; the code of the reference (0 for an unknown name,
    // kNoCharacter for a number past U+10FFFF).
    uint32_t GetCharRef();
    void GetAttrValue(CZQ_WideStringL& value);
    void GetTagName(CZQ_ByteStringL& prefix, CZQ_ByteStringL& name, bool& bEndTag, bool bStartTag);
    // The element at the current position with everything inside it, or null.
    // bStartTag: the '<' has been consumed already.
    CXML_Element* ParseElement(CXML_Element* pParent, bool bStartTag);
    // Whether the element the last ParseElement returned was ended before the
    // end of input, by its end tag or as an empty-element tag; false when the
    // input ended with it still open (it is then finished as it stands), and
    // when ParseElement returned null.
    bool IsElementClosed() const { return m_bElementClosed; }
    void InsertContentSegment(bool bCDATA, const CZQ_WideStringC& content, CXML_Element* pElement);

    // Work beyond reading each byte once: bytes searched for the end of a run of
    // text or of a value, and earlier attributes of a start tag compared with a
    // new one's name. Both stay in proportion to the input, whatever it holds.
    struct Work
    {
        uint64_t searchedBytes = 0;
        uint64_t comparedNames = 0;
    };
    const Work& GetWork() const { return m_Work; }

private:
    enum class StartTag {
        Rejected, // no element
        Closed, // empty element
        Cut, // the input ended inside the start tag
        Open, // '>' consumed: content follows
    };

    // At the end of the current block: moves to the next block; false at the end
    // of input.
    bool NextBlock();
    // Hands the bytes consumed in the current block since the last call to the
    // UTF-8 check.
    void CheckConsumedBytes();
    // Ends the parse where it is: every scanning step then finds the end of
    // input, and ParseElement yields no element.
    void Refuse(Refusal why);
    // True (the parse refused) when the budget allocator has refused a request.
    bool OverBudget();
    // A reference's code into decoder; a code that is no character refuses
    // the parse.
    void AppendCharRef(CZQ_UTF8Decoder& decoder);
    // Just after "<!" (or "<!D" when dConsumed): notes a document type
    // declaration and its name. Consumes only "DOCTYPE" as far as it matches,
    // which no skipping of a declaration could stop in.
    void NoteDoctype(bool dConsumed);
    // Start of every scanning step: false at end of input.
    bool BeginStep() { return !IsEOF(); }
    // The current byte, moving to the next block when needed; false at end.
    bool PeekByte(uint8_t& byte)
    {
        if (m_dwIndex < m_dwBufferSize) {
            byte = m_pBuffer[m_dwIndex];
            return true;
        }
        return PeekNextBlock(byte);
    }
    bool PeekNextBlock(uint8_t& byte);

    // Where a byte was last searched for in a block, so that a stretch of text
    // broken up by references is searched once rather than again from each of
    // them to the end of the block.
    struct BlockSearch
    {
        uint64_t block = 0; // m_nBlockNumber of the search; 0: none yet
        uint32_t from = 0;
        const uint8_t* found = nullptr; // null: not up to the end of the block
    };
    // The first byte equal to ch at or after the current position in the current
    // block, or null when the block has none.
    const uint8_t* FindInBlock(uint8_t ch, BlockSearch& search);

    void SkipWhiteSpacesSlow();
    void ScanName(CZQ_BinaryBuf& prefix, bool& hasPrefix, CZQ_BinaryBuf& name);
    // ScanName for an attribute: views of the prefix and name, straight into the
    // block when the name lies inside it without ':', else into m_AttrPrefix
    // and m_AttrName.
    void ScanAttrName(CZQ_ByteStringC& prefix, CZQ_ByteStringC& name);
    // The value into m_ValueDecoder; false (nothing consumed) without a quote.
    bool ScanAttrValue();
    // The tag name into m_NamePrefix and m_Name.
    void ScanTagName(bool& bEndTag, bool bStartTag);
    StartTag ParseStartTag(CXML_Element* pParent, bool bStartTag, CXML_Element*& pElement);
    // One attribute gathered from a start tag: where its prefix and name lie in
    // m_AttrNames (bytes) and its value in m_ValueDecoder (characters).
    struct GatheredAttr
    {
        int32_t prefixStart;
        int32_t prefixLength;
        int32_t nameStart;
        int32_t nameLength;
        int32_t valueStart;
        int32_t valueLength;
        // The attribute before it in its bucket of each hash table, or -1.
        int32_t nextSameName;
        int32_t nextSameQualified;
        // Set with the hash tables: the hashes of the name and of the prefix
        // and name.
        uint32_t nameHash;
        uint32_t qualifiedHash;
    };
    // Copies an attribute's prefix and name to the end of m_AttrNames and says
    // where in attr; false when memory runs out.
    bool KeepAttrName(const CZQ_ByteStringC& prefix, const CZQ_ByteStringC& name, GatheredAttr& attr);
    // Adds an attribute of the current start tag: a repeated name (by the
    // attribute map's Lookup rule) replaces the value gathered before.
    void GatherAttribute(GatheredAttr& attr);
    // True when added, by the attribute map's Lookup rule, names earlier.
    bool SameAttrName(const GatheredAttr& earlier, const GatheredAttr& added) const;
    // From kAttrBucketsFrom attributes on, the gathered ones are also found
    // through hash tables, so a start tag with many attributes is not searched
    // from the start for each one. The tables grow with the attributes, keeping
    // at least two buckets per attribute, and names are hashed with a key drawn
    // for this parser, so that no choice of names crowds them into few buckets.
    static constexpr int32_t kAttrBucketsFrom = 32;
    static constexpr int32_t kMinAttrBuckets = 128;
    static constexpr int32_t kMaxAttrBuckets = 1 << 26;
    // The keyed hashes of attr's name and of its prefix and name.
    void HashAttrName(GatheredAttr& attr);
    int32_t* AttrBucket(const GatheredAttr& attr, bool withPrefix);
    // The attribute with attr's name (and prefix) in the table, or -1.
    int32_t FindInBucket(const GatheredAttr& attr, bool withPrefix);
    void AddToBuckets(int32_t index, bool nameIsNew);
    // Makes (or remakes, larger) the tables for count attributes and enters the
    // ones gathered; false, the tables as they were, when memory runs out.
    bool MakeAttrBuckets(int32_t count);
    // Moves the gathered attributes into the element's map, reserved once.
    void StoreAttributes(CXML_Element* pElement);
    void ParseContent(CXML_Element* pRoot);
    void FlushText(CXML_Element* pElement);
    void SkipDeclaration();

    CXML_Element* NewElement();
    void DestroyElement(CXML_Element* pElement);

    _IZQ_Allocator* m_pAllocator;
    IZQ_BufferRead* m_pDataAcc = nullptr;
    bool m_bOwnedStream = false;
    bool m_bSaveSpaceChars = false;
    const uint8_t* m_pBuffer = nullptr;
    uint32_t m_dwBufferSize = 0;
    int64_t m_nBufferOffset = 0;
    uint32_t m_dwIndex = 0;
    // Counts the blocks read, telling them apart for FindInBlock.
    uint64_t m_nBlockNumber = 0;
    bool m_bVerbatimRefs = false;
    bool m_bTooDeep = false;
    bool m_bAbandoned = false;
    Refusal m_Refusal = Refusal::None;
    const CZQ_BudgetAllocator* m_pBudget = nullptr;
    // The bytes consumed are checked up to this index of the current block.
    uint32_t m_dwChecked = 0;
    CZQ_UTF8Validator m_Utf8;
    bool m_bDoctype = false;
    CZQ_BinaryBuf m_DoctypeName;
    bool m_bElementClosed = false;
    Work m_Work;

    // Scratch buffers, reused for every name, value and text.
    CZQ_BinaryBuf m_NamePrefix;
    CZQ_BinaryBuf m_Name;
    CZQ_BinaryBuf m_AttrPrefix;
    CZQ_BinaryBuf m_AttrName;
    // The values of the current start tag, one after another.
    CZQ_UTF8Decoder m_ValueDecoder;
    // The attributes of the current start tag: their names, one after another,
    // and a GatheredAttr record per attribute pointing into those buffers.
    CZQ_BinaryBuf m_AttrNames;
    CZQ_BinaryBuf m_Attrs;
    // A bit per hash of the names gathered, so most names skip the search for
    // an earlier one.
    uint64_t m_AttrNameBits[4] = {};
    // The heads of the name table's buckets, then the qualified name table's;
    // m_nAttrBuckets in each, 0 while the current start tag has no tables.
    CZQ_BinaryBuf m_AttrBuckets;
    int32_t m_nAttrBuckets = 0;
    // The key of the name hashes, drawn when the first tables are made.
    CZQ_HashKey m_AttrHashKey;
    bool m_bAttrHashKey = false;
    CZQ_UTF8Decoder m_TextDecoder;
};

#endif
