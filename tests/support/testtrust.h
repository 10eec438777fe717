#ifndef TESTTRUST_H
#define TESTTRUST_H

#include "repositorysimulator.h"
#include "updatetargets.h"

#include <QByteArray>
#include <QString>

#include <memory>

class FixtureHttpServer;

// The trust metadata of an in-process test: a repository of its own
// (RepositorySimulator), whose root the updater trusts while the object
// lives (TrustedRoot's test seam), with the replies and packages the test
// adds as targets, and its files served by the test's fixture server below
// the metadata path the updater asks (/addons/metadata/).
class TestTrust
{
public:
    TestTrust();
    ~TestTrust();
    TestTrust(const TestTrust&) = delete;
    TestTrust& operator=(const TestTrust&) = delete;

    // The path below which the updater fetches the metadata.
    static const QByteArray metadataPath;

    RepositorySimulator& repository() { return *simulator; }

    // Readers of every version of KorvaneReader on x86, in the updater's languages.
    static trust::ReplyAudience everyReader();

    // A reply target for these bytes (replacing one of the same path).
    void addReply(const QByteArray& reply, const trust::ReplyAudience& audience = everyReader(),
        const QString& path = QStringLiteral("replies/feed.xml"));
    // A package target; returns its path ("packages/" + name).
    QString addPackage(const QString& name, const QByteArray& bytes, bool rollback = false);
    // A new release of what was added: targets, snapshot and timestamp.
    void publish();
    // Serves every metadata file of the repository on server.
    void serveOn(FixtureHttpServer& server) const;

private:
    std::unique_ptr<RepositorySimulator> simulator;
};

#endif
