#ifndef TEMPORARYWORKDIRS_H
#define TEMPORARYWORKDIRS_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Private folders for one test: TMPDIR (which QDir::tempPath follows),
// XDG_DATA_HOME, XDG_STATE_HOME (where the trusted metadata is kept) and
// XDG_CACHE_HOME (the package cache) point below a temporary folder, and the working directory is changed
// to a fourth one, for the fixture's lifetime. Everything is restored and
// removed afterwards.
class TemporaryWorkDirs
{
public:
    TemporaryWorkDirs();
    ~TemporaryWorkDirs();
    TemporaryWorkDirs(const TemporaryWorkDirs&) = delete;
    TemporaryWorkDirs& operator=(const TemporaryWorkDirs&) = delete;

    bool isValid() const { return valid; }
    QString tempPath() const { return root.path() + "/tmp"; }
    QString dataPath() const { return root.path() + "/data"; }
    QString workPath() const { return root.path() + "/work"; }
    QString statePath() const { return root.path() + "/state"; }
    QString cachePath() const { return root.path() + "/cache"; }

    // Writes bytes to a file below the working directory (or to an absolute path).
    bool writeFile(const QString& name, const QByteArray& bytes) const;

private:
    struct SavedVariable
    {
        const char* name;
        bool wasSet;
        QByteArray value;
    };
    static SavedVariable save(const char* name);
    static void restore(const SavedVariable& saved);

    QTemporaryDir root;
    SavedVariable tmpdir;
    SavedVariable dataHome;
    SavedVariable stateHome;
    SavedVariable cacheHome;
    QString previousWorkDir;
    bool valid = false;
};

#endif
