#include "feedstate.h"
#include "feedstatement.h"
#include "messagelog.h"
#include "temporaryworkdirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const int64_t kIssued = 1797000000; // 2026-12-11T14:40:00Z

// Uses the program's own formatter, so the tests compare what is stored and do not pin the
// spelling of a time.
QByteArray timeLine(int64_t utc)
{
    return QByteArray::fromStdString(formatFeedTime(utc)) + '\n';
}

QByteArray readFile(const QString& path)
{
    // The marker keeps a file that cannot be opened apart from an empty one when a comparison
    // fails.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

mode_t modeOf(const QString& path)
{
    struct stat status;
    // lstat looks at a link itself, not at its target. The mask drops the file type and keeps the
    // permission bits, so the result compares directly with 0600; the failure value matches none
    // of the expected modes.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

} // namespace

// The remembered issue time of the newest accepted feed: where it is kept,
// how it is read back (anything unusable is none), and that it only moves on.
class TestFeedState : public QObject
{
    Q_OBJECT
private slots:
    void defaultPath_data()
    {
        QTest::addColumn<QByteArray>("stateHome"); // "<unset>": not set
        QTest::addColumn<QString>("expected"); // "~" stands for the home folder
        QTest::newRow("state home set") << QByteArray("/somewhere/state")
                                        << "/somewhere/state/Korvane Software/Korvane Updater/feed-state";
        QTest::newRow("state home not set")
            << QByteArray("<unset>") << "~/.local/state/Korvane Software/Korvane Updater/feed-state";
        QTest::newRow("state home empty")
            << QByteArray("") << "~/.local/state/Korvane Software/Korvane Updater/feed-state";
        // Only an absolute value is used; a relative one would make the place depend on the
        // working directory.
        QTest::newRow("state home relative")
            << QByteArray("state") << "~/.local/state/Korvane Software/Korvane Updater/feed-state";
    }
    void defaultPath()
    {
        QFETCH(QByteArray, stateHome);
        QFETCH(QString, expected);
        TemporaryWorkDirs dirs;
        // The marker is needed because an unset variable and an empty one are separate cases, and
        // an empty QByteArray already stands for the second.
        if (stateHome == "<unset>")
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", stateHome);
        QCOMPARE(FeedState().path(), QString(expected).replace("~", QDir::homePath()));
    }

    // What stands at the state file's place, and what is read from it: a
    // state that is there but cannot be relied on is never taken as none.
    void reading_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("stored"); // FeedState::Stored
        QTest::addColumn<qint64>("issued");
        QTest::addColumn<QString>("logged"); // the start of the log line; empty: none
        const int none = int(FeedState::Stored::None);
        const int time = int(FeedState::Stored::Time);
        const int unusable = int(FeedState::Stored::Unusable);
        const QString corrupt = "Feed state corrupt:";
        const QString unreadable = "Feed state unreadable:";
        QTest::newRow("no file") << "none" << QByteArray() << none << qint64(0) << QString();
        QTest::newRow("a time") << "file" << timeLine(kIssued) << time << qint64(kIssued) << QString();
        QTest::newRow("a time without newline")
            << "file" << timeLine(kIssued).chopped(1) << time << qint64(kIssued) << QString();
        QTest::newRow("empty") << "file" << QByteArray() << unusable << qint64(0) << corrupt;
        QTest::newRow("not a time") << "file" << QByteArray("yesterday\n") << unusable << qint64(0)
                                    << corrupt;
        QTest::newRow("a time and more")
            << "file" << timeLine(kIssued) + "x" << unusable << qint64(0) << corrupt;
        QTest::newRow("an impossible date")
            << "file" << QByteArray("2026-02-30T00:00:00Z\n") << unusable << qint64(0) << corrupt;
        QTest::newRow("too large") << "file" << QByteArray(100000, '1') << unusable << qint64(0)
                                   << unreadable;
        QTest::newRow("a folder") << "folder" << QByteArray() << unusable << qint64(0) << unreadable;
        QTest::newRow("a FIFO") << "fifo" << QByteArray() << unusable << qint64(0) << unreadable;
        QTest::newRow("a link to a file holding a time")
            << "link" << timeLine(kIssued) << unusable << qint64(0) << unreadable;
        QTest::newRow("not readable")
            << "unreadable" << timeLine(kIssued) << unusable << qint64(0) << unreadable;
    }
    void reading()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(int, stored);
        QFETCH(qint64, issued);
        QFETCH(QString, logged);
        if (kind == "unreadable" && ::geteuid() == 0)
            QSKIP("root reads every file");
        TemporaryWorkDirs dirs;
        QVERIFY(dirs.isValid());
        const QString path = dirs.statePath() + "/feed-state";
        const QByteArray native = QFile::encodeName(path);
        if (kind == "file" || kind == "unreadable")
            QVERIFY(dirs.writeFile(path, content));
        if (kind == "unreadable")
            QCOMPARE(::chmod(native.constData(), 0200), 0);
        if (kind == "folder")
            QVERIFY(QDir().mkdir(path));
        if (kind == "fifo")
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        if (kind == "link") {
            QVERIFY(dirs.writeFile(dirs.workPath() + "/elsewhere", content));
            QCOMPARE(
                ::symlink(QFile::encodeName(dirs.workPath() + "/elsewhere").constData(), native.constData()),
                0);
        }

        MessageLog log;
        const FeedState::Reading reading = FeedState(path).read();
        QCOMPARE(int(reading.stored), stored);
        QCOMPARE(qint64(reading.issued), issued);
        QCOMPARE(log.startingWith("Feed state").size(), logged.isEmpty() ? 0 : 1);
        if (!logged.isEmpty())
            QCOMPARE(log.startingWith(logged).size(), 1);
    }

    // The time no accepted feed may be older than: what is stored, unless it
    // cannot be relied on; then the clock's time, so that neither an old feed
    // is taken nor every genuine one refused for ever.
    void rollbackFloor_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<qint64>("floor"); // the clock stands at kIssued
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("logged");
        const qint64 tolerance = kFeedClockToleranceSeconds;
        const QString ahead = "Feed state ahead of the clock, taken as the clock's time:";
        const QString unusable = "Feed state not usable, no feed issued before now is taken:";
        QTest::newRow("nothing stored") << QByteArray() << qint64(0) << true << QString();
        QTest::newRow("an hour ago") << timeLine(kIssued - 3600) << qint64(kIssued - 3600) << true
                                     << QString();
        QTest::newRow("ahead within the tolerance")
            << timeLine(kIssued + tolerance) << qint64(kIssued + tolerance) << true << QString();
        QTest::newRow("ahead beyond the tolerance")
            << timeLine(kIssued + tolerance + 1) << qint64(kIssued) << false << ahead;
        QTest::newRow("in the year 9999")
            << QByteArray("9999-12-31T23:59:59Z\n") << qint64(kIssued) << false << ahead;
        QTest::newRow("corrupt") << QByteArray("garbage\n") << qint64(kIssued) << false << unusable;
    }
    void rollbackFloor()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, floor);
        QFETCH(bool, trusted);
        QFETCH(QString, logged);
        TemporaryWorkDirs dirs;
        QVERIFY(dirs.isValid());
        const FeedState state;
        if (!content.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(state.path()).path()));
            QVERIFY(dirs.writeFile(state.path(), content));
        }
        MessageLog log;
        const FeedState::Floor found = state.rollbackFloor(kIssued);
        QCOMPARE(qint64(found.issued), floor);
        QCOMPARE(found.trusted, trusted);
        QCOMPARE(log.startingWith(logged).size(), logged.isEmpty() ? 0 : 1);
        // Reading changes nothing.
        QCOMPARE(QFile::exists(state.path()), !content.isEmpty());
        if (!content.isEmpty())
            QCOMPARE(readFile(state.path()), content);
    }

    // Written only when newer, atomically, readable by the user alone, in
    // folders of the user alone.
    void recording_data()
    {
        QTest::addColumn<qint64>("before"); // 0: no file
        QTest::addColumn<qint64>("accepted");
        QTest::addColumn<qint64>("after");
        QTest::newRow("first feed") << qint64(0) << qint64(kIssued) << qint64(kIssued);
        QTest::newRow("newer feed") << qint64(kIssued) << qint64(kIssued + 3600) << qint64(kIssued + 3600);
        QTest::newRow("the same feed") << qint64(kIssued) << qint64(kIssued) << qint64(kIssued);
        QTest::newRow("an older feed") << qint64(kIssued) << qint64(kIssued - 1) << qint64(kIssued);
    }
    void recording()
    {
        QFETCH(qint64, before);
        QFETCH(qint64, accepted);
        QFETCH(qint64, after);
        TemporaryWorkDirs dirs;
        QVERIFY(dirs.isValid());
        const FeedState state;
        const QString folder = QFileInfo(state.path()).path();
        if (before) {
            QVERIFY(state.recordAccepted(before));
            QCOMPARE(qint64(state.read().issued), before);
        }
        const QDateTime modified = QFileInfo(state.path()).lastModified();
        const ino_t inode = [&] {
            struct stat status;
            return ::stat(QFile::encodeName(state.path()).constData(), &status) == 0 ? status.st_ino : 0;
        }();

        QVERIFY(state.recordAccepted(accepted));
        QCOMPARE(qint64(state.read().issued), after);
        QCOMPARE(readFile(state.path()), timeLine(after));
        QCOMPARE(modeOf(state.path()), mode_t(0600));
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(QFileInfo(folder).path()), mode_t(0700));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList {"feed-state"});
        if (before && after == before) {
            // Not even rewritten.
            struct stat status;
            QCOMPARE(::stat(QFile::encodeName(state.path()).constData(), &status), 0);
            QCOMPARE(status.st_ino, inode);
            QCOMPARE(QFileInfo(state.path()).lastModified(), modified);
        }
    }

    // A stored time that cannot be relied on gives way to a new one, even an
    // older one: store() replaces, recordAccepted() moves past what is unusable.
    void unusableStateIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("far ahead") << QByteArray("9999-12-31T23:59:59Z\n");
        QTest::newRow("corrupt") << QByteArray("garbage\n");
    }
    void unusableStateIsReplaced()
    {
        QFETCH(QByteArray, content);
        TemporaryWorkDirs dirs;
        const FeedState state;
        QVERIFY(state.store(kIssued));
        QVERIFY(dirs.writeFile(state.path(), content));
        QVERIFY(state.store(kIssued - 60));
        QCOMPARE(readFile(state.path()), timeLine(kIssued - 60));
        if (content.startsWith("garbage")) {
            QVERIFY(dirs.writeFile(state.path(), content));
            QVERIFY(state.recordAccepted(kIssued - 120));
            QCOMPARE(readFile(state.path()), timeLine(kIssued - 120));
        }
    }

    // A link at the state file's place is replaced itself: the file it points
    // to, another file of the user, keeps its bytes.
    void linkAtTheStatePath()
    {
        TemporaryWorkDirs dirs;
        const FeedState state;
        const QString victim = dirs.workPath() + "/notes.txt";
        QVERIFY(dirs.writeFile(victim, "the user's own notes"));
        QVERIFY(QDir().mkpath(QFileInfo(state.path()).path()));
        QCOMPARE(
            ::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(state.path()).constData()), 0);
        QCOMPARE(int(state.read().stored), int(FeedState::Stored::Unusable));
        QVERIFY(state.recordAccepted(kIssued));
        QCOMPARE(readFile(victim), QByteArray("the user's own notes"));
        QCOMPARE(QFileInfo(state.path()).isSymLink(), false);
        QCOMPARE(readFile(state.path()), timeLine(kIssued));
    }

    // A state folder of another user is neither read nor written.
    void foreignStateFolder()
    {
        if (::geteuid() != 0)
            QSKIP("only root gives a folder to another user");
        TemporaryWorkDirs dirs;
        const FeedState state;
        const QString folder = QFileInfo(state.path()).path();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(dirs.writeFile(state.path(), "1970-01-02T00:00:00Z\n"));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 54321, 54321), 0);
        MessageLog log;
        QCOMPARE(int(state.read().stored), int(FeedState::Stored::Unusable));
        QCOMPARE(log.startingWith("Feed state folder refused:").size(), 1);
        QVERIFY(!state.store(kIssued));
        QCOMPARE(readFile(state.path()), QByteArray("1970-01-02T00:00:00Z\n"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList {"feed-state"});
    }

    // A folder that cannot be made leaves nothing stored, and says so.
    void folderCannotBeMade()
    {
        TemporaryWorkDirs dirs;
        QVERIFY(dirs.writeFile(dirs.statePath() + "/Korvane Software", "a file in the way"));
        MessageLog log;
        QVERIFY(!FeedState().recordAccepted(kIssued));
        QCOMPARE(log.startingWith("Feed state folder cannot be made:").size(), 1);
        QCOMPARE(int(FeedState().read().stored), int(FeedState::Stored::Unusable));
    }

    // Where nothing is stored and nothing can be made: the state reads as
    // none, and storing says it failed.
    void nothingCanBeWritten()
    {
        TemporaryWorkDirs dirs;
        qputenv("XDG_STATE_HOME", "/proc/self/korvane-state");
        MessageLog log;
        QCOMPARE(int(FeedState().read().stored), int(FeedState::Stored::None));
        QVERIFY(!FeedState().recordAccepted(kIssued));
        QCOMPARE(log.startingWith("Feed state folder cannot be made:").size(), 1);
    }
};

QTEST_MAIN(TestFeedState)
#include "tst_feedstate.moc"
