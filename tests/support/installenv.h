#ifndef INSTALLENV_H
#define INSTALLENV_H

#include "temporaryworkdirs.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// What the download window and the installation steps touch, private to one
// test: the folders of TemporaryWorkDirs (TMPDIR, XDG_DATA_HOME,
// XDG_STATE_HOME, working directory) and the trusted package keys, which hold
// only the public key of the process's test key (TestFeed::key(), which also
// signs the test feeds). The previous state is restored on destruction.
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

    QString sign(const QByteArray& package) const;

    // The signature a module record carries for a package, of each kind a
    // test needs: good; none; not base64; by a key nobody trusts; of bytes
    // that differ from the package's in one bit.
    enum class Signature { Good, None, Malformed, WrongKey, FlippedByte };
    QString signatureOf(const QByteArray& package, Signature kind) const;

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
};

// Counts the times the widget it filters is shown.
class ShowCounter : public QObject
{
public:
    int shows = 0;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

#endif
