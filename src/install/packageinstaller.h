#ifndef PACKAGEINSTALLER_H
#define PACKAGEINSTALLER_H

#include "fzipfile.h"
#include "setupmanifest.h"
#include "updatetargets.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class StorageFolder;

// What becomes of a downloaded package, without widgets: its check, the
// unpacking into the unpack directory, the copies of JavaScript packages and
// the start of the installer. A package is opened once in the storage folder
// (through the folder's descriptor), checked on that descriptor and extracted
// from it; the unpack folder is made through the same folder's descriptor and
// held open until the installer has started from it. Whatever asks or tells
// the user stays with the owner; what the steps meet on the way goes to the
// owner's Report, whose log lines are the owner's own.
class PackageInstaller
{
public:
    class Report
    {
    public:
        // The package's bytes are not those of the target its module names
        // (or there is no such target).
        virtual void refusedPackage(const QString& packagePath, const QString& target, trust::PackageCheck check) const = 0;
        // The package file is not one to check: missing, not a regular file
        // of this user, or not of the size its module announced.
        virtual void packageNotUsable(const QString& packagePath, const QString& cause) const = 0;
        // The storage folder is not (or no longer) private to this user.
        virtual void storageRefused(const QString& storage) const = 0;
        virtual void unpackDirectoryNotMade(const QString& directory, const QString& cause) const = 0;
        virtual void unpackFailed() const = 0;
        // A checked copy could not be renamed over the target.
        virtual void javaScriptPackageNotPlaced(const QString& target) const = 0;
        // The exit status of the reader's "installUpdate" (0 when there is none).
        virtual void readerInstallerEnded(int status) const = 0;
        // The reader's "countinstalltion", named before it is started.
        virtual void counterProgramNamed(const QString& program) const = 0;
        // A script or program of the installation could not be started.
        virtual void installerNotStarted(const QString& program, const QString& error) const = 0;

    protected:
        ~Report() = default;
    };

    // What a package must be to be used, checked on its open file: the check
    // reads the file once from its start to its end and hands every chunk to
    // alsoRead as well, so that nothing needs to read the package again
    // before extracting it. A refusal is reported by the check.
    class Check
    {
    public:
        virtual ~Check() = default;
        virtual bool holds(int packageFd, const QString& packagePath, const Report& report,
            const trust::ChunkSink& alsoRead) const = 0;
    };

    // The package's bytes against the target its module names (the module's
    // "target") in the targets metadata the run trusts: its length and its
    // digest. Without trusted targets, or without a target of that name,
    // nothing passes.
    class TargetCheck final : public Check
    {
    public:
        TargetCheck() = default;
        TargetCheck(std::shared_ptr<const trust::TargetsSigned> targets, QString target)
            : targets(std::move(targets))
            , target(std::move(target))
        {
        }
        bool holds(int packageFd, const QString& packagePath, const Report& report,
            const trust::ChunkSink& alsoRead = {}) const override;
        const QString& targetPath() const { return target; }

    private:
        std::shared_ptr<const trust::TargetsSigned> targets;
        QString target;
    };

    // The package of a module in the storage folder: its path there and the
    // size its module announced (not above 0: any).
    struct Package
    {
        QString path;
        qint64 expectedSize;
    };

    // An unpacked package: the unpack folder made for it, held open from the
    // extraction to the installer's start.
    struct Unpacked
    {
        fzip::FileDescriptor folder;
        QString path; // ending in "/"
    };

    enum class Unpacking {
        Unpacked,
        NoUnpackDirectory, // the unpack directory could not be made afresh
        NotAuthentic, // nothing of the package was unpacked
        Damaged, // the container refused it; nothing of it stays
    };

    // What the reader's programs are told when a package has no script of
    // its own.
    struct ReaderRun
    {
        QString updaterVersion; // "/version"
        QString readerVersion; // "/oldversion"
        QString readerFolder; // where "countinstalltion" lies
    };

    // The report is not owned and must outlive the installer.
    explicit PackageInstaller(const Report& report);

    // Whether the package in the storage folder passes the check.
    bool isAuthentic(const StorageFolder& storage, const Package& package, const Check& check) const;
    // Makes the unpack folder afresh, opens the package, checks it and
    // extracts its members from the same descriptor, in this order; into
    // holds the unpack folder afterwards.
    Unpacking unpack(
        const StorageFolder& storage, const Package& package, const Check& check, Unpacked& into) const;
    // Makes the unpack folder afresh and extracts the members of a package's
    // image rebuilt from a delta (open at imageFd, already checked against
    // the image its target names), exactly as the package's would be.
    Unpacking unpackImage(const StorageFolder& storage, int imageFd, Unpacked& into) const;
    // Fills records from directory/Setup.xml (creating the directory, one
    // level, when it is missing); the records it held before are not deleted.
    static void readSetupInfo(QString directory, QVector<_SetupInfo*>& records);
    // The same from the Setup.xml of an unpacked package, read through its
    // folder's descriptor.
    static void readSetupInfo(const Unpacked& unpacked, QVector<_SetupInfo*>& records);

    // The installer script of an unpacked package: of the regular files of
    // its folder whose names end in ".run" (in any case) and do not begin
    // with a dot, the first by name in byte order. Empty when there is none.
    static QString firstScript(const Unpacked& unpacked);

    // Copies the "JS*" packages of the storage folder into the reader's
    // JavaScript folder. Each copy is written under a temporary name there,
    // checked again with the check its file name has in checks (none:
    // refused), and renamed over an older copy; the package then leaves the
    // storage folder, one that could not be copied stays. True when every one
    // was copied; false without touching anything when the storage folder is
    // not private.
    bool copyJavaScriptPackages(const QHash<QString, TargetCheck>& checks) const;

    // Starts the package's script (firstScript) detached, from the
    // descriptor it was checked on (a regular file of this user; group and
    // others lose any write right, and it is made executable) and in the
    // unpack folder; a package without one runs the reader's "installUpdate"
    // (waited for) and then starts its "countinstalltion" detached, given an
    // absolute reader folder. False when something it tried to start could
    // not be started (reported).
    bool startInstaller(const Unpacked& unpacked, const ReaderRun& run) const;
    // Runs the reader's "installUpdate" with the words of parameterText and
    // returns its exit status, 0 when there is none, -2 when it cannot be
    // started (why goes to startError) and -1 when it crashed.
    static int runReaderInstaller(const QString& parameterText, QString* startError = nullptr);

private:
    // The unpack folder made afresh for this package; told when it cannot be.
    bool makeUnpackFolder(const StorageFolder& storage, Unpacked& into) const;
    bool startScript(const Unpacked& unpacked, const QString& name) const;
    bool startReaderPrograms(const ReaderRun& run) const;
    bool startCounter(const ReaderRun& run) const;
    fzip::FileDescriptor openChecked(const StorageFolder& storage, const Package& package, const Check& check,
        trust::ChunkSink alsoRead) const;
    bool installJavaScriptPackage(const StorageFolder& storage, const QString& fileName,
        const QString& folder, const TargetCheck& check) const;

    const Report& report;
};

#endif
