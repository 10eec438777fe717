#ifndef TUFREPOSITORY_H
#define TUFREPOSITORY_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// A release engineer's repository folder, made with the real korvane-pack as
// the README's runbook makes it: keys for every role (three root holders,
// any two of whom sign a root; one targets key; the online snapshot and
// timestamp keys), the signed root of version 1, and releases and freshens of
// manifests. Everything lives below the folder it is given: keys/ (secret
// keys, public keys, roots) and repo/ (what the web server serves), unless
// the repository is given a folder of its own.
class TufRepository
{
public:
    // repositoryFolder: where the repository is written instead of repo/ (a
    // web server's document root).
    TufRepository(const QString& korvanePack, const QString& folder, const QString& repositoryFolder = QString());

    // Makes the keys root1..root3, targets, snapshot and timestamp and root
    // version 1 (2 of 3 root keys, signed by root1 and root2). False with the
    // tool's output in lastOutput() when a step fails.
    bool create();
    // Takes the keys and roots already below the folder (as create() or
    // tests/e2e/maketestkeys.cmake made them); false when there is no root.
    bool adopt();

    QString repository() const { return repositoryFolder; }
    QString keyFile(const QString& name) const { return folder + "/keys/" + name + ".key"; }
    QString publicKeyFile(const QString& name) const { return folder + "/keys/" + name + ".pub"; }
    // A new key pair keys/<name>.key and .pub.
    bool makeKey(const QString& name);
    // The signed root of that version (keys/N.root.json).
    QString rootFile(int version) const { return QString("%1/keys/%2.root.json").arg(folder).arg(version); }
    int newestRoot() const { return rootVersion; }

    // Writes manifest (a feed.json with its "for") below the folder as
    // <name>.json and releases it into the repository with the given targets
    // keys (by name); packages named in it must lie below the folder.
    bool release(const QString& name, const QByteArray& manifest, const QString& baseUrl,
        const QStringList& targetsKeys = {"targets"}, const QStringList& extraArguments = {});
    // korvane-pack freshen with every root made so far.
    bool freshen(const QStringList& extraArguments = {});
    // The next root, with these root next options (key options with key
    // names replaced by their .pub files by the caller), signed by the holders.
    bool nextRoot(const QStringList& options, const QStringList& signers = {"root1", "root2"});

    // Runs korvane-pack; its output (stdout and stderr), exit code -1 when it
    // did not end.
    QByteArray run(const QStringList& arguments, int* exitCode) const;
    QByteArray lastOutput() const { return output; }
    QString tool() const { return korvanePack; }

    // The path of the target file of targets/<folder>/ stored under its
    // consistent name ("<sha256>.<name>"); empty when there is none.
    QString consistentTarget(const QString& folder, const QString& name) const;

    // A file written below the folder (folders made).
    bool write(const QString& relativePath, const QByteArray& content) const;
    QString path(const QString& relativePath) const { return folder + "/" + relativePath; }

private:
    bool step(const QStringList& arguments);

    QString korvanePack;
    QString folder;
    QString repositoryFolder;
    int rootVersion = 0;
    QByteArray output;
};

#endif
