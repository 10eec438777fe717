#ifndef UPDATEFEED_H
#define UPDATEFEED_H

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

class PackageSigningKey;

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
// "result" and "signature" are filled in from the package files.
class UpdateFeed
{
public:
    struct Module
    {
        QString packagePath; // absolute
        QString packageName; // as given in the manifest
        QVector<QPair<QString, QString>> attributes; // in reply order
    };

    // False with a message in error when the manifest is missing, not JSON,
    // names an unknown attribute, or lacks a required one.
    bool readManifest(const QString& manifestPath, QString* error);

    // The reply document: every module with its size and signature taken from
    // its package file and its url from baseUrl (plain http, as the updater
    // downloads) followed by the package path. False with a message when a
    // package cannot be read or the base address is not http.
    bool writeReply(
        const QString& baseUrl, const PackageSigningKey& key, QByteArray* reply, QString* error) const;

    const QVector<Module>& modules() const { return entries; }

    // The attribute names of a module element that a manifest may set.
    static const QStringList& manifestAttributes();

private:
    QVector<Module> entries;
};

#endif
