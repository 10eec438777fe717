/*
 * Checks how the storage code derives a file name from a package url, a byte count from a size
 * text and its directories from the environment, and how it prepares a directory only the owner
 * can use. Qt Test runs each function ending in _data first and then calls its partner once per
 * row, which fetches the columns by name. The directory tests work on the real file system inside
 * temporary directories that are removed when the function returns.
 */
#include "downloadstorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Names and places of downloaded packages.
class TestDownloadStorage : public QObject
{
    Q_OBJECT
private slots:
    void localFileName_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("usable");
        QTest::newRow("plain") << "http://host/dl/update.zqf"
                               << "update.zqf" << true;
        // The name is whatever follows the last slash, so a query string is kept as part of it.
        QTest::newRow("query stays") << "http://host/get?file=a.zqf"
                                     << "get?file=a.zqf" << true;
        // The last slash counts even inside the query: "get?f=x/y.zqf" is cut down to "y.zqf".
        QTest::newRow("query with slash") << "http://host/get?f=x/y.zqf"
                                          << "y.zqf" << true;
        QTest::newRow("no slash") << "update.zqf"
                                  << "update.zqf" << true;
        QTest::newRow("trailing slash") << "http://host/dl/"
                                        << "" << false;
        QTest::newRow("dot segment") << "http://host/dl/."
                                     << "." << false;
        QTest::newRow("dot-dot segment") << "http://host/dl/.."
                                         << ".." << false;
        QTest::newRow("empty") << ""
                               << "" << false;
        // Only "." and ".." are special to the file system; three dots are an ordinary file name.
        QTest::newRow("three dots") << "http://host/..."
                                    << "..." << true;
    }
    void localFileName()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(bool, usable);
        QCOMPARE(DownloadStorage::localFileName(url), name);
        QCOMPARE(DownloadStorage::isUsableLocalFileName(name), usable);
    }

    void expectedSize_data()
    {
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<qint64>("size");
        QTest::newRow("bytes") << "500B" << qint64(500);
        QTest::newRow("without B") << "500" << qint64(500);
        QTest::newRow("cut at first B") << "12B34B" << qint64(12);
        // Cutting at the first B leaves "1.56M", which is not a whole number, so the result is 0
        // and not a scaled size.
        QTest::newRow("megabytes with point") << "1.56MB" << qint64(0);
        QTest::newRow("words") << "abcB" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("only B") << "B" << qint64(0);
        QTest::newRow("blank before") << " 500B" << qint64(0);
        // Exceeds the 32-bit limit of 4294967295, so a narrower integer anywhere in the conversion
        // would fail this row.
        QTest::newRow("large") << "5000000000B" << qint64(5000000000LL);
        QTest::newRow("lower-case b") << "500b" << qint64(0);
    }
    void expectedSize()
    {
        QFETCH(QString, sizeText);
        QFETCH(qint64, size);
        QCOMPARE(DownloadStorage::expectedSize(sizeText), size);
    }

    void directoriesFollowTheEnvironment()
    {
        QTemporaryDir dir;
        const QByteArray tmp = qgetenv("TMPDIR");
        const QByteArray data = qgetenv("XDG_DATA_HOME");
        // The temporary directory already exists at this point, so it is not itself placed under
        // the changed TMPDIR.
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data"));
        QCOMPARE(DownloadStorage::storageDirectory(), dir.path() + "/KorvaneQuillet/");
        QCOMPARE(DownloadStorage::unpackDirectory(), dir.path() + "/KorvaneQuillet/uncompress/");
        QCOMPARE(DownloadStorage::javaScriptFolder(),
            dir.path() + "/data/Korvane Software/Korvane Reader/SilentInstall/JavaScripts");
        // Left unchanged, TMPDIR would name a directory deleted on return, and the next test's
        // QTemporaryDir would be created beneath it.
        qputenv("TMPDIR", tmp);
        qputenv("XDG_DATA_HOME", data);
    }

    void privateDirectory()
    {
        QTemporaryDir dir;
        const QString fresh = dir.path() + "/a/b/KorvaneQuillet/";
        QVERIFY(DownloadStorage::makePrivateDirectory(fresh));
        QVERIFY(QFileInfo(fresh).isDir());

        // Writable by others: made private.
        const QString shared = dir.path() + "/shared";
        QVERIFY(QDir().mkdir(shared));
        // Qt's flags use one hex digit each for owner, current user, group and others, so this is
        // not an octal mode; 7 grants read, write and execute.
        QVERIFY(QFile::setPermissions(shared, QFileDevice::Permissions(0x7777)));
        QVERIFY(DownloadStorage::makePrivateDirectory(shared + "/"));
        const QFileDevice::Permissions ownerOnly
            = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
            | QFileDevice::ExeOther;
        // Qt also reports the current user's rights as separate bits. The mask drops them: 0x7700
        // becomes 0x7000, which equals ownerOnly.
        QCOMPARE(QFileInfo(shared).permissions() & (ownerOnly | others), ownerOnly);
        QCOMPARE(QFileInfo(fresh).permissions() & (ownerOnly | others), ownerOnly);

        // A link in its place, or a file: refused, and nothing created.
        QVERIFY(QDir().mkdir(dir.path() + "/elsewhere"));
        QVERIFY(QFile::link(dir.path() + "/elsewhere", dir.path() + "/linked"));
        // The link leads to a real directory, and a trailing slash makes path lookup follow it, so
        // the link must be detected despite the slash.
        QVERIFY(!DownloadStorage::makePrivateDirectory(dir.path() + "/linked/"));
        QFile file(dir.path() + "/file");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!DownloadStorage::makePrivateDirectory(dir.path() + "/file/"));
        QVERIFY(!DownloadStorage::makePrivateDirectory(dir.path() + "/file/below/"));
        // A dangling link is not followed to create its target.
        QVERIFY(QFile::link(dir.path() + "/nowhere", dir.path() + "/dangling"));
        QVERIFY(!DownloadStorage::makePrivateDirectory(dir.path() + "/dangling/"));
        QVERIFY(!QFileInfo::exists(dir.path() + "/nowhere"));
        // Another user's directory (only root can make one here).
        if (::geteuid() == 0) {
            const QString foreign = dir.path() + "/foreign";
            QVERIFY(QDir().mkdir(foreign));
            QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
            // The directory is real and root could change its mode, so the refusal has to come
            // from comparing the owner.
            QVERIFY(!DownloadStorage::makePrivateDirectory(foreign));
        }
    }
};

QTEST_GUILESS_MAIN(TestDownloadStorage)
#include "tst_downloadstorage.moc"
