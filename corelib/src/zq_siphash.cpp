/*
 * Computes SipHash values under a two-word key and produces new keys for callers. CZQ_SipHash
 * takes input in pieces of any size through Update and gives the result in Final, with m_Length
 * and m_Tail carrying an unfinished word between calls. ZQ_NewHashKey draws one process key on
 * first use and derives later keys from it by hashing a call counter. The random source is thus
 * read at most once per process.
 */
#include "zq_siphash.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// Needs bits from 1 to 63; with 0 the right shift would be by 64, which is undefined. The callers
// here pass 13 to 32.
uint64_t RotateLeft(uint64_t value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

void SipRound(uint64_t* v)
{
    v[0] += v[1];
    v[1] = RotateLeft(v[1], 13);
    v[1] ^= v[0];
    v[0] = RotateLeft(v[0], 32);
    v[2] += v[3];
    v[3] = RotateLeft(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = RotateLeft(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = RotateLeft(v[1], 17);
    v[1] ^= v[2];
    v[2] = RotateLeft(v[2], 32);
}

// Built from single bytes, so the result does not depend on the machine's byte order or on
// alignment: 01 02 followed by zeros gives 0x0201.
uint64_t ReadLittleEndian(const uint8_t* bytes)
{
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i)
        word = (word << 8) | bytes[i];
    return word;
}

// Fills the bytes from the kernel's random source; false when it cannot.
bool ReadRandom(void* pBuffer, size_t size)
{
    uint8_t* p = static_cast<uint8_t*>(pBuffer);
    size_t got = 0;
    for (int attempt = 0; got < size && attempt < 16; ++attempt) {
        // GRND_NONBLOCK makes the call fail instead of waiting when the kernel's pool is not
        // ready. The loop then ends and the device file supplies the bytes still lacking, from got
        // onward. The attempt limit keeps repeated interruptions from looping without end.
        const ssize_t n = getrandom(p + got, size - got, GRND_NONBLOCK);
        if (n > 0)
            got += size_t(n);
        else if (n < 0 && errno != EINTR)
            break;
    }
    if (got == size)
        return true;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    for (int attempt = 0; got < size && attempt < 16; ++attempt) {
        const ssize_t n = read(fd, p + got, size - got);
        if (n > 0)
            got += size_t(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fd);
    return got == size;
}

CZQ_HashKey DrawProcessKey()
{
    CZQ_HashKey key;
    uint64_t words[2];
    if (ReadRandom(words, sizeof(words))) {
        key.k0 = words[0];
        key.k1 = words[1];
        return key;
    }
    // Without a random source: what differs between runs and cannot be read
    // from the input (clocks, process number, where the stack and the code lie).
    timespec realtime {};
    timespec monotonic {};
    clock_gettime(CLOCK_REALTIME, &realtime);
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const uint64_t state[] = {uint64_t(realtime.tv_sec), uint64_t(realtime.tv_nsec),
        uint64_t(monotonic.tv_sec), uint64_t(monotonic.tv_nsec), uint64_t(getpid()),
        uint64_t(reinterpret_cast<uintptr_t>(&key)), uint64_t(reinterpret_cast<uintptr_t>(&DrawProcessKey))};
    CZQ_HashKey fixed;
    key.k0 = ZQ_SipHash13(fixed, state, sizeof(state));
    fixed.k0 = 1;
    key.k1 = ZQ_SipHash13(fixed, state, sizeof(state));
    return key;
}

} // namespace

CZQ_SipHash::CZQ_SipHash(const CZQ_HashKey& key, int compressionRounds, int finalRounds)
    : m_V {key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
        key.k1 ^ 0x7465646279746573ull}
    , m_CompressionRounds(compressionRounds)
    , m_FinalRounds(finalRounds)
{
}

void CZQ_SipHash::Compress(uint64_t word)
{
    m_V[3] ^= word;
    for (int i = 0; i < m_CompressionRounds; ++i)
        SipRound(m_V);
    m_V[0] ^= word;
}

// The low three bits of m_Length tell how many bytes wait in m_Tail. With 5 bytes and then 10, the
// second call completes a word with 3 and leaves 7 waiting at length 15, so the split does not
// affect the hash.
void CZQ_SipHash::Update(const void* pData, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    const uint8_t* end = p + size;
    // Complete the pending word, then whole words straight from the input.
    while (p < end && (m_Length & 7) != 0) {
        m_Tail |= uint64_t(*p++) << (8 * (m_Length & 7));
        if ((++m_Length & 7) == 0) {
            Compress(m_Tail);
            m_Tail = 0;
        }
    }
    for (; end - p >= 8; p += 8, m_Length += 8)
        Compress(ReadLittleEndian(p));
    for (; p < end; ++p, ++m_Length)
        m_Tail |= uint64_t(*p) << (8 * (m_Length & 7));
}

// Works on a copy of the state, so it can be called midway and Update continued afterwards.
uint64_t CZQ_SipHash::Final() const
{
    uint64_t v[4] = {m_V[0], m_V[1], m_V[2], m_V[3]};
    // At most seven bytes are pending, which leaves the top byte free for the length modulo 256:
    // 15 bytes put 0x0F there.
    const uint64_t last = m_Tail | (m_Length << 56);
    v[3] ^= last;
    for (int i = 0; i < m_CompressionRounds; ++i)
        SipRound(v);
    v[0] ^= last;
    v[2] ^= 0xff;
    for (int i = 0; i < m_FinalRounds; ++i)
        SipRound(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

uint64_t ZQ_SipHash13(const CZQ_HashKey& key, const void* pData, size_t size)
{
    CZQ_SipHash hash(key);
    hash.Update(pData, size);
    return hash.Final();
}

CZQ_HashKey ZQ_NewHashKey()
{
    // The language runs this initialization once, even when several threads arrive together.
    static const CZQ_HashKey processKey = DrawProcessKey();
    static std::atomic<uint64_t> calls {0};
    // Relaxed order is enough, as callers need distinct numbers and no ordering of other memory.
    // The second word, 0 or 1, separates the two halves derived from one number.
    const uint64_t call = calls.fetch_add(1, std::memory_order_relaxed);
    const uint64_t words[2] = {call, 0};
    const uint64_t otherWords[2] = {call, 1};
    CZQ_HashKey key;
    key.k0 = ZQ_SipHash13(processKey, words, sizeof(words));
    key.k1 = ZQ_SipHash13(processKey, otherWords, sizeof(otherWords));
    return key;
}
