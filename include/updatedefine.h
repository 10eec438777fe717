#ifndef UPDATEDEFINE_H
#define UPDATEDEFINE_H

#include "zq_string.h"

#include <QString>

namespace Comm {

// The characters of w up to its first NUL, each taken as one Unicode code point:
// code points above U+FFFF become surrogate pairs, values beyond U+10FFFF (which
// the UTF-8 decoder lets through) become U+FFFD. A leading U+FEFF is kept.
inline QString ws2qs(const CZQ_WideString& w)
{
    const wchar_t* chars = w.c_str();
    QString result;
    result.reserve(w.GetLength());
    for (int i = 0; i < w.GetLength() && chars[i] != 0; ++i) {
        const uint code = static_cast<uint>(chars[i]);
        if (code < 0x10000) {
            result += QChar(static_cast<ushort>(code));
        } else if (code <= 0x10FFFF) {
            result += QChar(QChar::highSurrogate(code));
            result += QChar(QChar::lowSurrogate(code));
        } else {
            result += QChar(QChar::ReplacementCharacter);
        }
    }
    return result;
}

// Removes a directory tree, hidden entries included; symbolic links are removed
// as links, never followed. True when everything was removed, also when the
// directory did not exist.
bool deleteDir(const QString& path);

} // namespace Comm

#endif
