#ifndef RELEASESERVICE_H
#define RELEASESERVICE_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class NginxFixture;

// What a release engineer puts on the update service, made with korvane-pack
// for the end-to-end tests: packages from a few files below the service's
// /packages/, and the update reply for a manifest of them, signed with a
// secret key the updater under test trusts.
class ReleaseService
{
public:
    ReleaseService(NginxFixture& service, const QString& korvanePack, const QString& secretKey);

    // A package made with korvane-pack create from the given files (".run"
    // files executable), served at /packages/<name>.
    bool makePackage(const QString& name, const QMap<QString, QByteArray>& files);
    // The reply for the manifest's modules, written by korvane-pack feed with
    // these further arguments (its times); empty when the tool failed.
    QByteArray signedReply(const QByteArray& manifest, const QStringList& feedArguments = QStringList());
    // Makes the reply for the manifest's modules the service's answer.
    bool publish(const QByteArray& manifest);

    // The manifest of the reader update of the end-to-end runs: "Korvane
    // Reader" 2.1.0.1200 in KorvaneReader-2.1.fzip.
    static const QByteArray readerUpdate;
    // That package: a Setup.xml naming update.run, which writes "update.run
    // ran" to the file that KORVANE_E2E_MARKER names.
    bool makeReaderUpdatePackage();

    // Runs korvane-pack; its output, and its exit code (-1: it did not end).
    QByteArray runTool(const QStringList& arguments, int* exitCode) const;

private:
    NginxFixture& service;
    QString korvanePack;
    QString secretKey;
    QTemporaryDir work;
};

#endif
