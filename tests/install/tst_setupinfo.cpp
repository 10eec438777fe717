/*
 * Writes Setup.xml manifests into a temporary directory, runs DlgDownload::ParseSetupInfo over
 * them and compares the records with a table. Each row is parsed twice, with and without a slash
 * at the end of the directory, and both must give the same list. The other two tests pass in a
 * vector that already holds a record, to pin when the call empties it and when it leaves it alone.
 */
#include "dlgdownload.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using Record = QPair<QString, QPair<QString, bool>>; // path relative to the directory, parameter, isCommon

// The package manifest: which children of Setup.xml yield records and what
// the records hold.
class TestSetupInfo : public QObject
{
    Q_OBJECT

    static QList<Record> parse(DlgDownload& window, const QString& directory, QVector<_SetupInfo*>& records)
    {
        window.ParseSetupInfo(directory, records);
        QList<Record> result;
        // Both spellings of the directory end up with one slash here, so "/tmp/x" and "/tmp/x/"
        // both turn "/tmp/x/a.run" into "<dir>/a.run".
        const QString base = directory.endsWith('/') ? directory : directory + '/';
        for (const _SetupInfo* record : records) {
            QString path = record->path;
            // A path outside the directory is kept as it is. That keeps a record with an empty
            // path apart from one that names the directory itself, "<dir>/".
            if (path.startsWith(base))
                path = "<dir>/" + path.mid(base.size());
            result << Record(path, qMakePair(record->parameter, record->isCommon));
        }
        return result;
    }

private slots:
    void records_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QList<Record>>("expected");
        QTest::newRow("file with iscommon TRUE")
            << QByteArray("<setup><file name=\"a.run\" iscommon=\"TRUE\"/></setup>")
            << QList<Record> {{"<dir>/a.run", {"", true}}};
        QTest::newRow("all three attributes, others ignored")
            << QByteArray(
                   "<r x=\"1\"><file other=\"o\" parameter=\"-s -q\" name=\"bin/x\" iscommon=\"false\"/></r>")
            << QList<Record> {{"<dir>/bin/x", {"-s -q", false}}};
        // Only "true", in whatever case, sets the flag; "yes" counts as false.
        QTest::newRow("iscommon any case")
            << QByteArray("<r><file name=\"a\" iscommon=\"True\"/><file name=\"b\" iscommon=\"yes\"/></r>")
            << QList<Record> {{"<dir>/a", {"", true}}, {"<dir>/b", {"", false}}};
        // The foreign element's attributes are dropped, but it still takes a place in the list
        // ahead of "y".
        QTest::newRow("other tag gives an empty record")
            << QByteArray("<r><dir name=\"x\" parameter=\"p\" iscommon=\"true\"/><file name=\"y\"/></r>")
            << QList<Record> {{"", {"", false}}, {"<dir>/y", {"", false}}};
        QTest::newRow("file without attributes")
            << QByteArray("<r><file/></r>") << QList<Record> {{"", {"", false}}};
        QTest::newRow("file without name is the directory")
            << QByteArray("<r><file parameter=\"p\"/></r>") << QList<Record> {{"<dir>/", {"p", false}}};
        QTest::newRow("text and comments ignored")
            << QByteArray("<?xml version=\"1.0\"?>\n<r>text<!-- c --><file name=\"z\"/>more</r>")
            << QList<Record> {{"<dir>/z", {"", false}}};
        QTest::newRow("non-ASCII name")
            << QByteArray("<r><file name=\"d\xc3\xa9j\xc3\xa0.run\"/></r>")
            << QList<Record> {{QString::fromUtf8("<dir>/d\xc3\xa9j\xc3\xa0.run"), {"", false}}};
        QTest::newRow("empty root") << QByteArray("<r/>") << QList<Record> {};
        QTest::newRow("no element") << QByteArray("just text, no markup") << QList<Record> {};
        QTest::newRow("empty file") << QByteArray() << QList<Record> {};
    }
    void records()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QList<Record>, expected);
        QTemporaryDir dir;
        QFile file(dir.path() + "/Setup.xml");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(xml);
        // Closing flushes the buffered bytes; before that the parser could find the manifest empty
        // or cut short.
        file.close();

        DlgDownload window(nullptr);
        QVector<_SetupInfo*> records;
        const QList<Record> withoutSlash = parse(window, dir.path(), records);
        // This frees the records but leaves their old pointers in the vector, so the next parse
        // must empty it without following them.
        qDeleteAll(records);
        const QList<Record> withSlash = parse(window, dir.path() + "/", records);
        qDeleteAll(records);
        QCOMPARE(withoutSlash, expected);
        QCOMPARE(withSlash, expected);
    }

    void missingManifest()
    {
        QTemporaryDir dir;
        DlgDownload window(nullptr);
        // Lives on the stack, so ParseSetupInfo may drop the pointer but must not delete the
        // record.
        _SetupInfo kept;
        QVector<_SetupInfo*> records {&kept};
        window.ParseSetupInfo(dir.path(), records);
        QVERIFY(records.isEmpty());

        // A directory that does not exist is created (one level).
        window.ParseSetupInfo(dir.path() + "/made", records);
        QVERIFY(QDir(dir.path() + "/made").exists());
        QVERIFY(records.isEmpty());
    }

    void emptyDirectoryLeavesRecords()
    {
        DlgDownload window(nullptr);
        _SetupInfo kept;
        QVector<_SetupInfo*> records {&kept};
        // An empty directory name ends the call before the vector is emptied, unlike a missing
        // manifest.
        window.ParseSetupInfo(QString(), records);
        QCOMPARE(records.size(), 1);
    }
};

// DlgDownload is a window, so the test needs a full QApplication rather than a core application.
QTEST_MAIN(TestSetupInfo)
#include "tst_setupinfo.moc"
