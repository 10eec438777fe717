// korvane-pack: builds, inspects, extracts, signs and checks update packages.
#include "command.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// The caller picks the stream: stdout when help was asked for, stderr after a mistake.
void printUsage(std::FILE* out)
{
    std::fprintf(out, "usage: korvane-pack COMMAND ARGUMENTS...\n\n");
    for (int i = 0; i < commandCount(); ++i) {
        const Command& command = commands()[i];
        std::fprintf(
            out, "  korvane-pack %s %s\n      %s\n", command.name, command.arguments, command.summary);
    }
    std::fprintf(out,
        "\nExit status: 0 on success, 1 on failure, 2 on a usage error.\n"
        "'korvane-pack COMMAND --help' shows one command.\n");
}

} // namespace

int main(int argc, char* argv[])
{
    // Must exist before QCoreApplication::arguments() is called. That list starts with the program
    // name, which mid(1) drops.
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        printUsage(stderr);
        return kExitUsage;
    }
    const QString name = arguments.takeFirst();
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(stdout);
        return kExitOk;
    }
    for (int i = 0; i < commandCount(); ++i) {
        const Command& command = commands()[i];
        if (name != QLatin1String(command.name))
            continue;
        // Looked for anywhere among the arguments and before run(), so "sign PACKAGE KEYFILE
        // --help" prints the usage and signs nothing.
        if (arguments.contains("--help") || arguments.contains("-h")) {
            std::printf(
                "usage: korvane-pack %s %s\n  %s\n", command.name, command.arguments, command.summary);
            return kExitOk;
        }
        // The command's return value becomes the exit status. Names are unique in the table, so
        // the first match is the only one.
        return command.run(arguments);
    }
    std::fprintf(stderr, "korvane-pack: unknown command '%s'\n\n", name.toLocal8Bit().constData());
    printUsage(stderr);
    return kExitUsage;
}
