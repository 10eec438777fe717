/*
 * Independent helpers for starting the application: installing a translation, reading the
 * distribution text, and choosing the font and the icon. The font choice works on plain text such
 * as readDistributionText returns, so an unreadable file simply leads to the system font.
 */
#include "startup.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QTranslator>

const char* const distributionFilePath = "/etc/issue";

bool installTranslation(QCoreApplication& application, QTranslator& translator, const QString& filePath)
{
    // Empty (not null) delimiters and suffix: a null one would make the
    // translator try the path with ".qm" appended and shortened at "_" and ".".
    const QString none("");
    if (!translator.load(filePath, none, none, none))
        return false;
    // The application does not take ownership, so the translator must live as long as its texts
    // are wanted.
    return application.installTranslator(&translator);
}

QString readDistributionText(QFile& file)
{
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

QFont chooseApplicationFont(const QString& distributionText)
{
    struct FamilyRule
    {
        const char* word;
        const char* family;
    };
    // The order decides when several words occur: "Red Hat" together with "Kernel" gives Sans,
    // because its row comes first.
    static const FamilyRule rules[] = {
        {"Ubuntu", "Ubuntu"},
        {"SUSE", "Cantarell"},
        {"Red Hat", "Sans"},
        {"Kernel", "Cantarell"},
    };

    QFont font;
    bool found = false;
    for (const FamilyRule& rule : rules) {
        if (distributionText.contains(QLatin1String(rule.word), Qt::CaseInsensitive)) {
            font.setFamily(QString::fromLatin1(rule.family));
            found = true;
            break;
        }
    }
    if (!found)
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Set last so that it also overrides the size that comes with the system font.
    font.setPixelSize(12);
    return font;
}

QIcon applicationIcon()
{
    static const int sizes[] = {16, 32, 48, 64, 128, 256};
    QIcon icon;
    // arg() replaces both %1 marks, so 16 selects the file ending in "-16x16.png".
    for (int size : sizes)
        icon.addFile(QStringLiteral(":/res/KorvaneReaderUpgrade-%1x%1.png").arg(size), QSize(size, size));
    return icon;
}
