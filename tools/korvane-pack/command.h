#ifndef KORVANE_PACK_COMMAND_H
#define KORVANE_PACK_COMMAND_H

#include <QStringList>

// One subcommand of korvane-pack. run() gets the arguments after the
// subcommand's name and returns the process exit status.
struct Command
{
    const char* name;
    const char* arguments; // for the usage line, e.g. "DIR PACKAGE"
    const char* summary;
    int (*run)(const QStringList& arguments);
};

// Every subcommand, in the order --help lists them (commands.cpp).
const Command* commands();
int commandCount();

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// "korvane-pack: <command>: <message>" on stderr; returns kExitFailure.
int fail(const char* command, const QString& message);
// Checks the argument count; prints the command's usage otherwise.
bool expectArguments(const char* command, const QStringList& arguments, int count);
// Prints the command's usage line on stderr; returns kExitUsage.
int usageOf(const char* command);

#endif
