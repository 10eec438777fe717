#include "countingsystemmgr.h"
#include "zq_array.h"
#include "zq_buffer.h"

#include <QtTest>

class TestZqBuffer : public QObject
{
    Q_OBJECT

private slots:
    void growthSteps_data()
    {
        QTest::addColumn<int>("before"); // bytes appended first
        QTest::addColumn<int>("append"); // then one block of this size
        QTest::addColumn<int>("allocated"); // allocated size afterwards
        QTest::newRow("first byte") << 0 << 1 << 128;
        QTest::newRow("block of 128") << 0 << 128 << 128;
        QTest::newRow("block of 200") << 0 << 200 << 256;
        QTest::newRow("129th byte") << 128 << 1 << 256;
        QTest::newRow("quarter step above 512") << 600 << 100 << 800;
        QTest::newRow("fits, no growth") << 600 << 40 << 640;
    }
    void growthSteps()
    {
        QFETCH(int, before);
        QFETCH(int, append);
        QFETCH(int, allocated);
        CZQ_BinaryBuf buf;
        QByteArray filler(before, 'x');
        if (before == 600) {
            // Arrange 600 of 640 bytes: grow to 640 first.
            QVERIFY(buf.AppendBlock(nullptr, 512));
            QVERIFY(buf.AppendBlock(nullptr, 1));
            QCOMPARE(buf.GetAllocSize(), 640);
            buf.Clear();
            QCOMPARE(buf.GetAllocSize(), 640);
        }
        if (before)
            QVERIFY(buf.AppendBlock(filler.constData(), before));
        QByteArray block(append, 'y');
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
        QCOMPARE(capacities.mid(0, 12), (QList<int> {1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 46}));
        for (int i = 1; i < capacities.size(); ++i) {
            const int step = capacities[i] - capacities[i - 1];
            QVERIFY(step >= 4 && step <= 1024);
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
        QVERIFY(array.Add(nullptr));
        QCOMPARE(array.GetMaxSize(), 10024);
        QVERIFY(array.SetSize(10, 3));
        QCOMPARE(array.GetMaxSize(), 10024); // shrinking keeps storage
        QCOMPARE(array.GetSize(), 10);
    }

    void setSize_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("n");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("size");
        QTest::newRow("one element") << 8 << 1 << true << 1;
        QTest::newRow("at the limit") << 0x1000 << 0x10000 << true << 0x10000;
        QTest::newRow("above the limit") << 0x1000 << 0x10001 << false << 0;
        QTest::newRow("negative") << 4 << -1 << false << 0;
        QTest::newRow("zero") << 4 << 0 << true << 0;
    }
    void setSize()
    {
        QFETCH(int, unit);
        QFETCH(int, n);
        QFETCH(bool, ok);
        QFETCH(int, size);
        CountingSystemMgr system;
        system.refuseAll(); // no memory is touched: the sizes are what matter
        CZQ_BasicArray array(unit);
        if (n > 0 && ok) {
            QVERIFY(!array.SetSize(n, -1));
            QCOMPARE(system.lastSize, size_t(n) * size_t(unit));
            system.failRequest(0);
        }
        {
            CZQ_BasicArray filled(unit);
            system.failRequest(0);
            QVERIFY(filled.SetSize(1, -1));
            QCOMPARE(filled.SetSize(n, -1), ok);
            QCOMPARE(filled.GetSize(), size);
            if (!ok)
                QVERIFY(!filled.GetDataPtr(0));
        }
        QCOMPARE(system.live, 0L);
    }

    void unitSizeGuard()
    {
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
        void** p = reinterpret_cast<void**>(array.InsertSpaceAt(3, 1));
        QVERIFY(p);
        QCOMPARE(array.GetSize(), 4);
        QCOMPARE(p, array.GetData() + 3);
        QCOMPARE(array.GetAt(0), reinterpret_cast<void*>(quintptr(7)));
        QVERIFY(!array.GetAt(1));
        QVERIFY(!array.GetAt(2));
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
};

QTEST_APPLESS_MAIN(TestZqBuffer)
#include "tst_zqbuffer.moc"
