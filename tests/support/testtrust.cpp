#include "testtrust.h"

#include "fixturehttpserver.h"
#include "trustedroot.h"

#include <QDir>
#include <QFile>

const QByteArray TestTrust::metadataPath = "/addons/metadata/";

namespace {

TestTrust* newest = nullptr;

} // namespace

TestTrust::TestTrust()
    : simulator(std::make_unique<RepositorySimulator>(3, 2))
    , previous(newest)
{
    newest = this;
    TrustedRoot::replaceForTesting(QByteArray::fromStdString(simulator->initialRoot()));
}

TestTrust::~TestTrust()
{
    newest = previous;
    if (previous)
        TrustedRoot::replaceForTesting(QByteArray::fromStdString(previous->simulator->initialRoot()));
    else
        TrustedRoot::restoreCompiledIn();
}

TestTrust* TestTrust::current()
{
    return newest;
}

QByteArray TestTrust::vouched(const QByteArray& reply)
{
    if (newest) {
        // Each reply a target of its own, so that every one vouched for stays.
        const QString path = QStringLiteral("replies/")
            + QString::fromStdString(trust::sha256Hex(reply.toStdString()).substr(0, 16)) + QStringLiteral(".xml");
        if (newest->simulator->targets.count(path.left(path.size() - 4).toStdString() + "-0.xml"))
            return reply;
        // The tests' readers name the product either way, or not at all.
        trust::ReplyAudience audience = everyReader();
        int index = 0;
        for (const char* product : {"KorvaneReader", "Korvane Reader", ""}) {
            audience.product = product;
            newest->addReply(reply, audience, path.left(path.size() - 4) + QString("-%1.xml").arg(index++));
        }
        newest->publish();
    }
    return reply;
}

std::shared_ptr<const trust::TargetsSigned> TestTrust::publishedTargets() const
{
    trust::TargetsMetadata targets;
    const std::string name = std::to_string(simulator->version(trust::Role::Targets)) + ".targets.json";
    if (!trust::parseTargets(simulator->files.at(name), &targets, nullptr))
        return nullptr;
    return std::make_shared<const trust::TargetsSigned>(targets.content);
}

trust::ReplyAudience TestTrust::everyReader()
{
    return {"KorvaneReader", "x86", {"en-US", "zh-CN", "ja-JP"}, "0.0.0.0", "99999.99999.99999.99999"};
}

void TestTrust::addReply(const QByteArray& reply, const trust::ReplyAudience& audience, const QString& path)
{
    simulator->addTarget(path.toStdString(), reply.toStdString(), trust::replyAudienceJson(audience));
}

QString TestTrust::addPackage(const QString& name, const QByteArray& bytes, bool rollback)
{
    const QString path = QStringLiteral("packages/") + name;
    trust::JsonValue custom;
    if (rollback) {
        custom = trust::JsonValue::object();
        custom.set("rollback", trust::JsonValue::boolean(true));
    }
    simulator->addTarget(path.toStdString(), bytes.toStdString(), custom);
    return path;
}

void TestTrust::publish()
{
    simulator->publish();
}

void TestTrust::serveOn(FixtureHttpServer& server) const
{
    const RepositorySimulator* files = simulator.get();
    server.setResponder([files](const FixtureRequest& request, FixtureResponse* response) {
        const QByteArray path = request.path();
        if (!path.startsWith(metadataPath))
            return false;
        const auto file = files->files.find(path.mid(metadataPath.size()).toStdString());
        if (file == files->files.end())
            return false;
        *response = FixtureResponse::ok(QByteArray::fromStdString(file->second));
        return true;
    });
}

bool TestTrust::writeInto(const QString& documentRoot) const
{
    const QString folder = documentRoot + QString::fromLatin1(metadataPath);
    if (!QDir().mkpath(folder))
        return false;
    for (const auto& [name, bytes] : simulator->files) {
        QFile file(folder + QString::fromStdString(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            return false;
    }
    return true;
}
