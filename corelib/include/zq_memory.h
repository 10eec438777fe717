#ifndef ZQ_MEMORY_H
#define ZQ_MEMORY_H

#include <cstddef>
#include <cstdint>

// Every allocation of the runtime library goes through one process-wide memory
// manager (g_DefKorvaneMgr) that sits on a table of system allocation functions.
// Requests given as count x unit are limited to products of 0x7FFFFFFF bytes.

// Flags word of the manager's operations: a failed request with this bit set
// returns null without calling the out-of-memory handler.
enum : int {
    ZQMEM_NONREPORT = 1,
};

// The largest single request the library accepts, in bytes.
constexpr size_t ZQMEM_MAX_REQUEST = 0x7FFFFFFF;

// System allocation table; each entry receives the table itself first.
struct _ZQMEM_SystemMgr
{
    void* (*Alloc)(_ZQMEM_SystemMgr* pMgr, size_t size, int flags);
    void* (*AllocDebug)(_ZQMEM_SystemMgr* pMgr, size_t size, int flags, const char* file, int line);
    void* (*Realloc)(_ZQMEM_SystemMgr* pMgr, void* pointer, size_t size, int flags);
    void* (*ReallocDebug)(
        _ZQMEM_SystemMgr* pMgr, void* pointer, size_t size, int flags, const char* file, int line);
    void* (*Reserved1)();
    void* (*Reserved2)();
    void (*Free)(_ZQMEM_SystemMgr* pMgr, void* pointer, int flags);
    void (*Purge)(_ZQMEM_SystemMgr* pMgr);
    void (*CollectAll)(_ZQMEM_SystemMgr* pMgr);
    void* user;
};

// The built-in table over malloc, realloc and free.
extern _ZQMEM_SystemMgr g_CRTSystemMgr;

// Allocator interface that the library's containers accept; null means the
// default manager. Implementations may append their own data after the entries.
struct _IZQ_Allocator
{
    void* (*AllocDebug)(_IZQ_Allocator* pAllocator, size_t size, const char* file, int line);
    void* (*Alloc)(_IZQ_Allocator* pAllocator, size_t size);
    void* (*ReallocDebug)(_IZQ_Allocator* pAllocator, void* pointer, size_t size, const char* file, int line);
    void* (*Realloc)(_IZQ_Allocator* pAllocator, void* pointer, size_t size);
    void (*Free)(_IZQ_Allocator* pAllocator, void* pointer);
};

// Hooks called around each operation of a manager (none is installed by default).
struct _ZQMEM_Observer
{
    void (*OnAlloc)(_ZQMEM_Observer* pObserver, void* result, size_t size, int flags);
    void (*OnRealloc)(_ZQMEM_Observer* pObserver, void* oldPointer, void* result, size_t size, int flags);
    void (*OnFree)(_ZQMEM_Observer* pObserver, void* pointer, int flags);
    void* user;
};

// Opaque public handle of a manager.
struct _ZQMEM_KorvaneMgr
{
};

typedef void (*ZQMEM_OOMHandler)(_ZQMEM_KorvaneMgr* pMgr, void* user);

class CZQ_MemoryMgr;

// The default allocator interface embedded in a manager, with the way back to it.
struct _ZQMEM_DefaultAllocator
{
    _IZQ_Allocator m_Allocator;
    CZQ_MemoryMgr* m_pMgr;
};

class CZQ_MemoryMgr : public _ZQMEM_KorvaneMgr
{
public:
    void* Alloc(size_t size, int flags);
    void* AllocDebug(size_t size, int flags, const char* file, int line);
    void* Realloc(void* pointer, size_t size, int flags);
    void* ReallocDebug(void* pointer, size_t size, int flags, const char* file, int line);
    void Free(void* pointer, int flags);
    void ReportOOM();

    _IZQ_Allocator* GetDefaultAllocator() { return &m_DefAllocator.m_Allocator; }

    _ZQMEM_SystemMgr* m_pSystemMgr;
    _ZQMEM_Observer* m_pObserver;
    ZQMEM_OOMHandler m_pOOMHandler;
    void* m_pOOMHandlerParam;
    _ZQMEM_DefaultAllocator m_DefAllocator;
    void* m_pCacheRegistry;
    void* m_pDisposal;
};

// The default manager, statically initialised; usable from program load on.
extern CZQ_MemoryMgr g_DefKorvaneMgr;
extern CZQ_MemoryMgr* g_pDefKorvaneMgr;

void ZQMEM_SetOOMHandler(_ZQMEM_KorvaneMgr* pMgr, ZQMEM_OOMHandler handler, void* user);

// False for a zero count or unit (no report) and for products above 0x7FFFFFFF
// (reported unless flags carries ZQMEM_NONREPORT).
bool CheckSizeAndUnit(size_t count, size_t unit, int flags);
void* ZQMEM_DefaultAlloc2(size_t count, size_t unit, int flags);
void* ZQMEM_DefaultRealloc2(void* pointer, size_t count, size_t unit, int flags);
void ZQMEM_DefaultFree(void* pointer, int flags);

// Allocation through an optional allocator: the allocator's entries, or the
// default manager when it is null.
void* ZQ_AllocatorAlloc(_IZQ_Allocator* pAllocator, size_t size);
void* ZQ_AllocatorRealloc(_IZQ_Allocator* pAllocator, void* pointer, size_t size);
void ZQ_AllocatorFree(_IZQ_Allocator* pAllocator, void* pointer);

// Base of the library's classes: new and delete go to the default manager. The
// placement form with an allocator uses that allocator (or the default manager
// for null); objects made that way are released with ZQ_DeleteObject. A failed
// allocation makes the new-expression yield null.
class CZQ_Object
{
public:
    void* operator new(size_t size) noexcept;
    void* operator new(size_t size, const char* file, int line) noexcept;
    void* operator new(size_t size, _IZQ_Allocator* pAllocator) noexcept;
    void* operator new[](size_t size) noexcept;
    void* operator new[](size_t size, const char* file, int line) noexcept;
    void operator delete(void* pointer);
    void operator delete(void* pointer, const char* file, int line);
    void operator delete(void* pointer, _IZQ_Allocator* pAllocator);
    void operator delete[](void* pointer);
    void operator delete[](void* pointer, const char* file, int line);
};

// An allocator interface over the default manager that holds at most a budget
// of bytes at once: each block, with a header that keeps its size, is counted
// as the C library's allocator lays it out (its own word, 16-byte steps).
// A request the budget or the manager cannot serve fails, and so does every
// later request for more memory, so whatever is being built with it is known
// to be incomplete (Failed()) rather than quietly missing a part. Blocks are
// released through it as usual; it must outlive them. Single-threaded.
class CZQ_BudgetAllocator
{
public:
    explicit CZQ_BudgetAllocator(size_t budget);
    CZQ_BudgetAllocator(const CZQ_BudgetAllocator&) = delete;
    CZQ_BudgetAllocator& operator=(const CZQ_BudgetAllocator&) = delete;

    _IZQ_Allocator* GetAllocator() { return &m_Iface; }
    // Whether a request failed since construction.
    bool Failed() const { return m_bFailed; }
    // Bytes held now and at most so far, as counted.
    size_t GetHeld() const { return m_Held; }
    size_t GetPeak() const { return m_Peak; }
    size_t GetBudget() const { return m_Budget; }
    // Requests refused so far.
    size_t GetRefused() const { return m_Refused; }

private:
    void* Alloc(size_t size);
    void* Realloc(void* pointer, size_t size);
    void Free(void* pointer);
    // Whether added more bytes fit in the budget (false once a request failed).
    bool Admits(size_t added) const;
    void Refuse()
    {
        m_bFailed = true;
        m_Refused++;
    }

    // Must stay first: the interface's entries find the object through it.
    _IZQ_Allocator m_Iface;
    size_t m_Budget;
    size_t m_Held = 0;
    size_t m_Peak = 0;
    size_t m_Refused = 0;
    bool m_bFailed = false;
};

// Runs the destructor of an object made with operator new(size, allocator) and
// hands its memory back to the same allocator.
template<class T>
void ZQ_DeleteObject(T* pObject, _IZQ_Allocator* pAllocator)
{
    if (!pObject)
        return;
    pObject->~T();
    ZQ_AllocatorFree(pAllocator, pObject);
}

#endif
