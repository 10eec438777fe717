#ifndef READERSETTINGS_H
#define READERSETTINGS_H

#include <QString>
#include <QVariant>

// The reader's own settings file (Qt native format, user scope). The updater
// only reads it; every call opens the file anew, so a value the reader has
// just written is seen.
namespace ReaderSettings {

extern const char* const organization; // "Korvane Software"
extern const char* const application; // "Korvane Reader"

// The stored value of a top-level or "/"-separated key; an invalid QVariant
// when the key is absent.
QVariant value(const QString& key);

} // namespace ReaderSettings

#endif
