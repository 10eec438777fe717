#include "buildconfig.h"
#include "creadermodulemanager.h"
#include "messagelog.h"
#include "setup_commandline.h"
#include "updaterapp.h"

#include <QLocale>
#include <QtTest>

// The pure pieces of the update query: version comparison and split, the
// language tag, the region choice and the request host.
class TestQueryPieces : public QObject
{
    Q_OBJECT
private slots:
    void compareVersion_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("equal") << "1.2.3.4"
                               << "1.2.3.4" << 0;
        QTest::newRow("first part newer") << "2.0.0.0"
                                          << "1.9.9.9" << 1;
        QTest::newRow("fourth part older") << "1.2.3.4"
                                           << "1.2.3.5" << -1;
        QTest::newRow("numeric, not textual") << "1.10.0.0"
                                              << "1.9.0.0" << 1;
        QTest::newRow("two parts repeat the last") << "1.2"
                                                   << "1.2.2.2" << 0;
        QTest::newRow("two parts are not zero-filled") << "1.2"
                                                       << "1.2.0.0" << 1;
        QTest::newRow("single number repeats") << "7"
                                               << "7.7.7.7" << 0;
        QTest::newRow("single number against zeros") << "7"
                                                     << "7.0.0.0" << 1;
        QTest::newRow("empty is zero") << ""
                                       << "0.0.0.0" << 0;
        QTest::newRow("empty against empty") << ""
                                             << "" << 0;
        QTest::newRow("empty older than anything") << ""
                                                   << "0.0.0.1" << -1;
        QTest::newRow("five parts: fourth piece 4.5 is not a number") << "1.2.3.4.5"
                                                                      << "1.2.3.0" << 0;
        QTest::newRow("five parts older than four") << "1.2.3.4.5"
                                                    << "1.2.3.1" << -1;
        QTest::newRow("letters read as zero") << "a.b"
                                              << "0.0.0.0" << 0;
        QTest::newRow("letters against number") << "a.b"
                                                << "0.0.0.1" << -1;
        QTest::newRow("mixed piece is not a number") << "1.2a.3.4"
                                                     << "1.0.3.4" << 0;
        QTest::newRow("signed comparison") << "-1.0.0.0"
                                           << "0.0.0.0" << -1;
        QTest::newRow("overflow reads as zero") << "99999999999.0.0.0"
                                                << "0.0.0.0" << 0;
        QTest::newRow("trailing dot") << "1."
                                      << "1.0.0.0" << 0;
    }
    void compareVersion()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(CReaderModuleManager::CompareVersion(a, b), expected);
        QCOMPARE(CReaderModuleManager::CompareVersion(b, a), -expected);
    }

    void splitVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("versionPart");
        QTest::addColumn<QString>("buildPart");
        QTest::newRow("four parts") << "1.0.1.1234"
                                    << "1.0"
                                    << "1.1234";
        QTest::newRow("two parts") << "7.0"
                                   << "7.0"
                                   << "7.0";
        QTest::newRow("one part") << "7"
                                  << "7"
                                  << "7";
        QTest::newRow("three parts") << "1.2.3"
                                     << "1.2"
                                     << "3";
        QTest::newRow("five parts") << "1.2.3.4.5"
                                    << "1.2"
                                    << "3.4.5";
        QTest::newRow("leading dot") << ".1.2"
                                     << ".1"
                                     << "2";
        QTest::newRow("two dots together") << "1..2"
                                           << "1."
                                           << "2";
        QTest::newRow("trailing second dot") << "1.2."
                                             << "1.2"
                                             << "";
        QTest::newRow("letters") << "a.b"
                                 << "a.b"
                                 << "a.b";
    }
    void splitVersion()
    {
        QFETCH(QString, version);
        QFETCH(QString, versionPart);
        QFETCH(QString, buildPart);
        const CReaderModuleManager::VersionSplit split = CReaderModuleManager::SplitVersion(version);
        QCOMPARE(split.version, versionPart);
        QCOMPARE(split.build, buildPart);
    }

    void localLangName_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("country");
        QTest::addColumn<QString>("tag");
        QTest::newRow("Chinese/China") << int(QLocale::Chinese) << int(QLocale::China) << "zh-CN";
        QTest::newRow("Japanese/Japan") << int(QLocale::Japanese) << int(QLocale::Japan) << "ja-JP";
        QTest::newRow("Chinese/Taiwan") << int(QLocale::Chinese) << int(QLocale::Taiwan) << "en-US";
        QTest::newRow("Japanese/China") << int(QLocale::Japanese) << int(QLocale::China) << "en-US";
        QTest::newRow("German/Germany") << int(QLocale::German) << int(QLocale::Germany) << "en-US";
        QTest::newRow("English/UnitedStates")
            << int(QLocale::English) << int(QLocale::UnitedStates) << "en-US";
        QTest::newRow("unset") << 0 << 0 << "en-US";
    }
    void localLangName()
    {
        QFETCH(int, language);
        QFETCH(int, country);
        QFETCH(QString, tag);
        CReaderModuleManager manager("Update List", nullptr);
        manager.setLangParm(language, country);
        QCOMPARE(manager.GetLocalLangName(), tag);
    }

    void region_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("china");
        QTest::newRow("+8:00") << 8 * 3600 << true;
        QTest::newRow("+8:45") << 8 * 3600 + 45 * 60 << true;
        QTest::newRow("+8:59:59") << 9 * 3600 - 1 << true;
        QTest::newRow("+9:00") << 9 * 3600 << false;
        QTest::newRow("+7:59:59") << 8 * 3600 - 1 << false;
        QTest::newRow("+5:30") << 5 * 3600 + 30 * 60 << false;
        QTest::newRow("-5:00") << -5 * 3600 << false;
        QTest::newRow("UTC") << 0 << false;
        QTest::newRow("+14:00") << 14 * 3600 << false;
        QTest::newRow("-12:00") << -12 * 3600 << false;
    }
    void region()
    {
        QFETCH(int, offset);
        QFETCH(bool, china);
        QCOMPARE(CReaderModuleManager::IsChinaRegionOffset(offset), china);
        qunsetenv("KORVANE_UPDATE_HOST");
        QCOMPARE(CReaderModuleManager::RequestHostForOffset(offset),
            QString(china ? KORVANE_UPDATE_HOST_CN : KORVANE_UPDATE_HOST_US));
    }

    void hostOverride_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("logged"); // the value as the log shows it when ignored
        QTest::newRow("name") << "staging.korvane.example" << true << "";
        QTest::newRow("name and port") << "staging.korvane.example:8080" << true << "";
        QTest::newRow("IPv4 and port") << "127.0.0.1:49152" << true << "";
        QTest::newRow("IPv6 and port") << "[::1]:49152" << true << "";
        QTest::newRow("path") << "evil.example/other" << false << "evil.example/other";
        QTest::newRow("user information") << "user@evil.example" << false << "@evil.example";
        QTest::newRow("user and password")
            << "user:secret@evil.example:8080" << false << "@evil.example:8080";
        QTest::newRow("address with user and password")
            << "http://user:secret@evil.example/path" << false << "http://@evil.example/path";
        QTest::newRow("password holding / and @") << "user:se/cr@et@evil.example" << false << "@evil.example";
        QTest::newRow("query") << "evil.example?x=1" << false << "evil.example?x=1";
        QTest::newRow("fragment") << "evil.example#x" << false << "evil.example#x";
        QTest::newRow("scheme") << "http://evil.example" << false << "http://evil.example";
        QTest::newRow("blank") << "evil example" << false << "evil example";
        QTest::newRow("port too long") << "evil.example:123456" << false << "evil.example:123456";
    }
    void hostOverride()
    {
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        QFETCH(QString, logged);
        qputenv("KORVANE_UPDATE_HOST", value.toUtf8());
        MessageLog log;
        for (int offset : {8 * 3600, -5 * 3600}) {
            const QString builtIn = CReaderModuleManager::IsChinaRegionOffset(offset)
                ? KORVANE_UPDATE_HOST_CN
                : KORVANE_UPDATE_HOST_US;
            QCOMPARE(CReaderModuleManager::RequestHostForOffset(offset), accepted ? value : builtIn);
        }
        qunsetenv("KORVANE_UPDATE_HOST");
        const QList<MessageLog::Entry> lines = log.startingWith("Ignoring invalid KORVANE_UPDATE_HOST:");
        QCOMPARE(lines.size(), accepted ? 0 : 2);
        for (const MessageLog::Entry& line : lines) {
            QCOMPARE(line.text, "Ignoring invalid KORVANE_UPDATE_HOST: \"" + logged + "\"");
            QCOMPARE(line.file, QString("src/creadermodulemanager"));
        }
        for (const MessageLog::Entry& entry : log.entries())
            QVERIFY2(!entry.text.contains("secret") && !entry.text.contains("user"), qPrintable(entry.text));
    }
};

QTEST_GUILESS_MAIN(TestQueryPieces)
#include "tst_querypieces.moc"
