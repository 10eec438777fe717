#include "zq_buffer.h"

#include <climits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

CZQ_BinaryBuf::~CZQ_BinaryBuf()
{
    if (m_pBuffer)
        ZQ_AllocatorFree(m_pAllocator, m_pBuffer);
}

bool CZQ_BinaryBuf::ExpandBuf(int32_t add)
{
    int64_t need = static_cast<int64_t>(m_DataSize) + add;
    if (m_AllocSize >= need)
        return true;
    int64_t step = m_AllocStep;
    if (step <= 0) {
        step = m_AllocSize / 4;
        if (step < 128)
            step = 128;
    }
    int64_t newSize = (need + step - 1) / step * step;
    if (newSize > INT32_MAX)
        return false;
    void* pNew = m_pBuffer ? ZQ_AllocatorRealloc(m_pAllocator, m_pBuffer, static_cast<size_t>(newSize))
                           : ZQ_AllocatorAlloc(m_pAllocator, static_cast<size_t>(newSize));
    if (!pNew)
        return false;
    m_pBuffer = static_cast<uint8_t*>(pNew);
    m_AllocSize = static_cast<int32_t>(newSize);
    return true;
}

bool CZQ_BinaryBuf::AppendBlockGrowing(const void* src, int32_t n)
{
    if (n < 0 || !ExpandBuf(n) || !m_pBuffer)
        return false;
    if (src && n > 0)
        std::memcpy(m_pBuffer + m_DataSize, src, static_cast<size_t>(n));
    m_DataSize += n;
    return true;
}

void CZQ_BinaryBuf::EstimateSize(int32_t size, int32_t step)
{
    m_AllocStep = step < 0 ? 0 : step;
    if (size <= m_AllocSize)
        return;
    void* pNew = m_pBuffer ? ZQ_AllocatorRealloc(m_pAllocator, m_pBuffer, static_cast<size_t>(size))
                           : ZQ_AllocatorAlloc(m_pAllocator, static_cast<size_t>(size));
    if (!pNew)
        return;
    m_pBuffer = static_cast<uint8_t*>(pNew);
    m_AllocSize = size;
}

CZQ_WideTextBuf& CZQ_WideTextBuf::operator<<(const CZQ_WideStringC& view)
{
    int32_t n = view.GetTextLength();
    if (n > 0 && n <= INT32_MAX / static_cast<int32_t>(sizeof(wchar_t)))
        AppendBlock(view.GetPtr(), n * static_cast<int32_t>(sizeof(wchar_t)));
    return *this;
}

wchar_t* CZQ_WideTextBuf::Reserve(int32_t count)
{
    if (count < 0 || count > INT32_MAX / static_cast<int32_t>(sizeof(wchar_t)))
        return nullptr;
    const int32_t bytes = count * static_cast<int32_t>(sizeof(wchar_t));
    if (m_AllocSize - m_DataSize < bytes && !ExpandBuf(bytes))
        return nullptr;
    if (!m_pBuffer)
        return nullptr;
    return reinterpret_cast<wchar_t*>(m_pBuffer + m_DataSize);
}

namespace {

// One byte of the decoder: updates the pending count and the accumulated value,
// and gives true with the character in ch when one is complete.
inline bool DecodeByte(uint8_t byte, int32_t& pending, uint32_t& value, wchar_t& ch)
{
    // Lead bytes 0xC0-0xFD: continuation bytes that follow, and the value bits.
    static const struct
    {
        uint8_t limit;
        int8_t pending;
        uint8_t mask;
    } kLeads[] = {{0xE0, 1, 0x1F}, {0xF0, 2, 0x0F}, {0xF8, 3, 0x07}, {0xFC, 4, 0x03}, {0xFE, 5, 0x01}};
    if (byte < 0x80) {
        pending = 0;
        ch = byte;
        return true;
    }
    if (byte < 0xC0) {
        if (pending == 0)
            return false;
        pending--;
        value |= static_cast<uint32_t>(byte & 0x3F) << (6 * pending);
        if (pending != 0)
            return false;
        ch = value ? static_cast<wchar_t>(value) : 0xFFFD;
        return true;
    }
    for (const auto& lead : kLeads) {
        if (byte < lead.limit) {
            pending = lead.pending;
            value = static_cast<uint32_t>(byte & lead.mask) << (6 * lead.pending);
            return false;
        }
    }
    return false; // 0xFE and 0xFF change nothing
}

} // namespace

void CZQ_UTF8Decoder::Input(uint8_t byte)
{
    wchar_t ch;
    if (DecodeByte(byte, m_PendingBytes, m_PendingChar, ch))
        m_Buffer.AppendChar(ch);
}

const uint8_t* CZQ_UTF8Decoder::InputUntil(
    const uint8_t* begin, const uint8_t* end, uint8_t stop, const uint8_t* readable)
{
    const uint8_t* p = begin;
    if (readable < end)
        readable = end;
    // Every byte gives at most one character, so room for all of them (and for
    // the sixteen a wide step may write beyond) is made once; short of memory,
    // byte by byte as far as it goes.
    constexpr int32_t kSlack = 16;
    wchar_t* const start = end > p && end - p <= INT32_MAX - kSlack
        ? m_Buffer.Reserve(static_cast<int32_t>(end - p) + kSlack)
        : nullptr;
    if (!start) {
        for (; p < end && *p != stop; ++p)
            Input(*p);
        return p;
    }
    wchar_t* out = start;
    int32_t pending = m_PendingBytes;
    uint32_t value = m_PendingChar;
#if defined(__SSE2__)
    // Sixteen bytes at a time: the ASCII bytes before the first non-ASCII byte,
    // the stop byte or end are widened at once (all sixteen are written, only
    // those are counted); the bytes read past end lie inside the block.
    const __m128i stops = _mm_set1_epi8(static_cast<char>(stop));
    const __m128i zero = _mm_setzero_si128();
    while (p < end && readable - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        uint32_t mask
            = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(bytes, _mm_cmpeq_epi8(bytes, stops))));
        const size_t left = size_t(end - p);
        if (left < 16)
            mask |= 1u << left;
        const uint32_t ascii = mask ? static_cast<uint32_t>(__builtin_ctz(mask)) : 16;
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(low, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(high, zero));
        out += ascii;
        p += ascii;
        if (ascii > 0)
            pending = 0;
        if (ascii == 16)
            continue;
        if (p >= end || *p == stop)
            break;
        // Non-ASCII bytes one at a time, up to the next ASCII byte.
        do {
            wchar_t ch;
            if (DecodeByte(*p, pending, value, ch))
                *out++ = ch;
            ++p;
        } while (p < end && *p >= 0x80);
    }
#endif
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    const uint64_t stopWord = ones * stop;
    while (p < end) {
        // Eight ASCII bytes without the stop byte at a time.
        if (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof(word));
            const uint64_t x = word ^ stopWord;
            if (!((word | ((x - ones) & ~x)) & highs)) {
                for (int i = 0; i < 8; ++i)
                    out[i] = p[i];
                out += 8;
                p += 8;
                pending = 0;
                continue;
            }
        }
        if (*p == stop)
            break;
        wchar_t ch;
        if (DecodeByte(*p, pending, value, ch))
            *out++ = ch;
        ++p;
    }
    m_PendingBytes = pending;
    m_PendingChar = value;
    m_Buffer.Commit(static_cast<int32_t>(out - start));
    return p;
}

namespace {

// The range of the byte after a lead byte of a longer sequence: narrower after
// 0xE0 (overlong), 0xED (surrogates), 0xF0 (overlong) and 0xF4 (past U+10FFFF).
inline void SecondByteRange(uint8_t lead, uint8_t& low, uint8_t& high)
{
    low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
}

// Continuation bytes after a lead byte; -1 for a byte that cannot lead.
inline int ContinuationsAfter(uint8_t lead)
{
    return lead >= 0xC2 && lead <= 0xDF ? 1
        : lead >= 0xE0 && lead <= 0xEF  ? 2
        : lead >= 0xF0 && lead <= 0xF4  ? 3
                                        : -1;
}

} // namespace

bool CZQ_UTF8Validator::Feed(const uint8_t* pBytes, size_t count)
{
    const uint8_t* p = pBytes;
    const uint8_t* const end = pBytes + count;
    // A sequence left open by the piece before is finished first.
    while (m_bValid && m_Needed > 0 && p < end) {
        if (*p < m_Low || *p > m_High) {
            m_bValid = false;
            break;
        }
        ++p;
        m_Low = 0x80;
        m_High = 0xBF;
        m_Needed--;
    }
    while (m_bValid && p < end) {
        // Straight to the next byte that is not ASCII: sixteen bytes at a time
        // where the piece holds them, else eight, else one.
#if defined(__SSE2__)
        if (end - p >= 16) {
            const uint32_t high = static_cast<uint32_t>(
                _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
            if (high == 0) {
                p += 16;
                continue;
            }
            p += __builtin_ctz(high);
        } else
#endif
            if (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof(word));
            if (!(word & 0x8080808080808080ULL)) {
                p += 8;
                continue;
            }
        }
        const uint8_t lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        const int needed = ContinuationsAfter(lead);
        if (needed < 0) {
            m_bValid = false;
            break;
        }
        uint8_t low, high;
        SecondByteRange(lead, low, high);
        if (end - p <= needed) {
            // Cut by the end of the piece: the rest comes with the next one.
            m_Needed = uint8_t(needed);
            m_Low = low;
            m_High = high;
            for (++p; p < end; ++p) {
                if (*p < m_Low || *p > m_High) {
                    m_bValid = false;
                    break;
                }
                m_Low = 0x80;
                m_High = 0xBF;
                m_Needed--;
            }
            break;
        }
        if (p[1] < low || p[1] > high || (needed > 1 && (p[2] & 0xC0) != 0x80)
            || (needed > 2 && (p[3] & 0xC0) != 0x80)) {
            m_bValid = false;
            break;
        }
        p += 1 + needed;
    }
    return m_bValid;
}
