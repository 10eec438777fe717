#include "zq_buffer.h"

#include <climits>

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

bool CZQ_BinaryBuf::AppendBlock(const void* src, int32_t n)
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

wchar_t* CZQ_WideTextBuf::AppendSpace(int32_t count)
{
    if (count < 0 || count > INT32_MAX / static_cast<int32_t>(sizeof(wchar_t)))
        return nullptr;
    int32_t bytes = count * static_cast<int32_t>(sizeof(wchar_t));
    if (m_AllocSize - m_DataSize < bytes && !ExpandBuf(bytes))
        return nullptr;
    if (!m_pBuffer)
        return nullptr;
    wchar_t* pSpace = reinterpret_cast<wchar_t*>(m_pBuffer + m_DataSize);
    m_DataSize += bytes;
    return pSpace;
}

void CZQ_UTF8Decoder::Input(uint8_t byte)
{
    if (byte < 0x80) {
        m_PendingBytes = 0;
        m_Buffer.AppendChar(byte);
    } else if (byte < 0xC0) {
        if (m_PendingBytes == 0)
            return;
        m_PendingBytes--;
        m_PendingChar |= static_cast<uint32_t>(byte & 0x3F) << (6 * m_PendingBytes);
        if (m_PendingBytes == 0)
            m_Buffer.AppendChar(m_PendingChar ? static_cast<wchar_t>(m_PendingChar) : 0xFFFD);
    } else if (byte < 0xE0) {
        m_PendingBytes = 1;
        m_PendingChar = static_cast<uint32_t>(byte & 0x1F) << 6;
    } else if (byte < 0xF0) {
        m_PendingBytes = 2;
        m_PendingChar = static_cast<uint32_t>(byte & 0x0F) << 12;
    } else if (byte < 0xF8) {
        m_PendingBytes = 3;
        m_PendingChar = static_cast<uint32_t>(byte & 0x07) << 18;
    } else if (byte < 0xFC) {
        m_PendingBytes = 4;
        m_PendingChar = static_cast<uint32_t>(byte & 0x03) << 24;
    } else if (byte < 0xFE) {
        m_PendingBytes = 5;
        m_PendingChar = static_cast<uint32_t>(byte & 0x01) << 30;
    }
}

void CZQ_UTF8Decoder::InputAscii(const uint8_t* bytes, int32_t count)
{
    if (count <= 0)
        return;
    m_PendingBytes = 0;
    wchar_t* out = m_Buffer.AppendSpace(count);
    if (!out) {
        // Short of memory: as many characters as still fit, one at a time.
        for (int32_t i = 0; i < count; i++)
            m_Buffer.AppendChar(bytes[i]);
        return;
    }
    for (int32_t i = 0; i < count; i++)
        out[i] = bytes[i];
}
