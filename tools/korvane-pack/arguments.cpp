#include "arguments.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

bool parseDuration(const QString& text, int64_t maxSeconds, int64_t* seconds)
{
    if (text.size() < 2)
        return false;
    const QChar unit = text.back();
    const int64_t factor = unit == 'd' ? 86400 : unit == 'h' ? 3600 : unit == 'm' ? 60 : unit == 's' ? 1 : 0;
    const QString number = text.left(text.size() - 1);
    bool ok = false;
    const qlonglong value = number.toLongLong(&ok, 10);
    if (factor == 0 || !ok || value <= 0 || !number[0].isDigit() || value > maxSeconds)
        return false;
    *seconds = value * factor;
    return *seconds <= maxSeconds;
}

QString durationHint(int64_t maxSeconds)
{
    return QString("a duration of at most %1 days such as 7d, 36h, 90m or 3600s").arg(maxSeconds / 86400);
}

bool readPublicKey(const QString& argument, trust::Ed25519PublicKey* key, QString* error)
{
    QByteArray text = argument.toLatin1().trimmed();
    if (QFileInfo(argument).isFile()) {
        QFile file(argument);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QString("cannot read %1: %2").arg(argument, file.errorString());
            return false;
        }
        text = file.read(4096).trimmed();
    }
    size_t decoded = 0;
    const char* end = nullptr;
    if (text.isEmpty()
        || sodium_base642bin(key->data(), key->size(), text.constData(), size_t(text.size()), nullptr, &decoded, &end,
               sodium_base64_VARIANT_ORIGINAL)
            != 0
        || decoded != key->size() || end != text.constData() + text.size()) {
        *error = QString("\"%1\" is neither a base64 public key (as keygen prints it) nor a file holding one")
                     .arg(argument);
        return false;
    }
    return true;
}

QStringList ParsedArguments::values(const QString& name) const
{
    QStringList found;
    for (const auto& option : options)
        if (option.first == name)
            found << option.second;
    return found;
}

bool splitArguments(
    const QStringList& arguments, const QStringList& valueOptions, ParsedArguments* parsed, QString* error)
{
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (valueOptions.contains(argument)) {
            if (i + 1 >= arguments.size()) {
                *error = argument + " needs a value";
                return false;
            }
            parsed->options.append({argument, arguments[++i]});
        } else if (argument.startsWith("--") && argument.size() > 2) {
            *error = "unknown option " + argument;
            return false;
        } else {
            parsed->positional << argument;
        }
    }
    return true;
}
