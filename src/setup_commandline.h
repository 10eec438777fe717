#ifndef SETUP_COMMANDLINE_H
#define SETUP_COMMANDLINE_H

#include <QHash>
#include <QObject>
#include <QString>

// The run's parameters: the command-line style string the reader leaves in its
// settings file (key:"value" pieces separated by commas), split once into a
// key -> value table. Keys are compared exactly; the first occurrence wins.
class CSetup_CommandLine : public QObject
{
public:
    explicit CSetup_CommandLine(QObject* parent = nullptr);
    ~CSetup_CommandLine() override;

    // Adds the pairs of the string to the table (which is not cleared first).
    // False for a null or empty string, otherwise whether the table holds at
    // least one entry afterwards.
    bool parserParam(const QString& text);
    // Adds the pair of one piece unless its key is already present.
    void doParsePice(const QString& piece);
    // The stored value, or a null string when the key is absent.
    QString getValue(const QString& key) const;
    // The parameter string carries no reader path: always an empty string.
    QString getReaderPathFromcmd() const;

    QHash<QString, QString> params;
};

#endif
