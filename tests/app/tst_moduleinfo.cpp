/*
 * Creates one MODULEINFO and one _UpdaterInfo and checks that the strings, lists, flags and update
 * mode start out empty, false or 0.
 */
#include "moduleinfo.h"

#include <QtTest>
#include <memory>
#include <new>

class TestModuleInfo : public QObject
{
    Q_OBJECT
private slots:
    // The module manager creates records with plain new; every field must
    // start defined even on memory that held something else before.
    void newRecordStartsDefined()
    {
        alignas(MODULEINFO) unsigned char storage[sizeof(MODULEINFO)];
        // Fresh memory is often zero, which would let an uninitialised flag pass as false. With
        // 0xA5 in each byte such a field shows up.
        memset(storage, 0xA5, sizeof storage);
        auto* info = new (storage) MODULEINFO;
        QVERIFY(info->category.isEmpty());
        QVERIFY(info->name.isEmpty());
        QVERIFY(info->version.isEmpty());
        QVERIFY(info->downloadUrl.isEmpty());
        QVERIFY(info->internalService.isEmpty());
        QVERIFY(info->standardMarker.isEmpty());
        QCOMPARE(info->result, false);
        QCOMPARE(info->isPlugin, false);
        QCOMPARE(info->isNew, false);
        QCOMPARE(info->isCommon, false);
        QCOMPARE(info->forcedUpgrade, false);
        QCOMPARE(info->silentInstall, false);
        QCOMPARE(info->updateMode, 0);
        // An object made by placement new is not deleted, so the destructor has to be called by
        // hand before the buffer goes away.
        info->~MODULEINFO();
    }

    void newInstalledModuleIsEmpty()
    {
        std::unique_ptr<_UpdaterInfo> info(new _UpdaterInfo);
        QVERIFY(info->name.isEmpty());
        QVERIFY(info->version.isEmpty());
        QVERIFY(info->paths.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestModuleInfo)
#include "tst_moduleinfo.moc"
