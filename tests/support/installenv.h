#ifndef INSTALLENV_H
#define INSTALLENV_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class PackageSigningKey;

// What the download window and the installation steps touch, private to one
// test: the temporary directory (TMPDIR), the per-user data folder
// (XDG_DATA_HOME) and the trusted package keys, which hold only the public key
// of a pair made here. The previous state is restored on destruction.
class InstallEnvironment
{
public:
    InstallEnvironment();
    ~InstallEnvironment();
    InstallEnvironment(const InstallEnvironment&) = delete;
    InstallEnvironment& operator=(const InstallEnvironment&) = delete;

    bool isValid() const;
    // A folder of the test's own, for marker files and stand-in programs.
    QString workPath() const;
    // The storage and unpack directories and the JavaScript folder as the
    // updater computes them from this environment.
    QString storagePath() const;
    QString unpackPath() const;
    QString javaScriptPath() const;

    const PackageSigningKey& key() const { return *signingKey; }
    QString sign(const QByteArray& package) const;

    // A package holding a Setup.xml and a ".run" script that writes its name
    // into markerPath and exits.
    static QByteArray scriptPackage(const QString& markerPath, const QByteArray& scriptName = "install.run");
    // A shell script that writes "name" to markerPath.
    static QByteArray markerScript(const QString& markerPath, const QByteArray& name);
    // A package without a script.
    static QByteArray plainPackage();

private:
    QTemporaryDir root;
    std::unique_ptr<PackageSigningKey> signingKey;
    QByteArray previousTmpDir;
    bool hadTmpDir = false;
    QByteArray previousDataHome;
    bool hadDataHome = false;
};

#endif
