/*
 * Turns text into a query value one UTF-16 unit at a time: a unit whose Latin-1 code falls in the
 * table of unsafe ranges is written as an escape, any other is copied.
 */
#include "czq_urlencode.h"

const int32_t CZQ_URLEncode::m_enum_unsafe_ascii_char_range[4][2] = {
    {0, 47},
    {58, 64},
    {91, 96},
    {123, 255},
};

CZQ_URLEncode::CZQ_URLEncode(QObject* parent)
    : QObject(parent)
{
}

QString CZQ_URLEncode::URLEncode(QString text)
{
    QString result;
    // An escape takes three characters, the longest output per unit: "zh-CN" becomes "zh%2dCN".
    result.reserve(text.size() * 3);
    for (const QChar c : qAsConst(text)) {
        const int32_t latin1 = static_cast<uchar>(c.toLatin1());
        bool unsafe = false;
        for (const auto& range : m_enum_unsafe_ascii_char_range) {
            if (latin1 >= range[0] && latin1 <= range[1]) {
                unsafe = true;
                break;
            }
        }
        if (unsafe)
            result += ConvertToHexString(c);
        else
            result += c;
    }
    return result;
}

QString CZQ_URLEncode::ConvertToHexString(QChar c)
{
    return QString::asprintf("%%%02x", static_cast<uchar>(c.toLatin1()));
}
