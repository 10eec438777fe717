#ifndef REGISTER_H
#define REGISTER_H

#include <QString>

// Read access to the reader's settings file through registry-style paths
// ("\Preferences\Languages" plus a value name). Static operations only; the
// file is opened afresh at every read and never written.
class CRegister
{
public:
    virtual ~CRegister();

    // The stored value as text; an absent key, or a value without a text form,
    // yields an empty string.
    static QString regGetString(const QString& path, const QString& name);

    // The settings key a path and value name map to: backslashes become "/",
    // and a leading separator does not count.
    static QString settingsKey(const QString& path, const QString& name);
};

#endif
