#ifndef RELEASESERVICE_H
#define RELEASESERVICE_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class RepositorySimulator;

class NginxFixture;

// What a release engineer puts on the update service, made with korvane-pack
// for the end-to-end tests: packages from a few files below the service's
// /packages/, the update reply for a manifest of them with the packages'
// signatures made with a secret key the updater under test trusts, and the
// trust metadata that vouches for the reply, signed with the keys of the
// trust root the updater under test was built with (trust/ beside that
// secret key), below the service's /addons/metadata/.
class ReleaseService
{
public:
    ReleaseService(NginxFixture& service, const QString& korvanePack, const QString& secretKey);
    ~ReleaseService();

    // A package made with korvane-pack create from the given files (".run"
    // files executable), served at /packages/<name>.
    bool makePackage(const QString& name, const QMap<QString, QByteArray>& files);
    // The reply for the manifest's modules, written by korvane-pack feed with
    // these further arguments; empty when the tool failed.
    QByteArray signedReply(const QByteArray& manifest, const QStringList& feedArguments = QStringList());
    // Makes the reply for the manifest's modules the service's answer, and
    // publishes trust metadata that vouches for it.
    bool publish(const QByteArray& manifest);
    // Publishes trust metadata that vouches for reply, for every reader (or
    // only for those of product).
    bool vouchFor(const QByteArray& reply, const QStringList& products = {"KorvaneReader", "Korvane Reader", ""});
    // The repository of the trust metadata, whose next files a test may change.
    RepositorySimulator* trustRepository() { return trust.get(); }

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
    std::unique_ptr<RepositorySimulator> trust;
    QString korvanePack;
    QString secretKey;
    QTemporaryDir work;
};

#endif
