#ifndef COUNTINGSYSTEMMGR_H
#define COUNTINGSYSTEMMGR_H

#include "zq_memory.h"

#include <cstdlib>
#include <unordered_map>

// Replaces the system table of the runtime library's default manager for its
// lifetime: counts the blocks that are alive and the bytes they were asked
// for (now and at most), remembers the last request, and can make a chosen
// request fail (to drive out-of-memory paths). Single-threaded.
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
    size_t liveBytes = 0; // bytes asked for by the blocks alive
    size_t peakBytes = 0; // the most liveBytes has been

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
        if (p) {
            ++me->live;
            me->track(p, size);
        }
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
        // The old block is forgotten first: it must not be looked at once realloc took it.
        const size_t oldSize = me->untrack(pointer);
        void* p = std::realloc(pointer, size);
        if (p && !pointer)
            ++me->live;
        me->track(p ? p : pointer, p ? size : oldSize);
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
        me->untrack(pointer);
        std::free(pointer);
    }

    void track(void* p, size_t size)
    {
        if (!p)
            return;
        sizes[p] = size;
        liveBytes += size;
        if (liveBytes > peakBytes)
            peakBytes = liveBytes;
    }
    // The size the block was asked for; 0 for one not tracked.
    size_t untrack(void* p)
    {
        const auto found = sizes.find(p);
        if (found == sizes.end())
            return 0;
        const size_t size = found->second;
        liveBytes -= size;
        sizes.erase(found);
        return size;
    }

    _ZQMEM_SystemMgr table;
    std::unordered_map<void*, size_t> sizes;
    _ZQMEM_SystemMgr* previous;
    long failAt = 0;
    bool failEvery = false;
};

#endif
