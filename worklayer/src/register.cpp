/*
 * Maps registry-style paths to settings keys and fetches their text through ReaderSettings.
 */
#include "register.h"

#include "readersettings.h"

#include <QVariant>

CRegister::~CRegister() = default;

QString CRegister::settingsKey(const QString& path, const QString& name)
{
    QString key = path + QLatin1Char('\\') + name;
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Drops one slash only: "\A" plus "B" gives "A/B", an empty path just "B".
    if (key.startsWith(QLatin1Char('/')))
        key.remove(0, 1);
    return key;
}

QString CRegister::regGetString(const QString& path, const QString& name)
{
    const QString text = ReaderSettings::value(settingsKey(path, name)).toString();
    // Callers get a non-null string even for an absent key.
    return text.isNull() ? QString("") : text;
}
