#include "releaseservice.h"

#include "nginxfixture.h"
#include "updaterrun.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Copies every file below from into to, folders made.
bool copyTree(const QString& from, const QString& to)
{
    QDirIterator files(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString target = to + file.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

// Every reader of KorvaneReader on x86, in the updater's languages.
QJsonObject everyReader()
{
    return QJsonObject {{"product", "KorvaneReader"}, {"platform", "x86"},
        {"languages", QJsonArray {"en-US", "zh-CN", "ja-JP"}},
        {"versions", QJsonArray {"0.0.0.0", "99999.99999.99999.99999"}}};
}

} // namespace

ReleaseService::ReleaseService(NginxFixture& service, const QString& korvanePack, const QString& keyFolder)
    : service(service)
    , repo(korvanePack, work.path())
{
    if (!work.isValid())
        return;
    valid = keyFolder.isEmpty() ? repo.create() : copyTree(keyFolder + "/keys", work.filePath("keys")) && repo.adopt();
    if (!valid)
        qWarning() << "no trust keys:" << repo.lastOutput();
}

ReleaseService::~ReleaseService() = default;

const QByteArray ReleaseService::readerUpdate = R"({ "modules": [ { "name": "Korvane Reader", "version": "2.1.0.1200",
    "description": "Korvane Reader 2.1", "package": "KorvaneReader-2.1.fzip" } ] })";

bool ReleaseService::makeReaderUpdatePackage()
{
    return makePackage("KorvaneReader-2.1.fzip",
        {{"Setup.xml", "<setup><file name=\"update.run\" parameter=\"\" iscommon=\"false\"/></setup>\n"},
            {"update.run", "#!/bin/sh\necho \"update.run ran\" >\"$KORVANE_E2E_MARKER\"\n"}});
}

QString ReleaseService::packagePath(const QString& name) const
{
    return work.filePath("packages/" + name);
}

bool ReleaseService::makePackage(const QString& name, const QMap<QString, QByteArray>& files)
{
    const QString source = work.filePath("sources/" + name);
    QDir(source).removeRecursively();
    for (auto it = files.begin(); it != files.end(); ++it)
        if (!UpdaterRun::writeFile(source + '/' + it.key(), it.value(), it.key().endsWith(".run")))
            return false;
    QDir().mkpath(work.filePath("packages"));
    QFile::remove(packagePath(name));
    return runToolSucceeds({"create", source, packagePath(name)});
}

QByteArray ReleaseService::release(const QByteArray& manifest, const QStringList& releaseArguments,
    const QStringList& freshenArguments, const QStringList& targetsKeys)
{
    QJsonObject document = QJsonDocument::fromJson(manifest).object();
    if (!document.contains("for"))
        document.insert("for", everyReader());
    const QString baseUrl = service.url("/addons/targets").toString();
    if (!repo.release("packages/feed", QJsonDocument(document).toJson(), baseUrl, targetsKeys, releaseArguments)
        || !repo.freshen(freshenArguments) || !deploy()) {
        qWarning() << "release failed:" << repo.lastOutput();
        return QByteArray();
    }
    return UpdaterRun::readFile(repo.repository() + "/targets/replies/feed.xml");
}

bool ReleaseService::publish(const QByteArray& manifest)
{
    const QByteArray reply = release(manifest);
    return !reply.isEmpty() && service.setUpdateReply(reply);
}

bool ReleaseService::deploy() const
{
    const QString served = service.documentRoot() + "/addons";
    return QDir(served).removeRecursively() && copyTree(repo.repository(), served);
}

QByteArray ReleaseService::runTool(const QStringList& arguments, int* exitCode) const
{
    return repo.run(arguments, exitCode);
}

bool ReleaseService::runToolSucceeds(const QStringList& arguments) const
{
    int status = -1;
    const QByteArray output = runTool(arguments, &status);
    if (status != 0)
        qWarning() << output;
    return status == 0;
}
