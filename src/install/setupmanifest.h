#ifndef SETUPMANIFEST_H
#define SETUPMANIFEST_H

#include <QByteArray>
#include <QString>
#include <QVector>

// One "file" element of a package's Setup.xml. Created by the manifest
// parsing, deleted by its caller.
struct _SetupInfo
{
    QString path; // unpack directory + the "name" attribute
    QString parameter;
    bool isCommon = false;
};

namespace SetupManifest {

// Appends one record per element child of the document's root, in document
// order: for a "file" element with attributes, path is directory (ending in
// "/") followed by its "name", with its "parameter" and "iscommon" ("true" in
// any case); any other child yields an empty record. A document without a
// root element yields nothing.
void parse(const QByteArray& document, const QString& directory, QVector<_SetupInfo*>& records);

} // namespace SetupManifest

#endif
