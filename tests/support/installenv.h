#ifndef INSTALLENV_H
#define INSTALLENV_H

#include "temporaryworkdirs.h"
#include "trustmetadata.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

// What the download window and the installation steps touch, private to one
// test: the folders of TemporaryWorkDirs (TMPDIR, XDG_DATA_HOME,
// XDG_STATE_HOME, working directory), and the targets that a check of the
// trust metadata would have handed on (trustedTargets()), to which the test
// adds its packages. The previous state is restored on destruction.
class InstallEnvironment
{
public:
    InstallEnvironment();
    ~InstallEnvironment();
    InstallEnvironment(const InstallEnvironment&) = delete;
    InstallEnvironment& operator=(const InstallEnvironment&) = delete;

    bool isValid() const;
    // The working directory, for marker files and stand-in programs.
    QString workPath() const { return dirs.workPath(); }
    // The storage and unpack directories and the JavaScript folder as the
    // updater computes them from this environment.
    QString storagePath() const;
    QString unpackPath() const;
    QString javaScriptPath() const;

    // The targets the queue under test trusts; the same object throughout,
    // so targets added later count for a queue that was handed it before.
    std::shared_ptr<const trust::TargetsSigned> trustedTargets() const { return targets; }
    // Makes the package a trusted target and returns its path, what a
    // module's "target" names: "packages/" and the file name (by default one
    // made of the package's digest).
    QString addTarget(const QByteArray& package, const QString& fileName = QString());
    // Any other target (a delta's), under its path.
    void addTargetFile(const std::string& path, const trust::TargetFile& target) { targets->targets[path] = target; }

    // The target a module record names for a package, of each kind a test
    // needs: the package's own; none; a path that the trusted targets do not
    // hold; the target of bytes that differ from the package's in one bit;
    // of bytes one byte longer. Each but none ends in the file name.
    enum class Target { Good, None, Unlisted, FlippedByte, Longer };
    QString targetOf(const QByteArray& package, Target kind, const QString& fileName = QString());

    // Writes the stand-in for the reader's "countinstalltion" into folder,
    // executable: a script under interpreter that writes its arguments, one a
    // line, into markerPath (complete once it exists).
    static bool writeCounterProgram(
        const QString& folder, const QString& markerPath, const QByteArray& interpreter = "/bin/sh");
    // A package holding a Setup.xml and a ".run" script that writes its name
    // into markerPath and exits.
    static QByteArray scriptPackage(const QString& markerPath, const QByteArray& scriptName = "install.run");
    // A shell script that writes name to markerPath (complete once it exists).
    static QByteArray markerScript(const QString& markerPath, const QByteArray& name);
    // A package without a script.
    static QByteArray plainPackage();

    // The whole file; empty when it cannot be read.
    static QByteArray readFile(const QString& path);
    // Creates missing parent folders, then the file.
    static bool writeFile(const QString& path, const QByteArray& content);

private:
    TemporaryWorkDirs dirs;
    std::shared_ptr<trust::TargetsSigned> targets;
};

// Counts the times the widget it filters is shown.
class ShowCounter : public QObject
{
public:
    int shows = 0;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

#endif
