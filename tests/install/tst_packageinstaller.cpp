#include "downloadstorage.h"
#include "installenv.h"
#include "packageinstaller.h"
#include "testenv.h"
#include "testpackage.h"
#include "trustedpackagekeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtTest>

#include <memory>

namespace {

using Signature = InstallEnvironment::Signature;

using Files = InstallEnvironment;

// Everything the installation steps report, one line per event.
class RecordedReport final : public PackageInstaller::Report
{
public:
    mutable QStringList events;

    void unsignedPackage(const QString& packagePath) const override { events << "unsigned " + packagePath; }
    void refusedSignature(const QString& packagePath, PackageSignatureCheck check) const override
    {
        events << refusal(packagePath, check);
    }
    void storageRefused(const QString& storage) const override { events << "storage refused " + storage; }
    void unpackDirectoryNotMade(const QString& directory) const override
    {
        events << "no unpack directory " + directory;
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

    static QString refusal(const QString& packagePath, PackageSignatureCheck check)
    {
        return "refused " + packagePath + " " + QString::fromUtf8(packageSignatureCheckMeaning(check));
    }
};

} // namespace

Q_DECLARE_METATYPE(Signature)
Q_DECLARE_METATYPE(PackageSignatureCheck)
Q_DECLARE_METATYPE(PackageInstaller::Unpacking)

// The installation steps of a package on their own, without a window: in a
// core application (a widget made here would abort the test), with private
// folders and a key pair made for the test.
class TestPackageInstaller : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfigHome> config;
    std::unique_ptr<InstallEnvironment> env;
    RecordedReport report;
    std::unique_ptr<PackageInstaller> installer;

    static void addSignatureRows()
    {
        QTest::addColumn<Signature>("kind");
        QTest::addColumn<bool>("withoutTrustedKeys");
        QTest::addColumn<bool>("authentic");
        QTest::addColumn<PackageSignatureCheck>("check"); // of a refused signature
        QTest::newRow("good") << Signature::Good << false << true << PackageSignatureCheck::Valid;
        QTest::newRow("none") << Signature::None << false << false << PackageSignatureCheck::Valid;
        QTest::newRow("malformed") << Signature::Malformed << false << false
                                   << PackageSignatureCheck::MalformedSignature;
        QTest::newRow("wrong key") << Signature::WrongKey << false << false
                                   << PackageSignatureCheck::Mismatch;
        QTest::newRow("other bytes") << Signature::FlippedByte << false << false
                                     << PackageSignatureCheck::Mismatch;
        QTest::newRow("no trusted key")
            << Signature::Good << true << false << PackageSignatureCheck::NoUsableKey;
    }

    // What the report should hold for the signature check of this path.
    static QStringList signatureEvents(
        const QString& path, Signature kind, bool authentic, PackageSignatureCheck check)
    {
        if (authentic)
            return {};
        if (kind == Signature::None)
            return {"unsigned " + path};
        return {RecordedReport::refusal(path, check)};
    }

private slots:
    void init()
    {
        config = std::make_unique<TemporaryConfigHome>();
        env = std::make_unique<InstallEnvironment>();
        QVERIFY(env->isValid());
        report.events.clear();
        installer = std::make_unique<PackageInstaller>(report);
    }
    void cleanup()
    {
        installer.reset();
        env.reset();
        config.reset();
    }

    // A package is authentic only with a good signature of a trusted key;
    // every refusal is reported once, with its reason.
    void authenticity_data() { addSignatureRows(); }
    void authenticity()
    {
        QFETCH(Signature, kind);
        QFETCH(bool, withoutTrustedKeys);
        QFETCH(bool, authentic);
        QFETCH(PackageSignatureCheck, check);
        const QByteArray body = Files::plainPackage();
        const QString path = env->workPath() + "/package.zqf";
        QVERIFY(Files::writeFile(path, body));
        const QString signature = env->signatureOf(body, kind);
        if (withoutTrustedKeys)
            TrustedPackageKeys::replaceForTesting({});

        QCOMPARE(installer->isAuthentic(path, signature), authentic);
        QCOMPARE(report.events, signatureEvents(path, kind, authentic, check));
    }

    // Unpacking recreates the unpack directory, and extracts nothing of a
    // package that is not authentic or not a package.
    void unpacking_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Signature>("kind");
        QTest::addColumn<PackageInstaller::Unpacking>("result");
        QTest::addColumn<QStringList>("events"); // "%1": the package's path
        QTest::addColumn<QStringList>("members"); // left in the unpack directory
        const QByteArray plain = Files::plainPackage();
        QTest::newRow("authentic package")
            << plain << Signature::Good << PackageInstaller::Unpacking::Unpacked << QStringList()
            << QStringList {"Setup.xml", "bin/", "bin/reader"};
        QTest::newRow("unsigned") << plain << Signature::None << PackageInstaller::Unpacking::NotAuthentic
                                  << QStringList {"unsigned %1"} << QStringList();
        QTest::newRow("signed, but not a package")
            << QByteArray("signed, but not a package") << Signature::Good
            << PackageInstaller::Unpacking::Damaged << QStringList {"unpack failed"} << QStringList();
    }
    void unpacking()
    {
        QFETCH(QByteArray, body);
        QFETCH(Signature, kind);
        QFETCH(PackageInstaller::Unpacking, result);
        QFETCH(QStringList, events);
        QFETCH(QStringList, members);
        const QString path = env->storagePath() + "package.zqf";
        QVERIFY(Files::writeFile(path, body));
        // What an earlier package left is gone in every case.
        QVERIFY(Files::writeFile(env->unpackPath() + "earlier/left.run", "earlier"));

        QCOMPARE(installer->unpack(path, env->signatureOf(body, kind), env->unpackPath()), result);
        for (QString& event : events)
            event.replace("%1", path);
        QCOMPARE(report.events, events);
        QStringList found;
        const FileTree tree = readFileTree(env->unpackPath());
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            found << it.key() + (it.value() == "<dir>" ? "/" : "");
        QCOMPARE(found, members);
    }

    // An unpack directory that cannot be made ends the step before the
    // package is looked at.
    void unpackDirectoryCannotBeMade()
    {
        const QByteArray body = Files::plainPackage();
        const QString path = env->workPath() + "/package.zqf";
        QVERIFY(Files::writeFile(path, body));
        // A file where the storage folder would be.
        QVERIFY(Files::writeFile(QDir::cleanPath(env->storagePath()), "in the way"));

        QCOMPARE(installer->unpack(path, QString(), env->unpackPath()),
            PackageInstaller::Unpacking::NoUnpackDirectory);
        QCOMPARE(report.events, QStringList {"no unpack directory " + env->unpackPath()});
    }

    // Each JavaScript package is copied to a temporary name in the reader's
    // folder, checked there against the signature its file name has in this
    // run, and renamed over an older copy; one that fails stays in the storage
    // folder, and no temporary copy is left.
    void javaScriptCopy_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<Signature>("kind");
        QTest::addColumn<bool>("vouched"); // a module of this run names the file
        QTest::addColumn<bool>("folderAtTarget");
        QTest::addColumn<bool>("copied");
        QTest::newRow("verified") << "JSplugin.zip" << Signature::Good << true << false << true;
        QTest::newRow("lower-case name") << "js-tool.zip" << Signature::Good << true << false << true;
        QTest::newRow("no module of this run")
            << "JSstranger.zip" << Signature::Good << false << false << false;
        QTest::newRow("unsigned") << "JSplugin.zip" << Signature::None << true << false << false;
        QTest::newRow("wrong key") << "JSplugin.zip" << Signature::WrongKey << true << false << false;
        QTest::newRow("a folder has its name") << "JSbroken.zip" << Signature::Good << true << true << false;
    }
    void javaScriptCopy()
    {
        QFETCH(QString, fileName);
        QFETCH(Signature, kind);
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
        QHash<QString, QString> signatures {{"JSother.zip", env->sign("other();")}};
        if (vouched)
            signatures.insert(fileName, env->signatureOf(body, kind));

        QCOMPARE(installer->copyJavaScriptPackages(signatures), copied);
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
            const QString prefix
                = (vouched && kind == Signature::WrongKey ? "refused " : "unsigned ") + target + ".";
            QVERIFY2(report.events.first().startsWith(prefix), qPrintable(report.events.first()));
        }
    }

    // A storage folder that is not this user's alone is not read at all.
    void javaScriptCopyNeedsPrivateStorage()
    {
        const QString elsewhere = env->workPath() + "/elsewhere";
        QVERIFY(Files::writeFile(elsewhere + "/JSplugin.zip", "plugin();"));
        QVERIFY(QFile::link(elsewhere, QDir::cleanPath(env->storagePath())));

        QVERIFY(!installer->copyJavaScriptPackages({{"JSplugin.zip", env->sign("plugin();")}}));
        QCOMPARE(report.events, QStringList {"storage refused " + env->storagePath()});
        QVERIFY(QFileInfo::exists(elsewhere + "/JSplugin.zip"));
        QVERIFY(!QFileInfo::exists(env->javaScriptPath()));
    }

    // The first ".run" script is made executable and started; without one
    // the reader's "installUpdate" runs (its status reported) and then its
    // "countinstalltion" starts with both versions, given an absolute folder.
    void installerStart_data()
    {
        QTest::addColumn<bool>("withScript");
        QTest::addColumn<bool>("withInstallUpdate");
        QTest::addColumn<bool>("relativeReaderFolder");
        QTest::addColumn<QStringList>("events"); // "%1": the reader folder
        QTest::newRow("script") << true << true << false << QStringList();
        QTest::newRow("no script, installUpdate present")
            << false << true << false << QStringList {"installUpdate 3", "counter %1/countinstalltion"};
        QTest::newRow("no script, installUpdate missing")
            << false << false << false << QStringList {"installUpdate 0", "counter %1/countinstalltion"};
        QTest::newRow("no script, relative reader folder")
            << false << true << true << QStringList {"installUpdate 3", "counter %1/countinstalltion"};
    }
    void installerStart()
    {
        QFETCH(bool, withScript);
        QFETCH(bool, withInstallUpdate);
        QFETCH(bool, relativeReaderFolder);
        QFETCH(QStringList, events);
        const QString unpack = env->unpackPath();
        const QString reader = env->workPath() + "/reader folder";
        const QString scriptMarker = env->workPath() + "/script.marker";
        const QString installMarker = env->workPath() + "/installUpdate.args";
        const QString countMarker = env->workPath() + "/countinstalltion.args";
        if (withScript) {
            QVERIFY(Files::writeFile(unpack + "a.run", Files::markerScript(scriptMarker, "a.run")));
            QVERIFY(Files::writeFile(unpack + "b.run", Files::markerScript(scriptMarker, "b.run")));
        }
        if (withInstallUpdate) {
            QVERIFY(Files::writeFile(reader + "/installUpdate",
                "#!/bin/sh\nprintf '%s\\n' \"$#\" > '" + QFile::encodeName(installMarker) + "'\nexit 3\n"));
            QVERIFY(QFile::setPermissions(
                reader + "/installUpdate", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        QVERIFY(Files::writeFile(reader + "/countinstalltion",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(countMarker) + ".part' && mv '"
                + QFile::encodeName(countMarker) + ".part' '" + QFile::encodeName(countMarker) + "'\n"));
        QVERIFY(QFile::setPermissions(reader + "/countinstalltion",
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        config->setReaderValue("Quillet_UpdateOldPath", reader);
        // The working directory is the work folder: a relative name would
        // find the program there.
        const QString readerFolder = relativeReaderFolder ? QString("reader folder") : reader;

        installer->startInstaller(unpack, {"2.3.4.5", "1.0.1.1234", readerFolder});
        for (QString& event : events)
            event.replace("%1", readerFolder);
        QCOMPARE(report.events, events);
        if (withScript) {
            const QStringList scripts
                = QDir(unpack).entryList(QStringList {"*.run"}, QDir::Files, QDir::Unsorted);
            QTRY_COMPARE(Files::readFile(scriptMarker), scripts.first().toUtf8());
            QVERIFY(QFileInfo(unpack + scripts.first()).isExecutable());
            QVERIFY(!QFileInfo(unpack + scripts.last()).isExecutable());
            QVERIFY(!QFileInfo::exists(installMarker));
            QVERIFY(!QFileInfo::exists(countMarker));
            return;
        }
        QCOMPARE(QFileInfo::exists(installMarker), withInstallUpdate);
        if (withInstallUpdate) {
            // Waited for, without arguments, made executable for its owner.
            QCOMPARE(Files::readFile(installMarker), QByteArray("0\n"));
            QVERIFY(QFileInfo(reader + "/installUpdate").isExecutable());
        }
        if (relativeReaderFolder) {
            // Would have been started at once; a short grace for a slow start.
            QTest::qWait(300);
            QVERIFY(!QFileInfo::exists(countMarker));
        } else {
            QTRY_COMPARE(
                Files::readFile(countMarker), QByteArray("/version\n2.3.4.5\n/oldversion\n1.0.1.1234\n"));
        }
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
