#include "privatestatefolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A user id that is not this process's, for folders of "another user".
constexpr uid_t kOtherUser = 54321;

bool isRoot()
{
    return ::geteuid() == 0;
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

mode_t modeOf(const QString& path)
{
    struct stat status;
    return ::lstat(native(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

ino_t inodeOf(const QString& path)
{
    struct stat status;
    return ::lstat(native(path).constData(), &status) == 0 ? status.st_ino : 0;
}

bool isLink(const QString& path)
{
    struct stat status;
    return ::lstat(native(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// The folders of one test: base is <root>/state, the private folders are A
// and A/B below it, and <root>/elsewhere is a folder of this user outside.
struct Layout
{
    QTemporaryDir root;
    QString base() const { return root.path() + "/state"; }
    QString a() const { return base() + "/A"; }
    QString b() const { return a() + "/B"; }
    QString elsewhere() const { return root.path() + "/elsewhere"; }
    bool makeAll(mode_t mode = 0700) const
    {
        return QDir().mkpath(b()) && ::chmod(native(a()).constData(), mode) == 0
            && ::chmod(native(b()).constData(), mode) == 0;
    }
};

using Setup = std::function<bool(const Layout&)>;

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(PrivateStateFolder::Opened)
Q_DECLARE_METATYPE(PrivateStateFolder::Read)

// The rules of the folder that keeps what the updater trusts: which folders
// it takes as they are, which it makes or narrows, and which it refuses
// without touching anything below them.
class TestPrivateStateFolder : public QObject
{
    Q_OBJECT

private slots:
    void opening_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("rootOnly");
        QTest::addColumn<bool>("asOtherUserOnly");
        QTest::addColumn<PrivateStateFolder::Opened>("found"); // Access::Find
        QTest::addColumn<PrivateStateFolder::Opened>("made"); // Access::Make
        QTest::addColumn<bool>("madePrivate"); // after Make: A and B are 0700
        using O = PrivateStateFolder::Opened;
        auto row = [](const char* name, Setup setup, O found, O made, bool isPrivate, bool rootOnly = false,
                       bool asOtherUserOnly = false) {
            QTest::newRow(name) << setup << rootOnly << asOtherUserOnly << found << made << isPrivate;
        };
        row(
            "nothing there yet", [](const Layout&) { return true; }, O::Missing, O::Ready, true);
        row(
            "base there, folders not", [](const Layout& l) { return QDir().mkpath(l.base()); }, O::Missing,
            O::Ready, true);
        row(
            "private already", [](const Layout& l) { return l.makeAll(); }, O::Ready, O::Ready, true);
        row(
            "readable by all", [](const Layout& l) { return l.makeAll(0755); }, O::Ready, O::Ready, true);
        row(
            "writable by the group", [](const Layout& l) { return l.makeAll(0770); }, O::Refused, O::Ready,
            true);
        row(
            "writable by all", [](const Layout& l) { return l.makeAll(0777); }, O::Refused, O::Ready, true);
        row(
            "closed to its owner too",
            [](const Layout& l) { return l.makeAll() && ::chmod(native(l.a()).constData(), 0) == 0; },
            O::Refused, O::Ready, true, false, true);
        row(
            "a link to a folder of this user",
            [](const Layout& l) {
                return QDir().mkpath(l.elsewhere() + "/B") && QDir().mkpath(l.base())
                    && ::symlink(native(l.elsewhere()).constData(), native(l.a()).constData()) == 0;
            },
            O::Refused, O::Refused, false);
        row(
            "a file in the place of a folder",
            [](const Layout& l) { return QDir().mkpath(l.base()) && writeFile(l.a(), "not a folder"); },
            O::Refused, O::Refused, false);
        row(
            "another user's folder",
            [](const Layout& l) {
                return QDir().mkpath(l.a())
                    && ::chown(native(l.a()).constData(), kOtherUser, kOtherUser) == 0;
            },
            O::Refused, O::Refused, false, true);
        row(
            "base below a folder all may write",
            [](const Layout& l) {
                return QDir().mkpath(l.root.path() + "/open")
                    && ::chmod(native(l.root.path()).constData(), 0777) == 0;
            },
            O::Refused, O::Refused, false);
        row(
            "base below a sticky folder all may write",
            [](const Layout& l) { return ::chmod(native(l.root.path()).constData(), 01777) == 0; },
            O::Missing, O::Ready, true);
        row(
            "base a link to a folder of this user",
            [](const Layout& l) {
                return QDir().mkpath(l.elsewhere())
                    && ::symlink(native(l.elsewhere()).constData(), native(l.base()).constData()) == 0;
            },
            O::Missing, O::Ready, true);
        row(
            "base of another user",
            [](const Layout& l) {
                return QDir().mkpath(l.base())
                    && ::chown(native(l.base()).constData(), kOtherUser, kOtherUser) == 0;
            },
            O::Refused, O::Refused, false, true);
    }
    void opening()
    {
        QFETCH(Setup, setup);
        QFETCH(bool, rootOnly);
        QFETCH(bool, asOtherUserOnly);
        QFETCH(PrivateStateFolder::Opened, found);
        QFETCH(PrivateStateFolder::Opened, made);
        QFETCH(bool, madePrivate);
        if (rootOnly && !isRoot())
            QSKIP("only root gives a folder to another user");
        if (asOtherUserOnly && isRoot())
            QSKIP("root opens a folder closed to its owner");
        Layout layout;
        QVERIFY(layout.root.isValid());
        QVERIFY(setup(layout));
        const QStringList outside = entries(layout.elsewhere());

        PrivateStateFolder finding(layout.base(), {"A", "B"});
        QCOMPARE(finding.open(PrivateStateFolder::Access::Find), found);
        QCOMPARE(finding.isReady(), found == PrivateStateFolder::Opened::Ready);
        QCOMPARE(finding.problem().isEmpty(), found == PrivateStateFolder::Opened::Ready);

        PrivateStateFolder making(layout.base(), {"A", "B"});
        QCOMPARE(making.open(PrivateStateFolder::Access::Make), made);
        QCOMPARE(making.path(), layout.b());
        if (madePrivate) {
            QCOMPARE(modeOf(layout.a()), mode_t(0700));
            QCOMPARE(modeOf(layout.b()), mode_t(0700));
            QVERIFY(making.replace("f", "x"));
            QCOMPARE(readFile(layout.b() + "/f"), QByteArray("x"));
        }
        // A refused folder is left as it is: nothing is made or changed below it.
        if (made == PrivateStateFolder::Opened::Refused) {
            QCOMPARE(entries(layout.elsewhere()), outside);
            if (QFileInfo(layout.a()).isDir() && !isLink(layout.a()))
                QVERIFY(!QFileInfo::exists(layout.b()));
        }
        ::chmod(native(layout.root.path()).constData(), 0700);
    }

    // Missing folders of the base are made 0700; folders above it stay as
    // they are.
    void missingBaseFolders()
    {
        Layout layout;
        const QString base = layout.root.path() + "/x/y";
        PrivateStateFolder folder(base, {"A"});
        QCOMPARE(folder.open(PrivateStateFolder::Access::Make), PrivateStateFolder::Opened::Ready);
        QCOMPARE(modeOf(layout.root.path() + "/x"), mode_t(0700));
        QCOMPARE(modeOf(base), mode_t(0700));
        QCOMPARE(modeOf(base + "/A"), mode_t(0700));
    }

    // A base that is no absolute path, or where no folder can be made.
    void unusableBase_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<PrivateStateFolder::Opened>("found");
        QTest::newRow("relative") << "state" << PrivateStateFolder::Opened::Failed;
        // The kernel makes no folder there, for root neither.
        QTest::newRow("below /proc") << "/proc/self/korvane-state" << PrivateStateFolder::Opened::Missing;
    }
    void unusableBase()
    {
        QFETCH(QString, base);
        QFETCH(PrivateStateFolder::Opened, found);
        PrivateStateFolder folder(base, {"A"});
        QCOMPARE(folder.open(PrivateStateFolder::Access::Find), found);
        QCOMPARE(folder.open(PrivateStateFolder::Access::Make), PrivateStateFolder::Opened::Failed);
        QVERIFY(!folder.problem().isEmpty());
        QVERIFY(!folder.replace("f", "x"));
    }

    void reading_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<PrivateStateFolder::Read>("outcome");
        QTest::addColumn<QByteArray>("data");
        using R = PrivateStateFolder::Read;
        QTest::newRow("absent") << "none" << R::Absent << QByteArray();
        QTest::newRow("a small file") << "file" << R::Done << QByteArray("2026-12-18T20:00:00Z\n");
        QTest::newRow("empty") << "empty" << R::Done << QByteArray();
        QTest::newRow("at the bound") << "bound" << R::Done << QByteArray(64, 'x');
        QTest::newRow("past the bound") << "large" << R::Unreadable << QByteArray();
        QTest::newRow("a link to a file") << "link" << R::Unreadable << QByteArray();
        QTest::newRow("a dangling link") << "dangling" << R::Unreadable << QByteArray();
        QTest::newRow("a folder") << "folder" << R::Unreadable << QByteArray();
        QTest::newRow("a FIFO") << "fifo" << R::Unreadable << QByteArray();
        QTest::newRow("another user's file") << "foreign" << R::Unreadable << QByteArray();
    }
    void reading()
    {
        QFETCH(QString, kind);
        QFETCH(PrivateStateFolder::Read, outcome);
        QFETCH(QByteArray, data);
        if (kind == "foreign" && !isRoot())
            QSKIP("only root gives a file to another user");
        Layout layout;
        QVERIFY(layout.makeAll());
        const QString file = layout.b() + "/f";
        const QString target = layout.elsewhere() + "/target";
        QVERIFY(QDir().mkpath(layout.elsewhere()) && writeFile(target, "the target"));
        if (kind == "file" || kind == "empty" || kind == "bound" || kind == "foreign")
            QVERIFY(writeFile(file, data));
        if (kind == "large")
            QVERIFY(writeFile(file, QByteArray(65, 'x')));
        if (kind == "link")
            QCOMPARE(::symlink(native(target).constData(), native(file).constData()), 0);
        if (kind == "dangling")
            QCOMPARE(::symlink("nowhere", native(file).constData()), 0);
        if (kind == "folder")
            QVERIFY(QDir().mkdir(file));
        if (kind == "fifo")
            QCOMPARE(::mkfifo(native(file).constData(), 0600), 0);
        if (kind == "foreign")
            QCOMPARE(::chown(native(file).constData(), kOtherUser, kOtherUser), 0);

        PrivateStateFolder folder(layout.base(), {"A", "B"});
        QCOMPARE(folder.open(PrivateStateFolder::Access::Find), PrivateStateFolder::Opened::Ready);
        QByteArray read = "before";
        QCOMPARE(folder.read("f", 64, &read), outcome);
        QCOMPARE(read, data);
        QCOMPARE(folder.problem().isEmpty(), outcome == PrivateStateFolder::Read::Done);
        QCOMPARE(readFile(target), QByteArray("the target"));
    }

    // Whatever stood at the name is replaced by a new regular file of this
    // user (0600) in one rename; a link's target stays untouched and no
    // temporary file is left behind.
    void replacing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("nothing") << "none" << true;
        QTest::newRow("an older file") << "file" << true;
        QTest::newRow("a file others may write") << "open" << true;
        QTest::newRow("a link to another file") << "link" << true;
        QTest::newRow("a dangling link") << "dangling" << true;
        QTest::newRow("a FIFO") << "fifo" << true;
        QTest::newRow("a folder") << "folder" << false;
    }
    void replacing()
    {
        QFETCH(QString, kind);
        QFETCH(bool, replaced);
        Layout layout;
        QVERIFY(layout.makeAll());
        const QString file = layout.b() + "/f";
        const QString target = layout.elsewhere() + "/target";
        QVERIFY(QDir().mkpath(layout.elsewhere()) && writeFile(target, "the target"));
        if (kind == "file" || kind == "open")
            QVERIFY(writeFile(file, "old"));
        if (kind == "open")
            QCOMPARE(::chmod(native(file).constData(), 0666), 0);
        if (kind == "link")
            QCOMPARE(::symlink(native(target).constData(), native(file).constData()), 0);
        if (kind == "dangling")
            QCOMPARE(
                ::symlink(native(layout.elsewhere() + "/made").constData(), native(file).constData()), 0);
        if (kind == "fifo")
            QCOMPARE(::mkfifo(native(file).constData(), 0600), 0);
        if (kind == "folder")
            QVERIFY(QDir().mkdir(file));
        const ino_t before = inodeOf(file);

        PrivateStateFolder folder(layout.base(), {"A", "B"});
        QCOMPARE(folder.open(PrivateStateFolder::Access::Make), PrivateStateFolder::Opened::Ready);
        QCOMPARE(folder.replace("f", "new"), replaced);
        QCOMPARE(folder.problem().isEmpty(), replaced);
        if (replaced) {
            QVERIFY(!isLink(file));
            QCOMPARE(readFile(file), QByteArray("new"));
            QCOMPARE(modeOf(file), mode_t(0600));
            QVERIFY(inodeOf(file) != before);
        } else {
            QVERIFY(QFileInfo(file).isDir());
        }
        QCOMPARE(entries(layout.b()), QStringList {"f"});
        QCOMPARE(readFile(target), QByteArray("the target"));
        QVERIFY(!QFileInfo::exists(layout.elsewhere() + "/made"));
    }

    // Removing takes the entry of the folder itself, a link as a link; a
    // name that is not there is no failure, and a folder is not removed.
    void removing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("nothing") << "none" << true;
        QTest::newRow("a file") << "file" << true;
        QTest::newRow("a link to another file") << "link" << true;
        QTest::newRow("a folder") << "folder" << false;
    }
    void removing()
    {
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        Layout layout;
        QVERIFY(layout.makeAll());
        const QString file = layout.b() + "/f";
        const QString target = layout.elsewhere() + "/target";
        QVERIFY(QDir().mkpath(layout.elsewhere()) && writeFile(target, "the target"));
        if (kind == "file")
            QVERIFY(writeFile(file, "old"));
        if (kind == "link")
            QCOMPARE(::symlink(native(target).constData(), native(file).constData()), 0);
        if (kind == "folder")
            QVERIFY(QDir().mkdir(file));

        PrivateStateFolder folder(layout.base(), {"A", "B"});
        QCOMPARE(folder.open(PrivateStateFolder::Access::Find), PrivateStateFolder::Opened::Ready);
        QCOMPARE(folder.remove("f"), removed);
        QCOMPARE(folder.problem().isEmpty(), removed);
        QCOMPARE(entries(layout.b()), removed ? QStringList() : QStringList {"f"});
        QCOMPARE(readFile(target), QByteArray("the target"));
    }
};

QTEST_MAIN(TestPrivateStateFolder)
#include "tst_privatestatefolder.moc"
