#include "command.h"

#include "feedstatement.h"
#include "replydocument.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <ctime>

namespace {

// The public key as text, or read from a file holding it (keygen's output).
std::string publicKeyArgument(const QString& argument)
{
    // An argument that names a file is read as one, up to 4096 bytes, and trimmed so that a final
    // newline does not become part of the key. If the file cannot be opened, the argument itself
    // is used as the key.
    if (QFileInfo(argument).isFile()) {
        QFile file(argument);
        if (file.open(QIODevice::ReadOnly))
            return file.read(4096).trimmed().toStdString();
    }
    return argument.trimmed().toStdString();
}

int countModules(const CXML_Element& root)
{
    int count = 0;
    for (int i = 0; i < root.CountChildren(); ++i)
        if (root.GetElement(uint32_t(i)))
            ++count;
    return count;
}

} // namespace

int runVerifyFeed(const QStringList& arguments)
{
    if (!expectArguments("verify-feed", arguments, 2))
        return kExitUsage;
    QFile file(arguments.at(0));
    if (!file.open(QIODevice::ReadOnly))
        return fail("verify-feed", QString("cannot read %1: %2").arg(arguments.at(0), file.errorString()));
    const QByteArray reply = file.readAll();
    const ReplyDocument document(reply.constData(), size_t(reply.size()));
    const CXML_Element* root = document.root();
    if (const char* meaning = ReplyDocument::refusalMeaning(document.report().refusal))
        return fail("verify-feed", QString("%1 is refused: %2").arg(arguments.at(0), meaning));
    if (!root || !document.complete())
        return fail("verify-feed", QString("%1 is not a complete XML document").arg(arguments.at(0)));

    // As the updater checks it, with no feed accepted before.
    FeedTimes times;
    const FeedCheck check = verifyFeed(
        *root, {publicKeyArgument(arguments.at(1))}, static_cast<int64_t>(std::time(nullptr)), 0, &times);
    const int modules = countModules(*root);
    const QString dates = QString("issued %1, expires %2")
                              .arg(QString::fromStdString(formatFeedTime(times.issuedUtc)),
                                  QString::fromStdString(formatFeedTime(times.expiresUtc)));
    if (check == FeedCheck::Expired || check == FeedCheck::IssuedInFuture || check == FeedCheck::LifeTooLong)
        return fail("verify-feed", QString("%1 (%2)").arg(feedCheckMeaning(check), dates));
    if (check != FeedCheck::Valid)
        return fail("verify-feed", feedCheckMeaning(check));
    std::printf("valid, %s, %d module(s)\n", dates.toLatin1().constData(), modules);
    return kExitOk;
}
