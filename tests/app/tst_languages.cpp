#include "languages.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProcess>
#include <QtTest>

#include <cstdio>

namespace {
const char* const languageGroup = "Preferences/Languages/";
// Set in a child process of this test: it prints what LoadLanguagesData reads,
// "<language> <country>", and ends.
const QString kReportLanguage = QStringLiteral("KORVANE_TEST_REPORT_LANGUAGE");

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
    // The reader's choice, or the system's locale; every row runs in a child
    // process with the system locale the row names (LC_ALL and LANG), so that
    // "follows the system" is seen to take that very locale.
    void loadLanguagesData_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("systemLocale");
        QTest::addColumn<int>("expectedLanguage");
        QTest::addColumn<int>("expectedCountry");

        // QLocale: Korean 66, South Korea 114; Chinese 25, Taiwan 208;
        // German 42, Germany 82; Japanese 59, Japan 108.
        QTest::newRow("no keys: the system's Korean") << ""
                                                      << ""
                                                      << "" << "ko_KR.UTF-8" << 66 << 114;
        QTest::newRow("type 0 ignores the stored Japanese choice") << "0"
                                                                   << "59"
                                                                   << "108" << "zh_TW.UTF-8" << 25 << 208;
        QTest::newRow("type not a number ignores the stored choice") << "abc"
                                                                     << "59"
                                                                     << "108" << "de_DE.UTF-8" << 42 << 82;
        QTest::newRow("type 1 takes the stored pair") << "1"
                                                      << "59"
                                                      << "108" << "ko_KR.UTF-8" << 59 << 108;
        QTest::newRow("any non-zero type takes the stored pair") << "7"
                                                                 << "66"
                                                                 << "114" << "de_DE.UTF-8" << 66 << 114;
        QTest::newRow("type 1 without the pair gives 0, 0") << "1"
                                                            << ""
                                                            << "" << "ko_KR.UTF-8" << 0 << 0;
        QTest::newRow("type 1 with text that is not a number") << "1"
                                                               << "ja"
                                                               << "JP" << "ja_JP.UTF-8" << 0 << 0;
        QTest::newRow("type 1, Chinese in Hong Kong") << "1"
                                                      << "25"
                                                      << "97" << "de_DE.UTF-8" << 25 << 97;
    }
    void loadLanguagesData()
    {
        QFETCH(QString, type);
        QFETCH(QString, language);
        QFETCH(QString, country);
        QFETCH(QString, systemLocale);
        QFETCH(int, expectedLanguage);
        QFETCH(int, expectedCountry);

        TemporaryConfigHome home;
        storeLanguageChoice(home, type, language, country);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("LANGUAGE");
        environment.remove("LC_MESSAGES");
        environment.insert("LC_ALL", systemLocale);
        environment.insert("LANG", systemLocale);
        environment.insert(kReportLanguage, "1");
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> read = child.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(read.size(), 2);
        QCOMPARE(read[0].toInt(), expectedLanguage);
        QCOMPARE(read[1].toInt(), expectedCountry);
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

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet(qPrintable(kReportLanguage))) {
        QCoreApplication application(argc, argv);
        int language = -1;
        int country = -1;
        LoadLanguagesData(language, country);
        std::printf("%d %d\n", language, country);
        return 0;
    }
    QCoreApplication application(argc, argv);
    TestLanguages test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_languages.moc"
