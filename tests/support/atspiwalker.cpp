#include "atspiwalker.h"

#include "childoftestprocess.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace {

const char kPython[] = "/usr/bin/python3";
// Longer than the helper's own limit for one AT-SPI call, times a few calls.
const int kAnswerWaitMs = 20000;

AccessibleNode nodeFrom(const QJsonObject& object)
{
    AccessibleNode node;
    node.role = object.value("role").toInt();
    node.roleName = object.value("roleName").toString();
    node.name = object.value("name").toString();
    node.description = object.value("description").toString();
    for (const QJsonValue& state : object.value("states").toArray())
        node.states << state.toString();
    for (const QJsonValue& action : object.value("actions").toArray())
        node.actions << action.toString();
    const QJsonArray value = object.value("value").toArray();
    node.hasValue = value.size() == 3;
    if (node.hasValue) {
        node.minimum = value.at(0).toDouble();
        node.current = value.at(1).toDouble();
        node.maximum = value.at(2).toDouble();
    }
    node.hasText = object.value("text").isString();
    node.text = object.value("text").toString();
    return node;
}

QString describe(const AccessibleNode& node)
{
    QString line = QStringLiteral("[%1] name=\"%2\"").arg(node.roleName, node.name);
    if (!node.description.isEmpty())
        line += QStringLiteral(" description=\"%1\"").arg(node.description);
    if (node.hasText)
        line += QStringLiteral(" text=\"%1\"").arg(node.text);
    if (node.hasValue)
        line += QStringLiteral(" value=%1 (%2..%3)").arg(node.current).arg(node.minimum).arg(node.maximum);
    if (!node.actions.isEmpty())
        line += " actions=" + node.actions.join(',');
    return line;
}

} // namespace

QVector<AccessibleNode> AccessibleWindow::withRole(int role) const
{
    QVector<AccessibleNode> found;
    for (const AccessibleNode& node : nodes)
        if (node.role == role)
            found << node;
    return found;
}

bool AccessibleWindow::reads(const QString& spoken) const
{
    for (const AccessibleNode& node : nodes)
        if ((node.role == AtspiRole::Label || node.role == AtspiRole::Text) && node.reads(spoken))
            return true;
    return false;
}

QStringList AccessibleWindow::buttonNames() const
{
    QStringList names;
    for (const AccessibleNode& node : withRole(AtspiRole::PushButton))
        names << node.name;
    return names;
}

QString AccessibleWindow::dump() const
{
    // The window comes first, then its nodes, all with the same indent: the list keeps their order
    // but not their depth.
    QString text = describe(window);
    for (const AccessibleNode& node : nodes)
        text += "\n  " + describe(node);
    return text;
}

AtspiWalker::AtspiWalker(const QString& script)
    : script(script)
{
}

AtspiWalker::~AtspiWalker()
{
    stop();
}

bool AtspiWalker::isAvailable()
{
    QProcess probe;
    // A failed import makes Python exit with a nonzero code. If Python itself is missing, the wait
    // below fails at once.
    probe.start(QString::fromLatin1(kPython), {"-c", "import pyatspi"});
    if (!probe.waitForFinished(kAnswerWaitMs)) {
        probe.kill();
        probe.waitForFinished(kAnswerWaitMs);
        return false;
    }
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

bool AtspiWalker::start(const QProcessEnvironment& environment)
{
    // A helper from an earlier start() is replaced, as the new one may need another environment.
    stop();
    error.clear();
    helper = std::make_unique<ChildOfTestProcess>();
    helper->setProcessEnvironment(environment);
    // The helper's error output, such as a Python traceback, shows up in the test's own and stays
    // out of the answers on standard output.
    helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper->start(QString::fromLatin1(kPython), {script});
    if (!helper->waitForStarted(kAnswerWaitMs)) {
        error = "the AT-SPI helper did not start: " + helper->errorString();
        helper.reset();
        return false;
    }
    return true;
}

void AtspiWalker::stop()
{
    if (!helper)
        return;
    // End of input gives the helper the chance to finish by itself; it is killed only if it does
    // not do so in time.
    helper->closeWriteChannel();
    if (!helper->waitForFinished(kAnswerWaitMs)) {
        helper->kill();
        helper->waitForFinished(kAnswerWaitMs);
    }
    helper.reset();
}

bool AtspiWalker::request(const QJsonObject& request, QJsonObject* answer)
{
    if (!helper || helper->state() != QProcess::Running) {
        error = QStringLiteral("the AT-SPI helper is not running");
        return false;
    }
    // Compact JSON has no line breaks, and those inside strings are escaped, so a request is
    // exactly one line.
    helper->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    QByteArray line;
    const QDeadlineTimer deadline(kAnswerWaitMs);
    while (!helper->canReadLine() && !deadline.hasExpired() && helper->state() == QProcess::Running)
        helper->waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), 100)));
    // Decided by the line and not by the helper's state, as a helper may write its full answer and
    // then end.
    if (!helper->canReadLine()) {
        error = QStringLiteral("the AT-SPI helper gave no answer");
        return false;
    }
    line = helper->readLine();
    QJsonParseError parseError;
    *answer = QJsonDocument::fromJson(line, &parseError).object();
    if (parseError.error != QJsonParseError::NoError) {
        error = "the AT-SPI helper answered " + QString::fromUtf8(line);
        return false;
    }
    // Valid JSON that is not an object ends up here too, as an empty object without "ok".
    if (!answer->value("ok").toBool()) {
        error = answer->value("error").toString();
        return false;
    }
    return true;
}

bool AtspiWalker::windows(qint64 pid, QVector<AccessibleWindow>* found)
{
    QJsonObject answer;
    if (!request({{"op", "windows"}, {"pid", pid}}, &answer))
        return false;
    // Cleared only after a good answer, so a failed call leaves the caller's earlier list as it
    // was.
    found->clear();
    for (const QJsonValue& value : answer.value("windows").toArray()) {
        const QJsonObject object = value.toObject();
        AccessibleWindow window;
        window.window = nodeFrom(object);
        for (const QJsonValue& node : object.value("nodes").toArray())
            window.nodes << nodeFrom(node.toObject());
        found->append(window);
    }
    return true;
}

bool AtspiWalker::press(qint64 pid, int windowRole, const QString& button)
{
    QJsonObject answer;
    return request({{"op", "press"}, {"pid", pid}, {"role", windowRole}, {"button", button}}, &answer);
}
