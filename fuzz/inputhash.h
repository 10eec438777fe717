#ifndef INPUTHASH_H
#define INPUTHASH_H

// A hash of the whole input (FNV-1a), for the choices a target makes per
// input: the parser's settings, or whether an expensive cross-check runs.
// Taken from the input, so a saved input replays exactly as it ran.

#include <cstddef>
#include <cstdint>

inline uint32_t inputHash(const uint8_t* data, size_t size)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    // The low bits of FNV-1a follow the last byte closely; fold the high ones in.
    return hash ^ (hash >> 16);
}

#endif
