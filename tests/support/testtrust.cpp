#include "testtrust.h"

#include "fixturehttpserver.h"
#include "trustedroot.h"

const QByteArray TestTrust::metadataPath = "/addons/metadata/";

TestTrust::TestTrust()
    : simulator(std::make_unique<RepositorySimulator>())
{
    TrustedRoot::replaceForTesting(QByteArray::fromStdString(simulator->initialRoot()));
}

TestTrust::~TestTrust()
{
    TrustedRoot::restoreCompiledIn();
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
    for (const auto& [name, bytes] : simulator->files)
        server.setResponse(metadataPath + QByteArray::fromStdString(name), FixtureResponse::ok(QByteArray::fromStdString(bytes)));
}
