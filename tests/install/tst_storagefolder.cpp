#include "installenv.h"
#include "messagelog.h"
#include "privatefolders.h"
#include "storagefolder.h"
#include "temporaryworkdirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Files = InstallEnvironment;

mode_t modeOf(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool giveAway(const QString& path)
{
    return ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

} // namespace

// The temporary folder, the storage folder of a run and the unpack folder:
// which folders may stand on the way, which one a run takes, and how the
// unpack folder is made afresh.
class TestStorageFolder : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryWorkDirs> dirs;

    QString perUser() const { return QDir::tempPath() + "/" + StorageFolder::perUserName(::geteuid()); }

private slots:
    void init()
    {
        dirs = std::make_unique<TemporaryWorkDirs>();
        QVERIFY(dirs->isValid());
    }
    void cleanup() { dirs.reset(); }

    // Every folder from "/" to the temporary folder must be owned by root
    // or this user and writable by nobody else unless it is sticky; a link
    // on the way is followed only as the walk of its target, which must meet
    // the same rule.
    void foldersOnTheWay_data()
    {
        QTest::addColumn<QString>("layout"); // what "a" (the parent) and "a/tmp" are
        QTest::addColumn<QString>("cause"); // empty: accepted; "%1": the work folder
        QTest::newRow("private") << "private" << QString();
        QTest::newRow("parent writable by others") << "open 0777"
                                                   << "%1/a is writable by others without the sticky bit";
        QTest::newRow("parent writable by its group") << "open 0770"
                                                      << "%1/a is writable by others without the sticky bit";
        QTest::newRow("parent writable by others, sticky") << "open 01777" << QString();
        QTest::newRow("parent of another user") << "foreign 0755"
                                                << "%1/a belongs to user 65534";
        QTest::newRow("parent of another user, sticky") << "foreign 01777"
                                                        << "%1/a belongs to user 65534";
        QTest::newRow("temporary folder writable by others")
            << "tmp 0777"
            << "%1/a/tmp is writable by others without the sticky bit";
        QTest::newRow("link to a private folder") << "link to private" << QString();
        QTest::newRow("link to a folder below an open one")
            << "link to open"
            << "%1/open is writable by others without the sticky bit";
        QTest::newRow("link in an open folder") << "link in open"
                                                << "%1/a is writable by others without the sticky bit";
        QTest::newRow("relative link") << "relative link" << QString();
        QTest::newRow("link loop") << "link loop"
                                   << "%1/a/tmp: Too many levels of symbolic links";
        QTest::newRow("a file on the way") << "file"
                                           << "%1/a: Not a directory";
        QTest::newRow("missing folders are made") << "missing" << QString();
    }
    void foldersOnTheWay()
    {
        QFETCH(QString, layout);
        QFETCH(QString, cause);
        if (layout.startsWith("foreign") && ::geteuid() != 0)
            QSKIP("only root can make a folder of another user");
        const QString work = dirs->workPath();
        const QString parent = work + "/a";
        const QString temporary = parent + "/tmp";
        if (layout == "file") {
            QVERIFY(Files::writeFile(parent, "x"));
        } else if (layout.startsWith("link") || layout == "relative link") {
            QVERIFY(QDir().mkpath(parent));
            const QString target = layout == "link to open" ? work + "/open/tmp" : work + "/private/tmp";
            QVERIFY(QDir().mkpath(target));
            if (layout == "link to open")
                QVERIFY(setMode(work + "/open", 0777));
            if (layout == "link in open")
                QVERIFY(setMode(parent, 0777));
            if (layout == "link loop")
                QVERIFY(QFile::link(temporary, temporary + "-loop")
                    && QFile::link(temporary + "-loop", temporary));
            else if (layout == "relative link")
                QCOMPARE(::symlink("../private/tmp", QFile::encodeName(temporary).constData()), 0);
            else
                QVERIFY(QFile::link(target, temporary));
        } else if (layout != "missing") {
            QVERIFY(QDir().mkpath(temporary));
            const QStringList words = layout.split(' ');
            const mode_t mode = words.size() > 1 ? mode_t(words[1].toUInt(nullptr, 8)) : 0700;
            const QString changed = words[0] == "tmp" ? temporary : parent;
            QVERIFY(setMode(changed, mode));
            if (words[0] == "foreign")
                QVERIFY(giveAway(changed));
        }

        QString found;
        const fzip::FileDescriptor folder(PrivateFolders::openSafePath(temporary, true, found));
        QCOMPARE(found, QString(cause).replace("%1", work));
        QCOMPARE(folder.get() >= 0, cause.isEmpty());
        if (layout == "missing") {
            QCOMPARE(modeOf(parent), mode_t(0700));
            QCOMPARE(modeOf(temporary), mode_t(0700));
        }
    }

    // Without the sticky bit, a folder others may write lets them rename the
    // storage folder aside and put their own in its place: such a temporary
    // folder is refused before anything is made in it.
    void unsafeTemporaryFolderRefused()
    {
        const QString shared = dirs->workPath() + "/shared";
        QVERIFY(QDir().mkpath(shared + "/tmp"));
        QVERIFY(setMode(shared, 0777));
        qputenv("TMPDIR", QFile::encodeName(shared + "/tmp"));
        MessageLog log;
        QVERIFY(!StorageFolder::ofThisRun());
        QCOMPARE(log.startingWith("Temporary folder is not safe to use: \"" + shared + "/tmp\"").size(), 1);
        QVERIFY(QDir(shared + "/tmp").isEmpty());
    }

    // The folder is decided at the first call and the same one is given out
    // for the rest of the run; a run in another temporary folder decides
    // anew.
    void decidedOnce()
    {
        const std::shared_ptr<const StorageFolder> first = StorageFolder::ofThisRun();
        QVERIFY(first);
        QCOMPARE(first->path(), QDir::tempPath() + "/KorvaneQuillet/");
        QCOMPARE(first->unpackPath(), QDir::tempPath() + "/KorvaneQuillet/uncompress/");
        QCOMPARE(modeOf(first->path()), mode_t(0700));
        // Taken by something else now: the folder checked stays the one.
        QVERIFY(Files::writeFile(perUser(), "x"));
        QCOMPARE(StorageFolder::ofThisRun(), first);

        TemporaryWorkDirs other;
        const std::shared_ptr<const StorageFolder> second = StorageFolder::ofThisRun();
        QVERIFY(second);
        QVERIFY(second != first);
        QCOMPARE(second->path(), other.tempPath() + "/KorvaneQuillet/");
    }

    // Opened to others by this user meanwhile: narrowed again at the next
    // use. Renamed aside with something else put at its path: refused, as
    // the folder checked is no longer the one its path names.
    void checkedAgainAtEveryUse()
    {
        const std::shared_ptr<const StorageFolder> folder = StorageFolder::ofThisRun();
        QVERIFY(folder);
        QVERIFY(setMode(folder->path(), 0777));
        QCOMPARE(StorageFolder::ofThisRun(), folder);
        QCOMPARE(modeOf(folder->path()), mode_t(0700));

        const QString path = QDir::cleanPath(folder->path());
        QVERIFY(QFile::rename(path, path + "-aside"));
        QVERIFY(QDir().mkpath(path));
        MessageLog log;
        QVERIFY(!StorageFolder::ofThisRun());
        QCOMPARE(log.startingWith("Storage folder is not the one checked:").size(), 1);
    }

    // The fixed name taken by anything but this user's folder: this user's
    // own name is used, made by the same rules; when that is taken too the
    // run has no storage folder.
    void fixedNameTaken_data()
    {
        QTest::addColumn<QString>("fixed");
        QTest::addColumn<QString>("perUserName");
        QTest::addColumn<bool>("usable");
        QTest::newRow("free") << ""
                              << "" << true;
        QTest::newRow("a file") << "file"
                                << "" << true;
        QTest::newRow("a link") << "link"
                                << "" << true;
        QTest::newRow("a pipe") << "pipe"
                                << "" << true;
        QTest::newRow("another user's folder") << "foreign"
                                               << "" << true;
        QTest::newRow("per-user name a file") << "file"
                                              << "file" << false;
        QTest::newRow("per-user name a link") << "link"
                                              << "link" << false;
        QTest::newRow("per-user name another user's folder") << "foreign"
                                                             << "foreign" << false;
    }
    void fixedNameTaken()
    {
        QFETCH(QString, fixed);
        QFETCH(QString, perUserName);
        QFETCH(bool, usable);
        if ((fixed == "foreign" || perUserName == "foreign") && ::geteuid() != 0)
            QSKIP("only root can make a folder of another user");
        const QString elsewhere = dirs->workPath() + "/elsewhere";
        QVERIFY(QDir().mkpath(elsewhere));
        const auto take = [&elsewhere](const QString& path, const QString& kind) {
            if (kind == "file")
                return Files::writeFile(path, "x");
            if (kind == "link")
                return QFile::link(elsewhere, path);
            if (kind == "pipe")
                return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
            if (kind == "foreign")
                return QDir().mkpath(path) && giveAway(path);
            return true;
        };
        const QString fixedPath = QDir::tempPath() + "/KorvaneQuillet";
        QVERIFY(take(fixedPath, fixed));
        QVERIFY(take(perUser(), perUserName));

        MessageLog log;
        const std::shared_ptr<const StorageFolder> folder = StorageFolder::ofThisRun();
        QCOMPARE(bool(folder), usable);
        if (!usable) {
            QCOMPARE(log.startingWith("Storage folder cannot be used: \"" + perUser() + "\"").size(), 1);
        } else {
            QCOMPARE(folder->path(), (fixed.isEmpty() ? fixedPath : perUser()) + "/");
            QCOMPARE(log.startingWith("Storage folder taken: \"" + fixedPath + "\"").size(),
                fixed.isEmpty() ? 0 : 1);
        }
        QVERIFY(QDir(elsewhere).isEmpty());
    }

    // The unpack folder is made afresh for each package: what an earlier one
    // left is removed through descriptors, whatever its rights, links going
    // as links; the new folder is this user's alone, whatever the umask.
    void unpackFolderMadeAfresh()
    {
        const std::shared_ptr<const StorageFolder> folder = StorageFolder::ofThisRun();
        QVERIFY(folder);
        const QString unpack = folder->unpackPath();
        const QString victim = dirs->workPath() + "/victim";
        QVERIFY(Files::writeFile(victim + "/kept", "kept"));
        QVERIFY(Files::writeFile(unpack + "locked/deeper/file", "x"));
        QVERIFY(Files::writeFile(unpack + "unreadable/file", "x"));
        QVERIFY(QFile::link(victim, unpack + "locked/link"));
        QVERIFY(QFile::link(victim + "/kept", unpack + "file-link"));
        QVERIFY(setMode(unpack + "locked/deeper", 0500));
        QVERIFY(setMode(unpack + "locked", 0500));
        QVERIFY(setMode(unpack + "unreadable", 0000));
        const mode_t previous = ::umask(0777);

        QString cause;
        const fzip::FileDescriptor made = folder->makeUnpackFolder(cause);
        ::umask(previous);
        QVERIFY2(made.get() >= 0, qPrintable(cause));
        QVERIFY(QDir(unpack).isEmpty());
        QCOMPARE(modeOf(unpack), mode_t(0700));
        QCOMPARE(Files::readFile(victim + "/kept"), QByteArray("kept"));
    }
};

QTEST_GUILESS_MAIN(TestStorageFolder)
#include "tst_storagefolder.moc"
