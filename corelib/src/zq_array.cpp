/*
 * Keeps a growable block of elements whose byte size is chosen at run time, with new elements
 * cleared to zero. SetSize obtains and enlarges the block; inserting, appending and copying call
 * it first and then move bytes into the room it made. m_nSize counts the elements in use and
 * m_nMaxSize those the block can hold. A pointer into the block goes stale once a call enlarges or
 * releases it.
 */
#include "zq_array.h"

#include <climits>
#include <cstring>

// The unsigned comparison also catches a negative unitSize, which turns into a huge number. Such
// sizes, and those above ZQ_ARRAY_MAX_BYTES, fall back to 4.
CZQ_BasicArray::CZQ_BasicArray(int32_t unitSize, _IZQ_Allocator* pAllocator)
    : m_pAllocator(pAllocator)
    , m_nUnitSize(static_cast<uint32_t>(unitSize) <= static_cast<uint32_t>(ZQ_ARRAY_MAX_BYTES) ? unitSize : 4)
{
}

CZQ_BasicArray::~CZQ_BasicArray()
{
    ReleaseData();
}

void CZQ_BasicArray::ReleaseData()
{
    if (m_pData)
        ZQ_AllocatorFree(m_pAllocator, m_pData);
    m_pData = nullptr;
    m_nSize = m_nMaxSize = 0;
}

// A count that is negative or beyond the byte limit empties the array and fails, while a failed
// reallocation keeps the old elements. A growBy of -1 leaves the earlier growth step in force.
bool CZQ_BasicArray::SetSize(int32_t n, int32_t growBy)
{
    const int32_t limit = m_nUnitSize > 0 ? ZQ_ARRAY_MAX_BYTES / m_nUnitSize : 0;
    if (n < 0 || n > limit) {
        ReleaseData();
        return false;
    }
    if (growBy >= 0)
        m_nGrowBy = growBy;
    if (n == 0) {
        ReleaseData();
        return true;
    }
    const size_t unit = static_cast<size_t>(m_nUnitSize);
    if (!m_pData) {
        void* pNew = ZQ_AllocatorAlloc(m_pAllocator, static_cast<size_t>(n) * unit);
        if (!pNew) {
            m_nSize = m_nMaxSize = 0;
            return false;
        }
        m_pData = static_cast<uint8_t*>(pNew);
        std::memset(m_pData, 0, static_cast<size_t>(n) * unit);
        m_nSize = m_nMaxSize = n;
        return true;
    }
    // Shrinking keeps the block, so old bytes stay behind m_nSize and must be cleared when the
    // count rises again.
    if (n <= m_nMaxSize) {
        if (n > m_nSize)
            std::memset(m_pData + m_nSize * unit, 0, (n - m_nSize) * unit);
        m_nSize = n;
        return true;
    }
    // Without a set step, growth is an eighth of the count held between 4 and 1024: 16 elements
    // give 2, raised to 4; 100 give 12; 10000 give 1250, cut to 1024.
    int32_t grow = m_nGrowBy;
    if (grow == 0) {
        grow = m_nSize / 8;
        if (grow < 4)
            grow = 4;
        else if (grow > 1024)
            grow = 1024;
    }
    int64_t newMax = static_cast<int64_t>(m_nMaxSize) + grow;
    if (newMax < n)
        newMax = n;
    // The storage never exceeds the limit, even when the growth step would.
    if (newMax > limit)
        newMax = limit;
    void* pNew = ZQ_AllocatorRealloc(m_pAllocator, m_pData, static_cast<size_t>(newMax) * unit);
    if (!pNew)
        return false;
    m_pData = static_cast<uint8_t*>(pNew);
    std::memset(m_pData + m_nSize * unit, 0, (static_cast<size_t>(newMax) - m_nSize) * unit);
    m_nMaxSize = static_cast<int32_t>(newMax);
    m_nSize = n;
    return true;
}

// An index at or past the end stretches the array over a zeroed gap: size 3, index 5 and count 2
// give size 7. Inside, size 5 with index 1 and count 2 moves four elements from 1 to 3, then
// clears 1 and 2.
uint8_t* CZQ_BasicArray::InsertSpaceAt(int32_t index, int32_t count)
{
    if (index < 0 || count <= 0)
        return nullptr;
    const size_t unit = static_cast<size_t>(m_nUnitSize);
    if (index >= m_nSize) {
        int64_t n = static_cast<int64_t>(index) + count;
        if (!SetSize(n > INT32_MAX ? -1 : static_cast<int32_t>(n), -1))
            return nullptr;
    } else {
        int32_t oldSize = m_nSize;
        int64_t n = static_cast<int64_t>(oldSize) + count;
        if (!SetSize(n > INT32_MAX ? -1 : static_cast<int32_t>(n), -1))
            return nullptr;
        std::memmove(m_pData + (index + count) * unit, m_pData + index * unit, (oldSize - index) * unit);
        std::memset(m_pData + index * unit, 0, count * unit);
    }
    return m_pData + index * unit;
}

uint8_t* CZQ_BasicArray::GetDataPtr(int32_t index) const
{
    if (index < 0 || index >= m_nSize || !m_pData)
        return nullptr;
    return m_pData + static_cast<size_t>(index) * m_nUnitSize;
}

bool CZQ_BasicArray::Append(const CZQ_BasicArray& src)
{
    if (src.m_nUnitSize != m_nUnitSize)
        return false;
    if (src.m_nSize == 0)
        return true;
    int32_t oldSize = m_nSize;
    int64_t n = static_cast<int64_t>(oldSize) + src.m_nSize;
    if (n > INT32_MAX || !SetSize(static_cast<int32_t>(n), -1))
        return false;
    std::memmove(m_pData + static_cast<size_t>(oldSize) * m_nUnitSize, src.m_pData,
        static_cast<size_t>(src.m_nSize) * m_nUnitSize);
    return true;
}

bool CZQ_BasicArray::Copy(const CZQ_BasicArray& src)
{
    if (&src == this)
        return true;
    if (src.m_nUnitSize != m_nUnitSize || !SetSize(src.m_nSize, -1))
        return false;
    if (src.m_nSize > 0)
        std::memcpy(m_pData, src.m_pData, static_cast<size_t>(src.m_nSize) * m_nUnitSize);
    return true;
}

bool CZQ_BasicArray::RemoveAt(int32_t index, int32_t count)
{
    // Comparing count with what is left after index avoids a sum that could overflow.
    if (index < 0 || count <= 0 || count > m_nSize - index)
        return false;
    const size_t unit = static_cast<size_t>(m_nUnitSize);
    std::memmove(m_pData + index * unit, m_pData + (index + count) * unit, (m_nSize - index - count) * unit);
    m_nSize -= count;
    return true;
}

bool CZQ_BasicArray::InsertAt(int32_t index, const CZQ_BasicArray* pArray)
{
    // The array itself is refused as source, because making the space changes its size and may
    // move the block being read.
    if (!pArray || pArray == this || pArray->m_nUnitSize != m_nUnitSize || index < 0)
        return false;
    if (pArray->m_nSize == 0)
        return true;
    uint8_t* pSpace = InsertSpaceAt(index, pArray->m_nSize);
    if (!pSpace)
        return false;
    std::memcpy(pSpace, pArray->m_pData, static_cast<size_t>(pArray->m_nSize) * m_nUnitSize);
    return true;
}
