#ifndef CZQ_URLENCODE_H
#define CZQ_URLENCODE_H

#include <QObject>
#include <QString>

// Percent-encoding of a query value: everything but ASCII digits and letters
// becomes "%" and two lowercase hexadecimal digits of its Latin-1 value; a UTF-16
// unit above U+00FF has the value 0.
class CZQ_URLEncode : public QObject
{
    Q_OBJECT
public:
    explicit CZQ_URLEncode(QObject* parent = nullptr);

    QString URLEncode(QString text);
    QString ConvertToHexString(QChar c);

private:
    // The unsafe codes as inclusive ranges, lower bound first.
    static const int32_t m_enum_unsafe_ascii_char_range[4][2];
};

#endif
