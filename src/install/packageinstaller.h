#ifndef PACKAGEINSTALLER_H
#define PACKAGEINSTALLER_H

#include "packageverification.h"
#include "setupmanifest.h"

#include <QHash>
#include <QString>
#include <QVector>

class QFileInfo;

// What becomes of a downloaded package, without widgets: its signature check,
// the unpacking into the unpack directory, the copies of JavaScript packages
// and the start of the installer. Whatever asks or tells the user stays with
// the owner; what the steps meet on the way goes to the owner's Report, whose
// log lines are the owner's own.
class PackageInstaller
{
public:
    class Report
    {
    public:
        virtual void unsignedPackage(const QString& packagePath) const = 0;
        virtual void refusedSignature(const QString& packagePath, PackageSignatureCheck check) const = 0;
        // The storage folder is not (or no longer) private to this user.
        virtual void storageRefused(const QString& storage) const = 0;
        virtual void unpackDirectoryNotMade(const QString& directory) const = 0;
        virtual void unpackFailed() const = 0;
        // A checked copy could not be renamed over the target.
        virtual void javaScriptPackageNotPlaced(const QString& target) const = 0;
        // The exit status of the reader's "installUpdate" (0 when there is none).
        virtual void readerInstallerEnded(int status) const = 0;
        // The reader's "countinstalltion", named before it is started.
        virtual void counterProgramNamed(const QString& program) const = 0;

    protected:
        ~Report() = default;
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

    // Whether the package file carries a valid signature of a trusted key.
    bool isAuthentic(const QString& packagePath, const QString& signature) const;
    // Recreates the unpack directory, checks the package's signature and
    // extracts its members there, in this order.
    Unpacking unpack(
        const QString& packagePath, const QString& signature, const QString& unpackDirectory) const;
    // Fills records from directory/Setup.xml (creating the directory, one
    // level, when it is missing); the records it held before are not deleted.
    static void readSetupInfo(QString directory, QVector<_SetupInfo*>& records);

    // Copies the "JS*" packages of the storage folder into the reader's
    // JavaScript folder. Each copy is written under a temporary name there,
    // checked against the signature its file name has in signatures (none:
    // refused), and renamed over an older copy; the package then leaves the
    // storage folder, one that could not be copied stays. True when every one
    // was copied; false without touching anything when the storage folder is
    // not private.
    bool copyJavaScriptPackages(const QHash<QString, QString>& signatures) const;

    // Starts the first ".run" script of the unpack directory, detached; a
    // package without one runs the reader's "installUpdate" (waited for) and
    // then starts its "countinstalltion" detached, given an absolute reader
    // folder.
    void startInstaller(const QString& unpackDirectory, const ReaderRun& run) const;
    // Runs the reader's "installUpdate" with the words of parameterText and
    // returns its exit status, 0 when there is none.
    static int runReaderInstaller(const QString& parameterText);

private:
    bool startScript(const QString& unpackDirectory) const;
    void startCounter(const ReaderRun& run) const;
    bool installJavaScriptPackage(
        const QFileInfo& package, const QString& folder, const QString& signature) const;

    const Report& report;
};

#endif
