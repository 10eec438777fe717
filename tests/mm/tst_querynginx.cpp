#include "creadermodulemanager.h"
#include "nginxfixture.h"
#include "setup_commandline.h"
#include "temporaryworkdirs.h"
#include "testtrust.h"
#include "updaterapp.h"

#include <QLocale>
#include <QtTest>

// The update query against a real nginx answering the query path from a
// stored reply file and serving the trust metadata beside it.
class TestQueryNginx : public QObject
{
    Q_OBJECT
private slots:
    void queryAnsweredFromStoredReply()
    {
        QVERIFY2(NginxFixture::isAvailable(), "nginx is not installed (scripts/setup installs it)");
        TemporaryWorkDirs dirs;
        QVERIFY(dirs.isValid());
        NginxFixture nginx;
        TestTrust trust;
        QVERIFY(nginx.setUpdateReply(
            TestTrust::vouched("<?xml version='1.0' encoding='UTF-8'?>\n"
                           "<addons>\n"
                           "  <addon name='Korvane Updater' version='2.1.0.5' result='true'/>\n"
                           "  <addon name='Reader Patch' version='2.1.0.4' result='true'/>\n"
                           "  <addon name='PDF/A' version='1.0' result='true'/>\n"
                           "  <addon name='Cloud' result='true' update_mode='2' isInternalService='TRUE'/>\n"
                           "  <addon name='Dictionary' version='3.0' result='false'/>\n"
                           "  <addon name='Fonts' version='1.2' result='TRUE' SilentInstall='true'/>\n"
                           "</addons>\n")));
        QVERIFY(trust.writeInto(nginx.documentRoot()));
        QVERIFY2(nginx.start(), qPrintable(nginx.errorString()));
        qputenv("KORVANE_UPDATE_HOST", nginx.hostAndPort().toUtf8());

        UpdaterApp app(nullptr, 0);
        app.commandLine->params.insert("product", "KorvaneReader");
        app.commandLine->params.insert("version", "2.0.0.1024");
        app.commandLine->params.insert("bExpress", "1");
        CReaderModuleManager manager("Update List", &app);
        manager.setLangParm(QLocale::Chinese, QLocale::China);
        QSignalSpy finished(&manager, &CReaderModuleManager::sQueryModuleInfoFinish);
        QCOMPARE(manager.QueryModuleInfo(false), 0);
        QVERIFY(finished.wait(10000));
        qunsetenv("KORVANE_UPDATE_HOST");

        QCOMPARE(finished.count(), 1);
        QVERIFY(manager.lastQuerySucceeded());
        QStringList names;
        for (const MODULEINFO* record : manager.offeredModules)
            names << record->name;
        QCOMPARE(names, QStringList({"Korvane Updater", "Fonts"}));
        QVERIFY(!manager.isSilentUpdate());
        QCOMPARE(manager.offeredModules.first()->version, QString("2.1.0.5"));

        // nginx writes its access lines after the responses have gone out: the
        // query's, then the trust metadata's (the next root, not there yet;
        // the timestamp, snapshot and targets).
        QTRY_COMPARE_WITH_TIMEOUT(nginx.accessLog().size(), 5, 10000);
        const QStringList log = nginx.accessLog();
        QVERIFY2(log.at(1).startsWith("/addons/metadata/2.root.json range=- status=404 "), qPrintable(log.at(1)));
        QCOMPARE(log.at(2),
            "/addons/metadata/timestamp.json range=- status=200 bytes="
                + QString::number(trust.repository().files.at("timestamp.json").size()));
        QCOMPARE(log.first(),
            QString("/addons/get_addons.php/get_addons.php?addon=Update%20List&product=KorvaneReader"
                    "&version=2.0&build=0.1024&platform=x86&EmbededLanguage=zh-CN range=- "
                    "status=200 bytes=%1")
                .arg(QFileInfo(dirs.tempPath() + "/KorvaneQuillet/update_tmpfile.xml").size()));
    }

    void missingReplyIs404()
    {
        TemporaryWorkDirs dirs;
        NginxFixture nginx;
        QVERIFY2(nginx.start(), qPrintable(nginx.errorString()));
        qputenv("KORVANE_UPDATE_HOST", nginx.hostAndPort().toUtf8());
        UpdaterApp app(nullptr, 0);
        CReaderModuleManager manager("Update List", &app);
        QSignalSpy finished(&manager, &CReaderModuleManager::sQueryModuleInfoFinish);
        QCOMPARE(manager.QueryModuleInfo(false), 0);
        QVERIFY(finished.wait(10000));
        qunsetenv("KORVANE_UPDATE_HOST");
        QCOMPARE(finished.count(), 1);
        QVERIFY(manager.offeredModules.isEmpty());
        QVERIFY(!manager.lastQuerySucceeded());
        QTRY_VERIFY_WITH_TIMEOUT(nginx.accessLog().value(0).contains("status=404"), 10000);
    }
};

QTEST_MAIN(TestQueryNginx)
#include "tst_querynginx.moc"
