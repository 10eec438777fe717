#include "command.h"
#include "updatefeed.h"

#include "packagesigningkey.h"

#include <QSaveFile>

#include <cstdio>
#include <memory>

int runFeed(const QStringList& arguments)
{
    QStringList positional;
    QString output;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "-o" || arguments[i] == "--output") {
            if (i + 1 >= arguments.size())
                return fail("feed", "-o needs a file name");
            output = arguments[++i];
        } else {
            positional << arguments[i];
        }
    }
    if (!expectArguments("feed", positional, 3))
        return kExitUsage;

    QString error;
    UpdateFeed feed;
    if (!feed.readManifest(positional[0], &error))
        return fail("feed", error);
    std::unique_ptr<PackageSigningKey> key(PackageSigningKey::readSecretKeyFile(positional[2], &error));
    if (!key)
        return fail("feed", QString("%1: %2").arg(positional[2], error));
    QByteArray reply;
    if (!feed.writeReply(positional[1], *key, &reply, &error))
        return fail("feed", error);

    if (output.isEmpty()) {
        if (std::fwrite(reply.constData(), 1, size_t(reply.size()), stdout) != size_t(reply.size())
            || std::fflush(stdout) != 0)
            return fail("feed", "cannot write the reply to standard output");
        return kExitOk;
    }
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly) || file.write(reply) != reply.size() || !file.commit())
        return fail("feed", QString("cannot write %1: %2").arg(output, file.errorString()));
    std::fprintf(stderr, "korvane-pack: feed: %d module(s) written to %s\n", feed.modules().size(),
        output.toLocal8Bit().constData());
    return kExitOk;
}
