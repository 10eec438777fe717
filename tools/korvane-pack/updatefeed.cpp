#include "updatefeed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cmath>

namespace {

const QStringList requiredAttributes {"name", "version", "description"};
// Filled from the package files, never taken from the manifest.
const QStringList generatedAttributes {"size", "url", "result", "target"};

// Attribute values as XML text; false for characters XML 1.0 cannot carry.
bool escapeAttribute(const QString& value, QByteArray* out)
{
    QByteArray escaped;
    // toUcs4() joins surrogate pairs, so a character beyond 16 bits is tested and encoded as one
    // code point.
    for (const uint c : value.toUcs4()) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        // Written as character references because an XML parser turns a literal line break or tab
        // in an attribute value into a space.
        case '\n':
            escaped += "&#10;";
            break;
        case '\r':
            escaped += "&#13;";
            break;
        case '\t':
            escaped += "&#9;";
            break;
        default:
            if (c < 0x20 || c == 0xFFFE || c == 0xFFFF || (c >= 0xD800 && c <= 0xDFFF))
                return false;
            escaped += QString::fromUcs4(&c, 1).toUtf8();
        }
    }
    *out = escaped;
    return true;
}

// Null, arrays and objects have no text form here and give false, which readManifest() reports
// with the attribute's name.
bool jsonValueText(const QJsonValue& value, QString* text)
{
    if (value.isString()) {
        *text = value.toString();
        return true;
    }
    if (value.isBool()) {
        *text = value.toBool() ? "true" : "false";
        return true;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Only whole numbers up to 2147483647 in either direction pass: 3 becomes "3", while 1.5
        // and 2147483648 are refused.
        if (std::floor(number) != number || std::fabs(number) > 2147483647.0)
            return false;
        *text = QString::number(static_cast<qint64>(number));
        return true;
    }
    return false;
}

// A package path below the manifest's folder: relative, no "." or ".." step.
bool acceptablePackagePath(const QString& path)
{
    if (path.isEmpty() || QDir::isAbsolutePath(path) || path.contains('\\'))
        return false;
    // split() keeps empty parts, so "a//b" and "a/" are refused along with "a/../b", while
    // "sub/reader.fzip" passes.
    for (const QString& segment : path.split('/'))
        if (segment.isEmpty() || segment == "." || segment == "..")
            return false;
    return true;
}

// "deltas": a list of {"from": VERSION, "file": PATH}, at most one from each
// version.
bool readDeltas(const QJsonValue& value, const QDir& base, const QString& where,
    QVector<UpdateFeed::Module::Delta>* deltas, QString* error)
{
    if (value.isUndefined())
        return true;
    if (!value.isArray()) {
        *error = QString("%1: \"deltas\" must be a list").arg(where);
        return false;
    }
    for (const QJsonValue& item : value.toArray()) {
        const QJsonObject object = item.toObject();
        const QString from = object.value("from").toString();
        const QString file = object.value("file").toString();
        if (!item.isObject() || object.size() != 2 || from.isEmpty() || !acceptablePackagePath(file)) {
            *error = QString("%1: each of \"deltas\" must be {\"from\": VERSION, \"file\": a file below the "
                             "manifest's folder}")
                         .arg(where);
            return false;
        }
        for (const UpdateFeed::Module::Delta& earlier : *deltas) {
            if (earlier.fromVersion == from) {
                *error = QString("%1: two deltas from %2").arg(where, from);
                return false;
            }
        }
        deltas->append({from, base.absoluteFilePath(file), file});
    }
    return true;
}

} // namespace

const QStringList& UpdateFeed::manifestAttributes()
{
    static const QStringList names {"name", "title", "version", "description", "regkey", "level",
        "module_type", "plugin", "isnew", "iscommon", "parent", "update_mode", "isInternalService",
        "VantorelStandard", "forcedUpgrade", "SilentInstall", "mirrors"};
    return names;
}

bool UpdateFeed::readManifest(const QString& manifestPath, QString* error)
{
    entries.clear();
    forObject = QJsonObject();
    QFile file(manifestPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QString("cannot read %1: %2").arg(manifestPath, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (document.isNull()) {
        *error = QString("%1 is not JSON: %2 at offset %3")
                     .arg(manifestPath, parseError.errorString())
                     .arg(parseError.offset);
        return false;
    }
    const QJsonValue list = document.object().value("modules");
    if (!document.isObject() || !list.isArray()) {
        *error = QString("%1 has no \"modules\" list").arg(manifestPath);
        return false;
    }
    const QJsonValue audience = document.object().value("for");
    if (!audience.isUndefined()) {
        if (!audience.isObject()) {
            *error = QString("%1: \"for\" is not an object").arg(manifestPath);
            return false;
        }
        forObject = audience.toObject();
    }
    const QDir base = QFileInfo(manifestPath).absoluteDir();
    int index = 0;
    for (const QJsonValue& item : list.toArray()) {
        ++index;
        const QString where = QString("module %1").arg(index);
        if (!item.isObject()) {
            *error = where + " is not an object";
            return false;
        }
        const QJsonObject object = item.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == "package" || it.key() == "rollback" || it.key() == "deltas"
                || manifestAttributes().contains(it.key()))
                continue;
            *error = generatedAttributes.contains(it.key())
                ? QString("%1: \"%2\" is filled in from the package, leave it out").arg(where, it.key())
                : QString("%1: unknown attribute \"%2\"").arg(where, it.key());
            return false;
        }
        Module module;
        module.packageName = object.value("package").toString();
        if (!acceptablePackagePath(module.packageName)) {
            *error = QString("%1: \"package\" must name a file below the manifest's folder").arg(where);
            return false;
        }
        module.packagePath = base.absoluteFilePath(module.packageName);
        const QJsonValue rollback = object.value("rollback");
        if (!rollback.isUndefined() && !rollback.isBool()) {
            *error = QString("%1: \"rollback\" must be true or false").arg(where);
            return false;
        }
        module.rollback = rollback.toBool(false);
        if (!readDeltas(object.value("deltas"), base, where, &module.deltas, error))
            return false;
        for (const QString& name : manifestAttributes()) {
            if (!object.contains(name)) {
                if (requiredAttributes.contains(name)) {
                    *error = QString("%1: \"%2\" is missing").arg(where, name);
                    return false;
                }
                continue;
            }
            QString text;
            if (!jsonValueText(object.value(name), &text)) {
                *error = QString("%1: \"%2\" must be a text, a whole number or true/false").arg(where, name);
                return false;
            }
            module.attributes.append({name, text});
        }
        entries.append(module);
    }
    return true;
}

bool UpdateFeed::baseAddress(const QString& baseUrl, QString* prefix, QString* error)
{
    const QUrl base(baseUrl, QUrl::StrictMode);
    if (!base.isValid() || base.scheme() != "http" || base.host().isEmpty() || base.hasQuery()
        || base.hasFragment()) {
        *error = QString("the base address must be a plain http:// address (the updater downloads nothing "
                         "else), not \"%1\"")
                     .arg(baseUrl);
        return false;
    }
    *prefix = base.toString(QUrl::FullyEncoded);
    while (prefix->endsWith('/'))
        prefix->chop(1);
    return true;
}

QString UpdateFeed::addressBelow(const QString& prefix, const QString& path)
{
    QString url = prefix;
    for (const QString& segment : path.split('/'))
        url += '/' + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return url;
}

bool UpdateFeed::writeReply(const QVector<PackageAttributes>& packages, QByteArray* reply, QString* error) const
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons>\n";
    for (int index = 0; index < entries.size(); ++index) {
        const Module& module = entries[index];
        const PackageAttributes& package = packages.at(index);
        QVector<QPair<QString, QString>> attributes;
        for (const auto& attribute : module.attributes) {
            attributes.append(attribute);
            if (attribute.first == "version")
                attributes.append({QStringLiteral("size"), QString::number(package.size)});
            if (attribute.first == "description") {
                attributes.append({QStringLiteral("url"), package.url});
                attributes.append({QStringLiteral("result"), QStringLiteral("true")});
                attributes.append({package.lastName, package.lastValue});
            }
        }
        xml += "  <addon";
        for (const auto& attribute : attributes) {
            QByteArray value;
            if (!escapeAttribute(attribute.second, &value)) {
                *error = QString("\"%1\" of %2 holds a control character")
                             .arg(attribute.first, module.packageName);
                return false;
            }
            xml += ' ' + attribute.first.toLatin1() + "=\"" + value + '"';
        }
        xml += "/>\n";
    }
    xml += "</addons>\n";
    *reply = xml;
    return true;
}
