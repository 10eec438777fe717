#ifndef ZQ_STRING_H
#define ZQ_STRING_H

#include "zq_memory.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

// Text types of the runtime library: reference-counted copy-on-write strings of
// bytes (CZQ_ByteString) and of 32-bit wide characters (CZQ_WideString), their
// non-owning views (the C forms) and light strings without reference counting
// whose buffer goes through an explicit allocator (the L forms).

// Data block of a string, allocated in one piece: refs (-1 marks a locked
// block), length in use, allocated length, then allocated length + 1 characters
// with a zero character at index length.
template<typename CharT>
struct CZQ_StringDataT
{
    int32_t m_nRefs;
    int32_t m_nDataLength;
    int32_t m_nAllocLength;
    CharT m_String[1];
};
typedef CZQ_StringDataT<char> CZQ_StringData;
typedef CZQ_StringDataT<wchar_t> CZQ_StringDataW;

// A block for n characters (refs 1, length n, terminated); null for n < 1 or when
// memory runs out.
CZQ_StringData* ZQ_AllocString(int32_t n);
CZQ_StringDataW* ZQ_AllocStringW(int32_t n);
// refs - 1, and the block is freed at <= 0; null is ignored.
void ZQ_ReleaseString(CZQ_StringData* pData);
void ZQ_ReleaseStringW(CZQ_StringDataW* pData);

// Raw memory operations with the contracts of memcpy, memmove, memset, memcmp.
void* ZQSYS_memcpy32(void* dst, const void* src, size_t size);
void* ZQSYS_memmove32(void* dst, const void* src, size_t size);
void* ZQSYS_memset32(void* dst, int value, size_t size);
int ZQSYS_memcmp32(const void* a, const void* b, size_t size);

// Walks both zero-terminated strings folding only 'A'-'Z'; mapped a - mapped b at
// the first difference, 0 when equal.
int ZQSYS_wcsicmp(const wchar_t* a, const wchar_t* b);
// Locale conversions (the code page is ignored); negative results become 0.
int ZQSYS_WideCharToMultiByte(int codePage, const wchar_t* src, char* dst, size_t dstSize);
int ZQSYS_MultiByteToWideChar(int codePage, const char* src, wchar_t* dst, size_t dstSize);

// Non-owning view: pointer and length. A null pointer is empty text everywhere.
template<typename CharT>
class CZQ_StringCT
{
public:
    constexpr CZQ_StringCT() = default;
    CZQ_StringCT(const CharT* s)
        : m_Ptr(s)
        , m_Length(s ? static_cast<int32_t>(std::char_traits<CharT>::length(s)) : 0)
    {
    }
    constexpr CZQ_StringCT(const CharT* s, int32_t length)
        : m_Ptr(s)
        , m_Length(length)
    {
    }

    const CharT* GetPtr() const { return m_Ptr; }
    int32_t GetLength() const { return m_Length; }
    // Length as text: 0 for a null pointer or a non-positive length.
    int32_t GetTextLength() const { return m_Ptr && m_Length > 0 ? m_Length : 0; }
    bool IsEmpty() const { return GetTextLength() == 0; }
    CharT GetAt(int32_t index) const { return m_Ptr[index]; }
    CharT operator[](int32_t index) const { return m_Ptr[index]; }
    bool operator==(const CZQ_StringCT& other) const
    {
        int32_t n = GetTextLength();
        return n == other.GetTextLength()
            && (n == 0 || std::memcmp(m_Ptr, other.m_Ptr, n * sizeof(CharT)) == 0);
    }
    bool operator!=(const CZQ_StringCT& other) const { return !(*this == other); }

protected:
    const CharT* m_Ptr = nullptr;
    int32_t m_Length = 0;
};

class CZQ_ByteStringC : public CZQ_StringCT<char>
{
public:
    using CZQ_StringCT<char>::CZQ_StringCT;
    constexpr CZQ_ByteStringC() = default;
};

class CZQ_WideStringC : public CZQ_StringCT<wchar_t>
{
public:
    using CZQ_StringCT<wchar_t>::CZQ_StringCT;
    constexpr CZQ_WideStringC() = default;
};

// Owning, reference-counted, copy-on-write string; null block = empty string.
template<typename CharT, typename ViewT>
class CZQ_StringT
{
public:
    typedef CZQ_StringDataT<CharT> Data;

    CZQ_StringT() = default;
    // n < 0: up to the terminator of s (null s gives empty); n = 0: empty.
    CZQ_StringT(const CharT* s, int32_t n = -1);
    CZQ_StringT(const ViewT& view);
    CZQ_StringT(const CZQ_StringT& other);
    CZQ_StringT(CZQ_StringT&& other) noexcept
        : m_pData(other.m_pData)
    {
        other.m_pData = nullptr;
    }
    ~CZQ_StringT();

    CZQ_StringT& operator=(const CharT* s);
    CZQ_StringT& operator=(const ViewT& view);
    CZQ_StringT& operator=(const CZQ_StringT& other);
    CZQ_StringT& operator=(CZQ_StringT&& other) noexcept;
    CZQ_StringT& operator+=(const CharT* s);
    CZQ_StringT& operator+=(const ViewT& view);
    CZQ_StringT& operator+=(CharT ch);

    void Empty();
    int32_t GetLength() const { return m_pData ? m_pData->m_nDataLength : 0; }
    bool IsEmpty() const { return GetLength() == 0; }
    // The characters, zero-terminated; an empty string gives an empty text.
    const CharT* c_str() const;
    CharT GetAt(int32_t index) const { return m_pData->m_String[index]; }
    CharT operator[](int32_t index) const { return m_pData->m_String[index]; }
    operator ViewT() const { return ViewT(c_str(), GetLength()); }

    // Writable area for at least n characters; ReleaseBuffer fixes the length
    // afterwards (-1: up to the first zero character; 0: empties the string).
    CharT* GetBuffer(int32_t n);
    void ReleaseBuffer(int32_t n = -1);

    bool Equal(const ViewT& view) const;
    // -1, 0 or 1; characters compare as unsigned values.
    int Compare(const ViewT& view) const;

    // The data block, for inspection (null when empty).
    const Data* GetData() const { return m_pData; }

protected:
    void CopyBeforeWrite();
    void AllocBeforeWrite(int32_t n);
    void AssignCopy(int32_t n, const CharT* src);
    void ConcatInPlace(int32_t n, const CharT* src);

    Data* m_pData = nullptr;
};

extern template class CZQ_StringT<char, CZQ_ByteStringC>;
extern template class CZQ_StringT<wchar_t, CZQ_WideStringC>;

class CZQ_WideString;
struct CZQ_CharMap;

class CZQ_ByteString : public CZQ_StringT<char, CZQ_ByteStringC>
{
public:
    using CZQ_StringT<char, CZQ_ByteStringC>::CZQ_StringT;
    using CZQ_StringT<char, CZQ_ByteStringC>::operator=;
    CZQ_ByteString() = default;

    // Wide to byte text in the process's character-type locale; text the locale
    // cannot represent gives an empty string. n < 0: up to the terminator.
    static CZQ_ByteString FromUnicode(const wchar_t* s, int32_t n = -1);
    static CZQ_ByteString FromUnicode(const CZQ_WideString& w);
    // map null: the default mapper.
    void ConvertFrom(const CZQ_WideString& w, CZQ_CharMap* pMap = nullptr);
};

class CZQ_WideString : public CZQ_StringT<wchar_t, CZQ_WideStringC>
{
public:
    using CZQ_StringT<wchar_t, CZQ_WideStringC>::CZQ_StringT;
    using CZQ_StringT<wchar_t, CZQ_WideStringC>::operator=;
    CZQ_WideString() = default;

    // Compares folding only 'A'-'Z'; an empty string gives 0 against a null or
    // empty s and -1 otherwise.
    int CompareNoCase(const wchar_t* s) const;
};

bool operator==(const CZQ_ByteString& a, const char* s);
bool operator==(const CZQ_ByteString& a, const CZQ_ByteString& b);
inline bool operator!=(const CZQ_ByteString& a, const char* s)
{
    return !(a == s);
}
bool operator==(const CZQ_WideString& a, const wchar_t* s);
bool operator==(const CZQ_WideString& a, const CZQ_WideString& b);
inline bool operator!=(const CZQ_WideString& a, const wchar_t* s)
{
    return !(a == s);
}

// Light owning string: a plain buffer of length characters plus a terminator.
// It does not know its allocator; every call that allocates or releases takes it,
// and the same one (or null for the default manager) is used for its whole life.
template<typename CharT, typename ViewT>
class CZQ_StringLT
{
public:
    CZQ_StringLT() = default;
    CZQ_StringLT(const CZQ_StringLT&) = delete;
    CZQ_StringLT& operator=(const CZQ_StringLT&) = delete;

    void Empty(_IZQ_Allocator* pAllocator);
    // Empty first, then a copy of view; stays empty for an empty view or when
    // memory runs out.
    void Set(const ViewT& view, _IZQ_Allocator* pAllocator);

    const CharT* GetPtr() const { return m_Ptr; }
    int32_t GetLength() const { return m_Length; }
    bool IsEmpty() const { return m_Length == 0; }
    ViewT GetView() const { return ViewT(m_Ptr, m_Length); }
    operator ViewT() const { return GetView(); }
    bool Equal(const ViewT& view) const { return GetView() == view; }
    void Swap(CZQ_StringLT& other)
    {
        CharT* ptr = m_Ptr;
        int32_t length = m_Length;
        m_Ptr = other.m_Ptr;
        m_Length = other.m_Length;
        other.m_Ptr = ptr;
        other.m_Length = length;
    }

protected:
    CharT* m_Ptr = nullptr;
    int32_t m_Length = 0;
};

extern template class CZQ_StringLT<char, CZQ_ByteStringC>;
extern template class CZQ_StringLT<wchar_t, CZQ_WideStringC>;

class CZQ_ByteStringL : public CZQ_StringLT<char, CZQ_ByteStringC>
{
};

class CZQ_WideStringL : public CZQ_StringLT<wchar_t, CZQ_WideStringC>
{
public:
    // Removes trailing characters found in targets (and trailing U+0000); the
    // buffer stays allocated.
    void TrimRight(const wchar_t* targets);
};

// Conversion table between byte and wide text for one code page.
struct CZQ_CharMap
{
    CZQ_WideString (*m_GetWideString)(CZQ_CharMap* pMap, const CZQ_ByteString& bstr);
    CZQ_ByteString (*m_GetByteString)(CZQ_CharMap* pMap, const CZQ_WideString& wstr);
    int32_t (*m_GetCodePage)();

    // 0 gives the locale-based default mapper; other code pages give null.
    static CZQ_CharMap* GetDefaultMapper(int32_t codePage = 0);
};

extern CZQ_CharMap g_DefaultMapper;
CZQ_WideString _DefMap_GetWideString(CZQ_CharMap* pMap, const CZQ_ByteString& bstr);
CZQ_ByteString _DefMap_GetByteString(CZQ_CharMap* pMap, const CZQ_WideString& wstr);

#endif
