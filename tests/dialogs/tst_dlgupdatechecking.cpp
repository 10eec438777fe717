#include "checkphaseenv.h"
#include "creadermodulemanager.h"
#include "dlgupdatechecking.h"
#include "keyboardinput.h"
#include "messagelog.h"
#include "modaldriver.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

// The checking dialog against an in-process update service: how each kind of
// reply, Cancel, the time-out and closing the window end the check.
class TestDlgUpdateChecking : public QObject
{
    Q_OBJECT

    static QList<CheckPhaseEnvironment::Module> oneModule() { return {{"Korvane Reader", "2.0.0.1", false}}; }

    // Shared by the tests through init and cleanup. The manager is created after the environment
    // and destroyed before it, so the service outlives the object that queries it.
    std::unique_ptr<CheckPhaseEnvironment> env;
    std::unique_ptr<CReaderModuleManager> manager;

    // Starts the dialog's check with the manager of the test.
    void startCheck(DlgUpdateChecking& dialog, int timeoutMs)
    {
        // Both setters must come before startUpdateCheck: it starts the timer with the limit set
        // by then, and without a manager it starts nothing.
        dialog.setCheckTimeout(timeoutMs);
        dialog.setModuleManager(manager.get());
        dialog.startUpdateCheck();
    }

    // Counts the QTimer children of the dialog: 0 before a check, 1 while it runs and 0 again some
    // time after it has ended.
    static int timerCount(const QDialog& dialog) { return dialog.findChildren<QTimer*>().size(); }
    static int barValue(const QDialog& dialog)
    {
        return dialog.findChild<QProgressBar*>("progressBar")->value();
    }

private slots:
    // QtTest calls this before each test function and each data row, but after the "_data" slot
    // has run, so the rows can't use env or manager.
    void init()
    {
        env.reset(new CheckPhaseEnvironment);
        env->setUpdateListRun("Manual");
        manager.reset(new CReaderModuleManager("Update List", nullptr, nullptr));
        manager->setLangParm(31, 225);
    }
    void cleanup()
    {
        // The reverse of the order in init.
        manager.reset();
        env.reset();
    }

    void form()
    {
        DlgUpdateChecking dialog;
        QCOMPARE(dialog.objectName(), QString("DlgUpdateChecking"));
        QCOMPARE(dialog.windowTitle(), QString("Korvane Updater"));
        QVERIFY(!dialog.windowIcon().isNull());
        QCOMPARE(dialog.windowIcon().availableSizes().size(), 6); // 16 to 256 pixels
        QCOMPARE(dialog.size(), QSize(400, 91));
        // Unlike the message window, this one isn't fixed in size; the layout may therefore
        // enlarge it when it is shown.
        QVERIFY(dialog.minimumSize() != dialog.maximumSize());
        // -1 stands until the check finishes or Cancel is pressed, and creating the dialog starts
        // no timer.
        QCOMPARE(dialog.checkResult, -1);
        QCOMPARE(timerCount(dialog), 0);

        auto* layout = dialog.findChild<QVBoxLayout*>("verticalLayout");
        QVERIFY(layout);
        QCOMPARE(dialog.layout(), layout);
        QCOMPARE(layout->spacing(), 6);
        QCOMPARE(layout->contentsMargins(), QMargins(11, 11, 11, 11));
        auto* label = dialog.findChild<QLabel*>("label");
        QVERIFY(label);
        QCOMPARE(label->text(), QString("Checking for Updates..."));
        auto* bar = dialog.findChild<QProgressBar*>("progressBar");
        QVERIFY(bar);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QVERIFY(!bar->isTextVisible());
        auto* row = dialog.findChild<QHBoxLayout*>("horizontalLayout");
        QVERIFY(row);
        QCOMPARE(layout->itemAt(0)->widget(), label);
        QCOMPARE(layout->itemAt(1)->widget(), bar);
        QCOMPARE(layout->itemAt(2)->layout(), row);
        QCOMPARE(row->spacing(), 6);
        QCOMPARE(row->count(), 2);
        // The spacer takes up the spare width and so keeps Cancel at the right edge.
        QVERIFY(row->itemAt(0)->spacerItem());
        QCOMPARE(row->itemAt(0)->spacerItem()->sizeHint(), QSize(40, 20));
        QCOMPARE(row->itemAt(0)->spacerItem()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(row->itemAt(0)->spacerItem()->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        auto* cancel = dialog.findChild<QPushButton*>("cancelButton");
        QVERIFY(cancel);
        QCOMPARE(row->itemAt(1)->widget(), cancel);
        QCOMPARE(cancel->text(), QString("Cancel"));
    }

    // The call returns quietly: no timer, no connection to the service and checkResult unchanged.
    void withoutModuleManagerNothingStarts()
    {
        DlgUpdateChecking dialog;
        dialog.startUpdateCheck();
        QCOMPARE(timerCount(dialog), 0);
        QCOMPARE(dialog.checkResult, -1);
        QCOMPARE(env->service().connectionCount(), 0);
    }

    void startTimerCreatesOneTimer()
    {
        DlgUpdateChecking dialog;
        dialog.startTimer(60000);
        // A second call reuses the timer and restarts it with the new interval, so 30000 replaces
        // 60000. Two timers would let the older limit close the dialog.
        dialog.startTimer(30000);
        QCOMPARE(timerCount(dialog), 1);
        auto* timer = dialog.findChild<QTimer*>();
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 30000);
    }

    // Every reply that finishes ends the check with checkResult 1, whether or
    // not the bar reached 100; the manager tells whether it was usable.
    void replyCompletesCheck_data()
    {
        // The framing enum travels as an int, which a test column can hold without registering a
        // type, and is cast back in the test.
        QTest::addColumn<int>("framing");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("barFull");
        QTest::addColumn<bool>("succeeded");
        // A placeholder, because env doesn't exist yet while the rows are being built; the test
        // swaps it for the real document.
        const QByteArray xml = "@reply"; // the reply document offering oneModule()
        const int length = int(FixtureResponse::Framing::ContentLength);
        const int closeDelimited = int(FixtureResponse::Framing::CloseDelimited);
        QTest::newRow("with Content-Length") << length << 200 << xml << 0 << true << true;
        // Without a Content-Length the size is known only at the end, which
        // still brings the bar to 100.
        QTest::newRow("without Content-Length") << closeDelimited << 200 << xml << 0 << true << true;
        QTest::newRow("chunked") << int(FixtureResponse::Framing::Chunked) << 200 << xml << 0 << true << true;
        // The reply comes after 400 ms, well inside the 5000 ms that the test allows.
        QTest::newRow("late, before the time-out") << length << 200 << xml << 400 << true << true;
        // The error page arrives in full, so the bar reaches 100, yet the manager reports failure.
        // A full bar says that the transfer ended, not that the reply was good.
        QTest::newRow("HTTP 404") << length << 404 << QByteArray("<html>not here</html>") << 0 << true
                                  << false;
        QTest::newRow("not XML") << length << 200 << QByteArray("Service unavailable") << 0 << true << false;
        // With no bytes to count the bar never fills, but the check must still end with 1.
        QTest::newRow("empty body") << length << 200 << QByteArray() << 0 << false << false;
    }
    void replyCompletesCheck()
    {
        QFETCH(int, framing);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, delayMs);
        QFETCH(bool, barFull);
        QFETCH(bool, succeeded);
        FixtureResponse response
            = FixtureResponse::ok(body == "@reply" ? env->replyDocument(oneModule()) : body);
        response.status = status;
        // The rows use just 200 and 404, so two reason phrases are enough.
        response.reason = status == 200 ? "OK" : "Not Found";
        response.framing = FixtureResponse::Framing(framing);
        response.answerDelayMs = delayMs;
        env->setQueryResponse(response);

        MessageLog log;
        DlgUpdateChecking dialog;
        startCheck(dialog, 5000);
        // The timer is already running before exec is entered.
        QCOMPARE(timerCount(dialog), 1);
        dialog.exec();

        QCOMPARE(dialog.checkResult, 1);
        QCOMPARE(env->queryCount(), 1);
        QCOMPARE(barValue(dialog) >= 100, barFull);
        QCOMPARE(manager->lastQuerySucceeded(), succeeded);
        // The reply document offers one module; after a failed query the list must be empty.
        QCOMPARE(manager->offeredModules.size(), succeeded ? 1 : 0);
        // Retried while events are processed, because the timer may be deleted only after exec has
        // returned.
        QTRY_COMPARE(timerCount(dialog), 0);
        QCOMPARE(log.withText("Update Time out").size(), 0);
    }

    // The finish notice completes the check even when the bar stopped short
    // of 100: waiting on would leave the user with a dialog that never ends.
    void finishBelowFullBarCompletesCheck()
    {
        // With a service that never answers, the signal emitted below is the one thing that can
        // end the check before the time-out.
        env->setSilentService();
        DlgUpdateChecking dialog;
        startCheck(dialog, 5000);
        // The zero delay postpones the signal until exec processes events. Emitted directly, it
        // would reach the dialog before it was running, and exec would then have nothing left to
        // end it but the time-out.
        QTimer::singleShot(0, manager.get(), [this] { emit manager->sQueryModuleInfoFinish(); });
        dialog.exec();
        QCOMPARE(dialog.checkResult, 1);
        QVERIFY(barValue(dialog) < 100);
        QTRY_COMPARE(timerCount(dialog), 0);
    }

    // No listener at all: the failed transfer still ends the check.
    void refusedConnectionCompletesCheck()
    {
        // Listening and closing again yields a port number that was free a moment ago, so a
        // connection to it is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        // Set before startCheck, so that the query goes to the closed port and not to the
        // environment's service.
        qputenv("KORVANE_UPDATE_HOST", "127.0.0.1:" + QByteArray::number(port));

        DlgUpdateChecking dialog;
        startCheck(dialog, 5000);
        dialog.exec();
        // A refused connection counts as a finished check, so checkResult is 1 here too; just the
        // manager's state tells it from a success.
        QCOMPARE(dialog.checkResult, 1);
        QVERIFY(!manager->lastQuerySucceeded());
        QVERIFY(manager->offeredModules.isEmpty());
    }

    // The user ends the check while the service has not answered; a reply
    // arriving afterwards changes nothing.
    void userEndsCheck_data()
    {
        // "how" is "close", "escape", a button's object name, or "keys:" followed by key names
        // separated by commas.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("checkResult");
        QTest::newRow("Cancel") << "cancelButton" << 0;
        QTest::newRow("title-bar close") << "close" << -1;
        QTest::newRow("Escape") << "escape" << -1;
        // By keyboard: Return and Space act on Cancel, the one button, which
        // holds the focus; Escape is the title-bar close.
        QTest::newRow("keys: Return") << "keys:Return" << 0;
        QTest::newRow("keys: Space") << "keys:Space" << 0;
        QTest::newRow("keys: Tab, Return") << "keys:Tab,Return" << 0;
        QTest::newRow("keys: Escape") << "keys:Escape" << -1;
    }
    void userEndsCheck()
    {
        QFETCH(QString, how);
        QFETCH(int, checkResult);
        FixtureResponse late = FixtureResponse::ok(env->replyDocument(oneModule()));
        // Leaves 300 ms for the user's action to come first, and still ends long before the 5000
        // ms time-out.
        late.answerDelayMs = 300;
        env->setQueryResponse(late);

        MessageLog log;
        DlgUpdateChecking dialog;
        startCheck(dialog, 5000);
        ModalDriver driver;
        QString text;
        QStringList buttons;
        QSize size;
        // One inspection for all the ways of ending the check, run while the dialog is still
        // shown.
        auto inspect = [&](QWidget* shown) {
            text = ModalDriver::labelText(shown, "label");
            buttons = ModalDriver::visibleButtons(shown);
            size = shown->size();
        };
        // For "keys:Tab,Return", mid(5) drops the prefix and split yields "Tab" and "Return".
        if (how == "close")
            driver.closeWindow("DlgUpdateChecking", inspect);
        else if (how == "escape")
            driver.pressEscape("DlgUpdateChecking", inspect);
        else if (how.startsWith("keys:"))
            driver.pressKeys("DlgUpdateChecking", how.mid(5).split(','), inspect);
        else
            driver.clickButton("DlgUpdateChecking", how, inspect);
        const int result = dialog.exec();
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(text, QString("Checking for Updates..."));
        QCOMPARE(buttons, QStringList {"cancelButton"});
        // The form sets 400 x 91; the layout may make it taller, not narrower.
        QCOMPARE(size.width(), 400);
        QVERIFY(size.height() >= 91);
        QCOMPARE(dialog.checkResult, checkResult);

        // The query goes on after the dialog has closed. The spy is created after exec, so it
        // records just later signals, and the wait proves that the reply really came after the
        // user's action.
        QSignalSpy finished(manager.get(), &CReaderModuleManager::sQueryModuleInfoFinish);
        QVERIFY(finished.wait(5000));
        // Compared a second time: the late finish must not turn 0 or -1 into 1.
        QCOMPARE(dialog.checkResult, checkResult);
        QVERIFY(!dialog.isVisible());
        QTRY_COMPARE(timerCount(dialog), 0);
        QCOMPARE(log.withText("Update Time out").size(), 0);
    }

    // Cancel, the one button, holds the focus and is the default; Tab and
    // Shift+Tab find nothing else to go to.
    void keyboardFocus_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("Tab") << QStringList {"Tab", "Tab"};
        QTest::newRow("Shift+Tab") << QStringList {"Shift+Tab", "Shift+Tab"};
    }
    void keyboardFocus()
    {
        QFETCH(QStringList, keys);
        // No reply can close the dialog while the focus is being examined.
        env->setSilentService();
        DlgUpdateChecking dialog;
        startCheck(dialog, 5000);
        ModalDriver driver;
        QString focusAtStart;
        bool cancelIsDefault = false;
        QStringList focused;
        // The keys under test are sent in the callback; Escape then closes the window, which
        // leaves checkResult at -1.
        driver.pressKeys("DlgUpdateChecking", {"Escape"}, [&](QWidget* shown) {
            focusAtStart = KeyboardInput::focusName(shown);
            cancelIsDefault = shown->findChild<QPushButton*>("cancelButton")->isDefault();
            focused = KeyboardInput::focusAfterEach(shown, keys);
        });
        dialog.exec();
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(focusAtStart, QString("cancelButton"));
        QVERIFY(cancelIsDefault);
        // The two comparisons together mean that the focus was on Cancel after every key.
        QCOMPARE(focused.size(), keys.size());
        QCOMPARE(focused.count("cancelButton"), keys.size());
        QCOMPARE(dialog.checkResult, -1);
    }

    // A service that never answers: the (shortened) time-out closes the
    // dialog and leaves checkResult at -1, also when a reply comes later.
    void timeOut_data()
    {
        QTest::addColumn<bool>("replyLater");
        QTest::newRow("silent service") << false;
        QTest::newRow("reply after the time-out") << true;
    }
    void timeOut()
    {
        QFETCH(bool, replyLater);
        // The later reply needs 500 ms against a time-out of 150 ms, so in both rows the timer
        // fires first.
        FixtureResponse response = FixtureResponse::ok(env->replyDocument(oneModule()));
        if (replyLater)
            response.answerDelayMs = 500;
        else
            response.neverAnswer = true;
        env->setQueryResponse(response);

        MessageLog log;
        DlgUpdateChecking dialog;
        startCheck(dialog, 150);
        dialog.exec();
        QCOMPARE(dialog.checkResult, -1);
        // Exactly one entry: the time-out must be logged, and not more than once.
        QCOMPARE(log.withText("Update Time out").size(), 1);
        QVERIFY(!dialog.isVisible());
        QTRY_COMPARE(timerCount(dialog), 0);
        // Only this row has a finish to wait for; with the silent service the wait would run out
        // and fail.
        if (replyLater) {
            QSignalSpy finished(manager.get(), &CReaderModuleManager::sQueryModuleInfoFinish);
            QVERIFY(finished.wait(5000));
            QCOMPARE(dialog.checkResult, -1);
        }
    }

    // The product's time-out is a minute: the timer a check starts runs for
    // that long.
    void productTimeout()
    {
        env->setSilentService();
        DlgUpdateChecking dialog;
        dialog.setModuleManager(manager.get());
        dialog.startUpdateCheck();
        QCOMPARE(dialog.findChild<QTimer*>()->interval(), 60000);
    }
};

// Creates the application object and runs the private slots; the moc output follows because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestDlgUpdateChecking)
#include "tst_dlgupdatechecking.moc"
