#include "downloadstorage.h"
#include "installenv.h"
#include "openwatch.h"
#include "packageimage.h"
#include "packageinstaller.h"
#include "storagefolder.h"
#include "testenv.h"
#include "testpackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Target = InstallEnvironment::Target;

using Files = InstallEnvironment;

// Everything the installation steps report, one line per event.
class RecordedReport final : public PackageInstaller::Report
{
public:
    mutable QStringList events;

    void refusedPackage(const QString& packagePath, const QString& target, trust::PackageCheck check) const override
    {
        events << refusal(packagePath, target, check);
    }
    void packageNotUsable(const QString& packagePath, const QString& cause) const override
    {
        events << "not usable " + packagePath + ": " + cause;
    }
    void storageRefused(const QString& storage) const override { events << "storage refused " + storage; }
    void unpackDirectoryNotMade(const QString& directory, const QString& cause) const override
    {
        events << "no unpack directory " + directory + ": " + cause;
    }
    void unpackFailed() const override { events << "unpack failed"; }
    void javaScriptPackageNotPlaced(const QString& target) const override
    {
        events << "not placed " + target;
    }
    void readerInstallerEnded(int status) const override
    {
        events << "installUpdate " + QString::number(status);
    }
    void counterProgramNamed(const QString& program) const override { events << "counter " + program; }
    void installerNotStarted(const QString& program, const QString& error) const override
    {
        events << "not started " + program + ": " + error;
    }

    static QString refusal(const QString& packagePath, const QString& target, trust::PackageCheck check)
    {
        return "refused " + packagePath + " by " + target + ": " + QString::fromUtf8(trust::packageCheckMeaning(check));
    }
};

} // namespace

Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(trust::PackageCheck)
Q_DECLARE_METATYPE(PackageInstaller::Unpacking)

// The installation steps of a package on their own, without a window: in a
// core application (a widget made here would abort the test), with private
// folders and the trusted targets of the test.
class TestPackageInstaller : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfigHome> config;
    std::unique_ptr<InstallEnvironment> env;
    RecordedReport report;
    std::unique_ptr<PackageInstaller> installer;
    std::shared_ptr<const StorageFolder> storage;

    // The check of a module that names the kind of target given for body.
    PackageInstaller::TargetCheck checkOf(const QByteArray& body, Target kind = Target::Good)
    {
        return PackageInstaller::TargetCheck(env->trustedTargets(), env->targetOf(body, kind));
    }

    // What the unpack folder holds, folders with a "/" after them.
    QStringList unpackedMembers() const
    {
        QStringList found;
        const FileTree tree = readFileTree(env->unpackPath());
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            found << it.key() + (it.value() == "<dir>" ? "/" : "");
        return found;
    }

private slots:
    void init()
    {
        config = std::make_unique<TemporaryConfigHome>();
        env = std::make_unique<InstallEnvironment>();
        QVERIFY(env->isValid());
        report.events.clear();
        installer = std::make_unique<PackageInstaller>(report);
        storage = StorageFolder::ofThisRun();
        QVERIFY(storage);
        QCOMPARE(storage->path(), env->storagePath());
    }
    void cleanup()
    {
        storage.reset();
        installer.reset();
        env.reset();
        config.reset();
    }

    // A package is authentic only when its bytes are the trusted target its
    // module names; every refusal is reported once, with its reason.
    void authenticity_data()
    {
        QTest::addColumn<Target>("kind");
        QTest::addColumn<bool>("withoutTrustedTargets");
        QTest::addColumn<trust::PackageCheck>("check");
        QTest::newRow("its target") << Target::Good << false << trust::PackageCheck::Valid;
        QTest::newRow("no target named") << Target::None << false << trust::PackageCheck::NoTarget;
        QTest::newRow("a target not released") << Target::Unlisted << false << trust::PackageCheck::NoTarget;
        QTest::newRow("the target of other bytes") << Target::FlippedByte << false << trust::PackageCheck::Mismatch;
        QTest::newRow("the target of a longer file") << Target::Longer << false << trust::PackageCheck::Mismatch;
        QTest::newRow("no trusted targets") << Target::Good << true << trust::PackageCheck::NoTarget;
    }
    void authenticity()
    {
        QFETCH(Target, kind);
        QFETCH(bool, withoutTrustedTargets);
        QFETCH(trust::PackageCheck, check);
        const QByteArray body = Files::plainPackage();
        const QString path = env->storagePath() + "package.zqf";
        QVERIFY(Files::writeFile(path, body));
        const QString target = env->targetOf(body, kind);
        const PackageInstaller::TargetCheck checked(withoutTrustedTargets ? nullptr : env->trustedTargets(), target);

        const bool authentic = check == trust::PackageCheck::Valid;
        QCOMPARE(installer->isAuthentic(*storage, {path, body.size()}, checked), authentic);
        QCOMPARE(report.events,
            authentic ? QStringList() : QStringList {RecordedReport::refusal(path, target, check)});
    }

    // Only a regular file of this user in the storage folder, of the size
    // its module announced, is checked at all; anything else there is
    // refused without being read, a link whatever it points to.
    void packageFileMustBeOurs_data()
    {
        QTest::addColumn<QString>("leftover");
        QTest::addColumn<qint64>("announced"); // -1: the package's own size
        QTest::addColumn<QString>("cause"); // "%1": the package's size, "%2": the storage folder
        QTest::newRow("the package") << "package" << qint64(-1) << QString();
        QTest::newRow("any size announced") << "package" << qint64(0) << QString();
        QTest::newRow("another size announced")
            << "package" << qint64(5) << QString("%1 bytes where 5 were announced");
        QTest::newRow("a link to the released package")
            << "link" << qint64(-1) << "Too many levels of symbolic links";
        QTest::newRow("a pipe") << "pipe" << qint64(0) << "not a regular file of this user";
        QTest::newRow("a folder") << "folder" << qint64(0) << "not a regular file of this user";
        QTest::newRow("another user's file") << "foreign" << qint64(-1) << "not a regular file of this user";
        QTest::newRow("outside the storage folder")
            << "outside" << qint64(-1) << "not in the storage folder %2";
    }
    void packageFileMustBeOurs()
    {
        QFETCH(QString, leftover);
        QFETCH(qint64, announced);
        QFETCH(QString, cause);
        if (leftover == "foreign" && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        const QByteArray body = Files::plainPackage();
        const QString elsewhere = env->workPath() + "/package.zqf";
        QString path = env->storagePath() + "package.zqf";
        const QByteArray native = QFile::encodeName(path);
        QVERIFY(Files::writeFile(elsewhere, body));
        if (leftover == "package" || leftover == "foreign")
            QVERIFY(Files::writeFile(path, body));
        if (leftover == "foreign")
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        if (leftover == "link")
            QVERIFY(QFile::link(elsewhere, path));
        if (leftover == "pipe")
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        if (leftover == "folder")
            QVERIFY(QDir().mkpath(path));
        if (leftover == "outside")
            path = elsewhere;

        const bool usable = cause.isEmpty();
        QCOMPARE(installer->isAuthentic(*storage, {path, announced < 0 ? body.size() : announced},
                     checkOf(body)),
            usable);
        QCOMPARE(report.events,
            usable
                ? QStringList()
                : QStringList {"not usable " + path + ": "
                    + cause.replace("%1", QString::number(body.size())).replace("%2", env->storagePath())});
    }

    // Unpacking recreates the unpack directory, and extracts nothing of a
    // package that is not authentic or not a package.
    void unpacking_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Target>("kind");
        QTest::addColumn<PackageInstaller::Unpacking>("result");
        QTest::addColumn<QStringList>("events"); // "%1": the package's path
        QTest::addColumn<QStringList>("members"); // left in the unpack directory
        const QByteArray plain = Files::plainPackage();
        QTest::newRow("authentic package")
            << plain << Target::Good << PackageInstaller::Unpacking::Unpacked << QStringList()
            << QStringList {"Setup.xml", "bin/", "bin/reader"};
        QTest::newRow("not its target") << plain << Target::Unlisted << PackageInstaller::Unpacking::NotAuthentic
                                  << QStringList {"refused %1 by not-released/package.fzip: "
                                         + QString(trust::packageCheckMeaning(trust::PackageCheck::NoTarget))}
                                  << QStringList();
        QTest::newRow("its target, but not a package")
            << QByteArray("its target, but not a package") << Target::Good
            << PackageInstaller::Unpacking::Damaged << QStringList {"unpack failed"} << QStringList();
    }
    void unpacking()
    {
        QFETCH(QByteArray, body);
        QFETCH(Target, kind);
        QFETCH(PackageInstaller::Unpacking, result);
        QFETCH(QStringList, events);
        QFETCH(QStringList, members);
        const QString path = env->storagePath() + "package.zqf";
        QVERIFY(Files::writeFile(path, body));
        // What an earlier package left is gone in every case; a link in it
        // goes as a link, and what it points to stays.
        QVERIFY(Files::writeFile(env->unpackPath() + "earlier/left.run", "earlier"));
        const QString victim = env->workPath() + "/victim";
        QVERIFY(Files::writeFile(victim + "/kept", "the user's own"));
        QVERIFY(QFile::link(victim, env->unpackPath() + "earlier/link"));
        QVERIFY(QFile::setPermissions(
            env->unpackPath() + "earlier", QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        PackageInstaller::Unpacked unpacked;
        QCOMPARE(installer->unpack(*storage, {path, body.size()},
                     checkOf(body, kind), unpacked),
            result);
        QCOMPARE(unpacked.path, env->unpackPath());
        QCOMPARE(Files::readFile(victim + "/kept"), QByteArray("the user's own"));
        // Made afresh, this user's alone.
        QCOMPARE(QFileInfo(env->unpackPath()).permissions() & QFileDevice::Permissions(0x7777),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                | QFileDevice::WriteUser | QFileDevice::ExeUser);
        for (QString& event : events)
            event.replace("%1", path);
        QCOMPARE(report.events, events);
        QCOMPARE(unpackedMembers(), members);
    }

    // A package's image rebuilt from a delta unpacks into a folder made
    // afresh as the package itself would; what is no image leaves nothing.
    void unpackingAnImage_data()
    {
        QTest::addColumn<bool>("image");
        QTest::addColumn<PackageInstaller::Unpacking>("result");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("members");
        QTest::newRow("an image") << true << PackageInstaller::Unpacking::Unpacked << QStringList()
                                  << QStringList {"Setup.xml", "bin/", "bin/reader"};
        QTest::newRow("a package where an image belongs")
            << false << PackageInstaller::Unpacking::Damaged << QStringList {"unpack failed"} << QStringList();
    }
    void unpackingAnImage()
    {
        QFETCH(bool, image);
        QFETCH(PackageInstaller::Unpacking, result);
        QFETCH(QStringList, events);
        QFETCH(QStringList, members);
        const QString packagePath = env->workPath() + "/package.zqf";
        QVERIFY(Files::writeFile(packagePath, Files::plainPackage()));
        QVERIFY(Files::writeFile(env->unpackPath() + "earlier/left.run", "earlier"));
        fzip::FileDescriptor package(::open(QFile::encodeName(packagePath).constData(), O_RDONLY));
        fzip::FileDescriptor imageFile(
            ::open(QFile::encodeName(env->workPath() + "/package.image").constData(), O_RDWR | O_CREAT | O_TRUNC, 0600));
        if (image)
            QCOMPARE(fzimage::writeImage(package.get(), imageFile.get()), fzimage::Status::Ok);

        PackageInstaller::Unpacked unpacked;
        QCOMPARE(installer->unpackImage(*storage, image ? imageFile.get() : package.get(), unpacked), result);
        QCOMPARE(unpacked.path, env->unpackPath());
        QCOMPARE(report.events, events);
        QCOMPARE(unpackedMembers(), members);
    }

    // An unpack folder that holds what another user put there is neither
    // emptied nor used: the step ends before the package is looked at, and
    // the other user's files stay as they are.
    void unpackFolderOfOthers_data()
    {
        QTest::addColumn<bool>("folderForeign"); // the unpack folder itself, sticky and open to all
        QTest::addColumn<QString>("cause"); // "%1": the unpack folder, without its "/"
        QTest::newRow("another user's unpack folder") << true << "%1 belongs to user 65534";
        QTest::newRow("another user's script in it") << false << "%1/aaa.run belongs to user 65534";
    }
    void unpackFolderOfOthers()
    {
        QFETCH(bool, folderForeign);
        QFETCH(QString, cause);
        if (::geteuid() != 0)
            QSKIP("only root can make files of another user");
        const QByteArray body = Files::plainPackage();
        const QString path = env->storagePath() + "package.zqf";
        QVERIFY(Files::writeFile(path, body));
        const QString foreignScript = env->unpackPath() + "aaa.run";
        QVERIFY(Files::writeFile(foreignScript, "#!/bin/sh\n"));
        QVERIFY(Files::writeFile(env->unpackPath() + "ours", "ours"));
        QCOMPARE(::chown(QFile::encodeName(foreignScript).constData(), 65534, 65534), 0);
        if (folderForeign) {
            QCOMPARE(::chmod(QFile::encodeName(env->unpackPath()).constData(), 01777), 0);
            QCOMPARE(::chown(QFile::encodeName(env->unpackPath()).constData(), 65534, 65534), 0);
        }

        PackageInstaller::Unpacked unpacked;
        QCOMPARE(installer->unpack(*storage, {path, body.size()},
                     checkOf(body), unpacked),
            PackageInstaller::Unpacking::NoUnpackDirectory);
        QCOMPARE(report.events,
            QStringList {"no unpack directory " + env->unpackPath() + ": "
                + cause.replace("%1", QDir::cleanPath(env->unpackPath()))});
        QCOMPARE(Files::readFile(foreignScript), QByteArray("#!/bin/sh\n"));
        QVERIFY(!QFileInfo::exists(env->unpackPath() + "Setup.xml"));
    }

    // Each JavaScript package is copied to a temporary name in the reader's
    // folder, checked there against the target its file name has in this
    // run, and renamed over an older copy; one that fails stays in the storage
    // folder, and no temporary copy is left.
    void javaScriptCopy_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<Target>("kind");
        QTest::addColumn<bool>("vouched"); // a module of this run names the file
        QTest::addColumn<bool>("folderAtTarget");
        QTest::addColumn<bool>("copied");
        QTest::newRow("verified") << "JSplugin.zip" << Target::Good << true << false << true;
        QTest::newRow("lower-case name") << "js-tool.zip" << Target::Good << true << false << true;
        QTest::newRow("no module of this run")
            << "JSstranger.zip" << Target::Good << false << false << false;
        QTest::newRow("no target named") << "JSplugin.zip" << Target::None << true << false << false;
        QTest::newRow("the target of other bytes") << "JSplugin.zip" << Target::FlippedByte << true << false << false;
        QTest::newRow("a folder has its name") << "JSbroken.zip" << Target::Good << true << true << false;
    }
    void javaScriptCopy()
    {
        QFETCH(QString, fileName);
        QFETCH(Target, kind);
        QFETCH(bool, vouched);
        QFETCH(bool, folderAtTarget);
        QFETCH(bool, copied);
        const QByteArray body = "plugin();";
        const QString source = env->storagePath() + fileName;
        const QString target = env->javaScriptPath() + "/" + fileName;
        QVERIFY(Files::writeFile(source, body));
        QVERIFY(DownloadStorage::makePrivateDirectory(env->storagePath()));
        if (folderAtTarget)
            QVERIFY(QDir().mkpath(target));
        else
            QVERIFY(Files::writeFile(target, "older copy"));
        QHash<QString, PackageInstaller::TargetCheck> checks {{"JSother.zip", checkOf("other();")}};
        if (vouched)
            checks.insert(fileName, checkOf(body, kind));

        QCOMPARE(installer->copyJavaScriptPackages(checks), copied);
        QCOMPARE(QFileInfo::exists(source), !copied);
        if (copied)
            QCOMPARE(Files::readFile(target), body);
        else if (!folderAtTarget)
            QCOMPARE(Files::readFile(target), QByteArray("older copy"));
        QCOMPARE(
            QDir(env->javaScriptPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList {fileName});
        // The check ran on the copy in the reader's folder.
        if (copied) {
            QVERIFY(report.events.isEmpty());
        } else if (folderAtTarget) {
            QCOMPARE(report.events, QStringList {"not placed " + target});
        } else {
            QCOMPARE(report.events.size(), 1);
            const QString prefix = "refused " + target + ".";
            const trust::PackageCheck check = vouched && kind == Target::FlippedByte ? trust::PackageCheck::Mismatch
                                                                                   : trust::PackageCheck::NoTarget;
            QVERIFY2(report.events.first().startsWith(prefix), qPrintable(report.events.first()));
            QVERIFY2(report.events.first().endsWith(QString(": ") + trust::packageCheckMeaning(check)),
                qPrintable(report.events.first()));
        }
    }

    // A storage folder whose path no longer leads to the folder checked for
    // this run is not read at all.
    void javaScriptCopyNeedsPrivateStorage()
    {
        const QString elsewhere = env->workPath() + "/elsewhere";
        QVERIFY(Files::writeFile(elsewhere + "/JSplugin.zip", "plugin();"));
        QVERIFY(QDir().rmdir(env->storagePath()));
        QVERIFY(QFile::link(elsewhere, QDir::cleanPath(env->storagePath())));

        QVERIFY(!installer->copyJavaScriptPackages({{"JSplugin.zip", checkOf("plugin();")}}));
        QCOMPARE(report.events, QStringList {"storage refused " + env->storagePath()});
        QVERIFY(QFileInfo::exists(elsewhere + "/JSplugin.zip"));
        QVERIFY(!QFileInfo::exists(env->javaScriptPath()));
    }

    // An unpack folder made for the test, as unpack() leaves it.
    PackageInstaller::Unpacked unpackFolder() const
    {
        PackageInstaller::Unpacked unpacked;
        QString cause;
        unpacked.folder = storage->makeUnpackFolder(cause);
        unpacked.path = storage->unpackPath();
        if (unpacked.folder.get() < 0)
            qWarning("unpack folder: %s", qPrintable(cause));
        return unpacked;
    }

    // The package's script is the first, by name in byte order, of the
    // regular files of the unpack folder whose names end in ".run" in any
    // case and do not begin with a dot; only it is made executable and
    // started.
    void firstScript_data()
    {
        QTest::addColumn<QStringList>("entries"); // a trailing "/": a folder; "->": a link to the first
        QTest::addColumn<QString>("first");
        QTest::newRow("one") << QStringList {"install.run"} << "install.run";
        QTest::newRow("by name") << QStringList {"b.run", "a.run", "c.run"} << "a.run";
        QTest::newRow("capitals before small letters") << QStringList {"a.run", "B.run"} << "B.run";
        QTest::newRow("digits before letters")
            << QStringList {"setup.run", "10-setup.run", "9-setup.run"} << "10-setup.run";
        QTest::newRow("suffix in any case") << QStringList {"z.RUN", "y.txt", "x.Run"} << "x.Run";
        QTest::newRow("bytes, not letters") << QStringList {"\u00e4.run", "z.run"} << "z.run";
        QTest::newRow("hidden files left out") << QStringList {".a.run", "b.run"} << "b.run";
        QTest::newRow("folders left out") << QStringList {"a.run/", "b.run"} << "b.run";
        QTest::newRow("links left out") << QStringList {"c.run", "a.run->"} << "c.run";
        QTest::newRow("name only") << QStringList {"run", "x.runs", "y.run.txt"} << QString();
    }
    void firstScript()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, first);
        const PackageInstaller::Unpacked unpacked = unpackFolder();
        QVERIFY(unpacked.folder.get() >= 0);
        const QString marker = env->workPath() + "/script.marker";
        for (const QString& entry : entries) {
            if (entry.endsWith("/")) {
                QVERIFY(QDir().mkpath(unpacked.path + entry));
            } else if (entry.endsWith("->")) {
                QVERIFY(QFile::link(unpacked.path + entries.first(), unpacked.path + entry.chopped(2)));
            } else {
                QVERIFY(Files::writeFile(unpacked.path + entry, Files::markerScript(marker, entry.toUtf8())));
                QVERIFY(QFile::setPermissions(
                    unpacked.path + entry, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            }
        }
        QCOMPARE(PackageInstaller::firstScript(unpacked), first);
        if (first.isEmpty())
            return;

        QVERIFY2(installer->startInstaller(unpacked, {"2.3.4.5", "1.0.1.1234", env->workPath()}),
            qPrintable(report.events.join("; ")));
        QVERIFY(report.events.isEmpty());
        QTRY_COMPARE(Files::readFile(marker), first.toUtf8());
        for (const QString& entry : entries) {
            if (!entry.endsWith("/") && !entry.endsWith("->"))
                QCOMPARE(QFileInfo(unpacked.path + entry).isExecutable(), entry == first);
        }
    }

    // The script starts from the descriptor it was checked on, in the unpack
    // folder: made executable, writable by nobody but its owner.
    void scriptStartsFromItsFolder()
    {
        const PackageInstaller::Unpacked unpacked = unpackFolder();
        QVERIFY(unpacked.folder.get() >= 0);
        const QString marker = env->workPath() + "/where.marker";
        QVERIFY(Files::writeFile(unpacked.path + "install.run",
            "#!/bin/sh\npwd -P > '" + QFile::encodeName(marker) + ".part' && mv '" + QFile::encodeName(marker)
                + ".part' '" + QFile::encodeName(marker) + "'\n"));
        QCOMPARE(::chmod(QFile::encodeName(unpacked.path + "install.run").constData(), 0666), 0);

        QVERIFY(installer->startInstaller(unpacked, {"2.3.4.5", "1.0.1.1234", env->workPath()}));
        QTRY_VERIFY(QFileInfo::exists(marker));
        QCOMPARE(
            Files::readFile(marker), QFile::encodeName(QFileInfo(unpacked.path).canonicalFilePath()) + "\n");
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(unpacked.path + "install.run").constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0755));
    }

    // Without a script the reader's "installUpdate" runs (its status
    // reported) and then its "countinstalltion" starts with both versions,
    // given an absolute folder. Whatever cannot be started is reported with
    // its error, and the start reports a failure.
    void installerStart_data()
    {
        QTest::addColumn<QString>("script"); // the package's "install.run"; empty: none
        QTest::addColumn<QString>("installUpdate"); // "missing", "script", "folder"
        QTest::addColumn<QString>("counter"); // "script", "no interpreter"
        QTest::addColumn<bool>("relativeReaderFolder");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QStringList>("events"); // "%1": the reader folder, "%2": the unpack folder
        const QString missing = ": exec: No such file or directory";
        QTest::newRow("script") << "marker"
                                << "script"
                                << "script" << false << true << QStringList();
        QTest::newRow("script, interpreter missing")
            << "no interpreter"
            << "script"
            << "script" << false << false << QStringList {"not started %2install.run" + missing};
        QTest::newRow("no script, installUpdate present")
            << ""
            << "script"
            << "script" << false << true << QStringList {"installUpdate 3", "counter %1/countinstalltion"};
        QTest::newRow("no script, installUpdate missing")
            << ""
            << "missing"
            << "script" << false << true << QStringList {"installUpdate 0", "counter %1/countinstalltion"};
        QTest::newRow("no script, installUpdate cannot start")
            << ""
            << "folder"
            << "script" << false << false
            << QStringList {"installUpdate -2", "not started %1/installUpdate: execvp: Permission denied",
                   "counter %1/countinstalltion"};
        QTest::newRow("no script, interpreter of countinstalltion missing")
            << ""
            << "script"
            << "no interpreter" << false << false
            << QStringList {"installUpdate 3", "counter %1/countinstalltion",
                   "not started %1/countinstalltion" + missing};
        QTest::newRow("no script, relative reader folder")
            << ""
            << "script"
            << "script" << true << true << QStringList {"installUpdate 3", "counter %1/countinstalltion"};
    }
    void installerStart()
    {
        QFETCH(QString, script);
        QFETCH(QString, installUpdate);
        QFETCH(QString, counter);
        QFETCH(bool, relativeReaderFolder);
        QFETCH(bool, started);
        QFETCH(QStringList, events);
        const PackageInstaller::Unpacked unpacked = unpackFolder();
        QVERIFY(unpacked.folder.get() >= 0);
        const QString reader = env->workPath() + "/reader folder";
        const QString scriptMarker = env->workPath() + "/script.marker";
        const QString installMarker = env->workPath() + "/installUpdate.args";
        const QString countMarker = env->workPath() + "/countinstalltion.args";
        if (script == "marker")
            QVERIFY(Files::writeFile(
                unpacked.path + "install.run", Files::markerScript(scriptMarker, "install.run")));
        else if (script == "no interpreter")
            QVERIFY(Files::writeFile(unpacked.path + "install.run", "#!/nonexistent/interpreter\n"));
        if (installUpdate == "script") {
            QVERIFY(Files::writeFile(reader + "/installUpdate",
                "#!/bin/sh\nprintf '%s\\n' \"$#\" > '" + QFile::encodeName(installMarker) + "'\nexit 3\n"));
            QVERIFY(QFile::setPermissions(
                reader + "/installUpdate", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        } else if (installUpdate == "folder") {
            QVERIFY(QDir().mkpath(reader + "/installUpdate"));
        }
        const QByteArray interpreter = counter == "script" ? "/bin/sh" : "/nonexistent/interpreter";
        QVERIFY(Files::writeCounterProgram(reader, countMarker, interpreter));
        config->setReaderValue("Quillet_UpdateOldPath", reader);
        // The working directory is the work folder: a relative name would
        // find the program there.
        const QString readerFolder = relativeReaderFolder ? QString("reader folder") : reader;
        // The start of a program opens it before the start returns, however
        // late the program then runs.
        OpenWatch counterOpened(reader + "/countinstalltion");
        QVERIFY(counterOpened.isValid());

        QCOMPARE(installer->startInstaller(unpacked, {"2.3.4.5", "1.0.1.1234", readerFolder}), started);
        for (QString& event : events)
            event.replace("%1", readerFolder).replace("%2", unpacked.path);
        QCOMPARE(report.events, events);
        if (!script.isEmpty()) {
            if (started)
                QTRY_COMPARE(Files::readFile(scriptMarker), QByteArray("install.run"));
            QVERIFY(QFileInfo(unpacked.path + "install.run").isExecutable());
            QVERIFY(!QFileInfo::exists(installMarker));
            QVERIFY(!counterOpened.wasOpened());
            return;
        }
        QCOMPARE(QFileInfo::exists(installMarker), installUpdate == "script");
        if (installUpdate == "script") {
            // Waited for, without arguments, made executable for its owner.
            QCOMPARE(Files::readFile(installMarker), QByteArray("0\n"));
            QVERIFY(QFileInfo(reader + "/installUpdate").isExecutable());
        }
        QCOMPARE(counterOpened.wasOpened(), !relativeReaderFolder);
        if (!relativeReaderFolder && counter == "script")
            QTRY_COMPARE(
                Files::readFile(countMarker), QByteArray("/version\n2.3.4.5\n/oldversion\n1.0.1.1234\n"));
    }

    // runReaderInstaller hands the words of the parameter text to
    // "installUpdate" and returns its exit status.
    void readerInstallerArguments()
    {
        const QString reader = env->workPath() + "/reader";
        const QString args = env->workPath() + "/args";
        QVERIFY(Files::writeFile(reader + "/installUpdate",
            "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + QFile::encodeName(args) + "'\nexit 7\n"));
        config->setReaderValue("Quillet_UpdateOldPath", reader);

        QCOMPARE(PackageInstaller::runReaderInstaller("-q \"two words\""), 7);
        QCOMPARE(Files::readFile(args), QByteArray("2\n-q\ntwo words\n"));
    }
};

QTEST_GUILESS_MAIN(TestPackageInstaller)
#include "tst_packageinstaller.moc"
