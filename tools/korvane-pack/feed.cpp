#include "arguments.h"
#include "command.h"
#include "updatefeed.h"

#include "feedsigning.h"
#include "feedstatement.h"
#include "packagesigningkey.h"

#include <QSaveFile>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr int64_t kDefaultFeedLifetime = 7 * 86400;

} // namespace

int runFeed(const QStringList& arguments)
{
    QStringList positional;
    QString output;
    int64_t lifetime = kDefaultFeedLifetime;
    FeedTimes times;
    times.issuedUtc = static_cast<int64_t>(std::time(nullptr));
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool takesValue
            = argument == "-o" || argument == "--output" || argument == "--expires" || argument == "--issued";
        if (takesValue && i + 1 >= arguments.size())
            return fail("feed", argument + " needs a value");
        if (argument == "-o" || argument == "--output") {
            output = arguments[++i];
        } else if (argument == "--expires") {
            if (!parseDuration(arguments[++i], kFeedLongestLifeSeconds, &lifetime))
                return fail("feed",
                    QString("--expires takes a duration of at most %1 days such as 7d, 36h, 90m or 3600s, "
                            "not \"%2\"")
                        .arg(kFeedLongestLifeSeconds / 86400)
                        .arg(arguments[i]));
        } else if (argument == "--issued") {
            if (!parseFeedTime(arguments[++i].toStdString(), &times.issuedUtc))
                return fail("feed",
                    QString("--issued takes a UTC time such as 2026-12-18T20:00:00Z, not \"%1\"")
                        .arg(arguments[i]));
        } else {
            positional << argument;
        }
    }
    if (!expectArguments("feed", positional, 3))
        return kExitUsage;
    times.expiresUtc = times.issuedUtc + lifetime;

    QString error;
    UpdateFeed feed;
    if (!feed.readManifest(positional[0], &error))
        return fail("feed", error);
    std::unique_ptr<PackageSigningKey> key(PackageSigningKey::readSecretKeyFile(positional[2], &error));
    if (!key)
        return fail("feed", QString("%1: %2").arg(positional[2], error));
    QByteArray unsignedReply;
    if (!feed.writeReply(positional[1], *key, &unsignedReply, &error))
        return fail("feed", error);
    std::string signedReply;
    std::string signingError;
    if (!signFeedReply(unsignedReply.toStdString(), *key, times, &signedReply, &signingError))
        return fail("feed", QString::fromStdString(signingError));
    const QByteArray reply = QByteArray::fromStdString(signedReply);

    if (output.isEmpty()) {
        if (std::fwrite(reply.constData(), 1, size_t(reply.size()), stdout) != size_t(reply.size())
            || std::fflush(stdout) != 0)
            return fail("feed", "cannot write the reply to standard output");
        return kExitOk;
    }
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly) || file.write(reply) != reply.size() || !file.commit())
        return fail("feed", QString("cannot write %1: %2").arg(output, file.errorString()));
    std::fprintf(stderr, "korvane-pack: feed: %d module(s) written to %s, expires %s\n",
        feed.modules().size(), output.toLocal8Bit().constData(), formatFeedTime(times.expiresUtc).c_str());
    return kExitOk;
}
