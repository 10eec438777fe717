#ifndef UPDATEDEFINE_H
#define UPDATEDEFINE_H

#include "zq_string.h"

#include <QString>

namespace Comm {

// The characters of w up to its first NUL, each taken as one Unicode code point
// (code points above U+FFFF become surrogate pairs).
inline QString ws2qs(const CZQ_WideString& w)
{
    const wchar_t* chars = w.c_str();
    int length = 0;
    while (length < w.GetLength() && chars[length] != 0)
        ++length;
    static_assert(sizeof(wchar_t) == sizeof(uint), "wide characters hold one code point each");
    return QString::fromUcs4(reinterpret_cast<const uint*>(chars), length);
}

// Removes a directory tree, hidden entries included; symbolic links are removed
// as links, never followed. True when everything was removed, also when the
// directory did not exist.
bool deleteDir(const QString& path);

} // namespace Comm

#endif
