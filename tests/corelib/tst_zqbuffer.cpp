#include "countingsystemmgr.h"
#include "zq_array.h"
#include "zq_buffer.h"

#include <QtTest>

class TestZqBuffer : public QObject
{
    Q_OBJECT

private slots:
    // The expected sizes follow from rounding up to a step. While the block is small the step is
    // 128, so 200 bytes give 256 and 513 reserved bytes give 640.
    void growthSteps_data()
    {
        QTest::addColumn<int>("reserved"); // bytes reserved and cleared first (0: a new buffer)
        QTest::addColumn<int>("before"); // bytes appended then
        QTest::addColumn<int>("append"); // then one block (or one byte) of this size
        QTest::addColumn<int>("allocated"); // allocated size afterwards
        QTest::newRow("first byte") << 0 << 0 << 1 << 128;
        QTest::newRow("block of 128") << 0 << 0 << 128 << 128;
        QTest::newRow("block of 200") << 0 << 0 << 200 << 256;
        QTest::newRow("129th byte") << 0 << 128 << 1 << 256;
        // 600 + 100 = 700 bytes no longer fit in 640. A quarter of 640 is 160, and 5 * 160 = 800;
        // steps of 128 would have stopped at 768.
        QTest::newRow("quarter step above 512") << 513 << 600 << 100 << 800;
        QTest::newRow("fits, no growth") << 513 << 600 << 40 << 640;
    }
    void growthSteps()
    {
        QFETCH(int, reserved);
        QFETCH(int, before);
        QFETCH(int, append);
        QFETCH(int, allocated);
        CZQ_BinaryBuf buf;
        // A null source reserves bytes without copying, and Clear() then drops the size but keeps
        // the block, so the case starts with 640 bytes allocated and none in use.
        if (reserved) {
            QVERIFY(buf.AppendBlock(nullptr, reserved));
            buf.Clear();
            QCOMPARE(buf.GetSize(), 0);
        }
        const QByteArray filler(before, 'x');
        if (before)
            QVERIFY(buf.AppendBlock(filler.constData(), before));
        if (reserved)
            QCOMPARE(buf.GetAllocSize(), 640); // 600 of 640 bytes in use
        const QByteArray block(append, 'y');
        if (append == 1)
            buf.AppendByte('y');
        else
            QVERIFY(buf.AppendBlock(block.constData(), append));
        QCOMPARE(buf.GetAllocSize(), allocated);
        QCOMPARE(buf.GetSize(), before + append);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(buf.GetBuffer()), buf.GetSize()), filler + block);
    }

    void appendBlockEdges()
    {
        CZQ_BinaryBuf buf;
        // Appending nothing reports false instead of succeeding as a no-op, and a negative length
        // below does the same without touching the size.
        QVERIFY(!buf.AppendBlock("x", 0)); // nothing allocated yet
        QVERIFY(buf.AppendBlock(nullptr, 8));
        QCOMPARE(buf.GetSize(), 8);
        QVERIFY(!buf.AppendBlock("x", -1));
        QCOMPARE(buf.GetSize(), 8);
        CZQ_ByteStringL copy;
        buf.Clear();
        buf.AppendBlock("abc", 3);
        buf.GetByteStringL(copy);
        QVERIFY(copy.Equal(CZQ_ByteStringC("abc")));
        copy.Empty(nullptr);
    }

    void failedGrowthStoresNothing()
    {
        CountingSystemMgr system;
        {
            CZQ_BinaryBuf buf;
            system.refuseAll();
            buf.AppendByte('a');
            QCOMPARE(buf.GetSize(), 0);
            QVERIFY(!buf.GetBuffer());
            system.failRequest(0);
            // 128 bytes fill the first block to the end, so one more byte cannot be stored without
            // a new request.
            QVERIFY(buf.AppendBlock(nullptr, 128));
            system.refuseAll();
            buf.AppendByte('b');
            QVERIFY(!buf.AppendBlock("c", 1));
            QCOMPARE(buf.GetSize(), 128);
            QCOMPARE(buf.GetAllocSize(), 128);
            CZQ_WideTextBuf wide;
            QVERIFY(!wide.AppendChar(L'x'));
            QCOMPARE(wide.GetLength(), 0);
            system.failRequest(0);
        }
        QCOMPARE(system.live, 0L);
    }

    void wideTextBuf()
    {
        CZQ_WideTextBuf buf;
        QVERIFY(buf.AppendChar(L'a'));
        buf << CZQ_WideStringC(L"bc");
        // The size counts bytes and the length characters: 3 characters of 4 bytes make 12, which
        // holds where wchar_t is 32 bits wide.
        QCOMPARE(buf.GetSize(), 12);
        QCOMPARE(buf.GetLength(), 3);
        QCOMPARE(buf.GetAllocSize(), 128);
        CZQ_WideStringL out;
        buf.GetWideStringL(out);
        QVERIFY(out.Equal(CZQ_WideStringC(L"abc")));
        out.Empty(nullptr);
    }

    void arrayCapacities()
    {
        // Filled one element at a time: 1, 5, 9, ... by 4 while small, then size / 8.
        CZQ_ArrayTemplate<void*> array;
        QList<int> capacities;
        for (int i = 0; i < 2000; ++i) {
            QVERIFY(array.Add(reinterpret_cast<void*>(quintptr(i + 1))));
            if (capacities.isEmpty() || capacities.last() != array.GetMaxSize())
                capacities << array.GetMaxSize();
        }
        // Up to 41 the minimum step of 4 wins, as 37 / 8 is also 4; then 41 / 8 = 5 gives 46.
        QCOMPARE(capacities.mid(0, 12), (QList<int> {1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 46}));
        for (int i = 1; i < capacities.size(); ++i) {
            const int step = capacities[i] - capacities[i - 1];
            QVERIFY(step >= 4 && step <= 1024);
            // The upper bound of 1024 is out of reach with 2000 elements, whose eighth is 250;
            // growByCapped() covers it.
            QCOMPARE(step, qBound(4, capacities[i - 1] / 8, 1024));
        }
        for (int i = 0; i < 2000; ++i)
            QCOMPARE(array.GetAt(i), reinterpret_cast<void*>(quintptr(i + 1)));
    }

    void growByCapped()
    {
        CZQ_ArrayTemplate<void*> array;
        QVERIFY(array.SetSize(9000, -1));
        QCOMPARE(array.GetMaxSize(), 9000);
        // 9000 / 8 = 1125 is cut to 1024, hence 10024.
        QVERIFY(array.Add(nullptr));
        QCOMPARE(array.GetMaxSize(), 10024);
        QVERIFY(array.SetSize(10, 3));
        QCOMPARE(array.GetMaxSize(), 10024); // shrinking keeps storage
        QCOMPARE(array.GetSize(), 10);
    }

    void sizeLimit_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("n");
        QTest::addColumn<bool>("withinLimit");
        // Unit times count may be at most 0x10000000 bytes: 0x1000 * 0x10000 and 8 * 0x2000000
        // both hit it, and one more element exceeds it.
        QTest::newRow("at the limit") << 0x1000 << 0x10000 << true;
        QTest::newRow("above the limit") << 0x1000 << 0x10001 << false;
        QTest::newRow("pointers at the limit") << 8 << 0x2000000 << true;
        QTest::newRow("pointers above the limit") << 8 << 0x2000001 << false;
        QTest::newRow("negative") << 4 << -1 << false;
    }
    // The allocator refuses everything here, so no memory is touched: within the
    // limit the growth asks for exactly n elements and fails leaving the array
    // as it was; beyond it nothing is asked and the array is emptied.
    void sizeLimit()
    {
        QFETCH(int, unit);
        QFETCH(int, n);
        QFETCH(bool, withinLimit);
        CountingSystemMgr system;
        {
            CZQ_BasicArray array(unit);
            // One element beforehand lets the checks tell an array left alone (size 1) from an
            // emptied one (size 0).
            QVERIFY(array.SetSize(1, -1));
            QCOMPARE(system.lastSize, size_t(unit));
            system.refuseAll();
            const long requests = system.requests;
            QVERIFY(!array.SetSize(n, -1));
            QCOMPARE(system.requests, requests + (withinLimit ? 1 : 0));
            if (withinLimit)
                QCOMPARE(system.lastSize, size_t(n) * size_t(unit));
            QCOMPARE(array.GetSize(), withinLimit ? 1 : 0);
            QCOMPARE(array.GetDataPtr(0) != nullptr, withinLimit);
            system.failRequest(0);
        }
        QCOMPARE(system.live, 0L);
    }

    void setSizeZeroFreesAndShrinkKeeps()
    {
        CountingSystemMgr system;
        CZQ_ArrayTemplate<void*> array;
        QVERIFY(array.SetSize(3, -1));
        QCOMPARE(system.live, 1L);
        // Any non-null value will do; it must be gone after slot 1 has been cut off and taken
        // back.
        array.SetAt(1, &system);
        QVERIFY(array.SetSize(1, -1));
        QCOMPARE(array.GetMaxSize(), 3);
        QVERIFY(array.SetSize(2, -1));
        QVERIFY(!array.GetAt(1)); // zero-filled again when it comes back into use
        QVERIFY(array.SetSize(0, -1));
        QCOMPARE(array.GetMaxSize(), 0);
        QCOMPARE(system.live, 0L);
    }

    void unitSizeGuard()
    {
        // A unit size that is negative or above 0x10000000 is replaced by 4; the bound itself is
        // accepted.
        CZQ_BasicArray big(0x10000001);
        QCOMPARE(big.GetUnitSize(), 4);
        CZQ_BasicArray negative(-8);
        QCOMPARE(negative.GetUnitSize(), 4);
        CZQ_BasicArray exact(0x10000000);
        QCOMPARE(exact.GetUnitSize(), 0x10000000);
    }

    void insertSpaceAt()
    {
        CZQ_ArrayTemplate<void*> array;
        QVERIFY(array.Add(reinterpret_cast<void*>(quintptr(7))));
        // Inserting beyond the end extends the array to index + count, here 3 + 1 = 4, zero-fills
        // the skipped slots and returns the address of the first new one.
        void** p = reinterpret_cast<void**>(array.InsertSpaceAt(3, 1));
        QVERIFY(p);
        QCOMPARE(array.GetSize(), 4);
        QCOMPARE(p, array.GetData() + 3);
        QCOMPARE(array.GetAt(0), reinterpret_cast<void*>(quintptr(7)));
        QVERIFY(!array.GetAt(1));
        QVERIFY(!array.GetAt(2));
        // Slots 1 and 3 hold their own index, so after two slots go in at 1 they can be recognised
        // at 3 and 5.
        array.SetAt(1, reinterpret_cast<void*>(quintptr(1)));
        array.SetAt(3, reinterpret_cast<void*>(quintptr(3)));
        // In the middle: the rest moves up, the gap is zero.
        p = reinterpret_cast<void**>(array.InsertSpaceAt(1, 2));
        QCOMPARE(p, array.GetData() + 1);
        QCOMPARE(array.GetSize(), 6);
        QVERIFY(!array.GetAt(1) && !array.GetAt(2));
        QCOMPARE(array.GetAt(3), reinterpret_cast<void*>(quintptr(1)));
        QCOMPARE(array.GetAt(5), reinterpret_cast<void*>(quintptr(3)));
        QVERIFY(!array.InsertSpaceAt(-1, 1));
        QVERIFY(!array.InsertSpaceAt(0, 0));
        QVERIFY(!array.GetDataPtr(array.GetSize()));
        QVERIFY(!array.GetDataPtr(-1));
        QVERIFY(array.GetDataPtr(array.GetSize() - 1));
    }

    void objectArrayRunsDestructors()
    {
        // Static because a member function of a local class cannot use an automatic variable of
        // the enclosing function.
        static int destroyed = 0;
        struct Record
        {
            int value = 0;
            ~Record() { ++destroyed; }
        };
        destroyed = 0;
        CZQ_ObjectArray<Record> records;
        for (int i = 0; i < 3; ++i)
            records.AddSpace()->value = i;
        QCOMPARE(records.GetSize(), 3);
        QCOMPARE(records.GetAt(2)->value, 2);
        QVERIFY(!records.GetAt(3));
        records.RemoveAll();
        // Exactly 3 also rules out destructors run on elements moved while the array grew.
        QCOMPARE(destroyed, 3);
        QCOMPARE(records.GetSize(), 0);
        QCOMPARE(records.GetMaxSize(), 0);
    }

    void failedGrowthLeavesArray()
    {
        CountingSystemMgr system;
        {
            CZQ_ArrayTemplate<void*> array;
            system.refuseAll();
            QVERIFY(!array.Add(nullptr));
            QCOMPARE(array.GetSize(), 0);
            system.failRequest(0);
            // The first Add leaves a capacity of 1, so the next one has to request memory and
            // meets the refusal.
            QVERIFY(array.Add(reinterpret_cast<void*>(quintptr(1))));
            system.refuseAll();
            QVERIFY(!array.Add(nullptr));
            QCOMPARE(array.GetSize(), 1);
            QCOMPARE(array.GetMaxSize(), 1);
            QCOMPARE(array.GetAt(0), reinterpret_cast<void*>(quintptr(1)));
            QVERIFY(!array.InsertSpaceAt(0, 1));
            QCOMPARE(array.GetSize(), 1);
            system.failRequest(0);
        }
        QCOMPARE(system.live, 0L);
    }

    // Well-formed UTF-8 and nothing else, wherever the pieces are cut.
    void utf8Validator_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("complete");
        auto row = [](const char* name, const QByteArray& bytes, bool valid, bool complete) {
            QTest::newRow(name) << bytes << valid << complete;
        };
        row("ASCII, longer than a word", "plain ASCII text, twenty-nine", true, true);
        row("every length of sequence",
            "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true, true);
        row("last before the surrogates", "\xED\x9F\xBF", true, true);
        row("first after the surrogates", "\xEE\x80\x80", true, true);
        row("NUL", QByteArray("a\0b", 3), true, true);
        row("Latin-1", "Caf\xE9 au lait", false, false);
        row("Latin-1 at the end", "Caf\xE9", true, false);
        row("stray continuation", "\x80", false, false);
        row("overlong two bytes", "\xC1\xBF", false, false);
        row("overlong three bytes", "\xE0\x9F\xBF", false, false);
        row("overlong four bytes", "\xF0\x8F\xBF\xBF", false, false);
        row("surrogate", "\xED\xA0\x80", false, false);
        row("past U+10FFFF", "\xF4\x90\x80\x80", false, false);
        row("lead byte 0xF5", "\xF5\x80\x80\x80", false, false);
        row("five-byte lead", "\xF8\x88\x80\x80\x80", false, false);
        row("0xFE", "\xFE", false, false);
        row("0xFF", "\xFF", false, false);
        row("cut by ASCII", "\xE2\x82x", false, false);
        row("cut by a lead byte", "\xE2\xC3\xA9", false, false);
        row("cut at the end", "ok \xE2\x82", true, false);
        const QByteArray ascii(37, 'a');
        row("long, mixed", ascii + "\xC3\xA9" + ascii + "\xE4\xB8\xAD" + ascii + "\xF0\x9F\x98\x80" + ascii,
            true, true);
        row("long, a stray byte far in", ascii + "\xC3\xA9" + ascii + ascii + "\x80" + ascii, false, false);
        row("long, a surrogate far in", ascii + ascii + "\xED\xB0\x80" + ascii, false, false);
    }
    void utf8Validator()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(bool, complete);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
        for (int cut = 0; cut <= bytes.size(); ++cut) {
            CZQ_UTF8Validator validator;
            validator.Feed(data, size_t(cut));
            validator.Feed(data + cut, size_t(bytes.size() - cut));
            QCOMPARE(validator.IsValid(), valid);
            QCOMPARE(validator.IsComplete(), complete);
        }
        CZQ_UTF8Validator byteByByte;
        for (int i = 0; i < bytes.size(); ++i)
            byteByByte.Feed(data + i, 1);
        QCOMPARE(byteByByte.IsComplete(), complete);
    }
};

QTEST_APPLESS_MAIN(TestZqBuffer)
#include "tst_zqbuffer.moc"
