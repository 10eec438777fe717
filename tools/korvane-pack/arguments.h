#ifndef KORVANE_PACK_ARGUMENTS_H
#define KORVANE_PACK_ARGUMENTS_H

#include "trustcrypto.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// Arguments shared by the commands of the trust metadata.

// "7d", "36h", "90m" or "3600s": a whole positive number and its unit, at
// most maxSeconds.
bool parseDuration(const QString& text, int64_t maxSeconds, int64_t* seconds);
// What --expires takes, for messages: "a duration of at most N days such as ...".
QString durationHint(int64_t maxSeconds);

// PUB: a base64 Ed25519 public key as keygen prints it, or a file holding
// one. False with a message otherwise.
bool readPublicKey(const QString& argument, trust::Ed25519PublicKey* key, QString* error);

// Splits arguments into options with a value (every occurrence kept, in
// order) and the rest. valueOptions names the options that take a value;
// false with a message when one has none.
struct ParsedArguments
{
    QStringList positional;
    QList<QPair<QString, QString>> options;
    QStringList values(const QString& name) const;
    bool has(const QString& name) const { return !values(name).isEmpty(); }
    QString value(const QString& name) const { return values(name).value(0); }
};
bool splitArguments(const QStringList& arguments, const QStringList& valueOptions, ParsedArguments* parsed,
    QString* error);

#endif
