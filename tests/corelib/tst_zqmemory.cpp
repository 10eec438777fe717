#include "countingallocator.h"
#include "countingsystemmgr.h"
#include "zq_memory.h"

#include <QtTest>

#include <cstddef>
#include <cstring>

namespace {

// Doubles as the handler's user data: countOom expects to get this variable's address back.
int g_oomCalls = 0;
void countOom(_ZQMEM_KorvaneMgr*, void* user)
{
    // Counted before the check, as a failing QCOMPARE returns from the function at once.
    ++g_oomCalls;
    QCOMPARE(user, static_cast<void*>(&g_oomCalls));
}

// A library object, to check where its new and delete go.
struct Probe : public CZQ_Object
{
    char payload[24] = {};
};

} // namespace

class TestZqMemory : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before each test function and each data row, so counts do not carry over.
    void init()
    {
        g_oomCalls = 0;
        ZQMEM_SetOOMHandler(&g_DefKorvaneMgr, countOom, &g_oomCalls);
    }
    void cleanup() { ZQMEM_SetOOMHandler(&g_DefKorvaneMgr, nullptr, nullptr); }

    // Comes first, before a CountingSystemMgr has been created, so the manager must still point at
    // g_CRTSystemMgr.
    void defaultManagerIsStaticallyReady()
    {
        QCOMPARE(g_pDefKorvaneMgr, &g_DefKorvaneMgr);
        QCOMPARE(g_DefKorvaneMgr.m_pSystemMgr, &g_CRTSystemMgr);
        QVERIFY(!g_DefKorvaneMgr.m_pObserver);
        QCOMPARE(g_DefKorvaneMgr.m_DefAllocator.m_pMgr, &g_DefKorvaneMgr);
    }

    void guard_data()
    {
        QTest::addColumn<qulonglong>("count");
        QTest::addColumn<qulonglong>("unit");
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("reachesSystem");
        QTest::addColumn<qulonglong>("requested");
        QTest::addColumn<int>("oomCalls");
        // A zero factor yields null but is no failure: nothing is requested and nothing reported.
        QTest::newRow("zero count") << 0ULL << 4ULL << 0 << false << 0ULL << 0;
        QTest::newRow("zero unit") << 4ULL << 0ULL << 0 << false << 0ULL << 0;
        // 0x7FFFFFFF bytes is the most the guard lets through. This product is one more, so it is
        // reported without asking the system.
        QTest::newRow("product 0x80000000") << 0x20000000ULL << 4ULL << 0 << false << 0ULL << 1;
        QTest::newRow("product 0x80000000, no report") << 0x20000000ULL << 4ULL << 1 << false << 0ULL << 0;
        QTest::newRow("huge count") << 0xFFFFFFFFFFFFULL << 1ULL << 0 << false << 0ULL << 1;
        // Passes the guard; the one report comes from the refusing system table.
        QTest::newRow("largest request") << 0x7FFFFFFFULL << 1ULL << 0 << true << 0x7FFFFFFFULL << 1;
        QTest::newRow("largest request, no report")
            << 0x7FFFFFFFULL << 1ULL << 1 << true << 0x7FFFFFFFULL << 0;
        // 0x2AAAAAAA * 3 = 0x7FFFFFFE still fits; one unit more makes 0x80000001.
        QTest::newRow("limit by unit 3") << 0x2AAAAAAAULL << 3ULL << 0 << true << 0x7FFFFFFEULL << 1;
        QTest::newRow("one past limit by unit 3") << 0x2AAAAAABULL << 3ULL << 0 << false << 0ULL << 1;
        // Products a 32-bit size_t would wrap around 2^32 to something small.
        QTest::newRow("0x10000 x 0x10001 wraps to 0x10000")
            << 0x10000ULL << 0x10001ULL << 0 << false << 0ULL << 1;
        QTest::newRow("0x10001 x 0x10000 wraps to 0x10000")
            << 0x10001ULL << 0x10000ULL << 0 << false << 0ULL << 1;
        QTest::newRow("0x80000001 x 2 wraps to 2") << 0x80000001ULL << 2ULL << 0 << false << 0ULL << 1;
        QTest::newRow("0xFFFFFFFF x 0xFFFFFFFF wraps to 1")
            << 0xFFFFFFFFULL << 0xFFFFFFFFULL << 1 << false << 0ULL << 0;
        QTest::newRow("0x7FFFFFFF x 2, no wrap, above") << 0x7FFFFFFFULL << 2ULL << 0 << false << 0ULL << 1;
        // Count or unit exactly at the bound, and just above it.
        QTest::newRow("unit at the bound") << 1ULL << 0x7FFFFFFFULL << 0 << true << 0x7FFFFFFFULL << 1;
        QTest::newRow("count just above the bound") << 0x80000000ULL << 1ULL << 0 << false << 0ULL << 1;
        QTest::newRow("unit just above the bound") << 1ULL << 0x80000000ULL << 0 << false << 0ULL << 1;
        // 0x7FFFFFFF / 0x8001 is 0xFFFE, and multiplied back gives 0x7FFFFFFE, the largest
        // multiple of 0x8001 within the bound.
        QTest::newRow("count and unit past 2^15, product at the bound")
            << 0x7FFFFFFFULL / 0x8001ULL << 0x8001ULL << 0 << true << (0x7FFFFFFFULL / 0x8001ULL) * 0x8001ULL
            << 1;
        QTest::newRow("0x8000 x 0x10000, product just above")
            << 0x8000ULL << 0x10000ULL << 0 << false << 0ULL << 1;
        QTest::newRow("both below 2^15") << 0x7FFFULL << 0x7FFFULL << 0 << true << 0x7FFFULL * 0x7FFFULL << 1;
    }
    // The guard decides before the system table is asked; the table here refuses
    // every request, so passing the guard shows as one request of the product.
    void guard()
    {
        QFETCH(qulonglong, count);
        QFETCH(qulonglong, unit);
        QFETCH(int, flags);
        QFETCH(bool, reachesSystem);
        QFETCH(qulonglong, requested);
        QFETCH(int, oomCalls);
        // Reallocating a null block must behave like a plain allocation, so both calls share the
        // expectations.
        for (int realloc = 0; realloc < 2; ++realloc) {
            // init() runs once per row, not per round, so the second round needs its own reset.
            g_oomCalls = 0;
            CountingSystemMgr system;
            system.refuseAll();
            void* result = realloc ? ZQMEM_DefaultRealloc2(nullptr, count, unit, flags)
                                   : ZQMEM_DefaultAlloc2(count, unit, flags);
            QVERIFY(!result);
            QCOMPARE(system.requests, reachesSystem ? 1L : 0L);
            if (reachesSystem)
                QCOMPARE(qulonglong(system.lastSize), requested);
            QCOMPARE(g_oomCalls, oomCalls);
        }
    }

    void allocAndFree()
    {
        CountingSystemMgr system;
        void* p = ZQMEM_DefaultAlloc2(4, 4, 0);
        QVERIFY(p);
        QCOMPARE(system.lastSize, size_t(16));
        QCOMPARE(system.live, 1L);
        ZQMEM_DefaultFree(p, 0);
        QCOMPARE(system.live, 0L);
        // Freeing null must not reach the system: the count of frees stays at 1.
        ZQMEM_DefaultFree(nullptr, 0);
        QCOMPARE(system.frees, 1L);
    }

    void failedReallocKeepsBlock()
    {
        CountingSystemMgr system;
        char* p = static_cast<char*>(ZQMEM_DefaultAlloc2(8, 1, 0));
        QVERIFY(p);
        std::memcpy(p, "content", 8);
        // Fails just the next request; the later reallocation goes through without lifting
        // anything.
        system.failRequest(1);
        QVERIFY(!ZQMEM_DefaultRealloc2(p, 64, 1, 0));
        QCOMPARE(g_oomCalls, 1);
        QCOMPARE(QByteArray(p), QByteArray("content"));
        QCOMPARE(system.live, 1L);
        // Past the guard, realloc is not attempted and the block stays too.
        QVERIFY(!ZQMEM_DefaultRealloc2(p, 0x40000000, 2, 1));
        QCOMPARE(QByteArray(p), QByteArray("content"));
        // On success the old pointer is dead and q owns the block, so q is what gets freed.
        char* q = static_cast<char*>(ZQMEM_DefaultRealloc2(p, 64, 1, 0));
        QVERIFY(q);
        QCOMPARE(QByteArray(q), QByteArray("content"));
        ZQMEM_DefaultFree(q, 0);
        QCOMPARE(system.live, 0L);
    }

    void noReportFlagSilencesSystemFailure()
    {
        CountingSystemMgr system;
        system.refuseAll();
        // The flag mutes failures of the system as well, not just those of the guard.
        QVERIFY(!g_DefKorvaneMgr.Alloc(10, ZQMEM_NONREPORT));
        QCOMPARE(g_oomCalls, 0);
        QVERIFY(!g_DefKorvaneMgr.Alloc(10, 0));
        QCOMPARE(g_oomCalls, 1);
    }

    void defaultAllocatorInterfaceForwards()
    {
        CountingSystemMgr system;
        _IZQ_Allocator* a = g_DefKorvaneMgr.GetDefaultAllocator();
        void* p = a->Alloc(a, 10);
        QVERIFY(p);
        p = a->Realloc(a, p, 100);
        QVERIFY(p);
        QCOMPARE(system.lastSize, size_t(100));
        a->Free(a, p);
        QCOMPARE(system.live, 0L);
    }

    void objectsUseTheManager()
    {
        CountingSystemMgr system;
        Probe* probe = new Probe;
        QVERIFY(probe);
        QCOMPARE(system.live, 1L);
        delete probe;
        QCOMPARE(system.live, 0L);

        Probe* many = new Probe[3];
        QCOMPARE(system.live, 1L);
        delete[] many;
        QCOMPARE(system.live, 0L);

        system.refuseAll();
        // A refused request makes new yield null instead of throwing, so callers have to test the
        // pointer.
        QVERIFY(!(new Probe));
    }

    void objectsWithAllocator()
    {
        CountingAllocator allocator;
        Probe* probe = new (&allocator.iface) Probe;
        QVERIFY(probe);
        QCOMPARE(allocator.allocs, 1L);
        // An object made with an allocator must go back through the same one; a null allocator
        // stands for the default manager, as the second half shows.
        ZQ_DeleteObject(probe, &allocator.iface);
        QCOMPARE(allocator.frees, 1L);

        CountingSystemMgr system;
        Probe* fallback = new (static_cast<_IZQ_Allocator*>(nullptr)) Probe;
        QCOMPARE(system.live, 1L);
        ZQ_DeleteObject(fallback, nullptr);
        QCOMPARE(system.live, 0L);
    }

    // A budget counts every block with its header as the C library lays it
    // out, serves what fits, and once it refused a request refuses every
    // later one for more memory.
    void budgetAllocator()
    {
        CountingSystemMgr system;
        CZQ_BudgetAllocator budget(1024);
        _IZQ_Allocator* a = budget.GetAllocator();
        void* first = a->Alloc(a, 100);
        QVERIFY(first);
        QVERIFY(budget.GetHeld() >= 100 + 16 + sizeof(size_t));
        QCOMPARE(budget.GetHeld() % 16, size_t(0));
        QCOMPARE(reinterpret_cast<uintptr_t>(first) % alignof(std::max_align_t), uintptr_t(0));
        std::memset(first, 1, 100);
        void* grown = a->Realloc(a, first, 300);
        QVERIFY(grown);
        QCOMPARE(static_cast<unsigned char*>(grown)[99], 1);
        const size_t oneBlock = budget.GetHeld();
        QVERIFY(oneBlock >= 300 + 16 + sizeof(size_t) && oneBlock < 300 + 64);
        // What is left, to the byte: its header and the library's word besides.
        void* second = a->AllocDebug(a, 1024 - oneBlock - 16 - sizeof(size_t), __FILE__, __LINE__);
        QVERIFY(second);
        QCOMPARE(budget.GetHeld(), size_t(1024));
        QVERIFY(!budget.Failed());
        // Sixteen bytes more are refused and leave the blocks as they were.
        QVERIFY(!a->Realloc(a, grown, 316));
        QVERIFY(budget.Failed());
        QCOMPARE(budget.GetRefused(), size_t(1));
        a->Free(a, second);
        QCOMPARE(budget.GetHeld(), oneBlock);
        // Refused from now on, though it would fit; shrinking still works.
        QVERIFY(!a->Alloc(a, 1));
        QVERIFY(!a->ReallocDebug(a, grown, 400, __FILE__, __LINE__));
        void* shrunk = a->Realloc(a, grown, 50);
        QVERIFY(shrunk);
        QVERIFY(budget.GetHeld() < oneBlock);
        QCOMPARE(budget.GetRefused(), size_t(3));
        QCOMPARE(budget.GetPeak(), size_t(1024));
        a->Free(a, shrunk);
        a->Free(a, nullptr);
        QCOMPARE(budget.GetHeld(), size_t(0));
        QCOMPARE(system.live, 0L);
        // The budget's refusals are not the manager's: no out-of-memory report.
        QCOMPARE(g_oomCalls, 0);
    }

    // A request the manager cannot serve fails the budget too, quietly.
    void budgetAllocatorOverFailingManager()
    {
        CountingSystemMgr system;
        CZQ_BudgetAllocator budget(1 << 20);
        _IZQ_Allocator* a = budget.GetAllocator();
        system.failRequest(1);
        QVERIFY(!a->Alloc(a, 10));
        QVERIFY(budget.Failed());
        QCOMPARE(budget.GetHeld(), size_t(0));
        QCOMPARE(g_oomCalls, 0);
        QVERIFY(!a->Alloc(a, size_t(ZQMEM_MAX_REQUEST)));
        QCOMPARE(system.live, 0L);
    }
};

QTEST_APPLESS_MAIN(TestZqMemory)
#include "tst_zqmemory.moc"
