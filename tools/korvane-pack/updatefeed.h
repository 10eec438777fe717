#ifndef UPDATEFEED_H
#define UPDATEFEED_H

#include <QJsonObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// The update service's reply for a set of packages, written from the manifest
// that release engineers keep next to those packages (feed.json):
//
//   { "modules": [
//       { "name": "Korvane Reader", "version": "2.1.0.1200",
//         "description": "Faster page rendering.", "package": "reader-2.1.0.fzip",
//         "SilentInstall": false } ] }
//
// "name", "version", "description" and "package" (a path relative to the
// manifest) are required; any other attribute of the reply format may be
// given too, with a text, number or true/false value. "size", "url",
// "result" and "target" are filled in from the package files. "rollback": true marks an offer of the reader that is not newer than
// the versions it is offered to as deliberate (it goes into the package's
// target, not into the reply). "deltas" lists deltas to this package from
// earlier versions, [{"from": "2.0.0.1", "file": "reader-2.0.0.1-to-2.1.fzdelta"}]
// (paths relative to the manifest): each becomes a target of its own. The object "for" beside "modules" names the
// readers the reply answers (korvane-pack release):
//
//   "for": { "product": "KorvaneReader", "platform": "x86",
//            "languages": ["en-US", "ja-JP"], "versions": ["1.0.0.0", "2.9.9.9"] }
class UpdateFeed
{
public:
    struct Module
    {
        QString packagePath; // absolute
        QString packageName; // as given in the manifest
        QVector<QPair<QString, QString>> attributes; // in reply order
        bool rollback = false;
        struct Delta
        {
            QString fromVersion;
            QString filePath; // absolute
            QString fileName; // as given in the manifest
        };
        QVector<Delta> deltas;
    };

    // What a reply's module element gets from its package, besides the
    // manifest's attributes: its size, its address and one last attribute
    // (the name of its target).
    struct PackageAttributes
    {
        qint64 size = 0;
        QString url;
        QString lastName;
        QString lastValue;
    };

    // False with a message in error when the manifest is missing, not JSON,
    // names an unknown attribute, or lacks a required one.
    bool readManifest(const QString& manifestPath, QString* error);

    // The reply with the given attributes for each module, in order.
    bool writeReply(const QVector<PackageAttributes>& packages, QByteArray* reply, QString* error) const;

    const QVector<Module>& modules() const { return entries; }
    // The "for" object of the manifest; empty when it has none.
    const QJsonObject& audience() const { return forObject; }

    // The base address (plain http://, no query) without its trailing "/";
    // false with a message otherwise.
    static bool baseAddress(const QString& baseUrl, QString* prefix, QString* error);
    // prefix + "/" + each "/"-separated segment of path, percent-encoded.
    static QString addressBelow(const QString& prefix, const QString& path);

    // The attribute names of a module element that a manifest may set.
    static const QStringList& manifestAttributes();

private:
    QVector<Module> entries;
    QJsonObject forObject;
};

#endif
