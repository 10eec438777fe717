#ifndef PACKAGESIGNATURE_H
#define PACKAGESIGNATURE_H

#include "packageverification.h"

#include <QString>
#include <QStringList>

// The application's side of the package signature check: Qt paths and texts
// in, the check of packageverification.h underneath.

// Checks the package file against the signature and the trusted keys, reading
// it in chunks. Malformed entries of the trusted set are skipped.
PackageSignatureCheck verifyPackageSignature(const QString& packagePath, const QString& signatureBase64,
    const QStringList& trustedPublicKeysBase64, const PackageSignatureProgress& progress = {});
// The same for an open package, read once from its start to its end; every
// chunk read also goes to alsoRead.
PackageSignatureCheck verifyPackageSignature(int packageFd, const QString& signatureBase64,
    const QStringList& trustedPublicKeysBase64, const PackageChunkSink& alsoRead = {});

#endif
