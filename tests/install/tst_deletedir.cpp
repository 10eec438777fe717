#include "messagelog.h"
#include "updatedefine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QtTest>

// Comm::deleteDir: removes a tree, hidden entries included, and removes links
// as links without touching what they point to.
class TestDeleteDir : public QObject
{
    Q_OBJECT

    static bool writeFile(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

private slots:
    void missingDirectoryIsSuccessAndSilent()
    {
        QTemporaryDir dir;
        MessageLog log;
        QVERIFY(Comm::deleteDir(dir.path() + "/absent"));
        QVERIFY(log.entries().isEmpty());
    }

    void removesTreeWithHiddenAndReadOnlyEntries()
    {
        QTemporaryDir dir;
        const QString tree = dir.path() + "/tree";
        QVERIFY(QDir().mkpath(tree + "/sub/.hidden-dir"));
        QVERIFY(writeFile(tree + "/a.txt", "a"));
        QVERIFY(writeFile(tree + "/.hidden", "h"));
        QVERIFY(writeFile(tree + "/sub/b.txt", "b"));
        QVERIFY(writeFile(tree + "/sub/.hidden-dir/c", "c"));
        QVERIFY(QFile::setPermissions(tree + "/sub/b.txt", QFileDevice::ReadOwner));
        MessageLog log;
        QVERIFY(Comm::deleteDir(tree));
        QVERIFY(!QFileInfo::exists(tree));
        QVERIFY(log.entries().isEmpty());
        QVERIFY(QFileInfo::exists(dir.path()));
    }

    // Links to a file, to a directory and to nothing: each link goes, every
    // target stays with its content and its permissions.
    void linksGoTargetsStay()
    {
        QTemporaryDir dir;
        const QString outside = dir.path() + "/outside";
        QVERIFY(QDir().mkpath(outside + "/folder"));
        QVERIFY(writeFile(outside + "/file.txt", "keep me"));
        QVERIFY(writeFile(outside + "/folder/inner.txt", "keep me too"));
        const QFileDevice::Permissions permissions = QFileInfo(outside + "/file.txt").permissions();

        const QString tree = dir.path() + "/tree";
        QVERIFY(QDir().mkpath(tree + "/sub"));
        QVERIFY(QFile::link(outside + "/file.txt", tree + "/file-link"));
        QVERIFY(QFile::link(outside + "/folder", tree + "/sub/folder-link"));
        QVERIFY(QFile::link(outside + "/nothing", tree + "/dangling"));

        QVERIFY(Comm::deleteDir(tree));
        QVERIFY(!QFileInfo::exists(tree));
        QVERIFY(!QFileInfo(tree).isSymLink());
        QFile file(outside + "/file.txt");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
        QCOMPARE(QFileInfo(outside + "/file.txt").permissions(), permissions);
        QVERIFY(QFileInfo::exists(outside + "/folder/inner.txt"));
    }

    // A link given as the directory itself is removed as a link.
    void linkInPlaceOfTheDirectory()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + "/target"));
        QVERIFY(writeFile(dir.path() + "/target/kept", "x"));
        QVERIFY(QFile::link(dir.path() + "/target", dir.path() + "/link"));
        QVERIFY(Comm::deleteDir(dir.path() + "/link/"));
        QVERIFY(!QFileInfo(dir.path() + "/link").isSymLink());
        QVERIFY(QFileInfo::exists(dir.path() + "/target/kept"));
    }

    // An entry that cannot be removed is logged in the helper's own context;
    // the rest goes and the result is false.
    void failureIsLoggedAndReported()
    {
        QTemporaryDir dir;
        const QString tree = dir.path() + "/tree";
        QVERIFY(QDir().mkpath(tree + "/busy"));
        QVERIFY(writeFile(tree + "/loose.txt", "x"));
        // Sockets are not listed, so a directory holding one cannot be removed
        // (not even by root).
        QLocalServer socket;
        QVERIFY(socket.listen(tree + "/busy/socket"));
        MessageLog log;
        QVERIFY(!Comm::deleteDir(tree));
        QVERIFY(!QFileInfo::exists(tree + "/loose.txt"));
        QVERIFY(QFileInfo::exists(tree + "/busy"));
        const QList<MessageLog::Entry> lines = log.startingWith("remove dir");
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).text.endsWith(" faild!"));
        QVERIFY(lines.at(0).text.contains(tree + "/busy"));
        QCOMPARE(lines.at(0).file, QString("include/updatedefine"));
        QVERIFY(lines.at(1).text.contains(tree));
    }
};

QTEST_GUILESS_MAIN(TestDeleteDir)
#include "tst_deletedir.moc"
