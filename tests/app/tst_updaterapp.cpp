/*
 * Runs the controller inside the test process: runUpdate takes the parameter string from a
 * settings file, logs it, splits it into named values and, for the type "Update List", creates the
 * module manager and opens the checking dialog. That dialog is modal, so runUpdate does not return
 * until it closes. Environment and ModalDriver steps must therefore be in place before the call,
 * and the steps run from within the dialog's own event loop. The listener starts during runUpdate
 * and goes on answering after it has returned.
 */
#include "checkphaseenv.h"
#include "dlgdownload.h"
#include "loopbackclient.h"
#include "messagelog.h"
#include "modaldriver.h"
#include "setup_commandline.h"
#include "testenv.h"
#include "updaterapp.h"

#include <QtTest>

// One run of the controller against a settings file written by the test; the
// listener uses a port the system picks.
class TestUpdaterApp : public QObject
{
    Q_OBJECT
private slots:
    void constructedState()
    {
        UpdaterApp updater(nullptr, 0);
        QVERIFY(updater.commandLine);
        // Command line, download window and listener have no QObject parent, so Qt's parent-child
        // deletion does not free them.
        QVERIFY(!updater.commandLine->parent());
        QVERIFY(updater.commandLine->params.isEmpty());
        QVERIFY(!updater.moduleManager);
        QVERIFY(updater.readerVersion.isEmpty());
        // isEmpty is also true for a null string; this second check demands an empty string that
        // is not null.
        QVERIFY(!updater.readerVersion.isNull());
        QVERIFY(updater.downloadWindow);
        QVERIFY(!updater.downloadWindow->parent());
        QVERIFY(!updater.downloadWindow->isVisible());
        QVERIFY(updater.listener);
        QVERIFY(!updater.listener->parent());
        // Construction opens no port; listening begins during runUpdate.
        QCOMPARE(updater.listener->serverPort(), quint16(0));
        QVERIFY(!updater.skipEventLoop);
    }

    void runUpdate_data()
    {
        QTest::addColumn<bool>("writeSettings");
        QTest::addColumn<QVariant>("param"); // invalid: key absent
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("type"); // null: no "type" parameter

        // qDebug puts a blank between its items, hence two blanks after the colon, and prints a
        // QString in quotes with inner quotes escaped. A value of type:"Install" is thus logged as
        // "type:\"Install\"".
        QTest::newRow("no settings file") << false << QVariant() << "Updater Param:  \"\"" << QString();
        QTest::newRow("key absent") << true << QVariant() << "Updater Param:  \"\"" << QString();
        QTest::newRow("empty string") << true << QVariant("") << "Updater Param:  \"\"" << QString();
        QTest::newRow("another type")
            << true << QVariant("type:\"Install\"") << "Updater Param:  \"type:\\\"Install\\\"\""
            << "Install";
        // The type is stored as written but compared with case: "update list" can be read back,
        // yet starts no check.
        QTest::newRow("type in other case")
            << true << QVariant("type:\"update list\"") << "Updater Param:  \"type:\\\"update list\\\"\""
            << "update list";
        QTest::newRow("manual update list")
            << true << QVariant("type:\"Update List\",updater:\"Manual\"")
            << "Updater Param:  \"type:\\\"Update List\\\",updater:\\\"Manual\\\"\""
            << "Update List";
        // The blank after the comma is not trimmed off, so looking up "type" finds nothing and no
        // check starts.
        QTest::newRow("blank before type")
            << true << QVariant("updater:\"Manual\", type:\"Update List\"")
            << "Updater Param:  \"updater:\\\"Manual\\\", type:\\\"Update List\\\"\"" << QString();
        // Pieces without a usable name and value are passed over and do not spoil the well-formed
        // piece among them.
        QTest::newRow("stray commas and quotes")
            << true << QVariant(",\"\",:,type:\"Update List\",\"")
            << "Updater Param:  \",\\\"\\\",:,type:\\\"Update List\\\",\\\"\""
            << "Update List";
    }
    void runUpdate()
    {
        QFETCH(bool, writeSettings);
        QFETCH(QVariant, param);
        QFETCH(QString, logLine);
        QFETCH(QString, type);

        // An update-list run checks with a service that stays silent until
        // the checking dialog is closed.
        CheckPhaseEnvironment env;
        env.setSilentService();
        const TemporaryConfigHome& home = env.config();
        if (writeSettings)
            home.setReaderValue("Quillet_UpdateOldPath", "/opt/reader");
        if (param.isValid())
            home.setReaderValue("Quillet_UpdateParam", param);
        const bool checks = type == "Update List";
        ModalDriver driver;
        if (checks)
            driver.closeWindow("DlgUpdateChecking");
        // A modal dialog that no step deals with would keep runUpdate from returning and hang the
        // test.
        driver.rejectUnexpectedDialogs();

        MessageLog log;
        UpdaterApp updater(nullptr, 0);
        updater.runUpdate(31, 225);
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));

        const auto lines = log.startingWith("Updater Param: ");
        // One run logs the parameter once, whether or not a check follows.
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().text, logLine);
        QCOMPARE(lines.first().type, QtDebugMsg);
        QCOMPARE(lines.first().file, QString("src/updaterapp"));
        QVERIFY(lines.first().function.contains("UpdaterApp::runUpdate"));

        QCOMPARE(updater.commandLine->getValue("type"), type);
        // The flag is false after construction and true after each of these runs, the one with a
        // check included.
        QVERIFY(updater.skipEventLoop);
        // The module manager exists only after a run that checked for updates.
        QCOMPARE(updater.moduleManager != nullptr, checks);
    }

    void listenerAnswersAfterTheRunStarted()
    {
        CheckPhaseEnvironment env;
        env.setSilentService();
        env.setUpdateListRun("Manual");
        // The updater is built before the driver step because the step's lambda refers to its
        // listener.
        UpdaterApp updater(nullptr, 0);
        // The reader asks while the check is running.
        ModalDriver driver;
        ConnectionOutcome duringCheck;
        // This runs while runUpdate is still on the stack, so it succeeds only if the listener was
        // started before the dialog opened.
        driver.closeWindow("DlgUpdateChecking", [&](QWidget*) {
            duringCheck = connectAndRead(QHostAddress::LocalHost, updater.listener->serverPort());
        });
        updater.runUpdate(31, 225);
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(duringCheck.received, QByteArray("UpdaterRuning"));
        // Closing the checking dialog ends the check but not the listener, which must still accept
        // new clients.
        QVERIFY(updater.listener->serverPort() != 0);
        for (int i = 0; i < 2; ++i) {
            const ConnectionOutcome outcome
                = connectAndRead(QHostAddress::LocalHost, updater.listener->serverPort());
            QCOMPARE(outcome.received, QByteArray("UpdaterRuning"));
            QVERIFY(outcome.closedByPeer);
        }
    }
};

QTEST_MAIN(TestUpdaterApp)
#include "tst_updaterapp.moc"
