#include "zq_memory.h"

#include <cstddef>
#include <cstdlib>

namespace {

void* CRTSysAlloc(_ZQMEM_SystemMgr*, size_t size, int)
{
    return std::malloc(size);
}

void* CRTSysAllocDebug(_ZQMEM_SystemMgr*, size_t size, int, const char*, int)
{
    return std::malloc(size);
}

void* CRTSysRealloc(_ZQMEM_SystemMgr*, void* pointer, size_t size, int)
{
    return std::realloc(pointer, size);
}

void* CRTSysReallocDebug(_ZQMEM_SystemMgr*, void* pointer, size_t size, int, const char*, int)
{
    return std::realloc(pointer, size);
}

void CRTSysFree(_ZQMEM_SystemMgr*, void* pointer, int)
{
    std::free(pointer);
}

// The cast relies on the function table being the first member of _ZQMEM_DefaultAllocator, so that
// a pointer to the table is also a pointer to the whole object with its m_pMgr.
CZQ_MemoryMgr* ManagerOf(_IZQ_Allocator* pAllocator)
{
    return reinterpret_cast<_ZQMEM_DefaultAllocator*>(pAllocator)->m_pMgr;
}

void* _DefAllocDebug(_IZQ_Allocator* pAllocator, size_t size, const char* file, int line)
{
    return ManagerOf(pAllocator)->AllocDebug(size, 0, file, line);
}

void* _DefAlloc(_IZQ_Allocator* pAllocator, size_t size)
{
    return ManagerOf(pAllocator)->Alloc(size, 0);
}

void* _DefReallocDebug(_IZQ_Allocator* pAllocator, void* pointer, size_t size, const char* file, int line)
{
    return ManagerOf(pAllocator)->ReallocDebug(pointer, size, 0, file, line);
}

void* _DefRealloc(_IZQ_Allocator* pAllocator, void* pointer, size_t size)
{
    return ManagerOf(pAllocator)->Realloc(pointer, size, 0);
}

void _DefFree(_IZQ_Allocator* pAllocator, void* pointer)
{
    ManagerOf(pAllocator)->Free(pointer, 0);
}

} // namespace

// The entries are positional and must follow the member order of _ZQMEM_SystemMgr; the null ones
// are not called in this code.
_ZQMEM_SystemMgr g_CRTSystemMgr = {
    CRTSysAlloc,
    CRTSysAllocDebug,
    CRTSysRealloc,
    CRTSysReallocDebug,
    nullptr,
    nullptr,
    CRTSysFree,
    nullptr,
    nullptr,
    nullptr,
};

// The embedded allocator points back at this same manager, so a call through its table reaches the
// manager's own methods, observer and handler included.
CZQ_MemoryMgr g_DefKorvaneMgr = {
    {},
    &g_CRTSystemMgr,
    nullptr,
    nullptr,
    nullptr,
    {{_DefAllocDebug, _DefAlloc, _DefReallocDebug, _DefRealloc, _DefFree}, &g_DefKorvaneMgr},
    nullptr,
    nullptr,
};

CZQ_MemoryMgr* g_pDefKorvaneMgr = &g_DefKorvaneMgr;

// The built-in table unobserved: straight to the C library, which is what the
// table's entries would do after two indirect calls.
inline bool IsPlainCRT(const _ZQMEM_SystemMgr* pSystem, const _ZQMEM_Observer* pObserver)
{
    return pSystem == &g_CRTSystemMgr && !pObserver;
}

// The shortcut also checks that the table entry is still CRTSysAlloc, so replacing the entry in
// g_CRTSystemMgr takes effect at once. The observer is told of failures too, with a null result.
void* CZQ_MemoryMgr::Alloc(size_t size, int flags)
{
    if (IsPlainCRT(m_pSystemMgr, m_pObserver) && g_CRTSystemMgr.Alloc == CRTSysAlloc) {
        void* result = std::malloc(size);
        if (!result && !(flags & ZQMEM_NONREPORT))
            ReportOOM();
        return result;
    }
    void* result = m_pSystemMgr->Alloc(m_pSystemMgr, size, flags);
    if (m_pObserver)
        m_pObserver->OnAlloc(m_pObserver, result, size, flags);
    if (!result && !(flags & ZQMEM_NONREPORT))
        ReportOOM();
    return result;
}

// Goes through the table even for the built-in one, so that file and line reach whatever function
// is installed there.
void* CZQ_MemoryMgr::AllocDebug(size_t size, int flags, const char* file, int line)
{
    void* result = m_pSystemMgr->AllocDebug(m_pSystemMgr, size, flags, file, line);
    if (m_pObserver)
        m_pObserver->OnAlloc(m_pObserver, result, size, flags);
    if (!result && !(flags & ZQMEM_NONREPORT))
        ReportOOM();
    return result;
}

void* CZQ_MemoryMgr::Realloc(void* pointer, size_t size, int flags)
{
    if (IsPlainCRT(m_pSystemMgr, m_pObserver) && g_CRTSystemMgr.Realloc == CRTSysRealloc) {
        void* result = std::realloc(pointer, size);
        if (!result && !(flags & ZQMEM_NONREPORT))
            ReportOOM();
        return result;
    }
    // The observer hears of it after the call and gets both addresses. By then the old one may no
    // longer be valid, so it can serve as a key but not be read through.
    void* result = m_pSystemMgr->Realloc(m_pSystemMgr, pointer, size, flags);
    if (m_pObserver)
        m_pObserver->OnRealloc(m_pObserver, pointer, result, size, flags);
    if (!result && !(flags & ZQMEM_NONREPORT))
        ReportOOM();
    return result;
}

void* CZQ_MemoryMgr::ReallocDebug(void* pointer, size_t size, int flags, const char* file, int line)
{
    void* result = m_pSystemMgr->ReallocDebug(m_pSystemMgr, pointer, size, flags, file, line);
    if (m_pObserver)
        m_pObserver->OnRealloc(m_pObserver, pointer, result, size, flags);
    if (!result && !(flags & ZQMEM_NONREPORT))
        ReportOOM();
    return result;
}

void CZQ_MemoryMgr::Free(void* pointer, int flags)
{
    if (!pointer)
        return;
    if (IsPlainCRT(m_pSystemMgr, m_pObserver) && g_CRTSystemMgr.Free == CRTSysFree) {
        std::free(pointer);
        return;
    }
    // The observer runs before the release, while the block still exists; afterwards the same
    // address could be handed out again.
    if (m_pObserver)
        m_pObserver->OnFree(m_pObserver, pointer, flags);
    m_pSystemMgr->Free(m_pSystemMgr, pointer, flags);
}

void CZQ_MemoryMgr::ReportOOM()
{
    if (m_pOOMHandler)
        m_pOOMHandler(this, m_pOOMHandlerParam);
}

// A manager holds one handler, so a new one replaces the old, and null turns reporting off. The
// user pointer is stored as given and must stay valid as long as the handler is set.
void ZQMEM_SetOOMHandler(_ZQMEM_KorvaneMgr* pMgr, ZQMEM_OOMHandler handler, void* user)
{
    CZQ_MemoryMgr* pManager = static_cast<CZQ_MemoryMgr*>(pMgr);
    pManager->m_pOOMHandler = handler;
    pManager->m_pOOMHandlerParam = user;
}

// Tells whether count times unit may be requested. A zero in either is refused without a report,
// which also keeps the division below from dividing by zero; a product over the limit does count
// as out of memory. Dividing the limit rather than multiplying keeps the test itself from
// wrapping.
bool CheckSizeAndUnit(size_t count, size_t unit, int flags)
{
    if (count == 0 || unit == 0)
        return false;
    // Both below 2^15: the product is below 2^30, no division needed.
    if (((count | unit) >> 15) == 0 || count <= ZQMEM_MAX_REQUEST / unit)
        return true;
    if (!(flags & ZQMEM_NONREPORT))
        g_pDefKorvaneMgr->ReportOOM();
    return false;
}

void* ZQMEM_DefaultAlloc2(size_t count, size_t unit, int flags)
{
    if (!CheckSizeAndUnit(count, unit, flags))
        return nullptr;
    return g_pDefKorvaneMgr->Alloc(count * unit, flags);
}

// A null pointer makes this a plain allocation. When the size is refused, zero included, the old
// block is neither freed nor changed and still belongs to the caller.
void* ZQMEM_DefaultRealloc2(void* pointer, size_t count, size_t unit, int flags)
{
    if (!pointer)
        return ZQMEM_DefaultAlloc2(count, unit, flags);
    if (!CheckSizeAndUnit(count, unit, flags))
        return nullptr;
    return g_pDefKorvaneMgr->Realloc(pointer, count * unit, flags);
}

void ZQMEM_DefaultFree(void* pointer, int flags)
{
    g_pDefKorvaneMgr->Free(pointer, flags);
}

// With a null allocator a size of 0 gives null, because the check on count and unit refuses it.
void* ZQ_AllocatorAlloc(_IZQ_Allocator* pAllocator, size_t size)
{
    return pAllocator ? pAllocator->Alloc(pAllocator, size) : ZQMEM_DefaultAlloc2(size, 1, 0);
}

void* ZQ_AllocatorRealloc(_IZQ_Allocator* pAllocator, void* pointer, size_t size)
{
    return pAllocator ? pAllocator->Realloc(pAllocator, pointer, size)
                      : ZQMEM_DefaultRealloc2(pointer, size, 1, 0);
}

void ZQ_AllocatorFree(_IZQ_Allocator* pAllocator, void* pointer)
{
    if (pAllocator)
        pAllocator->Free(pAllocator, pointer);
    else
        ZQMEM_DefaultFree(pointer, 0);
}

// ---- CZQ_BudgetAllocator

namespace {

// Room before each block for its size, as aligned as the manager's blocks.
constexpr size_t kBudgetHeader = alignof(std::max_align_t) > 16 ? alignof(std::max_align_t) : 16;

// What a block of size bytes (its header included) takes from the C library's
// allocator: a word of its own before the block, the whole rounded up to 16
// bytes, and at least four words. Counting that, rather than the bytes asked
// for, keeps a budget of many small blocks close to the memory they take.
constexpr size_t FootprintOf(size_t size)
{
    const size_t laidOut = (size + kBudgetHeader + sizeof(size_t) + 15) & ~size_t(15);
    return laidOut < 4 * sizeof(size_t) ? 4 * sizeof(size_t) : laidOut;
}

size_t& BudgetBlockSize(void* pBlock)
{
    return *static_cast<size_t*>(pBlock);
}

} // namespace

CZQ_BudgetAllocator::CZQ_BudgetAllocator(size_t budget)
    : m_Budget(budget)
{
    static_assert(offsetof(CZQ_BudgetAllocator, m_Iface) == 0, "the interface finds the object at its start");
    m_Iface.AllocDebug = [](_IZQ_Allocator* a, size_t size, const char*, int) {
        return reinterpret_cast<CZQ_BudgetAllocator*>(a)->Alloc(size);
    };
    m_Iface.Alloc = [](_IZQ_Allocator* a, size_t size) {
        return reinterpret_cast<CZQ_BudgetAllocator*>(a)->Alloc(size);
    };
    m_Iface.ReallocDebug = [](_IZQ_Allocator* a, void* pointer, size_t size, const char*, int) {
        return reinterpret_cast<CZQ_BudgetAllocator*>(a)->Realloc(pointer, size);
    };
    m_Iface.Realloc = [](_IZQ_Allocator* a, void* pointer, size_t size) {
        return reinterpret_cast<CZQ_BudgetAllocator*>(a)->Realloc(pointer, size);
    };
    m_Iface.Free
        = [](_IZQ_Allocator* a, void* pointer) { reinterpret_cast<CZQ_BudgetAllocator*>(a)->Free(pointer); };
}

bool CZQ_BudgetAllocator::Admits(size_t added) const
{
    return !m_bFailed && m_Held <= m_Budget && added <= m_Budget - m_Held;
}

void* CZQ_BudgetAllocator::Alloc(size_t size)
{
    if (size > ZQMEM_MAX_REQUEST - 64 || !Admits(FootprintOf(size))) {
        Refuse();
        return nullptr;
    }
    void* pBlock = g_pDefKorvaneMgr->Alloc(size + kBudgetHeader, ZQMEM_NONREPORT);
    if (!pBlock) {
        Refuse();
        return nullptr;
    }
    BudgetBlockSize(pBlock) = size;
    m_Held += FootprintOf(size);
    if (m_Held > m_Peak)
        m_Peak = m_Held;
    return static_cast<uint8_t*>(pBlock) + kBudgetHeader;
}

void* CZQ_BudgetAllocator::Realloc(void* pointer, size_t size)
{
    if (!pointer)
        return Alloc(size);
    void* pBlock = static_cast<uint8_t*>(pointer) - kBudgetHeader;
    const size_t old = FootprintOf(BudgetBlockSize(pBlock));
    if (size > ZQMEM_MAX_REQUEST - 64 || (FootprintOf(size) > old && !Admits(FootprintOf(size) - old))) {
        Refuse();
        return nullptr;
    }
    void* pGrown = g_pDefKorvaneMgr->Realloc(pBlock, size + kBudgetHeader, ZQMEM_NONREPORT);
    if (!pGrown) {
        Refuse();
        return nullptr;
    }
    BudgetBlockSize(pGrown) = size;
    m_Held = m_Held - old + FootprintOf(size);
    if (m_Held > m_Peak)
        m_Peak = m_Held;
    return static_cast<uint8_t*>(pGrown) + kBudgetHeader;
}

void CZQ_BudgetAllocator::Free(void* pointer)
{
    if (!pointer)
        return;
    void* pBlock = static_cast<uint8_t*>(pointer) - kBudgetHeader;
    m_Held -= FootprintOf(BudgetBlockSize(pBlock));
    g_pDefKorvaneMgr->Free(pBlock, 0);
}

// Being noexcept, a null return makes the new expression yield null without running the
// constructor, so callers test the pointer.
void* CZQ_Object::operator new(size_t size) noexcept
{
    return g_pDefKorvaneMgr->Alloc(size, 0);
}

void* CZQ_Object::operator new(size_t size, const char* file, int line) noexcept
{
    return g_pDefKorvaneMgr->AllocDebug(size, 0, file, line);
}

// An object made this way is not matched by a plain delete unless the allocator leads to the
// default manager, since plain delete returns the block there.
void* CZQ_Object::operator new(size_t size, _IZQ_Allocator* pAllocator) noexcept
{
    return pAllocator ? pAllocator->Alloc(pAllocator, size) : ZQMEM_DefaultAlloc2(size, 1, 0);
}

void* CZQ_Object::operator new[](size_t size) noexcept
{
    return g_pDefKorvaneMgr->Alloc(size, 0);
}

void* CZQ_Object::operator new[](size_t size, const char* file, int line) noexcept
{
    return g_pDefKorvaneMgr->AllocDebug(size, 0, file, line);
}

void CZQ_Object::operator delete(void* pointer)
{
    g_pDefKorvaneMgr->Free(pointer, 0);
}

void CZQ_Object::operator delete(void* pointer, const char*, int)
{
    g_pDefKorvaneMgr->Free(pointer, 0);
}

// The language calls this form by itself when a constructor throws after the matching new, so it
// receives the same allocator.
void CZQ_Object::operator delete(void* pointer, _IZQ_Allocator* pAllocator)
{
    ZQ_AllocatorFree(pAllocator, pointer);
}

void CZQ_Object::operator delete[](void* pointer)
{
    g_pDefKorvaneMgr->Free(pointer, 0);
}

void CZQ_Object::operator delete[](void* pointer, const char*, int)
{
    g_pDefKorvaneMgr->Free(pointer, 0);
}
