/*
 * Turns the stored language choice, or the system locale, into the paths of two translation files.
 * LoadLanguagesData yields a language and country number, and the two path functions look that
 * pair up in one table. Both join the row's file name to the same base directory, so the
 * application's texts and Qt's own come from one installation.
 */
#include "languages.h"

#include "readersettings.h"
#include "register.h"

#include <QCoreApplication>
#include <QLocale>

namespace {

struct TranslationFiles
{
    QLocale::Language language;
    QLocale::Country country;
    const char* applicationFile;
    const char* qtFile;
};

// Numbers from the settings are compared with these enumerators, so under another numbering they
// would select the wrong row; the build stops instead.
static_assert(QLocale::Chinese == 25 && QLocale::China == 44 && QLocale::Taiwan == 208, "Qt 5 numbering");
static_assert(QLocale::Japanese == 59 && QLocale::Japan == 108, "Qt 5 numbering");
static_assert(QLocale::Korean == 66 && QLocale::SouthKorea == 114, "Qt 5 numbering");

// Japanese and the English default have no catalogue of Qt's own texts: the Qt
// translator gets the application's file again.
const TranslationFiles translationTable[] = {
    {QLocale::Chinese, QLocale::China, "/lang/zh_cn/quillet_zh_cn.qm", "/lang/zh_cn/qt_zh_CN.qm"},
    {QLocale::Japanese, QLocale::Japan, "/lang/ja_jp/quillet_ja_jp.qm", "/lang/ja_jp/quillet_ja_jp.qm"},
    {QLocale::Chinese, QLocale::Taiwan, "/lang/zh_tw/quillet_zh_tw.qm", "/lang/zh_tw/qt_zh_TW.qm"},
    {QLocale::Korean, QLocale::SouthKorea, "/lang/ko_kr/quillet_ko_kr.qm", "/lang/ko_kr/qt_ko_KR.qm"},
};
const TranslationFiles englishFiles = {
    QLocale::English, QLocale::UnitedStates, "/lang/en_us/quillet_en_us.qm", "/lang/en_us/quillet_en_us.qm"};

// Language and country must both match: 25 with 208 gives the Taiwan row, while 25 with a country
// other than 44 or 208 falls back to English.
const TranslationFiles& filesFor(int language, int country)
{
    for (const TranslationFiles& row : translationTable) {
        if (row.language == language && row.country == country)
            return row;
    }
    return englishFiles;
}

int readLanguageNumber(const char* name)
{
    // Absent or not a number: 0.
    return CRegister::regGetString(QStringLiteral("\\Preferences\\Languages"), QString::fromLatin1(name))
        .toInt();
}

} // namespace

void LoadLanguagesData(int& language, int& country)
{
    const int choiceType = readLanguageNumber("nChooseLanType");
    language = readLanguageNumber("nChooseLan");
    country = readLanguageNumber("nChooseCountry");
    // A missing or non-numeric choice type also reads as 0, so the system locale then replaces
    // both numbers read above.
    if (choiceType == 0) {
        const QLocale system = QLocale::system();
        language = system.language();
        country = system.country();
    }
}

QString translationBaseDirectory()
{
    const QVariant stored = ReaderSettings::value(QStringLiteral("Quillet_UpdateOldPath"));
    if (!stored.isValid())
        return QCoreApplication::applicationDirPath();
    return stored.toString();
}

QString getLanFilePath(int language, int country)
{
    // The table's names begin with a slash, so a base of "/opt/reader" gives
    // "/opt/reader/lang/ja_jp/quillet_ja_jp.qm" for 59 and 108.
    return translationBaseDirectory() + QLatin1String(filesFor(language, country).applicationFile);
}

QString getGLanFilePath(int language, int country)
{
    return translationBaseDirectory() + QLatin1String(filesFor(language, country).qtFile);
}
