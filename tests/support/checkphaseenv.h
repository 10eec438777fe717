#ifndef CHECKPHASEENV_H
#define CHECKPHASEENV_H

#include "fixturehttpserver.h"
#include "temporaryworkdirs.h"
#include "testenv.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Everything a run of the check phase touches, private to one test: the
// reader's settings (XDG_CONFIG_HOME), the temporary, data and working
// directories, the newest accepted feed (XDG_STATE_HOME), the trusted keys
// (only TestFeed::key()) and an in-process update service
// (KORVANE_UPDATE_HOST) that answers the query. The previous environment is
// restored on destruction.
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
    // The reply document offering these modules, its feed signed now with
    // TestFeed::key(); packages lie on the service.
    QByteArray replyDocument(const QList<Module>& modules) const;
    // The same document without a feed statement.
    QByteArray unsignedReplyDocument(const QList<Module>& modules) const;
    // Path of a module's package on the service.
    static QByteArray packagePath(const QString& moduleName);
    // Number of query requests the service received.
    int queryCount() const;

private:
    TemporaryWorkDirs workDirs;
    TemporaryConfigHome configHome;
    FixtureHttpServer server;
    QByteArray previousHost;
    bool hadHost = false;
};

#endif
