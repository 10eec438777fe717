/*
 * Checks how the reader's stored language keys become a language and country number, and how such
 * a pair becomes the paths of two translation files. LoadLanguagesData is tested against stored
 * keys or the system locale; getLanFilePath and getGLanFilePath are tested with numbers passed in
 * directly, so the two steps are checked apart. Each test creates a TemporaryConfigHome and writes
 * its settings before it calls the code, since the results depend on what is stored.
 */
#include "languages.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QLocale>
#include <QtTest>

namespace {
// Ends in a slash because the key names are appended to it directly.
const char* const languageGroup = "Preferences/Languages/";

// Stores the reader's language keys; an empty text leaves the key out.
void storeLanguageChoice(
    const TemporaryConfigHome& home, const QString& type, const QString& language, const QString& country)
{
    // The two lists are matched by index, so their order must stay the same.
    const QStringList names {"nChooseLanType", "nChooseLan", "nChooseCountry"};
    const QStringList values {type, language, country};
    for (int i = 0; i < names.size(); ++i) {
        // Skipping the write makes the key absent, which is a different case from a key stored
        // with empty text.
        if (!values[i].isEmpty())
            home.setReaderValue(languageGroup + names[i], values[i]);
    }
}
} // namespace

class TestLanguages : public QObject
{
    Q_OBJECT
private slots:
    // Where followsSystem is true, the two expected numbers are ignored and replaced at run time
    // by those of the system locale.
    void loadLanguagesData_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        QTest::addColumn<bool>("followsSystem");
        QTest::addColumn<int>("expectedLanguage");
        QTest::addColumn<int>("expectedCountry");

        QTest::newRow("no keys") << ""
                                 << ""
                                 << "" << true << 0 << 0;
        QTest::newRow("type 0 ignores the stored Japanese choice") << "0"
                                                                   << "59"
                                                                   << "108" << true << 0 << 0;
        // Text that is no number counts like type 0, so the system locale is used and the stored
        // pair is not read as a choice.
        QTest::newRow("type not a number ignores the stored choice") << "abc"
                                                                     << "59"
                                                                     << "108" << true << 0 << 0;
        QTest::newRow("type 1 takes the stored pair") << "1"
                                                      << "59"
                                                      << "108" << false << 59 << 108;
        QTest::newRow("any non-zero type takes the stored pair") << "7"
                                                                 << "66"
                                                                 << "114" << false << 66 << 114;
        // A non-zero type settles the matter even when the pair is missing: the result is 0, 0 and
        // does not fall back to the system locale.
        QTest::newRow("type 1 without the pair gives 0, 0") << "1"
                                                            << ""
                                                            << "" << false << 0 << 0;
        QTest::newRow("type 1 with text that is not a number") << "1"
                                                               << "ja"
                                                               << "JP" << false << 0 << 0;
        QTest::newRow("type 1, Chinese in Hong Kong") << "1"
                                                      << "25"
                                                      << "97" << false << 25 << 97;
    }
    void loadLanguagesData()
    {
        QFETCH(QString, type);
        QFETCH(QString, language);
        QFETCH(QString, country);
        QFETCH(bool, followsSystem);
        QFETCH(int, expectedLanguage);
        QFETCH(int, expectedCountry);

        const QLocale system = QLocale::system();
        if (followsSystem) {
            // The system's numbers depend on the machine running the test, so they cannot stand in
            // the table.
            expectedLanguage = system.language();
            expectedCountry = system.country();
            // On a system whose own pair is 59 and 108, following the system and wrongly taking
            // the stored choice would give the same numbers. The row without keys has an empty
            // language and is never skipped.
            if (!language.isEmpty() && expectedLanguage == language.toInt()
                && expectedCountry == country.toInt())
                QSKIP("the system locale is the stored choice; the row cannot tell them apart");
        }

        TemporaryConfigHome home;
        storeLanguageChoice(home, type, language, country);
        // Starting at -1 shows whether the call sets both outputs; starting at 0 would let the
        // rows expecting 0, 0 pass even if nothing were written.
        int readLanguage = -1;
        int readCountry = -1;
        LoadLanguagesData(readLanguage, readCountry);
        QCOMPARE(readLanguage, expectedLanguage);
        QCOMPARE(readCountry, expectedCountry);
    }

    // Language and country must match together: 25 leads to zh_cn with 44 and to zh_tw with 208,
    // but to en_us with 97. Pairs without a translation of their own get the en_us files.
    void translationFiles_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("country");
        QTest::addColumn<QString>("applicationFile");
        QTest::addColumn<QString>("qtFile");

        QTest::newRow("Chinese, China") << 25 << 44 << "/lang/zh_cn/quillet_zh_cn.qm"
                                        << "/lang/zh_cn/qt_zh_CN.qm";
        // Both functions give the same file for Japanese, unlike the Chinese and Korean rows,
        // where the second is a separate qt_ file with the country in capitals.
        QTest::newRow("Japanese, Japan") << 59 << 108 << "/lang/ja_jp/quillet_ja_jp.qm"
                                         << "/lang/ja_jp/quillet_ja_jp.qm";
        QTest::newRow("Chinese, Taiwan") << 25 << 208 << "/lang/zh_tw/quillet_zh_tw.qm"
                                         << "/lang/zh_tw/qt_zh_TW.qm";
        QTest::newRow("Korean, South Korea") << 66 << 114 << "/lang/ko_kr/quillet_ko_kr.qm"
                                             << "/lang/ko_kr/qt_ko_KR.qm";
        QTest::newRow("Chinese, Hong Kong") << 25 << 97 << "/lang/en_us/quillet_en_us.qm"
                                            << "/lang/en_us/quillet_en_us.qm";
        QTest::newRow("Japanese outside Japan") << 59 << 225 << "/lang/en_us/quillet_en_us.qm"
                                                << "/lang/en_us/quillet_en_us.qm";
        QTest::newRow("English, United States") << 31 << 225 << "/lang/en_us/quillet_en_us.qm"
                                                << "/lang/en_us/quillet_en_us.qm";
        QTest::newRow("0, 0") << 0 << 0 << "/lang/en_us/quillet_en_us.qm"
                              << "/lang/en_us/quillet_en_us.qm";
        // Numbers outside the range of real languages and countries must take the same fallback as
        // an unmatched pair.
        QTest::newRow("out of range") << -1 << 100000 << "/lang/en_us/quillet_en_us.qm"
                                      << "/lang/en_us/quillet_en_us.qm";
    }
    void translationFiles()
    {
        QFETCH(int, language);
        QFETCH(int, country);
        QFETCH(QString, applicationFile);
        QFETCH(QString, qtFile);
        TemporaryConfigHome home;
        // A stored base directory makes the expected paths independent of where the test
        // executable lies.
        home.setReaderValue("Quillet_UpdateOldPath", "/opt/reader");
        QCOMPARE(getLanFilePath(language, country), "/opt/reader" + applicationFile);
        QCOMPARE(getGLanFilePath(language, country), "/opt/reader" + qtFile);
    }

    void baseDirectory_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("oldPath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("reader directory") << true << "/opt/reader"
                                          << "/opt/reader/lang/ko_kr/quillet_ko_kr.qm";
        // The stored path is joined as it stands: "/opt/reader/" followed by "/lang/..." gives two
        // slashes, with no normalising.
        QTest::newRow("trailing slash doubles") << true << "/opt/reader/"
                                                << "/opt/reader//lang/ko_kr/quillet_ko_kr.qm";
        QTest::newRow("blanks kept") << true << "/opt/my reader"
                                     << "/opt/my reader/lang/ko_kr/quillet_ko_kr.qm";
        // applicationDirPath needs a running application object; data functions are called after
        // the test's main has created it.
        QTest::newRow("absent: the executable's directory")
            << false << "" << QCoreApplication::applicationDirPath() + "/lang/ko_kr/quillet_ko_kr.qm";
    }
    void baseDirectory()
    {
        QFETCH(bool, stored);
        QFETCH(QString, oldPath);
        QFETCH(QString, expected);
        TemporaryConfigHome home;
        // Another key keeps the file present, so absence is of the key alone.
        home.setReaderValue("Quillet_UpdateParam", "type:\"Update List\"");
        // Writing the empty oldPath of the last row would test an empty value, not an absent key.
        if (stored)
            home.setReaderValue("Quillet_UpdateOldPath", oldPath);
        QCOMPARE(getLanFilePath(66, 114), expected);
    }

    // With no setting written at all, the result is the same as with only the key absent. This
    // goes through getGLanFilePath, so the fallback directory is checked for both path functions.
    void missingSettingsFileUsesExecutableDirectory()
    {
        TemporaryConfigHome home;
        QCOMPARE(getGLanFilePath(25, 44), QCoreApplication::applicationDirPath() + "/lang/zh_cn/qt_zh_CN.qm");
    }
};

// The guiless main still creates a QCoreApplication, which the executable's directory is read
// from, and needs no display.
QTEST_GUILESS_MAIN(TestLanguages)
#include "tst_languages.moc"
