#ifndef COUNTINGSYSTEMMGR_H
#define COUNTINGSYSTEMMGR_H

#include "zq_memory.h"

#include <cstdlib>

// Replaces the system table of the runtime library's default manager for its
// lifetime: counts the blocks that are alive, remembers the last request, and can
// make a chosen request fail (to drive out-of-memory paths). Single-threaded.
class CountingSystemMgr
{
public:
    CountingSystemMgr()
    {
        table = *g_DefKorvaneMgr.m_pSystemMgr;
        table.Alloc = &CountingSystemMgr::alloc;
        table.AllocDebug = &CountingSystemMgr::allocDebug;
        table.Realloc = &CountingSystemMgr::realloc;
        table.ReallocDebug = &CountingSystemMgr::reallocDebug;
        table.Free = &CountingSystemMgr::free;
        table.user = this;
        previous = g_DefKorvaneMgr.m_pSystemMgr;
        g_DefKorvaneMgr.m_pSystemMgr = &table;
    }
    ~CountingSystemMgr() { g_DefKorvaneMgr.m_pSystemMgr = previous; }
    CountingSystemMgr(const CountingSystemMgr&) = delete;
    CountingSystemMgr& operator=(const CountingSystemMgr&) = delete;

    // The request with this number (1 = the next one) and every later one fail
    // when failAll is set; only that one otherwise. 0 disables failures.
    void failRequest(long number, bool failAll = false)
    {
        failAt = number == 0 ? 0 : requests + number;
        failEvery = failAll;
    }
    // Requests are counted without reaching malloc: every one fails.
    void refuseAll() { failRequest(1, true); }

    long live = 0; // blocks allocated and not yet freed
    long requests = 0; // allocations and reallocations asked for
    long failures = 0; // requests made to fail
    size_t lastSize = 0; // size of the last request
    long frees = 0;

private:
    static CountingSystemMgr* self(_ZQMEM_SystemMgr* table)
    {
        return static_cast<CountingSystemMgr*>(table->user);
    }
    bool shouldFail()
    {
        ++requests;
        if (failAt != 0 && (requests == failAt || (failEvery && requests > failAt))) {
            ++failures;
            return true;
        }
        return false;
    }
    static void* alloc(_ZQMEM_SystemMgr* table, size_t size, int)
    {
        CountingSystemMgr* me = self(table);
        me->lastSize = size;
        if (me->shouldFail())
            return nullptr;
        void* p = std::malloc(size);
        if (p)
            ++me->live;
        return p;
    }
    static void* allocDebug(_ZQMEM_SystemMgr* table, size_t size, int flags, const char*, int)
    {
        return alloc(table, size, flags);
    }
    static void* realloc(_ZQMEM_SystemMgr* table, void* pointer, size_t size, int)
    {
        CountingSystemMgr* me = self(table);
        me->lastSize = size;
        if (me->shouldFail())
            return nullptr;
        void* p = std::realloc(pointer, size);
        if (p && !pointer)
            ++me->live;
        return p;
    }
    static void* reallocDebug(
        _ZQMEM_SystemMgr* table, void* pointer, size_t size, int flags, const char*, int)
    {
        return realloc(table, pointer, size, flags);
    }
    static void free(_ZQMEM_SystemMgr* table, void* pointer, int)
    {
        CountingSystemMgr* me = self(table);
        ++me->frees;
        --me->live;
        std::free(pointer);
    }

    _ZQMEM_SystemMgr table;
    _ZQMEM_SystemMgr* previous;
    long failAt = 0;
    bool failEvery = false;
};

#endif
