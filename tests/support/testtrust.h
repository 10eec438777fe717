#ifndef TESTTRUST_H
#define TESTTRUST_H

#include "repositorysimulator.h"
#include "updatetargets.h"

#include <QByteArray>
#include <QString>

#include <memory>

class FixtureHttpServer;

// The trust metadata of an in-process test: a repository of its own
// (RepositorySimulator, a root of three keys with a threshold of two), whose
// root the updater trusts while the object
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

    // The newest TestTrust alive in this process (null when none).
    static TestTrust* current();
    // reply as it is, after the current TestTrust made it a reply target for
    // every reader (of the product "KorvaneReader" or "Korvane Reader", as
    // the tests' readers name it, or of none, as a module manager without a
    // controller asks) and published that (a test whose service sends it means
    // the reply its publisher released).
    static QByteArray vouched(const QByteArray& reply);
    // The targets of the newest published release, as the updater trusts them
    // after a refresh (for direct checks of a reply).
    std::shared_ptr<const trust::TargetsSigned> publishedTargets() const;

    // Readers of every version of KorvaneReader on x86, in the updater's languages.
    static trust::ReplyAudience everyReader();

    // A reply target for these bytes (replacing one of the same path).
    void addReply(const QByteArray& reply, const trust::ReplyAudience& audience = everyReader(),
        const QString& path = QStringLiteral("replies/feed.xml"));
    // A package target; returns its path ("packages/" + name).
    QString addPackage(const QString& name, const QByteArray& bytes, bool rollback = false);
    // A new release of what was added: targets, snapshot and timestamp.
    void publish();
    // Writes the repository's metadata files below documentRoot + metadataPath
    // (a web server's document root); false when one cannot be written.
    bool writeInto(const QString& documentRoot) const;
    // Serves the repository's metadata files on server below metadataPath,
    // as they are when asked for.
    void serveOn(FixtureHttpServer& server) const;

private:
    std::unique_ptr<RepositorySimulator> simulator;
    TestTrust* previous;
};

#endif
