/*
 * Runs Qt Test tables against CReaderModuleManager. Each test builds a fresh manager, fills its
 * offeredModules list or a lone record by hand, calls one method and compares the resulting list
 * or verdict with the row. The functions ending in _data supply rows to the slot of the same stem,
 * which fetches the columns by name. No state passes between tests, so their order does not
 * matter; only the availability tests need an UpdaterApp, and only the module one touches the
 * disk.
 */
#include "creadermodulemanager.h"
#include "updaterapp.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The rules that thin out the offered list (patch and cloud rules), the silent
// verdict, and the availability check against the installed-module list.
class TestSelectionRules : public QObject
{
    Q_OBJECT

    static QStringList names(const CReaderModuleManager& manager)
    {
        // Keeps list order, so comparing the result with an expected list checks the order of the
        // survivors as well as which ones remain.
        QStringList result;
        for (const MODULEINFO* record : manager.offeredModules)
            result << record->name;
        return result;
    }
    // Fills the list the way the rules will see it. AddModule only hands back a new record, and
    // appending it is the caller's job; if AddModule appended too, every name would show up twice
    // in the comparisons.
    static void offer(CReaderModuleManager& manager, const QStringList& moduleNames)
    {
        for (const QString& name : moduleNames) {
            MODULEINFO* record = manager.AddModule("Update List");
            record->name = name;
            manager.offeredModules.append(record);
        }
    }

private slots:
    // Rows pin the rule that a patch is dropped only when an updater is offered as well, wherever
    // the two stand in the list. Column names and types must match the QFETCH calls in patchRule,
    // and the streamed values follow the order of the addColumn calls.
    void patchRule_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("updater and patch")
            << QStringList {"Korvane Updater", "Reader Patch"} << QStringList {"Korvane Updater"};
        QTest::newRow("patch before updater")
            << QStringList {"Reader Patch", "Korvane Updater"} << QStringList {"Korvane Updater"};
        QTest::newRow("patch alone") << QStringList {"Reader Patch"} << QStringList {"Reader Patch"};
        QTest::newRow("updater alone") << QStringList {"Korvane Updater"} << QStringList {"Korvane Updater"};
        // With two patches and one updater, a single call removes one patch, the later one:
        // "Plugin Patch" goes and "Reader Patch" stays.
        QTest::newRow("only the last patch goes") << QStringList {"Reader Patch", "Plugin Patch",
            "Korvane Updater"} << QStringList {"Reader Patch", "Korvane Updater"};
        // A single record can satisfy both halves of the rule: "Updater Patch" counts as the
        // updater and as the patch, so it removes itself and the list ends up empty.
        QTest::newRow("one name counts as both") << QStringList {"Updater Patch"} << QStringList {};
        // The lower-case "updater" does not count, so no updater is seen and the patch stays. The
        // next row does the same for the word "patch".
        QTest::newRow("case-sensitive updater")
            << QStringList {"updater", "Reader Patch"} << QStringList {"updater", "Reader Patch"};
        QTest::newRow("case-sensitive patch") << QStringList {"Korvane Updater", "Reader patch"}
                                              << QStringList {"Korvane Updater", "Reader patch"};
        QTest::newRow("order of the rest kept") << QStringList {"A", "Korvane Updater", "Reader Patch", "B"}
                                                << QStringList {"A", "Korvane Updater", "B"};
        QTest::newRow("empty") << QStringList {} << QStringList {};
    }
    void patchRule()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        // The manager gets no application here, so this test also relies on the rule working
        // without one. The same holds for the other tests that pass nullptr.
        CReaderModuleManager manager("Update List", nullptr);
        offer(manager, before);
        // The call must return true even when nothing was removed, as in the "patch alone" and
        // "empty" rows, so the result cannot be read as "something changed".
        QVERIFY(manager.DeletePatchUpdate());
        QCOMPARE(names(manager), after);
    }

    // Both conditions must hold for removal: updateMode is 2 and internalService begins with
    // "TRUE". "TRUE_CLOUD" matches, while "true" fails on case and "NOT TRUE" fails because the
    // word is not at the start.
    void cloudRule_data()
    {
        QTest::addColumn<int>("updateMode");
        QTest::addColumn<QString>("internalService");
        QTest::addColumn<bool>("removed");
        QTest::newRow("mode 2, TRUE") << 2 << "TRUE" << true;
        QTest::newRow("mode 2, TRUE_CLOUD") << 2 << "TRUE_CLOUD" << true;
        QTest::newRow("mode 2, true") << 2 << "true" << false;
        QTest::newRow("mode 2, NOT TRUE") << 2 << "NOT TRUE" << false;
        QTest::newRow("mode 2, empty") << 2 << "" << false;
        // The text matches but the mode does not, so the record stays; this and the next row keep
        // the rule from resting on the text alone.
        QTest::newRow("mode 1, TRUE") << 1 << "TRUE" << false;
        QTest::newRow("mode 0, TRUE") << 0 << "TRUE" << false;
        QTest::newRow("mode 1, empty") << 1 << "" << false;
    }
    void cloudRule()
    {
        QFETCH(int, updateMode);
        QFETCH(QString, internalService);
        QFETCH(bool, removed);
        CReaderModuleManager manager("Update List", nullptr);
        offer(manager, {"before", "subject", "after"});
        // Only the middle record is altered. Its neighbours keep the blank defaults, mode 0 and
        // empty text, so they must survive and show that the right index was removed.
        manager.offeredModules[1]->updateMode = updateMode;
        manager.offeredModules[1]->internalService = internalService;
        QVERIFY(manager.DeleteKorvaneCloud());
        QCOMPARE(names(manager),
            removed ? QStringList({"before", "after"}) : QStringList({"before", "subject", "after"}));
    }

    // Matches sit first, last and side by side. The adjacent pair c2 and c3 matters most: a loop
    // that removes an entry by index and then still advances would step over c3 and leave it in
    // the list.
    void cloudRuleRemovesEveryMatch()
    {
        CReaderModuleManager manager("Update List", nullptr);
        offer(manager, {"c1", "keep1", "c2", "c3", "keep2", "c4"});
        for (MODULEINFO* record : manager.offeredModules) {
            if (record->name.startsWith('c')) {
                record->updateMode = 2;
                record->internalService = "TRUE";
            }
        }
        manager.DeleteKorvaneCloud();
        QCOMPARE(names(manager), QStringList({"keep1", "keep2"}));
    }

    // The verdict is true only if the list has at least one record and every record is silent. The
    // empty row needs its own case, since a plain "no loud record found" loop would answer true
    // for it.
    void silentVerdict_data()
    {
        QTest::addColumn<QList<bool>>("silent");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QList<bool> {} << false;
        QTest::newRow("one silent") << QList<bool> {true} << true;
        QTest::newRow("one not silent") << QList<bool> {false} << false;
        // Mixed lists appear in both orders, so a check that looks at just the first or just the
        // last record fails one of the two rows.
        QTest::newRow("silent and not") << QList<bool> {true, false} << false;
        QTest::newRow("not and silent") << QList<bool> {false, true} << false;
        QTest::newRow("all silent") << QList<bool> {true, true, true} << true;
    }
    void silentVerdict()
    {
        QFETCH(QList<bool>, silent);
        QFETCH(bool, expected);
        CReaderModuleManager manager("Update List", nullptr);
        for (bool s : silent) {
            MODULEINFO* record = manager.AddModule("Update List");
            record->silentInstall = s;
            manager.offeredModules.append(record);
        }
        QCOMPARE(manager.isSilentUpdate(), expected);
    }

    // Other tests lean on these defaults: they set only the fields they care about and expect the
    // rest to be empty, false or 0. Only the category comes from the argument.
    void blankRecord()
    {
        CReaderModuleManager manager("Update List", nullptr);
        MODULEINFO* record = manager.AddModule("Some Category");
        QCOMPARE(record->category, QString("Some Category"));
        QVERIFY(record->name.isEmpty() && record->version.isEmpty() && record->internalService.isEmpty());
        QVERIFY(!record->result && !record->silentInstall && !record->isCommon);
        QCOMPARE(record->updateMode, 0);
        // The record was never appended to offeredModules, so the test still owns it and must free
        // it here.
        delete record;
    }

    void releaseModuleInfo()
    {
        CReaderModuleManager manager("Update List", nullptr);
        // Releasing an empty list must be harmless, so this call comes before any record is
        // offered.
        manager.ReleaseModuleInfo();
        QVERIFY(manager.offeredModules.isEmpty());
        offer(manager, {"a", "b"});
        manager.ReleaseModuleInfo();
        QVERIFY(manager.offeredModules.isEmpty());
    }

    // A false result marks an updater that should still be offered; true means there is nothing to
    // do. False needs all three: type "updater", a version above the reader's, and either
    // "MspPatch" in the url or "exe" in the name.
    void updaterAvailable_data()
    {
        QTest::addColumn<QString>("moduleType");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("readerVersion");
        QTest::addColumn<bool>("available");
        QTest::newRow("not an updater") << "plugin"
                                        << "9.0.0.0"
                                        << "x.exe"
                                        << "http://h/MspPatch"
                                        << "" << true;
        // The type is compared with case. Version 9.0 against an empty reader version and a name
        // with "exe" would otherwise give false, so the true here comes from the type alone.
        QTest::newRow("Updater is not updater") << "Updater"
                                                << "9.0"
                                                << "x.exe"
                                                << ""
                                                << "" << true;
        // Equal versions are not newer, so the answer stays true although both the name and the
        // url would qualify.
        QTest::newRow("same as reader") << "updater"
                                        << "2.0.0.0"
                                        << "x.exe"
                                        << "http://h/MspPatch"
                                        << "2.0.0.0" << true;
        QTest::newRow("older than reader") << "updater"
                                           << "1.0.0.0"
                                           << "x.exe"
                                           << ""
                                           << "2.0.0.0" << true;
        QTest::newRow("newer, MspPatch url") << "updater"
                                             << "3.0"
                                             << "u"
                                             << "http://h/MspPatch.bin"
                                             << "2.0" << false;
        QTest::newRow("newer, exe name") << "updater"
                                         << "3.0"
                                         << "setup.exe"
                                         << "http://h/p"
                                         << "2.0" << false;
        // Newer, yet still true: "setup" has no "exe", and "mspPatch" differs from "MspPatch" in
        // its first letter.
        QTest::newRow("newer, neither") << "updater"
                                        << "3.0"
                                        << "setup"
                                        << "http://h/mspPatch"
                                        << "2.0" << true;
        // An empty reader version ranks below any real one, even 0.0.0.1. The upper-case "EXE" is
        // paired with a matching url, so the url is enough for the false result.
        QTest::newRow("empty reader version") << "updater"
                                              << "0.0.0.1"
                                              << "EXE"
                                              << "http://h/MspPatch"
                                              << "" << false;
        // Two empty versions compare as equal, so the record is not newer and the "exe" name no
        // longer matters.
        QTest::newRow("empty versions") << "updater"
                                        << ""
                                        << "exe"
                                        << ""
                                        << "" << true;
    }
    void updaterAvailable()
    {
        QFETCH(QString, moduleType);
        QFETCH(QString, version);
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, readerVersion);
        QFETCH(bool, available);
        UpdaterApp app(nullptr, 0);
        // Set before the manager receives the pointer, so the test does not depend on when the
        // manager reads it. Being declared first, app is also destroyed after the manager.
        app.readerVersion = readerVersion;
        CReaderModuleManager manager("Update List", &app);
        MODULEINFO record;
        record.moduleType = moduleType;
        record.version = version;
        record.name = name;
        record.downloadUrl = url;
        QCOMPARE(manager.CheckUpdaterAvailable(&record), available);
    }

    // True means the offered module needs no installing: the run or the record is exempt, or an
    // entry of the same name is at least as new and all its listed files exist. The offered record
    // is always named "M", so an installedName of "other" or "m" stands for not installed.
    void moduleAvailable_data()
    {
        QTest::addColumn<QString>("queryType");
        QTest::addColumn<QString>("moduleType");
        QTest::addColumn<bool>("isCommon");
        QTest::addColumn<QString>("offeredVersion");
        QTest::addColumn<QString>("installedName");
        QTest::addColumn<QString>("installedVersion");
        QTest::addColumn<QStringList>("paths"); // "+" prefix: file exists
        QTest::addColumn<bool>("available");
        // The query type alone decides here, since "M" is not in the installed list. The next row,
        // in lower case, loses that exemption and falls back to the normal lookup, which gives
        // false.
        QTest::newRow("Auto Updater run") << "Auto Updater"
                                          << "" << false << "9.0"
                                          << "other"
                                          << "" << QStringList {} << true;
        QTest::newRow("auto updater is case-sensitive") << "auto updater"
                                                        << "" << false << "9.0"
                                                        << "other"
                                                        << "" << QStringList {} << false;
        QTest::newRow("updater module, newer") << "Update List"
                                               << "updater" << false << "9.0"
                                               << "M"
                                               << "9.0" << QStringList {} << true;
        QTest::newRow("common") << "Update List"
                                << "" << true << "9.0"
                                << "other"
                                << "" << QStringList {} << true;
        QTest::newRow("not installed") << "Update List"
                                       << "" << false << "9.0"
                                       << "other"
                                       << "9.0" << QStringList {} << false;
        QTest::newRow("installed older") << "Update List"
                                         << "" << false << "2.0.0.0"
                                         << "M"
                                         << "1.0.0.0" << QStringList {} << false;
        QTest::newRow("installed same, no paths") << "Update List"
                                                  << "" << false << "2.0.0.0"
                                                  << "M"
                                                  << "2.0.0.0" << QStringList {} << true;
        QTest::newRow("installed newer") << "Update List"
                                         << "" << false << "1.0"
                                         << "M"
                                         << "2.0" << QStringList {} << true;
        // Blanks are dropped on both sides before comparing: " 2 . 0 " and "2.0 " both become
        // "2.0", which is equal and so true. In the next row "2. 1" becomes 2.1 against 2.0, so
        // the installed one is older.
        QTest::newRow("blanks removed") << "Update List"
                                        << "" << false << " 2 . 0 "
                                        << "M"
                                        << "2.0 " << QStringList {} << true;
        QTest::newRow("blanks removed, older") << "Update List"
                                               << "" << false << "2. 1"
                                               << "M"
                                               << "2 .0" << QStringList {} << false;
        QTest::newRow("all files present") << "Update List"
                                           << "" << false << "2.0"
                                           << "M"
                                           << "2.0" << QStringList {"+a", "+b"} << true;
        // Equal versions are not enough: a is created but b is only listed, and one missing file
        // turns the answer to false.
        QTest::newRow("one file missing") << "Update List"
                                          << "" << false << "2.0"
                                          << "M"
                                          << "2.0" << QStringList {"+a", "b"} << false;
        QTest::newRow("name is case-sensitive") << "Update List"
                                                << "" << false << "2.0"
                                                << "m"
                                                << "2.0" << QStringList {} << false;
    }
    void moduleAvailable()
    {
        QFETCH(QString, queryType);
        QFETCH(QString, moduleType);
        QFETCH(bool, isCommon);
        QFETCH(QString, offeredVersion);
        QFETCH(QString, installedName);
        QFETCH(QString, installedVersion);
        QFETCH(QStringList, paths);
        QFETCH(bool, available);
        // A new directory for each row keeps files made for one row from satisfying another; it is
        // deleted with its contents when the function ends.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        UpdaterApp app(nullptr, 0);
        CReaderModuleManager manager(queryType, &app);
        MODULEINFO record;
        record.name = "M";
        record.moduleType = moduleType;
        record.isCommon = isCommon;
        record.version = offeredVersion;
        // Stands first in the list with a very high version. A check that ignored names would
        // accept it and answer true in rows such as "not installed" and "installed older".
        _UpdaterInfo decoy;
        decoy.name = "decoy";
        decoy.version = "99.0";
        _UpdaterInfo installed;
        installed.name = installedName;
        installed.version = installedVersion;
        for (const QString& path : paths) {
            // The plus sign is only a marker and is cut from the file name: "+a" gives the path of
            // a in the directory and creates it, while "b" gives a path that is listed but never
            // created.
            const QString file = dir.filePath(path.startsWith('+') ? path.mid(1) : path);
            if (path.startsWith('+')) {
                // Opening for writing is what creates the empty file; it is closed when f goes out
                // of scope, before the check runs.
                QFile f(file);
                QVERIFY(f.open(QIODevice::WriteOnly));
            }
            installed.paths << file;
        }
        // A second entry of the same name is never consulted: the first one decides.
        _UpdaterInfo shadowed;
        shadowed.name = installedName;
        shadowed.version = available ? "0.0.0.0" : "99.0";
        // Order matters: installed must come before shadowed. The list holds plain pointers to
        // local objects, so the check must neither free them nor keep them after it returns.
        const QVector<_UpdaterInfo*> list {&decoy, &installed, &shadowed};
        QCOMPARE(manager.CheckModuleAvailable(&record, list), available);
    }
};

// Generates main, which runs the private slots. The moc include that follows is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSelectionRules)
#include "tst_selectionrules.moc"
