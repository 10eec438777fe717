#include "checkphaseenv.h"

#include <QPoint>
#include <QSize>
#include <QUrl>

const QByteArray CheckPhaseEnvironment::queryPath = "/addons/get_addons.php/get_addons.php";

CheckPhaseEnvironment::CheckPhaseEnvironment()
{
    hadHost = qEnvironmentVariableIsSet("KORVANE_UPDATE_HOST");
    previousHost = qgetenv("KORVANE_UPDATE_HOST");
    qputenv("KORVANE_UPDATE_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
    trustMetadata.serveOn(server);
}

CheckPhaseEnvironment::~CheckPhaseEnvironment()
{
    if (hadHost)
        qputenv("KORVANE_UPDATE_HOST", previousHost);
    else
        qunsetenv("KORVANE_UPDATE_HOST");
}

void CheckPhaseEnvironment::setParameterString(const QString& parameters) const
{
    configHome.setReaderValue("Quillet_UpdateParam", parameters);
}

void CheckPhaseEnvironment::setUpdateListRun(const QString& updater) const
{
    setParameterString(
        QString("type:\"Update List\",updater:\"%1\",product:\"Korvane Reader\",version:\"1.0.1.1234\"")
            .arg(updater));
}

void CheckPhaseEnvironment::setReaderWindow(const QPoint& position, const QSize& size) const
{
    configHome.setReaderValue("Window Position", position);
    configHome.setReaderValue("Window Size", size);
}

void CheckPhaseEnvironment::setQueryResponse(const FixtureResponse& response)
{
    server.setResponse(queryPath, response);
}

void CheckPhaseEnvironment::setSilentService()
{
    FixtureResponse silent;
    silent.neverAnswer = true;
    setQueryResponse(silent);
}

void CheckPhaseEnvironment::setOfferedModules(const QList<Module>& modules)
{
    setQueryResponse(FixtureResponse::ok(replyDocument(modules)));
}

QByteArray CheckPhaseEnvironment::replyDocument(const QList<Module>& modules)
{
    return TestTrust::vouched(unpublishedReplyDocument(modules));
}

QByteArray CheckPhaseEnvironment::unpublishedReplyDocument(const QList<Module>& modules) const
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons>\n";
    for (const Module& module : modules) {
        const QByteArray url = server.url(packagePath(module.name)).toEncoded();
        xml += QString("  <addon name=\"%1\" title=\"%1\" version=\"%2\" size=\"100B\" description=\"%1 %2\" "
                       "url=\"%3\" result=\"true\" SilentInstall=\"%4\"/>\n")
                   .arg(module.name.toHtmlEscaped(), module.version.toHtmlEscaped(), QString::fromLatin1(url),
                       module.silent ? QString("true") : QString("false"))
                   .toUtf8();
    }
    xml += "</addons>\n";
    return xml;
}

QByteArray CheckPhaseEnvironment::packagePath(const QString& moduleName)
{
    return "/packages/" + QUrl::toPercentEncoding(moduleName) + ".zqf";
}

int CheckPhaseEnvironment::queryCount() const
{
    int count = 0;
    for (const FixtureRequest& request : server.requests()) {
        // path() drops the query string, so a request counts whatever its parameters.
        if (request.path() == queryPath)
            ++count;
    }
    return count;
}
