/*
 * Backs a library allocator table with malloc and tallies the calls. The table sits inside the
 * counting object, and the callbacks cast the table pointer they receive back to that object to
 * reach its counters.
 */
#ifndef COUNTINGALLOCATOR_H
#define COUNTINGALLOCATOR_H

#include "zq_memory.h"

#include <cstdlib>

// A caller-supplied allocator interface that serves everything from malloc and
// counts what goes through it: requests (allocations and reallocations),
// allocations, releases, and the blocks still held.
struct CountingAllocator
{
    // Must stay the first member: the callbacks treat its address as the address of the whole
    // object.
    _IZQ_Allocator iface;
    long calls = 0;
    long allocs = 0;
    long frees = 0;
    long live = 0;

    CountingAllocator()
    {
        iface.AllocDebug = [](_IZQ_Allocator* a, size_t size, const char*, int) { return a->Alloc(a, size); };
        iface.Alloc = [](_IZQ_Allocator* a, size_t size) -> void* {
            auto* self = reinterpret_cast<CountingAllocator*>(a);
            self->calls++;
            self->allocs++;
            void* p = std::malloc(size);
            if (p)
                self->live++;
            return p;
        };
        iface.ReallocDebug = [](_IZQ_Allocator* a, void* p, size_t size, const char*, int) {
            return a->Realloc(a, p, size);
        };
        iface.Realloc = [](_IZQ_Allocator* a, void* p, size_t size) -> void* {
            auto* self = reinterpret_cast<CountingAllocator*>(a);
            self->calls++;
            void* q = std::realloc(p, size);
            // Only a reallocation from null adds a block; resizing a held one leaves live
            // unchanged, and a failed request changes only calls.
            if (q && !p)
                self->live++;
            return q;
        };
        iface.Free = [](_IZQ_Allocator* a, void* p) {
            auto* self = reinterpret_cast<CountingAllocator*>(a);
            self->frees++;
            self->live--;
            std::free(p);
        };
    }
};

#endif
