#ifndef RELEASESERVICE_H
#define RELEASESERVICE_H

#include "tufrepository.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class NginxFixture;

// What a release engineer puts on the update service, made with korvane-pack
// for the end-to-end tests: packages from a few files, each release of a
// manifest of them (korvane-pack release, then freshen) in a TUF repository
// of its own, whose metadata is signed with the keys of a key folder (the
// one whose root the updater under test was built with, or keys made afresh
// for a publisher the updater does not trust), and the repository deployed
// on the service below /addons/ (the metadata at /addons/metadata/, beside
// the query, and the targets at /addons/targets/), with the release's reply
// as the answer to the query.
class ReleaseService
{
public:
    // keyFolder: a folder with keys/ as tests/e2e/maketestkeys.cmake makes it
    // (copied, so that a test may rotate keys); empty: new keys and root.
    ReleaseService(NginxFixture& service, const QString& korvanePack, const QString& keyFolder);
    ~ReleaseService();

    bool isValid() const { return valid; }
    // A package made with korvane-pack create from the given files (".run"
    // files executable), beside the manifests; its path.
    bool makePackage(const QString& name, const QMap<QString, QByteArray>& files);
    QString packagePath(const QString& name) const;

    // Releases the manifest's modules with korvane-pack release (with these
    // further arguments, signed with the named targets keys) and freshens the
    // repository (with its own), then deploys it; a manifest without "for"
    // is for every reader of KorvaneReader. The reply of the release; empty
    // when a step failed (the tool's output goes to the log).
    QByteArray release(const QByteArray& manifest, const QStringList& releaseArguments = QStringList(),
        const QStringList& freshenArguments = QStringList(), const QStringList& targetsKeys = {"targets"});
    // Releases the manifest and makes its reply the service's answer.
    bool publish(const QByteArray& manifest);
    // Copies the repository onto the service, replacing what was there.
    bool deploy() const;

    // The repository and its keys, for the steps of key holders (the next
    // root, a new key).
    TufRepository& repository() { return repo; }

    // The manifest of the reader update of the end-to-end runs: "Korvane
    // Reader" 2.1.0.1200 in KorvaneReader-2.1.fzip.
    static const QByteArray readerUpdate;
    // That package: a Setup.xml naming update.run, which writes "update.run
    // ran" to the file that KORVANE_E2E_MARKER names.
    bool makeReaderUpdatePackage();

    // Runs korvane-pack; its output, and its exit code (-1: it did not end).
    QByteArray runTool(const QStringList& arguments, int* exitCode) const;
    // Runs korvane-pack; whether it exited with 0 (its output goes to the
    // log when not).
    bool runToolSucceeds(const QStringList& arguments) const;

private:
    NginxFixture& service;
    QTemporaryDir work;
    TufRepository repo;
    bool valid = false;
};

#endif
