#ifndef DETACHEDPROCESS_H
#define DETACHEDPROCESS_H

#include <QString>
#include <QStringList>

// Starts a program that runs on by itself, as QProcess::startDetached does
// (a new session, reparented at once; nobody waits for it and it outlives
// the updater, with the updater's environment), but tells whether it really
// started: the call returns once the program's exec has succeeded, or with
// the error of the step that failed.
namespace DetachedProcess {

// Starts the program open at programFd, which stays open in the program so
// that a "#!" script's interpreter can read it (the script sees its own
// name as /dev/fd/N). With workingFolderFd above -1 the program starts in
// that folder, else in the updater's working directory. program names it in
// the argument list before the arguments.
bool start(
    int programFd, const QString& program, const QStringList& arguments, int workingFolderFd, QString& error);

// Starts the program at that path, in the updater's working directory.
bool start(const QString& program, const QStringList& arguments, QString& error);

} // namespace DetachedProcess

#endif
