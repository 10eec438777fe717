#include "zq_xmlparser.h"

#include <cstring>

// Byte classes: whitespace 0x00-0x20 and 0xFE-0xFF; letters A-Z, a-z and
// 0x80-0xFD (name start and name character); digits (name character, hex 0x20);
// '_' name start and character; ':' name start only; '-' and '.' name characters;
// a-f hex 0x40, A-F hex 0x60.
// clang-format off
const uint8_t g_ZQCRT_XML_ByteTypes[256] = {
    // 0x00-0x1F whitespace
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    // ' ' whitespace; '-' and '.' name characters
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x10, 0x00,
    // '0'-'9' digits (name characters, hex 0x20); ':' name start only
    0x34, 0x34, 0x34, 0x34, 0x34, 0x34, 0x34, 0x34, 0x34, 0x34, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 'A'-'O' ('A'-'F' hex 0x60)
    0x00, 0x7A, 0x7A, 0x7A, 0x7A, 0x7A, 0x7A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    // 'P'-'Z'; '_' name start and character
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x18,
    // 'a'-'o' ('a'-'f' hex 0x40)
    0x00, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    // 'p'-'z'
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 0x80-0xFD letters; 0xFE, 0xFF whitespace
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A,
    0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x1A, 0x01, 0x01,
};
// clang-format on

namespace {

// Narrower than the byte table's whitespace class: a control character such as 0x01 is skipped
// ahead of text but kept at the end of it.
bool IsTrimmedSpace(wchar_t ch)
{
    return ch == 0 || ch == L' ' || ch == L'\t' || ch == L'\r' || ch == L'\n';
}

// Valid only for bytes of the hex class, which GetCharRef checks first; any other byte would land
// in the default case. For 'B' the result is 66 - 65 + 10 = 11.
uint32_t HexValue(uint8_t ch)
{
    switch (g_ZQCRT_XML_ByteTypes[ch] & ZQ_XML_HEXMASK) {
    case 0x20:
        return ch - '0';
    case 0x40:
        return ch - 'a' + 10;
    default:
        return ch - 'A' + 10;
    }
}

// A Unicode scalar value: at most U+10FFFF and no surrogate. U+0000 passes:
// it is what an unknown named reference gives.
bool IsCharacterCode(uint32_t code)
{
    return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// Returns 0 for an unknown name. The caller keeps four bytes at most but counts up to five, and
// since the length is compared first, a name of length five is rejected before its bytes are read.
uint32_t NamedReferenceCode(const uint8_t* name, uint32_t length)
{
    static const struct
    {
        const char* name;
        uint32_t length;
        uint32_t code;
    } kNames[] = {{"gt", 2, 0x3E}, {"lt", 2, 0x3C}, {"amp", 3, 0x26}, {"apos", 4, 0x27}, {"quot", 4, 0x22}};
    for (const auto& entry : kNames) {
        if (entry.length == length && std::memcmp(entry.name, name, length) == 0)
            return entry.code;
    }
    return 0;
}

} // namespace

// ---- CXML_DataBufAcc

void CXML_DataBufAcc::Release()
{
    // The allocator is copied out first because the member disappears with the object.
    _IZQ_Allocator* pAllocator = m_pAllocator;
    if (pAllocator)
        ZQ_DeleteObject(this, pAllocator);
    else
        delete this;
}

// The whole buffer is a single block: the first call moves the position to the end, and the next
// one reports that nothing is left unless a restart is asked for.
bool CXML_DataBufAcc::ReadNextBlock(bool bRestart)
{
    if (bRestart)
        m_dwCurPos = 0;
    if (m_dwCurPos >= m_dwSize)
        return false;
    m_dwCurPos = m_dwSize;
    return true;
}

// ---- CXML_Parser: reading

CXML_Parser::CXML_Parser(_IZQ_Allocator* pAllocator)
    : m_pAllocator(pAllocator)
    , m_DoctypeName(pAllocator)
    , m_NamePrefix(pAllocator)
    , m_Name(pAllocator)
    , m_AttrPrefix(pAllocator)
    , m_AttrName(pAllocator)
    , m_ValueDecoder(pAllocator)
    , m_AttrNames(pAllocator)
    , m_Attrs(pAllocator)
    , m_AttrBuckets(pAllocator)
    , m_TextDecoder(pAllocator)
{
}

// A reader passed in without ownership stays alive for its owner.
CXML_Parser::~CXML_Parser()
{
    if (m_bOwnedStream && m_pDataAcc)
        m_pDataAcc->Release();
}

// The accessor created here belongs to the parser, which releases it in the destructor or at the
// next Init. Empty input makes this fail, because no first block can be read.
bool CXML_Parser::Init(const uint8_t* pBuffer, uint32_t size)
{
    if (m_pDataAcc && m_bOwnedStream)
        m_pDataAcc->Release();
    m_pDataAcc = m_pAllocator ? new (m_pAllocator) CXML_DataBufAcc(pBuffer, size, m_pAllocator)
                              : new CXML_DataBufAcc(pBuffer, size);
    if (!m_pDataAcc)
        return false;
    return Init(true);
}

bool CXML_Parser::Init(IZQ_BufferRead* pReader, bool bOwnsReader)
{
    if (m_pDataAcc && m_bOwnedStream)
        m_pDataAcc->Release();
    m_pDataAcc = pReader;
    return Init(bOwnsReader);
}

bool CXML_Parser::Init(bool bOwnsReader)
{
    m_bOwnedStream = bOwnsReader;
    return ReadNextBlock();
}

bool CXML_Parser::ReadNextBlock()
{
    if (m_bAbandoned)
        return false;
    // Whatever was consumed of the block left behind is checked before it goes.
    CheckConsumedBytes();
    if (!m_pDataAcc || !m_pDataAcc->ReadNextBlock(false))
        return false;
    m_pBuffer = m_pDataAcc->GetBlockBuffer();
    size_t size = m_pDataAcc->GetBlockSize();
    m_dwBufferSize = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    m_nBufferOffset = m_pDataAcc->GetBlockOffset();
    m_dwIndex = 0;
    m_dwChecked = 0;
    m_nBlockNumber++;
    return m_dwBufferSize != 0;
}

bool CXML_Parser::IsEOF()
{
    return m_bAbandoned || (m_dwIndex >= m_dwBufferSize && (!m_pDataAcc || m_pDataAcc->IsEOF()));
}

void CXML_Parser::CheckConsumedBytes()
{
    if (!m_pBuffer || m_dwIndex <= m_dwChecked)
        return;
    const bool valid = m_Utf8.Feed(m_pBuffer + m_dwChecked, m_dwIndex - m_dwChecked);
    m_dwChecked = m_dwIndex;
    if (!valid)
        Refuse(Refusal::NotUTF8);
}

void CXML_Parser::Refuse(Refusal why)
{
    if (m_Refusal == Refusal::None)
        m_Refusal = why;
    m_bAbandoned = true;
    m_dwIndex = m_dwChecked = m_dwBufferSize;
}

bool CXML_Parser::OverBudget()
{
    if (!m_pBudget || !m_pBudget->Failed())
        return false;
    Refuse(Refusal::OverBudget);
    return true;
}

bool CXML_Parser::NextBlock()
{
    if (IsEOF())
        return false;
    return ReadNextBlock();
}

// Moves on to a block that has a byte at the current position but does not consume that byte;
// callers advance the index themselves.
bool CXML_Parser::PeekNextBlock(uint8_t& byte)
{
    while (m_dwIndex >= m_dwBufferSize) {
        if (!NextBlock())
            return false;
    }
    byte = m_pBuffer[m_dwIndex];
    return true;
}

// Caches a memchr so that text full of references is not searched again after each one. If '<' was
// found at offset 900 from offset 0, a search from offset 105 returns the same result. A null
// result is kept too, meaning the byte does not occur in the rest of the block.
const uint8_t* CXML_Parser::FindInBlock(uint8_t ch, BlockSearch& search)
{
    // What an earlier search in this block found still holds from a later
    // position, unless the position has gone past the byte found.
    const uint8_t* p = m_pBuffer + m_dwIndex;
    if (search.block != m_nBlockNumber || m_dwIndex < search.from || (search.found && search.found < p)) {
        search.block = m_nBlockNumber;
        search.from = m_dwIndex;
        search.found = static_cast<const uint8_t*>(std::memchr(p, ch, m_dwBufferSize - m_dwIndex));
        // Counts the bytes examined, including the one found: a search from offset 10 that stops
        // at 14 adds 5.
        m_Work.searchedBytes += uint64_t((search.found ? search.found + 1 : m_pBuffer + m_dwBufferSize) - p);
    }
    return search.found;
}

// ---- CXML_Parser: scanning steps

void CXML_Parser::SkipWhiteSpacesSlow()
{
    if (!BeginStep())
        return;
    do {
        while (m_dwIndex < m_dwBufferSize) {
            if (!g_ZQCRT_XML_IsWhiteSpace(m_pBuffer[m_dwIndex]))
                return;
            m_dwIndex++;
        }
    } while (NextBlock());
}

// Stops on the first byte that is neither a name character nor a colon, without consuming it. The
// prefix is written only when a colon turns up, so callers that need it clear it first. Every
// colon restarts the split: a:b:c ends with prefix b and name c.
void CXML_Parser::ScanName(CZQ_BinaryBuf& prefix, bool& hasPrefix, CZQ_BinaryBuf& name)
{
    name.Clear();
    if (!BeginStep())
        return;
    do {
        uint32_t start = m_dwIndex;
        while (m_dwIndex < m_dwBufferSize) {
            const uint8_t ch = m_pBuffer[m_dwIndex];
            if (g_ZQCRT_XML_IsNameChar(ch)) {
                m_dwIndex++;
                continue;
            }
            name.AppendBlock(m_pBuffer + start, m_dwIndex - start);
            if (ch != ':')
                return;
            // The bytes so far become the prefix; the name starts again.
            prefix.Clear();
            // The prefix comes from the name buffer and not from the block, since its first bytes
            // may have been in an earlier block.
            prefix.AppendBlock(name.GetBuffer(), name.GetSize());
            hasPrefix = true;
            name.Clear();
            start = ++m_dwIndex;
        }
        // The tail of this block has to be saved before the next block replaces the buffer.
        name.AppendBlock(m_pBuffer + start, m_dwIndex - start);
    } while (NextBlock());
}

// Returns views, not copies: into the current block on the short path, otherwise into the parser's
// scratch buffers. They go stale with the next block or the next name scan, so the caller has to
// save the bytes straight away.
void CXML_Parser::ScanAttrName(CZQ_ByteStringC& prefix, CZQ_ByteStringC& name)
{
    const uint32_t start = m_dwIndex;
    uint32_t end = start;
    while (end < m_dwBufferSize && g_ZQCRT_XML_IsNameChar(m_pBuffer[end]))
        end++;
    // The short path needs the name to end inside this block and to have no colon. Otherwise the
    // position has not moved yet, and ScanName starts over from the same byte.
    if (end < m_dwBufferSize && m_pBuffer[end] != ':') {
        m_dwIndex = end;
        prefix = CZQ_ByteStringC();
        name = CZQ_ByteStringC(
            reinterpret_cast<const char*>(m_pBuffer + start), static_cast<int32_t>(end - start));
        return;
    }
    bool hasPrefix = false;
    m_AttrPrefix.Clear();
    ScanName(m_AttrPrefix, hasPrefix, m_AttrName);
    prefix = m_AttrPrefix.GetByteString();
    name = m_AttrName.GetByteString();
}

void CXML_Parser::GetName(CZQ_ByteStringL& prefix, CZQ_ByteStringL& name)
{
    bool hasPrefix = false;
    m_NamePrefix.Clear();
    ScanName(m_NamePrefix, hasPrefix, m_Name);
    if (hasPrefix)
        prefix.Set(m_NamePrefix.GetByteString(), m_pAllocator);
    name.Set(m_Name.GetByteString(), m_pAllocator);
}

// Moves past the next occurrence of the literal, ignoring whatever precedes it. The match count
// survives a block change, so the literal may straddle two blocks. False means the input ended
// first, with the rest of it consumed.
bool CXML_Parser::SkipLiterals(const CZQ_ByteStringC& literal)
{
    const int32_t length = literal.GetTextLength();
    if (!BeginStep())
        return length == 0;
    if (length == 0)
        return true;
    const uint8_t* chars = reinterpret_cast<const uint8_t*>(literal.GetPtr());
    int32_t matched = 0;
    do {
        while (m_dwIndex < m_dwBufferSize) {
            if (matched == 0) {
                // Jump to the next byte that can start the literal.
                const void* pFound = std::memchr(m_pBuffer + m_dwIndex, chars[0], m_dwBufferSize - m_dwIndex);
                if (!pFound) {
                    m_dwIndex = m_dwBufferSize;
                    break;
                }
                m_dwIndex = static_cast<uint32_t>(static_cast<const uint8_t*>(pFound) - m_pBuffer);
            }
            const uint8_t ch = m_pBuffer[m_dwIndex++];
            // On a mismatch fall back to the longest part of the literal that is
            // both a prefix of it and a suffix of what matched.
            while (matched > 0 && chars[matched] != ch) {
                // With "-->" and input "--->", the third dash arrives when two bytes have matched.
                // The fallback keeps one dash, the third dash makes it two again, and '>'
                // completes the match; restarting from zero would miss it.
                int32_t shorter = matched - 1;
                while (shorter > 0 && std::memcmp(chars, chars + matched - shorter, shorter) != 0)
                    shorter--;
                matched = shorter;
            }
            if (chars[matched] == ch)
                matched++;
            if (matched == length)
                return true;
        }
    } while (NextBlock());
    return false;
}

uint32_t CXML_Parser::GetCharRef()
{
    if (!BeginStep())
        return 0;
    enum { Start, Named, Numeric, Decimal, Hexadecimal } state = Start;
    uint32_t code = 0;
    // Only names of up to four bytes can be one of the five; longer ones are
    // counted, not kept.
    uint8_t name[4];
    uint32_t nameLength = 0;
    do {
        while (m_dwIndex < m_dwBufferSize) {
            const uint8_t ch = m_pBuffer[m_dwIndex++];
            switch (state) {
            case Start:
                if (ch == '#') {
                    state = Numeric;
                    break;
                }
                state = Named;
                [[fallthrough]];
            case Named:
                if (ch == ';')
                    return NamedReferenceCode(name, nameLength);
                if (nameLength < sizeof(name))
                    name[nameLength] = ch;
                if (nameLength <= sizeof(name))
                    nameLength++;
                break;
            case Numeric:
                if (ch == 'x') {
                    state = Hexadecimal;
                    break;
                }
                state = Decimal;
                [[fallthrough]];
            case Decimal:
                if (ch == ';')
                    return code;
                // Past U+10FFFF the number is no character however it goes on.
                if (g_ZQCRT_XML_IsDigital(ch) && code != kNoCharacter)
                    code = code > 0x10FFFF / 10 ? kNoCharacter : code * 10 + (ch - '0');
                if (code > 0x10FFFF)
                    code = kNoCharacter;
                break;
            case Hexadecimal:
                if (ch == ';')
                    return code;
                if (g_ZQCRT_XML_IsHexChar(ch) && code != kNoCharacter)
                    code = code > 0x10FFFF / 16 ? kNoCharacter : code * 16 + HexValue(ch);
                if (code > 0x10FFFF)
                    code = kNoCharacter;
                break;
            }
        }
    } while (NextBlock());
    return state == Named ? 0 : code;
}

void CXML_Parser::AppendCharRef(CZQ_UTF8Decoder& decoder)
{
    const uint32_t code = GetCharRef();
    if (!IsCharacterCode(code)) {
        Refuse(Refusal::NotACharacter);
        return;
    }
    decoder.AppendChar(code);
}

void CXML_Parser::NoteDoctype(bool dConsumed)
{
    static const char kKeyword[] = "DOCTYPE";
    for (const char* p = kKeyword + (dConsumed ? 1 : 0); *p; ++p) {
        uint8_t ch;
        if (!PeekByte(ch) || ch != uint8_t(*p))
            return;
        m_dwIndex++;
    }
    const bool first = !m_bDoctype;
    m_bDoctype = true;
    if (!first)
        return;
    // The name is looked at, not consumed: a name may hold the '-' of a "-->"
    // that ends the skip.
    uint32_t at = m_dwIndex;
    while (at < m_dwBufferSize && g_ZQCRT_XML_IsWhiteSpace(m_pBuffer[at]))
        at++;
    const uint32_t start = at;
    while (at < m_dwBufferSize && at - start < uint32_t(kMaxDoctypeName)
        && (g_ZQCRT_XML_IsNameChar(m_pBuffer[at]) || m_pBuffer[at] == ':'))
        at++;
    m_DoctypeName.Clear();
    m_DoctypeName.AppendBlock(m_pBuffer + start, int32_t(at - start));
}

bool CXML_Parser::ScanAttrValue()
{
    uint8_t quote;
    if (!BeginStep() || !PeekByte(quote) || (quote != '"' && quote != '\''))
        return false;
    m_dwIndex++;
    m_ValueDecoder.ClearStatus();
    BlockSearch search;
    do {
        while (m_dwIndex < m_dwBufferSize) {
            const uint8_t* p = m_pBuffer + m_dwIndex;
            const uint8_t* limit = m_pBuffer + m_dwBufferSize;
            const uint8_t* closing = FindInBlock(quote, search);
            const uint8_t* end = closing ? closing : limit;
            bool reference = false;
            p = m_ValueDecoder.InputUntil(p, end, '&', limit);
            if (p < end) {
                // A reference; it may run past the quote found above.
                m_dwIndex = static_cast<uint32_t>(p + 1 - m_pBuffer);
                AppendCharRef(m_ValueDecoder);
                reference = true;
            }
            if (reference)
                continue;
            m_dwIndex = static_cast<uint32_t>(end - m_pBuffer);
            if (closing) {
                m_dwIndex++;
                return true;
            }
        }
    } while (NextBlock());
    return true;
}

// Without an opening quote the caller's value is left unchanged.
void CXML_Parser::GetAttrValue(CZQ_WideStringL& value)
{
    m_ValueDecoder.Clear();
    if (ScanAttrValue())
        value.Set(m_ValueDecoder.GetResult(), m_pAllocator);
}

void CXML_Parser::ScanTagName(bool& bEndTag, bool bStartTag)
{
    m_NamePrefix.Clear();
    m_Name.Clear();
    if (!BeginStep())
        return;
    bEndTag = false;
    bool hasPrefix = false;
    for (;;) {
        if (!bStartTag) {
            // Everything up to the next '<' is ignored.
            for (;;) {
                if (m_dwIndex < m_dwBufferSize) {
                    const void* pFound = std::memchr(m_pBuffer + m_dwIndex, '<', m_dwBufferSize - m_dwIndex);
                    if (pFound) {
                        m_dwIndex
                            = static_cast<uint32_t>(static_cast<const uint8_t*>(pFound) - m_pBuffer) + 1;
                        break;
                    }
                    m_dwIndex = m_dwBufferSize;
                }
                if (!NextBlock())
                    return;
            }
        }
        bStartTag = false;
        uint8_t ch;
        if (!PeekByte(ch))
            return;
        if (ch == '?') {
            m_dwIndex++;
            SkipLiterals("?>");
        } else if (ch == '!') {
            m_dwIndex++;
            NoteDoctype(false);
            SkipLiterals("-->");
        } else if (ch == '/') {
            m_dwIndex++;
            ScanName(m_NamePrefix, hasPrefix, m_Name);
            bEndTag = true;
            return;
        } else {
            ScanName(m_NamePrefix, hasPrefix, m_Name);
            return;
        }
    }
}

// At the end of input no output is touched. Otherwise the name is replaced, even by an empty one,
// while the prefix is set only if the tag has one.
void CXML_Parser::GetTagName(CZQ_ByteStringL& prefix, CZQ_ByteStringL& name, bool& bEndTag, bool bStartTag)
{
    if (IsEOF())
        return;
    ScanTagName(bEndTag, bStartTag);
    if (m_NamePrefix.GetSize() > 0)
        prefix.Set(m_NamePrefix.GetByteString(), m_pAllocator);
    name.Set(m_Name.GetByteString(), m_pAllocator);
}

// ---- CXML_Parser: elements

CXML_Element* CXML_Parser::NewElement()
{
    return m_pAllocator ? new (m_pAllocator) CXML_Element(m_pAllocator) : new CXML_Element(nullptr);
}

void CXML_Parser::DestroyElement(CXML_Element* pElement)
{
    CXML_Element::Release(pElement, m_pAllocator);
}

CXML_Parser::StartTag CXML_Parser::ParseStartTag(
    CXML_Element* pParent, bool bStartTag, CXML_Element*& pElement)
{
    pElement = nullptr;
    if (IsEOF())
        return StartTag::Rejected;
    bool bEndTag = false;
    ScanTagName(bEndTag, bStartTag);
    if (m_Name.GetSize() == 0 || bEndTag)
        return StartTag::Rejected;
    pElement = NewElement();
    if (!pElement)
        return StartTag::Rejected;
    pElement->SetParent(pParent);
    pElement->SetTag(m_NamePrefix.GetByteString(), m_Name.GetByteString());

    // The attributes are gathered first and stored once the start tag has been
    // read, so the element's map is reserved once.
    m_ValueDecoder.Clear();
    m_AttrNames.Clear();
    m_Attrs.Clear();
    std::memset(m_AttrNameBits, 0, sizeof(m_AttrNameBits));
    m_nAttrBuckets = 0;
    uint8_t ch;
    for (;;) {
        SkipWhiteSpaces();
        if (OverBudget() || !PeekByte(ch) || !g_ZQCRT_XML_IsNameIntro(ch))
            break;
        CZQ_ByteStringC prefix;
        CZQ_ByteStringC name;
        ScanAttrName(prefix, name);
        // The name is kept at once: the block it lies in may be left below.
        GatheredAttr attr;
        const bool kept = KeepAttrName(prefix, name, attr);
        SkipWhiteSpaces();
        if (!PeekByte(ch) || ch != '=')
            break;
        m_dwIndex++;
        SkipWhiteSpaces();
        if (IsEOF())
            break;
        const int32_t valueStart = m_ValueDecoder.GetResult().GetTextLength();
        ScanAttrValue(); // no quote: an empty value
        if (kept) {
            attr.valueStart = valueStart;
            attr.valueLength = m_ValueDecoder.GetResult().GetTextLength() - valueStart;
            GatherAttribute(attr);
        }
    }

    SkipWhiteSpaces();
    if (!PeekByte(ch)) {
        StoreAttributes(pElement);
        return StartTag::Cut;
    }
    m_dwIndex++;
    if (ch == '/') {
        StoreAttributes(pElement);
        return SkipLiterals(">") ? StartTag::Closed : StartTag::Cut;
    }
    if (ch == '>') {
        StoreAttributes(pElement);
        return StartTag::Open;
    }
    DestroyElement(pElement);
    pElement = nullptr;
    return StartTag::Rejected;
}

// Stores prefix and name back to back and records offsets, not pointers, since m_AttrNames may
// move. With 5 bytes in use, x:id puts the prefix at 5 and the name at 6.
bool CXML_Parser::KeepAttrName(const CZQ_ByteStringC& prefix, const CZQ_ByteStringC& name, GatheredAttr& attr)
{
    attr.prefixStart = m_AttrNames.GetSize();
    attr.prefixLength = prefix.GetTextLength();
    attr.nameStart = attr.prefixStart + attr.prefixLength;
    attr.nameLength = name.GetTextLength();
    // Room for both parts is reserved at once, so the two appends cannot leave half a name behind.
    if (!m_AttrNames.ExpandBuf(attr.prefixLength + attr.nameLength))
        return false;
    if (attr.prefixLength > 0)
        m_AttrNames.AppendBlock(prefix.GetPtr(), attr.prefixLength);
    if (attr.nameLength > 0)
        m_AttrNames.AppendBlock(name.GetPtr(), attr.nameLength);
    return true;
}

bool CXML_Parser::SameAttrName(const GatheredAttr& earlier, const GatheredAttr& added) const
{
    // The attribute map's Lookup rule: the same name and, unless the new prefix
    // is empty, the same prefix.
    const char* names = reinterpret_cast<const char*>(m_AttrNames.GetBuffer());
    if (earlier.nameLength != added.nameLength
        || (added.nameLength > 0
            && (names[earlier.nameStart] != names[added.nameStart]
                || std::memcmp(names + earlier.nameStart, names + added.nameStart, size_t(added.nameLength))
                    != 0)))
        return false;
    // The rule is not symmetric: a plain id repeats an earlier a:id, but a:id does not repeat an
    // earlier plain id.
    return added.prefixLength == 0
        || (earlier.prefixLength == added.prefixLength
            && std::memcmp(names + earlier.prefixStart, names + added.prefixStart, size_t(added.prefixLength))
                == 0);
}

// Fills both hashes of an attribute whose bytes are already in m_AttrNames. The key must exist by
// then, which MakeAttrBuckets sees to. Equal hashes prove nothing, so FindInBucket still compares
// the bytes.
void CXML_Parser::HashAttrName(GatheredAttr& attr)
{
    const uint8_t* names = m_AttrNames.GetBuffer();
    CZQ_SipHash byName(m_AttrHashKey);
    if (attr.nameLength > 0)
        byName.Update(names + attr.nameStart, size_t(attr.nameLength));
    attr.nameHash = static_cast<uint32_t>(byName.Final());
    // The name's length first, so that no other split of the same bytes into
    // prefix and name is hashed alike.
    CZQ_SipHash qualified(m_AttrHashKey);
    const uint32_t nameLength = static_cast<uint32_t>(attr.nameLength);
    // Without the length, name ab with prefix c and name a with prefix bc would both feed the
    // bytes abc.
    const uint8_t lengthBytes[4] = {
        uint8_t(nameLength), uint8_t(nameLength >> 8), uint8_t(nameLength >> 16), uint8_t(nameLength >> 24)};
    qualified.Update(lengthBytes, sizeof(lengthBytes));
    if (attr.nameLength > 0)
        qualified.Update(names + attr.nameStart, size_t(attr.nameLength));
    if (attr.prefixLength > 0)
        qualified.Update(names + attr.prefixStart, size_t(attr.prefixLength));
    attr.qualifiedHash = static_cast<uint32_t>(qualified.Final());
}

// Both tables share one buffer: the first m_nAttrBuckets heads are for names, the rest for prefix
// and name. The mask works only for a power of two. With 64 buckets, a hash of 130 selects 130 &
// 63 = 2, which is slot 2 in the first table or slot 66 in the second.
int32_t* CXML_Parser::AttrBucket(const GatheredAttr& attr, bool withPrefix)
{
    const uint32_t mask = static_cast<uint32_t>(m_nAttrBuckets) - 1;
    int32_t* pHeads = reinterpret_cast<int32_t*>(m_AttrBuckets.GetBuffer());
    return withPrefix ? pHeads + m_nAttrBuckets + (attr.qualifiedHash & mask)
                      : pHeads + (attr.nameHash & mask);
}

// Follows the chain of indexes into m_Attrs until -1. The attribute looked for needs its hashes
// and name bytes but does not have to be stored yet. Without the prefix, only the names are
// compared.
int32_t CXML_Parser::FindInBucket(const GatheredAttr& attr, bool withPrefix)
{
    const GatheredAttr* pAttrs = reinterpret_cast<const GatheredAttr*>(m_Attrs.GetBuffer());
    const char* names = reinterpret_cast<const char*>(m_AttrNames.GetBuffer());
    for (int32_t i = *AttrBucket(attr, withPrefix); i >= 0;
         i = withPrefix ? pAttrs[i].nextSameQualified : pAttrs[i].nextSameName) {
        m_Work.comparedNames++;
        const GatheredAttr& other = pAttrs[i];
        if (other.nameLength != attr.nameLength
            || (attr.nameLength > 0
                && std::memcmp(names + other.nameStart, names + attr.nameStart, size_t(attr.nameLength))
                    != 0))
            continue;
        if (!withPrefix
            || (other.prefixLength == attr.prefixLength
                && (attr.prefixLength == 0
                    || std::memcmp(
                           names + other.prefixStart, names + attr.prefixStart, size_t(attr.prefixLength))
                        == 0)))
            return i;
    }
    return -1;
}

// Links the attribute in at the head of its chains; it must already be in m_Attrs with its hashes
// filled in. Leaving later attributes of a known name out of the name table keeps that table
// pointing at the first: after a:id and b:id, a plain id finds a:id.
void CXML_Parser::AddToBuckets(int32_t index, bool nameIsNew)
{
    GatheredAttr& attr = reinterpret_cast<GatheredAttr*>(m_Attrs.GetBuffer())[index];
    attr.nextSameName = attr.nextSameQualified = -1;
    if (nameIsNew) {
        int32_t* pHead = AttrBucket(attr, false);
        attr.nextSameName = *pHead;
        *pHead = index;
    }
    int32_t* pHead = AttrBucket(attr, true);
    attr.nextSameQualified = *pHead;
    *pHead = index;
}

bool CXML_Parser::MakeAttrBuckets(int32_t count)
{
    int64_t buckets = kMinAttrBuckets;
    // Doubles until there are at least two buckets per attribute or the cap is reached; starting
    // from 32, a count of 17 would need 34 and get 64.
    while (buckets < 2 * int64_t(count) && buckets < kMaxAttrBuckets)
        buckets *= 2;
    if (buckets <= m_nAttrBuckets)
        return true;
    // Room first: should it fail, the tables stay as they are.
    const int32_t bytes = static_cast<int32_t>(2 * buckets * int64_t(sizeof(int32_t)));
    if (!m_AttrBuckets.ExpandBuf(bytes - m_AttrBuckets.GetSize()))
        return false;
    // The key is made once per parser and then kept, so hashes stored in gathered attributes stay
    // valid when the tables grow.
    if (!m_bAttrHashKey) {
        m_AttrHashKey = ZQ_NewHashKey();
        m_bAttrHashKey = true;
    }
    // If tables were in use before, the attributes already carry their hashes and only the links
    // have to be rebuilt.
    const bool hashed = m_nAttrBuckets > 0;
    m_AttrBuckets.Clear();
    m_AttrBuckets.AppendBlock(nullptr, bytes);
    m_nAttrBuckets = static_cast<int32_t>(buckets);
    int32_t* pHeads = reinterpret_cast<int32_t*>(m_AttrBuckets.GetBuffer());
    for (int32_t i = 0; i < 2 * m_nAttrBuckets; i++)
        pHeads[i] = -1;
    // The attributes gathered so far have distinct qualified names; a name is
    // indexed by its first attribute only.
    const int32_t gathered = m_Attrs.GetSize() / static_cast<int32_t>(sizeof(GatheredAttr));
    GatheredAttr* pAttrs = reinterpret_cast<GatheredAttr*>(m_Attrs.GetBuffer());
    // Goes in order of arrival and searches before adding, so the search sees earlier attributes
    // only and the first of each name is the one indexed.
    for (int32_t i = 0; i < gathered; i++) {
        if (!hashed)
            HashAttrName(pAttrs[i]);
        AddToBuckets(i, FindInBucket(pAttrs[i], false) < 0);
    }
    return true;
}

// Adds an attribute or, when its name repeats an earlier one, overwrites that one's value in
// place. So a="1" b="2" a="3" ends as a with 3 followed by b with 2. Short tags use a 256-bit
// filter and a linear scan; longer ones use the hash tables.
void CXML_Parser::GatherAttribute(GatheredAttr& added)
{
    GatheredAttr* pAttrs = reinterpret_cast<GatheredAttr*>(m_Attrs.GetBuffer());
    const int32_t count = m_Attrs.GetSize() / static_cast<int32_t>(sizeof(GatheredAttr));
    // A repeated name only changes the value gathered before; its bytes stay
    // unused in m_AttrNames until the next start tag.
    GatheredAttr* pEarlier = nullptr;
    bool buckets = false;
    bool nameIsNew = true;
    if (count >= kAttrBucketsFrom && (m_nAttrBuckets > 0 || MakeAttrBuckets(count + 1))) {
        // Many attributes: found through two hash tables, one of the first
        // attribute of each name (for an empty prefix, which matches any) and
        // one of each prefix and name. Short of memory for larger tables the
        // ones there are serve, only more crowded.
        buckets = true;
        if (2 * int64_t(count + 1) > m_nAttrBuckets)
            MakeAttrBuckets(count + 1);
        // Comes after the tables are made, because making them is what creates the key.
        HashAttrName(added);
        const int32_t byName = FindInBucket(added, false);
        nameIsNew = byName < 0;
        // An empty prefix accepts the first attribute of the name. A name not seen before cannot
        // have a qualified match either, which saves the second search.
        const int32_t found = added.prefixLength == 0 ? byName : nameIsNew ? -1 : FindInBucket(added, true);
        if (found >= 0)
            pEarlier = &pAttrs[found];
    } else {
        // A name whose bit is clear has not been seen in this start tag.
        const uint8_t* name = m_AttrNames.GetBuffer() + added.nameStart;
        // For id this is (2 * 7 + 105 * 31 + 100) & 255 = 41, bit 41 of the first word. Different
        // names can share a bit, so a set bit leads to a comparison and is not itself a match.
        const uint32_t bit = added.nameLength == 0
            ? 0
            : (static_cast<uint32_t>(added.nameLength) * 7 + name[0] * 31u + name[added.nameLength - 1])
                & 255;
        const uint64_t mask = uint64_t(1) << (bit & 63);
        const bool seen = (m_AttrNameBits[bit >> 6] & mask) != 0;
        // This branch is not taken again in a tag once tables exist, so whenever it runs, every
        // attribute gathered earlier has its bit set.
        m_AttrNameBits[bit >> 6] |= mask;
        for (int32_t i = 0; seen && i < count && !pEarlier; i++) {
            m_Work.comparedNames++;
            if (SameAttrName(pAttrs[i], added))
                pEarlier = &pAttrs[i];
        }
    }
    if (pEarlier) {
        pEarlier->valueStart = added.valueStart;
        pEarlier->valueLength = added.valueLength;
        return;
    }
    // Out of memory the attribute is dropped.
    if (m_Attrs.AppendBlock(&added, static_cast<int32_t>(sizeof(added))) && buckets)
        AddToBuckets(count, nameIsNew);
}

// Copies the gathered attributes into the element's map in one reservation. If that fails, the
// element simply has no attributes.
void CXML_Parser::StoreAttributes(CXML_Element* pElement)
{
    const int32_t count = m_Attrs.GetSize() / static_cast<int32_t>(sizeof(GatheredAttr));
    if (count == 0)
        return;
    CXML_AttrMap& map = pElement->GetAttrMapForBuild();
    const int32_t first = map.GetSize();
    CXML_AttrItem* pItems = map.AppendItems(count, m_pAllocator);
    if (!pItems)
        return;
    const char* names = reinterpret_cast<const char*>(m_AttrNames.GetBuffer());
    // Taken only now that all values are decoded; an earlier pointer could have been left behind
    // when the buffer grew.
    const wchar_t* values = m_ValueDecoder.GetResult().GetPtr();
    const GatheredAttr* pAttrs = reinterpret_cast<const GatheredAttr*>(m_Attrs.GetBuffer());
    int32_t stored = 0;
    for (int32_t i = 0; i < count; i++) {
        const GatheredAttr& attr = pAttrs[i];
        // A failed attribute leaves its slot for the next one. If the second of three fails, the
        // third lands in slot 1 and the map is cut to two items.
        CXML_AttrItem& item = pItems[stored];
        item.m_QSpaceName.Set(CZQ_ByteStringC(names + attr.prefixStart, attr.prefixLength), m_pAllocator);
        item.m_AttrName.Set(CZQ_ByteStringC(names + attr.nameStart, attr.nameLength), m_pAllocator);
        item.m_Value.Set(CZQ_WideStringC(values + attr.valueStart, attr.valueLength), m_pAllocator);
        // A string that could not be copied drops its attribute.
        if (item.m_QSpaceName.GetLength() != attr.prefixLength
            || item.m_AttrName.GetLength() != attr.nameLength
            || item.m_Value.GetLength() != attr.valueLength) {
            item.Empty(m_pAllocator);
            continue;
        }
        stored++;
    }
    // The slots beyond the stored ones hold empty strings, which Truncate depends on.
    map.Truncate(first + stored, m_pAllocator);
}

CXML_Element* CXML_Parser::ParseElement(CXML_Element* pParent, bool bStartTag)
{
    m_bTooDeep = false;
    m_bElementClosed = false;
    CXML_Element* pElement = nullptr;
    const StartTag started = ParseStartTag(pParent, bStartTag, pElement);
    if (started == StartTag::Closed)
        m_bElementClosed = true;
    if (started == StartTag::Open)
        ParseContent(pElement);
    // Everything read for the element must have been UTF-8, up to a sequence
    // cut off by the end of input.
    CheckConsumedBytes();
    if (!m_bAbandoned && IsEOF() && !m_Utf8.IsComplete())
        Refuse(Refusal::NotUTF8);
    OverBudget();
    if (pElement && (m_bTooDeep || m_Refusal != Refusal::None)) {
        DestroyElement(pElement);
        pElement = nullptr;
        m_bElementClosed = false;
    }
    return pElement;
}

void CXML_Parser::SkipDeclaration()
{
    uint8_t ch;
    if (!PeekByte(ch))
        return;
    m_dwIndex++;
    if (ch == '[') {
        SkipLiterals("]]>");
    } else if (ch == '-') {
        uint8_t second;
        if (PeekByte(second))
            m_dwIndex++;
        SkipLiterals("-->");
    } else {
        if (ch == 'D')
            NoteDoctype(true);
        SkipLiterals(">");
    }
}

// The content of pRoot and of every element inside it. The open elements are
// found through their parent pointers, so nesting costs no stack.
void CXML_Parser::ParseContent(CXML_Element* pRoot)
{
    CXML_Element* pCurrent = pRoot;
    int depth = 1;
    // With verbatim references '&' is text; '<' never occurs inside a run.
    const uint8_t referenceStop = m_bVerbatimRefs ? '<' : '&';
    BlockSearch search;
    bool enterElement = true;
    for (;;) {
        if (enterElement) {
            enterElement = false;
            if (!m_bSaveSpaceChars)
                SkipWhiteSpaces();
            if (IsEOF())
                return;
            m_TextDecoder.Clear();
        }
        bool endOfInput = true;
        do {
            while (m_dwIndex < m_dwBufferSize) {
                const uint8_t* p = m_pBuffer + m_dwIndex;
                const uint8_t* limit = m_pBuffer + m_dwBufferSize;
                const uint8_t* open = FindInBlock('<', search);
                const uint8_t* end = open ? open : limit;
                bool reference = false;
                p = m_TextDecoder.InputUntil(p, end, referenceStop, limit);
                if (p < end) {
                    m_dwIndex = static_cast<uint32_t>(p + 1 - m_pBuffer);
                    m_TextDecoder.ClearStatus();
                    AppendCharRef(m_TextDecoder);
                    reference = true;
                }
                if (reference)
                    continue;
                m_dwIndex = static_cast<uint32_t>(end - m_pBuffer);
                if (!open)
                    break;
                m_dwIndex++;
                uint8_t mark;
                if (!PeekByte(mark))
                    break;
                m_dwIndex++;
                if (mark == '!') {
                    SkipDeclaration();
                    SkipWhiteSpaces();
                    m_TextDecoder.ClearStatus();
                } else if (mark == '?') {
                    SkipLiterals("?>");
                    SkipWhiteSpaces();
                } else if (mark == '/') {
                    bool hasPrefix = false;
                    ScanName(m_AttrPrefix, hasPrefix, m_AttrName);
                    SkipWhiteSpaces();
                    const bool ended = SkipLiterals(">");
                    FlushText(pCurrent);
                    if (depth == 1) {
                        m_bElementClosed = ended;
                        return;
                    }
                    pCurrent = pCurrent->GetParent();
                    depth--;
                    SkipWhiteSpaces();
                } else {
                    FlushText(pCurrent);
                    if (OverBudget())
                        return;
                    m_dwIndex--;
                    CXML_Element* pChild = nullptr;
                    const StartTag started = ParseStartTag(pCurrent, true, pChild);
                    if (started == StartTag::Rejected)
                        continue;
                    if (!pCurrent->AddChildElement(pChild)) {
                        DestroyElement(pChild);
                        continue;
                    }
                    if (depth >= kMaxDepth) {
                        m_bTooDeep = true;
                        return;
                    }
                    if (started != StartTag::Open) {
                        SkipWhiteSpaces();
                        continue;
                    }
                    pCurrent = pChild;
                    depth++;
                    endOfInput = false;
                    break;
                }
            }
            if (!endOfInput)
                break;
        } while (NextBlock());
        if (endOfInput) {
            FlushText(pCurrent);
            return;
        }
        enterElement = true;
    }
}

// Turns the decoded run into a text child. Unless spaces are kept, trailing ones are cut, and a
// run of nothing but spaces shrinks to length zero and adds no child.
void CXML_Parser::FlushText(CXML_Element* pElement)
{
    CZQ_WideStringC text = m_TextDecoder.GetResult();
    int32_t length = text.GetTextLength();
    if (!m_bSaveSpaceChars) {
        while (length > 0 && IsTrimmedSpace(text.GetPtr()[length - 1]))
            length--;
    }
    InsertContentSegment(false, CZQ_WideStringC(text.GetPtr(), length), pElement);
    // Cleared last, because the text above is a view of the decoder's result.
    m_TextDecoder.Clear();
}

void CXML_Parser::InsertContentSegment(bool bCDATA, const CZQ_WideStringC& content, CXML_Element* pElement)
{
    if (content.IsEmpty())
        return;
    CXML_TextSegment* pSegment
        = m_pAllocator ? new (m_pAllocator) CXML_TextSegment() : new CXML_TextSegment();
    if (!pSegment)
        return;
    pSegment->m_bCDATA = bCDATA;
    pSegment->m_Content.Set(content, m_pAllocator);
    // An empty copy means the allocation failed, as empty content was turned away above. On
    // success the element owns the segment; on either failure it is freed here and the text is
    // dropped.
    if (pSegment->m_Content.IsEmpty() || !pElement->AddChildContent(pSegment)) {
        pSegment->m_Content.Empty(m_pAllocator);
        ZQ_DeleteObject(pSegment, m_pAllocator);
    }
}
