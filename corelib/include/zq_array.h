#ifndef ZQ_ARRAY_H
#define ZQ_ARRAY_H

#include "zq_memory.h"

#include <cassert>
#include <cstdint>
#include <new>

// Largest storage of an array, in bytes.
constexpr int32_t ZQ_ARRAY_MAX_BYTES = 0x10000000;

// Growable array of fixed-size elements. Elements that join through growth are
// zero-filled. Automatic growth adds size / 8 elements, at least 4 and at most
// 1024; shrinking keeps the storage.
class CZQ_BasicArray : public CZQ_Object
{
public:
    // A unit size above 0x10000000 (or negative) is stored as 4.
    explicit CZQ_BasicArray(int32_t unitSize, _IZQ_Allocator* pAllocator = nullptr);
    ~CZQ_BasicArray();
    CZQ_BasicArray(const CZQ_BasicArray&) = delete;
    CZQ_BasicArray& operator=(const CZQ_BasicArray&) = delete;

    // growBy < 0 keeps the stored grow-by. n < 0 or beyond the storage limit
    // empties the array and gives false.
    bool SetSize(int32_t n, int32_t growBy = -1);
    // count zeroed elements at index (past the end: the gap is zero-filled too);
    // pointer to the element at index, or null.
    uint8_t* InsertSpaceAt(int32_t index, int32_t count);
    // Null when index is outside [0, size) or there is no data.
    uint8_t* GetDataPtr(int32_t index) const;

    bool Append(const CZQ_BasicArray& src);
    bool Copy(const CZQ_BasicArray& src);
    bool RemoveAt(int32_t index, int32_t count = 1);
    bool InsertAt(int32_t index, const CZQ_BasicArray* pArray);

    int32_t GetSize() const { return m_nSize; }
    int32_t GetUpperBound() const { return m_nSize - 1; }
    int32_t GetMaxSize() const { return m_nMaxSize; }
    int32_t GetUnitSize() const { return m_nUnitSize; }
    _IZQ_Allocator* GetAllocator() const { return m_pAllocator; }

protected:
    void ReleaseData();

    _IZQ_Allocator* m_pAllocator;
    uint8_t* m_pData = nullptr;
    int32_t m_nSize = 0;
    int32_t m_nMaxSize = 0;
    int32_t m_nGrowBy = 0;
    int32_t m_nUnitSize;
};

// Array of plain values (the library uses it over void*).
template<class TYPE>
class CZQ_ArrayTemplate : public CZQ_BasicArray
{
public:
    explicit CZQ_ArrayTemplate(_IZQ_Allocator* pAllocator = nullptr)
        : CZQ_BasicArray(sizeof(TYPE), pAllocator)
    {
    }

    bool Add(TYPE value)
    {
        if (m_nSize < m_nMaxSize)
            m_nSize++;
        else if (!SetSize(m_nSize + 1, -1))
            return false;
        reinterpret_cast<TYPE*>(m_pData)[m_nSize - 1] = value;
        return true;
    }
    // index must lie in [0, size).
    TYPE GetAt(int32_t index) const
    {
        assert(index >= 0 && index < m_nSize);
        return reinterpret_cast<const TYPE*>(m_pData)[index];
    }
    bool SetAt(int32_t index, TYPE value)
    {
        if (index < 0 || index >= m_nSize)
            return false;
        reinterpret_cast<TYPE*>(m_pData)[index] = value;
        return true;
    }
    TYPE* GetData() { return reinterpret_cast<TYPE*>(m_pData); }
    void RemoveAll() { SetSize(0, -1); }
};

// Array of records stored in place; RemoveAll runs each record's destructor.
template<class ObjectClass>
class CZQ_ObjectArray : public CZQ_BasicArray
{
public:
    explicit CZQ_ObjectArray(_IZQ_Allocator* pAllocator = nullptr)
        : CZQ_BasicArray(sizeof(ObjectClass), pAllocator)
    {
    }
    ~CZQ_ObjectArray() { RemoveAll(); }

    // A new default-constructed record at the end, or null.
    ObjectClass* AddSpace()
    {
        uint8_t* pSpace = InsertSpaceAt(m_nSize, 1);
        return pSpace ? new (pSpace) ObjectClass() : nullptr;
    }
    ObjectClass* GetAt(int32_t index) const { return reinterpret_cast<ObjectClass*>(GetDataPtr(index)); }
    ObjectClass& operator[](int32_t index) const
    {
        return *reinterpret_cast<ObjectClass*>(m_pData + index * m_nUnitSize);
    }
    void RemoveAll()
    {
        for (int32_t i = 0; i < m_nSize; i++)
            (*this)[i].~ObjectClass();
        SetSize(0, -1);
    }
};

#endif
