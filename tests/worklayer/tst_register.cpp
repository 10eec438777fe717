/*
 * Checks how a reader setting is found and returned. CRegister joins a backslash-separated path
 * and a name into a QSettings key and gives the value as text, while ReaderSettings gives it as a
 * QVariant. Tests that need a file make a TemporaryConfigHome, put the settings in place through
 * it and then read. A lookup that finds no usable text must give an empty string that is not null.
 */
#include "readersettings.h"
#include "register.h"
#include "testenv.h"

#include <QPoint>
#include <QSettings>
#include <QtTest>

// The settings store reads the reader's own file, written here the way the
// reader writes it (QSettings) or verbatim as an INI text.
class TestRegister : public QObject
{
    Q_OBJECT
private slots:
    // Backslashes become slashes and a leading one is dropped. With an empty path the name alone
    // is the key, without a slash in front.
    void settingsKey_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("leading backslash") << "\\Preferences\\Languages"
                                           << "nChooseLan"
                                           << "Preferences/Languages/nChooseLan";
        QTest::newRow("no leading backslash") << "Preferences\\Languages"
                                              << "nChooseLan"
                                              << "Preferences/Languages/nChooseLan";
        QTest::newRow("top-level value") << ""
                                         << "Quillet_UpdateParam"
                                         << "Quillet_UpdateParam";
        // It makes no difference where the key is split between path and name.
        QTest::newRow("backslash in the name") << "\\Preferences"
                                               << "Languages\\nChooseLan"
                                               << "Preferences/Languages/nChooseLan";
    }
    void settingsKey()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, key);
        QCOMPARE(CRegister::settingsKey(path, name), key);
    }

    // Values stored through QSettings under a key, read back through a path.
    void readsStoredValue_data()
    {
        // The stored key uses the slashes of QSettings, path and name the backslashes of the
        // caller; both must lead to the same entry.
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("number") << "Preferences/Languages/nChooseLan" << QVariant(59)
                                << "\\Preferences\\Languages"
                                << "nChooseLan"
                                << "59";
        QTest::newRow("path without leading backslash")
            << "Preferences/Languages/nChooseLan" << QVariant(66) << "Preferences\\Languages"
            << "nChooseLan"
            << "66";
        QTest::newRow("text that is not a number")
            << "Preferences/Languages/nChooseLanType" << QVariant("abc") << "\\Preferences\\Languages"
            << "nChooseLanType"
            << "abc";
        // In an INI file a bare comma separates list items, so QSettings quotes and escapes this
        // text when writing. It must come back as one text, not as a list.
        QTest::newRow("text with commas and quotes")
            << "Quillet_UpdateParam" << QVariant("type:\"Update List\",updater:\"Manual\"") << ""
            << "Quillet_UpdateParam"
            << "type:\"Update List\",updater:\"Manual\"";
        QTest::newRow("other key absent")
            << "Preferences/Languages/nChooseLan" << QVariant(59) << "\\Preferences\\Languages"
            << "nChooseCountry"
            << "";
        QTest::newRow("names are case-sensitive")
            << "Preferences/Languages/nChooseLan" << QVariant(59) << "\\Preferences\\Languages"
            << "nchooselan"
            << "";
        // QSettings can store a point, but a QVariant holding one has no conversion to text, so
        // the result is empty.
        QTest::newRow("value without a text form") << "Window Position" << QVariant(QPoint(10, 20)) << ""
                                                   << "Window Position"
                                                   << "";
        // A list of two texts does not convert to a single text either; it reads as empty, not as
        // its first item.
        QTest::newRow("list of texts") << "Quillet_UpdateOldPath" << QVariant(QStringList {"/a", "/b"}) << ""
                                       << "Quillet_UpdateOldPath"
                                       << "";
    }
    void readsStoredValue()
    {
        QFETCH(QString, storedKey);
        QFETCH(QVariant, stored);
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // A new one for each row, so that no value is left over from the row before.
        TemporaryConfigHome home;
        home.setReaderValue(storedKey, stored);
        // Makes sure the value has reached the disk. Without this the rows that expect an empty
        // text would also pass with no file at all.
        QVERIFY(QFile::exists(home.readerSettingsPath()));
        const QString value = CRegister::regGetString(path, name);
        QCOMPARE(value, expected);
        // A null QString compares equal to "", so the comparison above cannot tell them apart.
        QVERIFY(!value.isNull());
    }

    // INI texts as they lie on disk.
    void readsIniText_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("expected");
        // The section is the first part of the key and the backslash separates the rest, so this
        // line is Preferences/Languages/nChooseLan.
        QTest::newRow("section and sub-key")
            << QByteArray("[Preferences]\nLanguages\\nChooseLan=25\n") << "25";
        QTest::newRow("quoted value") << QByteArray("[Preferences]\nLanguages\\nChooseLan=\"25\"\n") << "25";
        // QSettings keeps keys without a section under [General], so this entry is plain
        // nChooseLan and must not answer for the longer path.
        QTest::newRow("other section") << QByteArray("[General]\nnChooseLan=25\n") << "";
        QTest::newRow("empty file") << QByteArray() << "";
        // Content that cannot be parsed reads like a missing value.
        QTest::newRow("not an INI file") << QByteArray("\x01\x02\xff garbage\n[[[\n=") << "";
    }
    void readsIniText()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, expected);
        TemporaryConfigHome home;
        home.writeReaderSettingsFile(ini);
        QCOMPARE(CRegister::regGetString("\\Preferences\\Languages", "nChooseLan"), expected);
    }

    // The two ways of reading report a missing value differently: the text is empty but not null,
    // the QVariant is invalid.
    void missingFileReadsEmpty()
    {
        TemporaryConfigHome home;
        QVERIFY(!QFile::exists(home.readerSettingsPath()));
        const QString value = CRegister::regGetString("", "Quillet_UpdateParam");
        QVERIFY(value.isEmpty());
        QVERIFY(!value.isNull());
        QVERIFY(!ReaderSettings::value("Quillet_UpdateOldPath").isValid());
        // Reading must not create the file: the updater never writes there.
        QVERIFY(!QFile::exists(home.readerSettingsPath()));
    }

    // Replaces and then deletes the file between reads; a value remembered from an earlier read
    // would show up as the old path.
    void everyReadSeesTheFileAsItIsNow()
    {
        TemporaryConfigHome home;
        home.writeReaderSettingsFile("[General]\nQuillet_UpdateOldPath=/opt/one\n");
        QCOMPARE(CRegister::regGetString("", "Quillet_UpdateOldPath"), QString("/opt/one"));
        home.writeReaderSettingsFile("[General]\nQuillet_UpdateOldPath=/opt/reader-two\n");
        QCOMPARE(CRegister::regGetString("", "Quillet_UpdateOldPath"), QString("/opt/reader-two"));
        home.removeReaderSettings();
        QCOMPARE(CRegister::regGetString("", "Quillet_UpdateOldPath"), QString(""));
    }

    void readerSettingsLiveInTheReadersFile()
    {
        TemporaryConfigHome home;
        home.setReaderValue("Quillet_UpdateParam", "x");
        // Opened directly with the reader's organization and application names, to show that these
        // lead to the very file the other tests write.
        const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, ReaderSettings::organization,
            ReaderSettings::application);
        QCOMPARE(settings.fileName(), home.readerSettingsPath());
        QCOMPARE(ReaderSettings::value("Quillet_UpdateParam"), QVariant(QString("x")));
    }
};

// Runs with a QCoreApplication, so no display is needed; QPoint belongs to QtCore.
QTEST_GUILESS_MAIN(TestRegister)
#include "tst_register.moc"
