/*
 * Reads single settings through a QSettings object that lives for one call.
 */
#include "readersettings.h"

#include <QSettings>

namespace ReaderSettings {

const char* const organization = "Korvane Software";
const char* const application = "Korvane Reader";

QVariant value(const QString& key)
{
    // Fallbacks are on by default, so a missing key is also sought in organization-wide and
    // system-wide settings.
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(organization),
        QString::fromLatin1(application));
    return settings.value(key);
}

} // namespace ReaderSettings
