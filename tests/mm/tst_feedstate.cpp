/*
 * Checks FeedState, which keeps a single issue time as a line of text in a file under the user's
 * state folder. The tests cover the choice of the default path, the reading of whatever stands
 * there, and the recording of a newly accepted time. Each test makes its TemporaryWorkDirs before
 * a FeedState, because the default path depends on the environment. Unusable content is read as 0,
 * the same value as no file, and only the log tells the two apart.
 */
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

    // What stands at the state file's place, and what is read from it.
    void reading_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("read");
        QTest::addColumn<QString>("logged"); // the start of the log line; empty: none
        const QString corrupt = "Feed state corrupt, taken as none:";
        const QString unreadable = "Feed state unreadable, taken as none:";
        QTest::newRow("no file") << "none" << QByteArray() << qint64(0) << QString();
        QTest::newRow("a time") << "file" << timeLine(kIssued) << qint64(kIssued) << QString();
        // The newline at the end is optional, but the "x" after it in a later row spoils the whole
        // content: the first line is not used on its own.
        QTest::newRow("a time without newline")
            << "file" << timeLine(kIssued).chopped(1) << qint64(kIssued) << QString();
        QTest::newRow("empty") << "file" << QByteArray() << qint64(0) << corrupt;
        QTest::newRow("not a time") << "file" << QByteArray("yesterday\n") << qint64(0) << corrupt;
        QTest::newRow("a time and more") << "file" << timeLine(kIssued) + "x" << qint64(0) << corrupt;
        QTest::newRow("an impossible date")
            << "file" << QByteArray("2026-02-30T00:00:00Z\n") << qint64(0) << corrupt;
        // Logged as unreadable rather than corrupt: the size alone rules the file out, whatever it
        // contains.
        QTest::newRow("too large") << "file" << QByteArray(100000, '1') << qint64(0) << unreadable;
        QTest::newRow("a folder") << "folder" << QByteArray() << qint64(0) << unreadable;
        // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the
        // test.
        QTest::newRow("a FIFO") << "fifo" << QByteArray() << qint64(0) << unreadable;
        QTest::newRow("not readable") << "unreadable" << timeLine(kIssued) << qint64(0) << unreadable;
    }
    void reading()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(qint64, read);
        QFETCH(QString, logged);
        // Mode 0200 does not stop root, who would get kIssued where the row expects 0.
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

        // Set up before the read so that it catches the line the read logs.
        MessageLog log;
        QCOMPARE(qint64(FeedState(path).lastAcceptedIssued()), read);
        // The first count allows one "Feed state" line in total and the second requires it to be
        // the expected one, so an extra warning of another kind also fails.
        QCOMPARE(log.startingWith("Feed state").size(), logged.isEmpty() ? 0 : 1);
        if (!logged.isEmpty())
            QCOMPARE(log.startingWith(logged).size(), 1);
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
        // One second older is enough to be passed over; the stored time stays at kIssued.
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
            // The earlier state is made through recordAccepted itself, so the folders and the file
            // already exist when the second call comes.
            QVERIFY(state.recordAccepted(before));
            QCOMPARE(qint64(state.lastAcceptedIssued()), before);
        }
        const QDateTime modified = QFileInfo(state.path()).lastModified();
        // An atomic write puts a new file in the old one's place, which changes the inode. An
        // unchanged inode therefore shows that nothing was written, even where the modification
        // time is too coarse to tell. With no file yet this is 0 and is not used.
        const ino_t inode = [&] {
            struct stat status;
            return ::stat(QFile::encodeName(state.path()).constData(), &status) == 0 ? status.st_ino : 0;
        }();

        // Success does not mean that something was written: with kIssued stored, accepting kIssued
        // - 1 also returns true and leaves the file alone.
        QVERIFY(state.recordAccepted(accepted));
        QCOMPARE(qint64(state.lastAcceptedIssued()), after);
        QCOMPARE(readFile(state.path()), timeLine(after));
        QCOMPARE(modeOf(state.path()), mode_t(0600));
        QCOMPARE(modeOf(folder), mode_t(0700));
        // The parent folder is checked too, since recording creates both levels below the state
        // home.
        QCOMPARE(modeOf(QFileInfo(folder).path()), mode_t(0700));
        // A visible temporary file left behind by the write would show up here.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {"feed-state"});
        // Taken by the rows with the same and with an older feed, where the stored time does not
        // move.
        if (before && after == before) {
            // Not even rewritten.
            struct stat status;
            QCOMPARE(::stat(QFile::encodeName(state.path()).constData(), &status), 0);
            QCOMPARE(status.st_ino, inode);
            QCOMPARE(QFileInfo(state.path()).lastModified(), modified);
        }
    }

    // A folder that cannot be made leaves nothing stored, and says so.
    void folderCannotBeMade()
    {
        TemporaryWorkDirs dirs;
        // A plain file takes the name of the first folder to be created, so making the folder
        // fails for every user, root included.
        QVERIFY(dirs.writeFile(dirs.statePath() + "/Korvane Software", "a file in the way"));
        MessageLog log;
        QVERIFY(!FeedState().recordAccepted(kIssued));
        QCOMPARE(log.startingWith("Feed state folder cannot be made:").size(), 1);
        // With a file in the middle of the path, reading still gives 0, as if no feed had been
        // accepted.
        QCOMPARE(qint64(FeedState().lastAcceptedIssued()), qint64(0));
    }
};

QTEST_MAIN(TestFeedState)
#include "tst_feedstate.moc"
