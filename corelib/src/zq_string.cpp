/*
 * Implements reference-counted strings for char and wchar_t, strings whose buffer comes from a
 * caller's allocator, and conversion between the two character types. Copies of a CZQ_StringT
 * share one block until a write; writers first get a block of their own through GetBuffer,
 * AllocBeforeWrite or CopyBeforeWrite, or build a new one. A null m_pData stands for the empty
 * string, and failed allocations also end in null or leave the old text. Conversion goes through a
 * CZQ_CharMap, whose default entries use the C library's current locale.
 */
#include "zq_string.h"

#include <climits>
#include <cstddef>
#include <cstdlib>

namespace {

// Returns a block with one reference and room for n characters plus terminator, or null for n
// below 1. The text is left unset although m_nDataLength is already n, so the caller must fill it
// or lower the length.
template<typename CharT>
CZQ_StringDataT<CharT>* AllocData(int32_t n)
{
    typedef CZQ_StringDataT<CharT> Data;
    constexpr size_t header = offsetof(Data, m_String);
    // The limit is divided instead of the size multiplied, so a large n cannot wrap; the final 1
    // taken off is the terminator's place.
    if (n < 1 || static_cast<size_t>(n) > (ZQMEM_MAX_REQUEST - header) / sizeof(CharT) - 1)
        return nullptr;
    Data* pData = static_cast<Data*>(
        ZQMEM_DefaultAlloc2(header + (static_cast<size_t>(n) + 1) * sizeof(CharT), 1, 0));
    if (!pData)
        return nullptr;
    pData->m_nRefs = 1;
    pData->m_nDataLength = n;
    pData->m_nAllocLength = n;
    pData->m_String[n] = 0;
    return pData;
}

template<typename CharT>
void ReleaseData(CZQ_StringDataT<CharT>* pData)
{
    if (!pData)
        return;
    // A negative count, which marks a block that is not to be shared, also ends here at or below
    // zero, so its one owner frees it.
    if (--pData->m_nRefs <= 0)
        ZQMEM_DefaultFree(pData, 0);
}

template<typename CharT>
void CopyChars(CharT* dst, const CharT* src, int32_t n)
{
    std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(CharT));
}

// Null counts as empty, and a length beyond INT32_MAX is cut to that value.
template<typename CharT>
int32_t TextLength(const CharT* s)
{
    if (!s)
        return 0;
    size_t n = std::char_traits<CharT>::length(s);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

template<typename CharT>
const CharT* EmptyText();
template<>
const char* EmptyText<char>()
{
    return "";
}
template<>
const wchar_t* EmptyText<wchar_t>()
{
    return L"";
}

// Gives character order by code rather than by sign: byte 0xE9 is 233 here and sorts after z at
// 122, while a signed char would make it -23.
template<typename CharT>
typename std::make_unsigned<CharT>::type Unsigned(CharT ch)
{
    return static_cast<typename std::make_unsigned<CharT>::type>(ch);
}

} // namespace

CZQ_StringData* ZQ_AllocString(int32_t n)
{
    return AllocData<char>(n);
}

CZQ_StringDataW* ZQ_AllocStringW(int32_t n)
{
    return AllocData<wchar_t>(n);
}

void ZQ_ReleaseString(CZQ_StringData* pData)
{
    ReleaseData(pData);
}

void ZQ_ReleaseStringW(CZQ_StringDataW* pData)
{
    ReleaseData(pData);
}

void* ZQSYS_memcpy32(void* dst, const void* src, size_t size)
{
    return std::memcpy(dst, src, size);
}

void* ZQSYS_memmove32(void* dst, const void* src, size_t size)
{
    return std::memmove(dst, src, size);
}

void* ZQSYS_memset32(void* dst, int value, size_t size)
{
    return std::memset(dst, value, size);
}

int ZQSYS_memcmp32(const void* a, const void* b, size_t size)
{
    return std::memcmp(a, b, size);
}

// Folds just A to Z, independent of the locale; other letters must match exactly. Ab against aC
// passes the first pair and returns -1 from b and c. Both pointers must be valid.
int ZQSYS_wcsicmp(const wchar_t* a, const wchar_t* b)
{
    for (;; ++a, ++b) {
        wchar_t ca = *a >= L'A' && *a <= L'Z' ? *a - L'A' + L'a' : *a;
        wchar_t cb = *b >= L'A' && *b <= L'Z' ? *b - L'A' + L'a' : *b;
        if (ca != cb || ca == 0)
            return static_cast<int>(ca - cb);
    }
}

// The first argument is ignored and the current C locale decides the encoding. A null dst gives
// the length needed without terminator. Text that cannot be converted gives 0, the same as empty
// text. When the result fills dstSize exactly, no terminator is written.
int ZQSYS_WideCharToMultiByte(int, const wchar_t* src, char* dst, size_t dstSize)
{
    size_t n = std::wcstombs(dst, src, dstSize);
    return n == static_cast<size_t>(-1) || n > INT32_MAX ? 0 : static_cast<int>(n);
}

int ZQSYS_MultiByteToWideChar(int, const char* src, wchar_t* dst, size_t dstSize)
{
    size_t n = std::mbstowcs(dst, src, dstSize);
    return n == static_cast<size_t>(-1) || n > INT32_MAX ? 0 : static_cast<int>(n);
}

// ---- CZQ_StringT

template<typename CharT, typename ViewT>
CZQ_StringT<CharT, ViewT>::CZQ_StringT(const CharT* s, int32_t n)
{
    if (n < 0)
        n = TextLength(s);
    if (n == 0 || !s)
        return;
    m_pData = AllocData<CharT>(n);
    if (m_pData)
        CopyChars(m_pData->m_String, s, n);
}

template<typename CharT, typename ViewT>
CZQ_StringT<CharT, ViewT>::CZQ_StringT(const ViewT& view)
{
    int32_t n = view.GetTextLength();
    if (n == 0)
        return;
    m_pData = AllocData<CharT>(n);
    if (m_pData)
        CopyChars(m_pData->m_String, view.GetPtr(), n);
}

template<typename CharT, typename ViewT>
CZQ_StringT<CharT, ViewT>::CZQ_StringT(const CZQ_StringT& other)
{
    if (!other.m_pData)
        return;
    // A block with a negative count is copied instead of shared, so its owner can go on writing to
    // it unseen by this string.
    if (other.m_pData->m_nRefs < 0) {
        AssignCopy(other.m_pData->m_nDataLength, other.m_pData->m_String);
        return;
    }
    m_pData = other.m_pData;
    m_pData->m_nRefs++;
}

template<typename CharT, typename ViewT>
CZQ_StringT<CharT, ViewT>::~CZQ_StringT()
{
    ReleaseData(m_pData);
}

template<typename CharT, typename ViewT>
CZQ_StringT<CharT, ViewT>& CZQ_StringT<CharT, ViewT>::operator=(const CharT* s)
{
    int32_t n = TextLength(s);
    if (n == 0)
        Empty();
    else
        AssignCopy(n, s);
    return *this;
}

template<typename CharT, typename ViewT>
CZQ_StringT<CharT, ViewT>& CZQ_StringT<CharT, ViewT>::operator=(const ViewT& view)
{
    int32_t n = view.GetTextLength();
    if (n == 0)
        Empty();
    else
        AssignCopy(n, view.GetPtr());
    return *this;
}

template<typename CharT, typename ViewT>
CZQ_StringT<CharT, ViewT>& CZQ_StringT<CharT, ViewT>::operator=(const CZQ_StringT& other)
{
    // Two strings on the same block, or both without one, are already equal. This also covers
    // assignment to itself.
    if (m_pData == other.m_pData)
        return *this;
    if (!other.m_pData || other.m_pData->m_nDataLength == 0) {
        Empty();
    } else if ((m_pData && m_pData->m_nRefs < 0) || other.m_pData->m_nRefs < 0) {
        AssignCopy(other.m_pData->m_nDataLength, other.m_pData->m_String);
    } else {
        // Dropping the old block first is harmless to the source, because other still holds its
        // own reference to a different block.
        Empty();
        m_pData = other.m_pData;
        m_pData->m_nRefs++;
    }
    return *this;
}

template<typename CharT, typename ViewT>
CZQ_StringT<CharT, ViewT>& CZQ_StringT<CharT, ViewT>::operator=(CZQ_StringT&& other) noexcept
{
    // Without this test, moving a string onto itself would release its block and lose the text.
    if (this != &other) {
        ReleaseData(m_pData);
        m_pData = other.m_pData;
        other.m_pData = nullptr;
    }
    return *this;
}

template<typename CharT, typename ViewT>
CZQ_StringT<CharT, ViewT>& CZQ_StringT<CharT, ViewT>::operator+=(const CharT* s)
{
    if (s)
        ConcatInPlace(TextLength(s), s);
    return *this;
}

template<typename CharT, typename ViewT>
CZQ_StringT<CharT, ViewT>& CZQ_StringT<CharT, ViewT>::operator+=(const ViewT& view)
{
    if (!view.IsEmpty())
        ConcatInPlace(view.GetLength(), view.GetPtr());
    return *this;
}

template<typename CharT, typename ViewT>
CZQ_StringT<CharT, ViewT>& CZQ_StringT<CharT, ViewT>::operator+=(CharT ch)
{
    // ch is a copy on the stack, so its address stays valid even when the append replaces the
    // block.
    ConcatInPlace(1, &ch);
    return *this;
}

template<typename CharT, typename ViewT>
void CZQ_StringT<CharT, ViewT>::Empty()
{
    if (!m_pData)
        return;
    // Below 2 this string is the sole owner, negative counts included, so the block goes;
    // otherwise just the reference is given up.
    if (m_pData->m_nRefs < 2)
        ZQMEM_DefaultFree(m_pData, 0);
    else
        m_pData->m_nRefs--;
    m_pData = nullptr;
}

template<typename CharT, typename ViewT>
const CharT* CZQ_StringT<CharT, ViewT>::c_str() const
{
    // The result is never null, but it points into the block and goes stale when the string
    // changes it.
    return m_pData ? m_pData->m_String : EmptyText<CharT>();
}

// Gives a writable, unshared buffer for at least n characters, with the present text kept. After
// writing, ReleaseBuffer must set the length. Null comes back for a failed allocation, leaving the
// string as it was, or for n of 0 or less without a block.
template<typename CharT, typename ViewT>
CharT* CZQ_StringT<CharT, ViewT>::GetBuffer(int32_t n)
{
    if (!m_pData) {
        if (n <= 0)
            return nullptr;
        m_pData = AllocData<CharT>(n);
        if (!m_pData)
            return nullptr;
        m_pData->m_nDataLength = 0;
        m_pData->m_String[0] = 0;
        return m_pData->m_String;
    }
    if (m_pData->m_nRefs <= 1 && m_pData->m_nAllocLength >= n)
        return m_pData->m_String;
    int32_t length = m_pData->m_nDataLength;
    // A shared abc with n of 10 moves to a new block that holds 10 characters and still has length
    // 3; the other owners keep the old one.
    Data* pNew = AllocData<CharT>(n > length ? n : length);
    if (!pNew)
        return nullptr;
    CopyChars(pNew->m_String, m_pData->m_String, length + 1);
    pNew->m_nDataLength = length;
    ReleaseData(m_pData);
    m_pData = pNew;
    return m_pData->m_String;
}

// Fixes the length after direct writing. A negative n searches for the terminator, but no further
// than the allocated length, and a larger n is cut to it. Length 0 drops the block, so the empty
// string returns to a null m_pData.
template<typename CharT, typename ViewT>
void CZQ_StringT<CharT, ViewT>::ReleaseBuffer(int32_t n)
{
    if (!m_pData)
        return;
    CopyBeforeWrite();
    // Separating from a shared block can fail and leave no block at all.
    if (!m_pData)
        return;
    if (n < 0) {
        n = 0;
        while (n < m_pData->m_nAllocLength && m_pData->m_String[n] != 0)
            n++;
    }
    if (n > m_pData->m_nAllocLength)
        n = m_pData->m_nAllocLength;
    if (n == 0) {
        Empty();
        return;
    }
    m_pData->m_nDataLength = n;
    m_pData->m_String[n] = 0;
}

template<typename CharT, typename ViewT>
bool CZQ_StringT<CharT, ViewT>::Equal(const ViewT& view) const
{
    int32_t n = view.GetTextLength();
    if (!m_pData)
        return n == 0;
    // Comparing lengths first keeps memcmp within both texts, and null characters inside the text
    // count like any others.
    if (m_pData->m_nDataLength != n)
        return false;
    return n == 0 || std::memcmp(m_pData->m_String, view.GetPtr(), n * sizeof(CharT)) == 0;
}

template<typename CharT, typename ViewT>
int CZQ_StringT<CharT, ViewT>::Compare(const ViewT& view) const
{
    int32_t otherLength = view.GetTextLength();
    if (!m_pData)
        return otherLength != 0 ? -1 : 0;
    int32_t thisLength = m_pData->m_nDataLength;
    int32_t common = thisLength < otherLength ? thisLength : otherLength;
    // Characters are compared one by one because memcmp would order wchar_t by its bytes, which on
    // a little-endian machine is not the order of the values. If one text begins the other, the
    // shorter sorts first: ab before abc.
    for (int32_t i = 0; i < common; i++) {
        auto a = Unsigned(m_pData->m_String[i]);
        auto b = Unsigned(view.GetPtr()[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (thisLength == otherLength)
        return 0;
    return thisLength < otherLength ? -1 : 1;
}

template<typename CharT, typename ViewT>
void CZQ_StringT<CharT, ViewT>::CopyBeforeWrite()
{
    if (!m_pData || m_pData->m_nRefs <= 1)
        return;
    Data* pOld = m_pData;
    // The count was at least 2, so the old block survives this and can still be read for the copy.
    // If the new block cannot be had, this string ends up empty.
    pOld->m_nRefs--;
    m_pData = AllocData<CharT>(pOld->m_nDataLength);
    if (m_pData)
        CopyChars(m_pData->m_String, pOld->m_String, pOld->m_nDataLength + 1);
}

// Meant for overwriting: unless the block is unshared and large enough, the old text is discarded.
// The length is not set here; AssignCopy does that.
template<typename CharT, typename ViewT>
void CZQ_StringT<CharT, ViewT>::AllocBeforeWrite(int32_t n)
{
    if (m_pData && m_pData->m_nRefs <= 1 && m_pData->m_nAllocLength >= n)
        return;
    Empty();
    m_pData = AllocData<CharT>(n);
}

template<typename CharT, typename ViewT>
void CZQ_StringT<CharT, ViewT>::AssignCopy(int32_t n, const CharT* src)
{
    // Text taken from this string's own block is copied out before the block is
    // reused or released.
    if (m_pData && src >= m_pData->m_String && src <= m_pData->m_String + m_pData->m_nAllocLength) {
        // The temporary holds its own block, so the move can release the old one that src points
        // into.
        CZQ_StringT copy(src, n);
        *this = std::move(copy);
        return;
    }
    AllocBeforeWrite(n);
    if (!m_pData)
        return;
    CopyChars(m_pData->m_String, src, n);
    m_pData->m_nDataLength = n;
    m_pData->m_String[n] = 0;
}

// Appends in place when the block is unshared and has room, otherwise builds a new block of
// exactly the joined length. If that length would overflow or memory is short, the old text stays
// unchanged. Repeated appends therefore reallocate unless GetBuffer has reserved room beforehand.
template<typename CharT, typename ViewT>
void CZQ_StringT<CharT, ViewT>::ConcatInPlace(int32_t n, const CharT* src)
{
    if (n <= 0 || !src)
        return;
    if (!m_pData) {
        m_pData = AllocData<CharT>(n);
        if (m_pData)
            CopyChars(m_pData->m_String, src, n);
        return;
    }
    int32_t length = m_pData->m_nDataLength;
    if (n > INT32_MAX - length)
        return;
    if (m_pData->m_nRefs <= 1 && length + n <= m_pData->m_nAllocLength) {
        CopyChars(m_pData->m_String + length, src, n);
        m_pData->m_nDataLength = length + n;
        m_pData->m_String[length + n] = 0;
        return;
    }
    Data* pNew = AllocData<CharT>(length + n);
    if (!pNew)
        return;
    CopyChars(pNew->m_String, m_pData->m_String, length);
    CopyChars(pNew->m_String + length, src, n);
    // The old block is released after both copies, since src may point into it, as when a string
    // is appended to itself.
    ReleaseData(m_pData);
    m_pData = pNew;
}

// The template bodies are in this source file, so other units can link just the character types
// instantiated here.
template class CZQ_StringT<char, CZQ_ByteStringC>;
template class CZQ_StringT<wchar_t, CZQ_WideStringC>;

// ---- CZQ_ByteString, CZQ_WideString

CZQ_ByteString CZQ_ByteString::FromUnicode(const wchar_t* s, int32_t n)
{
    if (n < 0)
        n = TextLength(s);
    return FromUnicode(CZQ_WideString(s, n));
}

CZQ_ByteString CZQ_ByteString::FromUnicode(const CZQ_WideString& w)
{
    CZQ_ByteString result;
    result.ConvertFrom(w);
    return result;
}

void CZQ_ByteString::ConvertFrom(const CZQ_WideString& w, CZQ_CharMap* pMap)
{
    // Code page 0 is the one the default lookup knows, so this cannot leave pMap null.
    if (!pMap)
        pMap = CZQ_CharMap::GetDefaultMapper(0);
    *this = pMap->m_GetByteString(pMap, w);
}

int CZQ_WideString::CompareNoCase(const wchar_t* s) const
{
    // A missing block and a null s both count as empty text.
    if (!m_pData)
        return !s || *s == 0 ? 0 : -1;
    return ZQSYS_wcsicmp(m_pData->m_String, s ? s : L"");
}

bool operator==(const CZQ_ByteString& a, const char* s)
{
    return a.Equal(CZQ_ByteStringC(s));
}

bool operator==(const CZQ_ByteString& a, const CZQ_ByteString& b)
{
    return a.Equal(b);
}

bool operator==(const CZQ_WideString& a, const wchar_t* s)
{
    return a.Equal(CZQ_WideStringC(s));
}

bool operator==(const CZQ_WideString& a, const CZQ_WideString& b)
{
    return a.Equal(b);
}

// ---- CZQ_StringLT

template<typename CharT, typename ViewT>
void CZQ_StringLT<CharT, ViewT>::Empty(_IZQ_Allocator* pAllocator)
{
    if (m_Ptr)
        ZQ_AllocatorFree(pAllocator, m_Ptr);
    m_Ptr = nullptr;
    m_Length = 0;
}

template<typename CharT, typename ViewT>
void CZQ_StringLT<CharT, ViewT>::Set(const ViewT& view, _IZQ_Allocator* pAllocator)
{
    int32_t n = view.GetTextLength();
    CharT* pNew = nullptr;
    if (n > 0) {
        // The new copy is made before the old buffer goes, so a view into this
        // string's own text stays readable.
        size_t count = static_cast<size_t>(n) + 1;
        // Without an allocator, count and character size go in separately so their product is
        // checked before it is formed. A failed allocation leaves the string empty, as the old
        // buffer is released below in either case.
        pNew = static_cast<CharT*>(pAllocator ? pAllocator->Alloc(pAllocator, count * sizeof(CharT))
                                              : ZQMEM_DefaultAlloc2(count, sizeof(CharT), 0));
        if (pNew) {
            CopyChars(pNew, view.GetPtr(), n);
            pNew[n] = 0;
        }
    }
    Empty(pAllocator);
    if (pNew) {
        m_Ptr = pNew;
        m_Length = n;
    }
}

template class CZQ_StringLT<char, CZQ_ByteStringC>;
template class CZQ_StringLT<wchar_t, CZQ_WideStringC>;

// Cuts trailing null characters and those in targets without reallocating. With a space and a
// semicolon as targets, a text of a, semicolon, space goes from length 3 to 1.
void CZQ_WideStringL::TrimRight(const wchar_t* targets)
{
    if (!targets || *targets == 0 || m_Length == 0 || !m_Ptr)
        return;
    int32_t n = m_Length;
    while (n > 0 && (m_Ptr[n - 1] == 0 || std::wcschr(targets, m_Ptr[n - 1])))
        n--;
    m_Ptr[n] = 0;
    m_Length = n;
}

// ---- CZQ_CharMap

CZQ_WideString _DefMap_GetWideString(CZQ_CharMap*, const CZQ_ByteString& bstr)
{
    CZQ_WideString result;
    const char* src = bstr.c_str();
    int count = ZQSYS_MultiByteToWideChar(0, src, nullptr, 0);
    if (count <= 0)
        return result;
    wchar_t* buffer = result.GetBuffer(count);
    if (!buffer)
        return result;
    ZQSYS_MultiByteToWideChar(0, src, buffer, count);
    // The second pass had room for exactly count characters and wrote no terminator; this call
    // adds it in the extra place that the block reserves.
    result.ReleaseBuffer(count);
    return result;
}

CZQ_ByteString _DefMap_GetByteString(CZQ_CharMap*, const CZQ_WideString& wstr)
{
    CZQ_ByteString result;
    const wchar_t* src = wstr.c_str();
    // The count is in bytes, which can exceed the number of wide characters in a multibyte locale.
    int count = ZQSYS_WideCharToMultiByte(0, src, nullptr, 0);
    if (count <= 0)
        return result;
    char* buffer = result.GetBuffer(count);
    if (!buffer)
        return result;
    ZQSYS_WideCharToMultiByte(0, src, buffer, count);
    result.ReleaseBuffer(count);
    return result;
}

CZQ_CharMap g_DefaultMapper = {_DefMap_GetWideString, _DefMap_GetByteString, nullptr};

// Gives null for a code page other than 0, so callers passing one must test the result.
CZQ_CharMap* CZQ_CharMap::GetDefaultMapper(int32_t codePage)
{
    return codePage == 0 ? &g_DefaultMapper : nullptr;
}
