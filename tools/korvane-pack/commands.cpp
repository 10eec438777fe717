#include "command.h"

#include <cstdio>

int runCreate(const QStringList& arguments);
int runList(const QStringList& arguments);
int runExtract(const QStringList& arguments);
int runKeygen(const QStringList& arguments);
int runRoot(const QStringList& arguments);
int runRelease(const QStringList& arguments);
int runFreshen(const QStringList& arguments);
int runVerifyRepo(const QStringList& arguments);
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
    {"root", "new|next|sign ...",
        "the root metadata: 'root new --root-key PUB... --root-threshold K --targets-key PUB... --targets-threshold K "
        "--snapshot-key PUB... --timestamp-key PUB... [--expires DURATION] -o ROOT' makes version 1 unsigned; 'root "
        "next OLDROOT [the same options] [--expires DURATION] -o ROOT' the next version, with the keys of OLDROOT "
        "where none are given; 'root sign ROOT SECRETKEY' adds one signature in place (PUB: a base64 public key or a "
        "file holding one; DURATION default 365d, at most 3660d)",
        runRoot},
    {"release", "MANIFEST BASE-URL TARGETSKEY... -o REPO [--expires DURATION]",
        "write into the repository folder REPO the reply for MANIFEST (feed.json with its \"for\" object), its "
        "packages and the deltas its modules name (\"deltas\": [{\"from\": VERSION, \"file\": DELTA}]) below "
        "targets/ (BASE-URL is where targets/ is served) and the next targets metadata, signed with the targets "
        "keys and valid for DURATION (default 90d, at most 366d)",
        runRelease},
    {"freshen", "REPO SNAPSHOTKEY TIMESTAMPKEY [--root ROOT]... [--expires DURATION] [--issued TIME]",
        "write the next snapshot and timestamp metadata of REPO for its newest targets, signed with the online "
        "keys (the same key may be given twice), valid from now (or TIME, UTC, 2026-12-18T20:00:00Z) for DURATION "
        "(default 7d, at most 366d); each ROOT is added as metadata/N.root.json",
        runFreshen},
    {"verify-repo", "REPO ROOT --query product=P,platform=X,language=L,version=V",
        "walk the repository folder REPO as the updater does, from the root file ROOT with nothing trusted before, "
        "and print the reply it would take for that query with its packages, or why it refuses (exit 1)",
        runVerifyRepo},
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
    // Taken from the array itself, so a row added to kCommands is counted without a second edit.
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
    usageOf(command);
    return false;
}

int usageOf(const char* command)
{
    for (int i = 0; i < commandCount(); ++i)
        if (qstrcmp(kCommands[i].name, command) == 0)
            std::fprintf(stderr, "usage: korvane-pack %s %s\n", command, kCommands[i].arguments);
    return kExitUsage;
}
