#include "command.h"

#include <cstdio>

int runCreate(const QStringList& arguments);
int runList(const QStringList& arguments);
int runExtract(const QStringList& arguments);
int runKeygen(const QStringList& arguments);
int runSign(const QStringList& arguments);
int runVerify(const QStringList& arguments);
int runFeed(const QStringList& arguments);
int runVerifyFeed(const QStringList& arguments);
int runDelta(const QStringList& arguments);
int runDeltaCheck(const QStringList& arguments);

namespace {

const Command kCommands[] = {
    {"create", "[--preset N] DIR PACKAGE",
        "pack every file and directory below DIR into PACKAGE (LZMA preset N, 0-9, default 6)", runCreate},
    {"list", "PACKAGE", "show the members of PACKAGE with their sizes, and whether its checksum holds",
        runList},
    {"extract", "PACKAGE DIR", "check PACKAGE and extract it into DIR, exactly as the updater does",
        runExtract},
    {"keygen", "KEYFILE",
        "make an Ed25519 key pair: the secret key goes to KEYFILE (mode 0600), the public key to stdout",
        runKeygen},
    {"sign", "PACKAGE KEYFILE", "print the base64 signature of PACKAGE made with the secret key in KEYFILE",
        runSign},
    {"verify", "PACKAGE PUBLICKEY SIGNATURE",
        "check a base64 SIGNATURE of PACKAGE against a base64 PUBLICKEY", runVerify},
    {"feed", "MANIFEST BASE-URL KEYFILE [-o REPLY] [--expires DURATION] [--issued TIME]",
        "write the update reply for the packages that MANIFEST (feed.json) names, each with its size, its "
        "address below BASE-URL (http://) and its signature made with KEYFILE, and sign the whole feed with "
        "KEYFILE: issued now (or at TIME, UTC, 2026-12-18T20:00:00Z), valid for DURATION (7d, 36h, 90m or "
        "3600s; default 7d, at most 366d); to stdout or REPLY",
        runFeed},
    {"verify-feed", "REPLY PUBLICKEY",
        "check the feed statement of an update REPLY as the updater does, against a base64 PUBLICKEY (or "
        "a file holding it), and say why it is refused",
        runVerifyFeed},
    {"delta", "OLD-PACKAGE NEW-PACKAGE -o DELTA",
        "write into DELTA what turns the image of OLD-PACKAGE into the image of NEW-PACKAGE, from which the "
        "updater installs NEW-PACKAGE's content (slow, and memory about six times OLD-PACKAGE's content)",
        runDelta},
    {"delta-check", "OLD-PACKAGE DELTA NEW-PACKAGE",
        "rebuild from OLD-PACKAGE and DELTA as the updater does, and exit with 0 only when the result is the "
        "image of NEW-PACKAGE that the updater accepts; otherwise say why",
        runDeltaCheck},
};

} // namespace

const Command* commands()
{
    return kCommands;
}

int commandCount()
{
    return int(sizeof kCommands / sizeof kCommands[0]);
}

int fail(const char* command, const QString& message)
{
    std::fprintf(stderr, "korvane-pack: %s: %s\n", command, message.toLocal8Bit().constData());
    return kExitFailure;
}

bool expectArguments(const char* command, const QStringList& arguments, int count)
{
    if (arguments.size() == count)
        return true;
    for (int i = 0; i < commandCount(); ++i)
        if (qstrcmp(kCommands[i].name, command) == 0)
            std::fprintf(stderr, "usage: korvane-pack %s %s\n", command, kCommands[i].arguments);
    return false;
}
