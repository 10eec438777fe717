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

} // namespace Comm

#endif
