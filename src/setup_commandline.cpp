/*
 * Splits the parameter string at commas and stores each piece's key, the text before its first
 * colon, with the text between its first two double quotes. The piece lang:"en" is stored as lang
 * with the value en.
 */
#include "setup_commandline.h"

CSetup_CommandLine::CSetup_CommandLine(QObject* parent)
    : QObject(parent)
{
}

CSetup_CommandLine::~CSetup_CommandLine() = default;

bool CSetup_CommandLine::parserParam(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QStringList pieces = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString& piece : pieces)
        doParsePice(piece);
    return !params.isEmpty();
}

void CSetup_CommandLine::doParsePice(const QString& piece)
{
    if (piece.isEmpty())
        return;
    const int colon = piece.indexOf(QLatin1Char(':'));
    const QString key = colon < 0 ? piece : piece.left(colon);

    // A piece without any double quote carries no value and stores nothing, so
    // it cannot shadow a later well-formed piece with the same key.
    const int open = piece.indexOf(QLatin1Char('"'));
    if (open < 0)
        return;
    const int close = piece.indexOf(QLatin1Char('"'), open + 1);
    // With no closing quote the rest of the piece is the value.
    QString value = close < 0 ? piece.mid(open + 1) : piece.mid(open + 1, close - open - 1);
    // getValue answers a null string for an absent key, so a present but empty value must not be
    // null.
    if (value.isNull())
        value = QString("");

    // QHash::insert would replace an earlier value, so the check keeps the first.
    if (!params.contains(key))
        params.insert(key, value);
}

QString CSetup_CommandLine::getValue(const QString& key) const
{
    return params.value(key);
}

QString CSetup_CommandLine::getReaderPathFromcmd() const
{
    return QString("");
}
