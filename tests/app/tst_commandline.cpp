/*
 * Pins down how CSetup_CommandLine turns comma-separated pieces of the form key:"value" into its
 * params table and how getValue reads them back. One data-driven test sends a text through
 * parserParam and compares the result, the whole table and each lookup. The smaller tests cover
 * absent keys, repeated calls on one object and doParsePice called directly. Each test builds its
 * own object, because entries stay in the table from one parse to the next.
 */
#include "setup_commandline.h"

#include <QtTest>

using Params = QHash<QString, QString>;
// The alias is needed here: written out, the comma in QHash<QString, QString> would split the
// macro's argument in two. The declaration lets Params be a test data column.
Q_DECLARE_METATYPE(Params)

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void parserParam_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("result");
        QTest::addColumn<Params>("expected");

        // Null and empty get a row each because QString compares them as equal although isNull
        // tells them apart.
        QTest::newRow("null") << QString() << false << Params {};
        QTest::newRow("empty") << QString("") << false << Params {};
        QTest::newRow("two pairs") << "type:\"Update List\",updater:\"Manual\"" << true
                                   << Params {{"type", "Update List"}, {"updater", "Manual"}};
        QTest::newRow("all keys of a run")
            << "type:\"Update List\",updater:\"Manual\",product:\"KorvaneReader\",version:\"1.2.3\","
               "quilletpath:\"/opt/korvane\",bExpress:\"1\""
            << true
            << Params {{"type", "Update List"}, {"updater", "Manual"}, {"product", "KorvaneReader"},
                   {"version", "1.2.3"}, {"quilletpath", "/opt/korvane"}, {"bExpress", "1"}};
        QTest::newRow("first occurrence wins")
            << "type:\"Update List\",type:\"Manual\"" << true << Params {{"type", "Update List"}};
        QTest::newRow("empty pieces skipped")
            << ",,type:\"Update List\"," << true << Params {{"type", "Update List"}};
        QTest::newRow("only commas") << ",,," << false << Params {};
        // Keys are not trimmed: the second key is stored as " type", so a lookup of "type" misses
        // it.
        QTest::newRow("blank after comma is part of the key")
            << "updater:\"Manual\", type:\"Update List\"" << true
            << Params {{"updater", "Manual"}, {" type", "Update List"}};
        QTest::newRow("blank before the colon is part of the key")
            << "type :\"x\"" << true << Params {{"type ", "x"}};
        QTest::newRow("colon inside the value") << "path:\"/a:b\"" << true << Params {{"path", "/a:b"}};
        // The text is cut at commas before quotes are looked at, giving a:"x and y". The first
        // piece has no closing quote, so its value runs to the end. The second has no colon, so
        // all of it is the key, and nothing follows its only quote, so its value is empty.
        QTest::newRow("comma inside quotes still separates")
            << "a:\"x,y\"" << true << Params {{"a", "x"}, {"y\"", ""}};
        QTest::newRow("no closing quote: value runs to the end")
            << "a:\"open" << true << Params {{"a", "open"}};
        QTest::newRow("text around the quotes ignored") << "a: junk\"v\"tail" << true << Params {{"a", "v"}};
        QTest::newRow("empty quoted value") << "a:\"\"" << true << Params {{"a", ""}};
        QTest::newRow("empty key") << ":\"v\"" << true << Params {{"", "v"}};
        QTest::newRow("no colon, whole piece is the key") << "key\"v\"" << true << Params {{"key\"v\"", "v"}};
        // The value starts at the first quote of the piece, even one before the colon: the key is
        // ke"y, and the text between the first two quotes is y: with its colon.
        QTest::newRow("quote before the colon") << "ke\"y:\"v\"" << true << Params {{"ke\"y", "y:"}};
        QTest::newRow("no quote stores nothing") << "a:b" << false << Params {};
        // The bare type has no quote and stores nothing, so the later type still counts as the
        // first occurrence.
        QTest::newRow("valueless piece does not shadow a later one")
            << "type,type:\"Update List\"" << true << Params {{"type", "Update List"}};
        QTest::newRow("keys are case-sensitive")
            << "Type:\"A\",type:\"B\"" << true << Params {{"Type", "A"}, {"type", "B"}};
        QTest::newRow("non-ASCII text") << QString::fromUtf8("product:\"Kórvane 阅读器\"") << true
                                        << Params {{"product", QString::fromUtf8("Kórvane 阅读器")}};
    }
    void parserParam()
    {
        QFETCH(QString, text);
        QFETCH(bool, result);
        QFETCH(Params, expected);
        CSetup_CommandLine commandLine;
        QCOMPARE(commandLine.parserParam(text), result);
        // Comparing the whole table also catches entries that should not be there, which lookups
        // of the expected keys would miss.
        QCOMPARE(commandLine.params, expected);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(commandLine.getValue(it.key()), it.value());
            // QCOMPARE accepts a null string for an empty one, so this check is what separates a
            // key stored with an empty value from an absent key.
            QVERIFY(!commandLine.getValue(it.key()).isNull());
        }
    }

    void absentKeyReadsNull()
    {
        CSetup_CommandLine commandLine;
        QVERIFY(commandLine.getValue("type").isNull());
        commandLine.parserParam("updater:\"Manual\", type:\"Update List\"");
        QVERIFY(commandLine.getValue("type").isNull());
        QVERIFY(commandLine.getValue("product").isNull());
    }

    // The first occurrence wins across calls too: the second string adds product but leaves type
    // as it was, and still returns true.
    void tableIsNotClearedBetweenStrings()
    {
        CSetup_CommandLine commandLine;
        QVERIFY(commandLine.parserParam("type:\"Update List\""));
        QVERIFY(commandLine.parserParam("type:\"Other\",product:\"P\""));
        QCOMPARE(commandLine.getValue("type"), QString("Update List"));
        QCOMPARE(commandLine.getValue("product"), QString("P"));
        // An empty string leaves the table alone and still says false.
        QVERIFY(!commandLine.parserParam(QString()));
        QCOMPARE(commandLine.params.size(), 2);
    }

    // Without the comma split of parserParam, a:"x,y" keeps its comma and gives x,y where the
    // table row above gives x. A repeated key keeps its first value here as well.
    void doParsePiceTakesOnePiece()
    {
        CSetup_CommandLine commandLine;
        commandLine.doParsePice(QString());
        commandLine.doParsePice("");
        QVERIFY(commandLine.params.isEmpty());
        commandLine.doParsePice("a:\"x,y\"");
        QCOMPARE(commandLine.getValue("a"), QString("x,y"));
        commandLine.doParsePice("a:\"z\"");
        QCOMPARE(commandLine.getValue("a"), QString("x,y"));
    }

    // The result is empty but not null even with a quilletpath in the table, so callers cannot use
    // isNull to detect a missing path.
    void readerPathIsEmptyText()
    {
        CSetup_CommandLine commandLine;
        commandLine.parserParam("quilletpath:\"/opt/korvane\"");
        const QString path = commandLine.getReaderPathFromcmd();
        QVERIFY(path.isEmpty());
        QVERIFY(!path.isNull());
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
