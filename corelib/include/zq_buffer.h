#ifndef ZQ_BUFFER_H
#define ZQ_BUFFER_H

#include "zq_memory.h"
#include "zq_string.h"

#include <cstdint>
#include <cstring>

// Growable byte buffer. Growth is rounded up to the allocation step, which is
// max(allocated size / 4, 128) when no step is set: a fresh buffer first gets 128
// bytes and larger ones grow by about a quarter.
class CZQ_BinaryBuf : public CZQ_Object
{
public:
    explicit CZQ_BinaryBuf(_IZQ_Allocator* pAllocator = nullptr)
        : m_pAllocator(pAllocator)
    {
    }
    ~CZQ_BinaryBuf();
    CZQ_BinaryBuf(const CZQ_BinaryBuf&) = delete;
    CZQ_BinaryBuf& operator=(const CZQ_BinaryBuf&) = delete;

    // Data size 0; the buffer stays allocated.
    void Clear() { m_DataSize = 0; }
    // Room for add more bytes; false (nothing changed) when memory runs out.
    bool ExpandBuf(int32_t add);
    // Appends n bytes from src; a null src reserves n bytes without writing them.
    bool AppendBlock(const void* src, int32_t n)
    {
        // With room already there ExpandBuf would change nothing.
        if (n <= 0 || n > m_AllocSize - m_DataSize)
            return AppendBlockGrowing(src, n);
        if (src)
            std::memcpy(m_pBuffer + m_DataSize, src, static_cast<size_t>(n));
        m_DataSize += n;
        return true;
    }
    // Stores nothing when the buffer cannot grow.
    void AppendByte(uint8_t byte)
    {
        if (m_DataSize >= m_AllocSize && (!ExpandBuf(1) || m_DataSize >= m_AllocSize))
            return;
        m_pBuffer[m_DataSize++] = byte;
    }
    void EstimateSize(int32_t size, int32_t step = 0);

    // View of the data, valid until the next change.
    CZQ_ByteStringC GetByteString() const
    {
        return CZQ_ByteStringC(reinterpret_cast<const char*>(m_pBuffer), m_DataSize);
    }
    // A copy owned by out, allocated through this buffer's allocator.
    void GetByteStringL(CZQ_ByteStringL& out) const { out.Set(GetByteString(), m_pAllocator); }

    uint8_t* GetBuffer() const { return m_pBuffer; }
    int32_t GetSize() const { return m_DataSize; }
    int32_t GetAllocSize() const { return m_AllocSize; }
    _IZQ_Allocator* GetAllocator() const { return m_pAllocator; }

protected:
    bool AppendBlockGrowing(const void* src, int32_t n);

    _IZQ_Allocator* m_pAllocator = nullptr;
    int32_t m_AllocStep = 0;
    uint8_t* m_pBuffer = nullptr;
    int32_t m_DataSize = 0;
    int32_t m_AllocSize = 0;
};

// The same buffer holding wide characters (4 bytes each); sizes stay in bytes.
class CZQ_WideTextBuf : public CZQ_BinaryBuf
{
public:
    explicit CZQ_WideTextBuf(_IZQ_Allocator* pAllocator = nullptr)
        : CZQ_BinaryBuf(pAllocator)
    {
    }

    bool AppendChar(wchar_t ch)
    {
        if (m_AllocSize - m_DataSize < static_cast<int32_t>(sizeof(wchar_t)) && !ExpandBuf(sizeof(wchar_t)))
            return false;
        if (!m_pBuffer)
            return false;
        std::memcpy(m_pBuffer + m_DataSize, &ch, sizeof(wchar_t));
        m_DataSize += sizeof(wchar_t);
        return true;
    }
    CZQ_WideTextBuf& operator<<(const CZQ_WideStringC& view);
    // Room for count more characters after the data, not yet counted as data;
    // null when memory runs out. Commit then counts the characters written.
    wchar_t* Reserve(int32_t count);
    void Commit(int32_t count) { m_DataSize += count * static_cast<int32_t>(sizeof(wchar_t)); }

    int32_t GetLength() const { return m_DataSize / static_cast<int32_t>(sizeof(wchar_t)); }
    CZQ_WideStringC GetWideString() const
    {
        return CZQ_WideStringC(reinterpret_cast<const wchar_t*>(m_pBuffer), GetLength());
    }
    void GetWideStringL(CZQ_WideStringL& out) const { out.Set(GetWideString(), m_pAllocator); }
};

// Checks bytes handed over in pieces for well-formed UTF-8 (RFC 3629): no
// stray or missing continuation byte, no overlong form, no surrogate, nothing
// past U+10FFFF, no 0xC0, 0xC1 or 0xF5-0xFF. A sequence may span pieces.
class CZQ_UTF8Validator
{
public:
    // False once any byte so far was not part of well-formed UTF-8.
    bool Feed(const uint8_t* pBytes, size_t count);
    // Whether everything fed is well-formed and no sequence is left open.
    bool IsComplete() const { return m_bValid && m_Needed == 0; }
    bool IsValid() const { return m_bValid; }

private:
    uint8_t m_Needed = 0; // continuation bytes still to come
    uint8_t m_Low = 0x80; // the range of the next continuation byte
    uint8_t m_High = 0xBF;
    bool m_bValid = true;
};

// Byte-at-a-time UTF-8 decoder appending to a wide text buffer. Malformed input
// is dropped silently: a lead or ASCII byte abandons a pending sequence, stray
// continuation bytes and 0xFE/0xFF are ignored; a decoded value of 0 gives U+FFFD.
class CZQ_UTF8Decoder
{
public:
    explicit CZQ_UTF8Decoder(_IZQ_Allocator* pAllocator = nullptr)
        : m_Buffer(pAllocator)
    {
    }

    void Input(uint8_t byte);
    // The same as Input for each byte of [begin, end) up to the first byte equal
    // to stop (an ASCII byte); returns where it stopped (stop's position or end).
    // Bytes up to readable (at least end) may be read, never used past end.
    const uint8_t* InputUntil(
        const uint8_t* begin, const uint8_t* end, uint8_t stop, const uint8_t* readable = nullptr);
    // Appends ch unchanged, leaving the pending state alone.
    void AppendChar(uint32_t ch) { m_Buffer.AppendChar(static_cast<wchar_t>(ch)); }
    // Empties the output and forgets a pending sequence.
    void Clear()
    {
        m_Buffer.Clear();
        m_PendingBytes = 0;
    }
    // Forgets a pending sequence only.
    void ClearStatus() { m_PendingBytes = 0; }

    CZQ_WideStringC GetResult() const { return m_Buffer.GetWideString(); }
    CZQ_WideTextBuf& GetBuffer() { return m_Buffer; }
    int32_t GetPendingBytes() const { return m_PendingBytes; }

private:
    int32_t m_PendingBytes = 0;
    uint32_t m_PendingChar = 0;
    CZQ_WideTextBuf m_Buffer;
};

#endif
