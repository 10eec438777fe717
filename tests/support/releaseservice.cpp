#include "releaseservice.h"

#include "nginxfixture.h"
#include "repositorysimulator.h"
#include "testtrust.h"
#include "updaterrun.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

ReleaseService::ReleaseService(NginxFixture& service, const QString& korvanePack, const QString& secretKey)
    : service(service)
    , trust(RepositorySimulator::fromKeyFolder(QFileInfo(secretKey).absolutePath() + QStringLiteral("/trust")))
    , korvanePack(korvanePack)
    , secretKey(secretKey)
{
}

ReleaseService::~ReleaseService() = default;

bool ReleaseService::vouchFor(const QByteArray& reply, const QStringList& products)
{
    if (!trust)
        return false;
    trust::ReplyAudience audience = TestTrust::everyReader();
    int index = 0;
    for (const QString& product : products) {
        audience.product = product.toStdString();
        trust->addTarget(QString("replies/reply-%1.xml").arg(index++).toStdString(), reply.toStdString(),
            trust::replyAudienceJson(audience));
    }
    trust->publish();
    for (const auto& [name, bytes] : trust->files)
        if (!service.addFile(QString::fromLatin1(TestTrust::metadataPath.mid(1)) + QString::fromStdString(name),
                QByteArray::fromStdString(bytes)))
            return false;
    return true;
}

const QByteArray ReleaseService::readerUpdate = R"({ "modules": [ { "name": "Korvane Reader", "version": "2.1.0.1200",
    "description": "Korvane Reader 2.1", "package": "KorvaneReader-2.1.fzip" } ] })";

bool ReleaseService::makeReaderUpdatePackage()
{
    return makePackage("KorvaneReader-2.1.fzip",
        {{"Setup.xml", "<setup><file name=\"update.run\" parameter=\"\" iscommon=\"false\"/></setup>\n"},
            {"update.run", "#!/bin/sh\necho \"update.run ran\" >\"$KORVANE_E2E_MARKER\"\n"}});
}

bool ReleaseService::makePackage(const QString& name, const QMap<QString, QByteArray>& files)
{
    const QString source = work.filePath("sources/" + name);
    QDir(source).removeRecursively();
    for (auto it = files.begin(); it != files.end(); ++it)
        if (!UpdaterRun::writeFile(source + '/' + it.key(), it.value(), it.key().endsWith(".run")))
            return false;
    QDir().mkpath(service.documentRoot() + "/packages");
    int status = 0;
    const QByteArray output = runTool({"create", source, service.documentRoot() + "/packages/" + name}, &status);
    if (status != 0)
        qWarning() << output;
    return status == 0;
}

QByteArray ReleaseService::signedReply(const QByteArray& manifest, const QStringList& feedArguments)
{
    const QString manifestPath = service.documentRoot() + "/packages/feed.json";
    const QString reply = work.filePath("reply.xml");
    int status = 0;
    if (!UpdaterRun::writeFile(manifestPath, manifest))
        return QByteArray();
    const QByteArray output = runTool(
        QStringList {"feed", manifestPath, service.url("/packages").toString(), secretKey, "-o", reply}
            + feedArguments,
        &status);
    if (status != 0) {
        qWarning() << output;
        return QByteArray();
    }
    return UpdaterRun::readFile(reply);
}

bool ReleaseService::publish(const QByteArray& manifest)
{
    const QByteArray reply = signedReply(manifest);
    return !reply.isEmpty() && service.setUpdateReply(reply) && vouchFor(reply);
}

QByteArray ReleaseService::runTool(const QStringList& arguments, int* exitCode) const
{
    QProcess process;
    process.start(korvanePack, arguments);
    *exitCode = -1;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        *exitCode = process.exitCode();
    return process.readAllStandardOutput() + process.readAllStandardError();
}
