#ifndef CHECKPHASEENV_H
#define CHECKPHASEENV_H

#include "fixturehttpserver.h"
#include "temporaryworkdirs.h"
#include "testenv.h"
#include "testtrust.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Everything a run of the check phase touches, private to one test: the
// reader's settings (XDG_CONFIG_HOME), the temporary, data and working
// directories, the trusted metadata kept (XDG_STATE_HOME), the trusted root
// (the environment's TestTrust) and an in-process update service (KORVANE_UPDATE_HOST) that answers the query and
// serves the trust metadata. The previous environment is restored on
// destruction.
class CheckPhaseEnvironment
{
public:
    // Path of the update query on the request host.
    static const QByteArray queryPath;

    struct Module
    {
        QString name;
        QString version;
        bool silent = false;
    };

    CheckPhaseEnvironment();
    ~CheckPhaseEnvironment();
    CheckPhaseEnvironment(const CheckPhaseEnvironment&) = delete;
    CheckPhaseEnvironment& operator=(const CheckPhaseEnvironment&) = delete;

    FixtureHttpServer& service() { return server; }
    // The service's trust metadata.
    TestTrust& trust() { return trustMetadata; }
    const TemporaryConfigHome& config() const { return configHome; }
    const TemporaryWorkDirs& dirs() const { return workDirs; }

    // Stores the parameter string the reader leaves for the updater.
    void setParameterString(const QString& parameters) const;
    // A parameter string of type "Update List" for the given "updater" value.
    void setUpdateListRun(const QString& updater) const;
    // The reader's main window as stored in its settings.
    void setReaderWindow(const QPoint& position, const QSize& size) const;

    void setQueryResponse(const FixtureResponse& response);
    // The service accepts the query and never answers it.
    void setSilentService();
    // Answers the query with a reply document offering these modules, in order.
    void setOfferedModules(const QList<Module>& modules);
    // The reply document offering these modules, published as a reply target
    // for every reader; packages lie on the service.
    QByteArray replyDocument(const QList<Module>& modules);
    // The same document, not published.
    QByteArray unpublishedReplyDocument(const QList<Module>& modules) const;
    // Path of a module's package on the service.
    static QByteArray packagePath(const QString& moduleName);
    // Number of query requests the service received.
    int queryCount() const;

private:
    TemporaryWorkDirs workDirs;
    TemporaryConfigHome configHome;
    FixtureHttpServer server;
    TestTrust trustMetadata;
    QByteArray previousHost;
    bool hadHost = false;
};

#endif
