#include "tufjs.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

namespace TufJs {

QString folder()
{
    const QByteArray configured = qgetenv("KORVANE_TUFJS_DIR");
    return configured.isEmpty() ? QStringLiteral(KORVANE_TUFJS_DIR) : QString::fromLocal8Bit(configured);
}

QString node()
{
    return QStandardPaths::findExecutable("node");
}

QString unavailable()
{
    if (node().isEmpty())
        return "Debian's nodejs is not installed (scripts/setup installs it with the tests' packages)";
    if (!QFile::exists(folder() + "/node_modules/tuf-js/package.json")
        || !QFile::exists(folder() + "/node_modules/@tufjs/models/package.json"))
        return "tuf-js is not installed in " + folder()
            + " (scripts/setup installs it there with npm ci from tests/interop/tufjs/package-lock.json)";
    return QString();
}

QJsonObject run(const QString& script, const QJsonObject& spec, const QString& specFile)
{
    QFile file(specFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(QJsonDocument(spec).toJson());
    file.close();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NODE_PATH", folder() + "/node_modules");
    // tuf-js goes straight to the loopback server.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy"})
        environment.remove(name);
    process.setProcessEnvironment(environment);
    process.start(node(), {QStringLiteral(KORVANE_TUFJS_SCRIPTS) + "/" + script, specFile});
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {{"ok", false}, {"error", "node did not end"}};
    }
    const QByteArray out = process.readAllStandardOutput();
    const QJsonObject result = QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
    if (result.isEmpty())
        qWarning() << "node:" << out << process.readAllStandardError();
    return result;
}

} // namespace TufJs
