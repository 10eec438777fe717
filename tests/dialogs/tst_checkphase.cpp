#include "checkphaseenv.h"
#include "creadermodulemanager.h"
#include "dlgdownload.h"
#include "dlgmessage.h"
#include "dlgupdatechecking.h"
#include "loopbackport.h"
#include "messagelog.h"
#include "modaldriver.h"
#include "storagefolder.h"
#include "temporaryworkdirs.h"
#include "updaterapp.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QtTest>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

// Declared ahead of its definition so that ServiceSetup can name it as a parameter type.
class TestCheckPhase;
// Makes the update service of the run (or the way to it) fail.
using ServiceSetup = std::function<void(TestCheckPhase&)>;

// QTest passes column values around as QVariant, so a type that Qt does not know must be declared
// as a metatype at global scope before addColumn and QFETCH can use it. The ServiceSetup column of
// failedQuery_data depends on this.
Q_DECLARE_METATYPE(QList<CheckPhaseEnvironment::Module>)
Q_DECLARE_METATYPE(ServiceSetup)

namespace {

// The expected wordings are spelled out here and compared with the label text in full, so a change
// of a message in the program has to be made here too.
const QString upToDateText = "Korvane Reader is already up to date.";
const QString noConnectionText = "Could not connect to the server. Please check your network connection.";
const QString unsafeFolderText
    = "Could not check for updates because the temporary folder is not safe to use.";
const QString unverifiedText = "The update information could not be verified. Please try again later.";

// The tests tell a question from a plain message by the prefix "A new version". If this wording
// changes, the startsWith() checks in outcomes() must follow, or the question would be answered
// and compared as a message with OK alone.
QString questionText(const QString& version)
{
    return "A new version (" + version + ") of Korvane Reader is available. Do you want to download it?";
}

// Whether the download window was given work: it is shown or closed, or it
// asks the service for a package.
class HandOverWatch : public QObject
{
public:
    // Create the watch before runUpdate, or a Show event sent during the run would be missed. The
    // service is kept by reference and must outlive the watch. Qt drops the event filter by itself
    // when the watch is destroyed.
    HandOverWatch(QWidget* window, const FixtureHttpServer& service)
        : service(service)
    {
        window->installEventFilter(this);
    }
    // Set by the first Show or Close event of the window and not cleared again, so a window that
    // was shown and then hidden still counts.
    bool windowTouched = false;
    // Path of the first package the service was asked for; empty before.
    QByteArray firstPackageRequested() const
    {
        for (const FixtureRequest& request : service.requests()) {
            if (request.path().startsWith("/packages/"))
                return request.path();
        }
        return QByteArray();
    }
    // Either sign is enough: a hand-over may show the window before a package is requested, or
    // request a package without showing the window.
    bool happened() const { return windowTouched || !firstPackageRequested().isEmpty(); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Close)
            windowTouched = true;
        // Returning false lets the event go on to the window, so watching does not change how it
        // behaves.
        return false;
    }

private:
    const FixtureHttpServer& service;
};

} // namespace

// One run of the check phase of the controller, from the stored parameter
// string to what the user is shown and whether the event loop is still needed.
class TestCheckPhase : public QObject
{
    Q_OBJECT

    std::unique_ptr<CheckPhaseEnvironment> env;
    // Lives only while env does: init() creates it after env and cleanup() destroys it before env.
    std::unique_ptr<UpdaterApp> app;
    // A member rather than a local of the "refused" setup, because the port has to stay held after
    // that lambda returns, for the whole of runUpdate. It stays empty in the other rows.
    std::unique_ptr<LoopbackPort> refusingPort;

    // A copy of what a dialog looked like when the driver reached it. The comparisons run after
    // runUpdate has returned, so they work on these values and not on the dialog.
    struct Shown
    {
        QString name;
        QString text;
        QStringList buttons;
        QSize size;
        QPoint position;
        bool textFits; // the label shows all of its text at its size
    };

    // Builds the callback that the driver runs on a dialog, appending one Shown per call, so the
    // list ends up in the order in which the dialogs were handled. The list is captured by
    // reference and must still exist when runUpdate is running.
    static ModalDriver::Inspector record(QList<Shown>& shown)
    {
        return [&shown](QWidget* dialog) {
            const auto* label = dialog->findChild<QLabel*>("label");
            // The text fits when the height it needs at the label's present width is no more than
            // the label's height. A dialog without a label counts as not fitting.
            const bool fits = label && label->heightForWidth(label->width()) <= label->height();
            shown.append({dialog->objectName(), ModalDriver::labelText(dialog, "label"),
                ModalDriver::visibleButtons(dialog), dialog->size(), dialog->pos(), fits});
        };
    }

    static QList<CheckPhaseEnvironment::Module> modules(const QString& kinds)
    {
        // One letter per module: n a module to ask about, s a silent one.
        QList<CheckPhaseEnvironment::Module> list;
        for (int i = 0; i < kinds.size(); ++i)
            list.append({QString("Module %1").arg(i + 1), QString("2.%1.0.7").arg(i + 1), kinds[i] == 's'});
        return list;
    }

private slots:
    // QTest calls this before each data row, but after the _data function, which runs once for all
    // rows of a test. A _data function therefore must not touch env or app.
    void init()
    {
        env.reset(new CheckPhaseEnvironment);
        env->setReaderWindow(QPoint(100, 200), QSize(800, 600));
        app.reset(new UpdaterApp(nullptr, 0));
        // Long enough for the fixture to reply, so that the time-out does not decide the result.
        // checkNotCompleted() replaces it with its own value.
        app->setCheckTimeout(5000);
    }
    // QTest calls this after each row, also after a failed one, so app may be in whatever state
    // the row left it. The window is closed first, then the controller goes, then the environment
    // it was using.
    void cleanup()
    {
        if (app && app->downloadWindow)
            app->downloadWindow->close();
        app.reset();
        env.reset();
        refusingPort.reset();
    }

    // Every row of the outcomes of a completed check.
    void outcomes_data()
    {
        QTest::addColumn<QString>("updater");
        QTest::addColumn<QString>("offer");
        QTest::addColumn<QString>("answer"); // how the question is answered, when asked
        QTest::addColumn<QStringList>("texts"); // the messages shown, in order
        QTest::addColumn<bool>("handedOver");
        QTest::addColumn<bool>("skipEventLoop");

        const QString manual = "Manual";
        const QString automatic = "Auto";
        // The version that modules() gives to the first module. Each row that asks expects this
        // one, whatever the number of modules offered.
        const QString ask = questionText("2.1.0.7");
        QTest::newRow("manual, nothing new") << manual << ""
                                             << "" << QStringList {upToDateText} << false << true;
        QTest::newRow("automatic, nothing new") << automatic << ""
                                                << "" << QStringList() << false << true;
        QTest::newRow("manual, new version, OK") << manual << "n"
                                                 << "pushButton_ok" << QStringList {ask} << true << false;
        QTest::newRow("manual, new version, Cancel")
            << manual << "n"
            << "pushButton_cancel" << QStringList {ask} << false << true;
        QTest::newRow("manual, new version, title-bar close")
            << manual << "n"
            << "close" << QStringList {ask} << false << true;
        QTest::newRow("manual, two new versions: the first one is named")
            << manual << "nn"
            << "pushButton_ok" << QStringList {ask} << true << false;
        QTest::newRow("manual, silent and not silent: asked")
            << manual << "sn"
            << "pushButton_ok" << QStringList {ask} << true << false;
        QTest::newRow("automatic, new version") << automatic << "n"
                                                << "" << QStringList() << true << false;
        // With only silent modules the user is told that the reader is up to date, even in an
        // automatic check, while the packages are handed over all the same. skipEventLoop is true
        // here although there was a hand-over, unlike in the rows with a module to ask about.
        QTest::newRow("automatic, all silent") << automatic << "ss"
                                               << "" << QStringList {upToDateText} << true << true;
        QTest::newRow("manual, all silent") << manual << "s"
                                            << "" << QStringList {upToDateText} << true << true;
        // Lower-case "manual" is not taken for "Manual": the check runs, but stays silent as an
        // automatic one does when nothing is new.
        QTest::newRow("updater parameter compared exactly") << "manual"
                                                            << ""
                                                            << "" << QStringList() << false << true;
    }
    void outcomes()
    {
        QFETCH(QString, updater);
        QFETCH(QString, offer);
        QFETCH(QString, answer);
        QFETCH(QStringList, texts);
        QFETCH(bool, handedOver);
        QFETCH(bool, skipEventLoop);
        env->setUpdateListRun(updater);
        env->setOfferedModules(modules(offer));

        ModalDriver driver;
        QList<Shown> shown;
        // Queues one step per expected message. Only the question gets the answer of the row; the
        // other messages have a single button, so they are closed with OK.
        for (const QString& text : texts) {
            const bool isQuestion = text.startsWith("A new version");
            if (isQuestion && answer == "close")
                driver.closeWindow("DlgMessage", record(shown));
            else
                driver.clickButton("DlgMessage", isQuestion ? answer : "pushButton_ok", record(shown));
        }
        // The watch has to be in place before the driver gets the predicate that refers to it, and
        // before the run starts.
        HandOverWatch watch(app->downloadWindow, env->service());
        // What the download window shows of the packages is its own business.
        driver.rejectUnexpectedDialogs({"DlgUpdateChecking"}, [&watch] { return watch.happened(); });

        app->runUpdate(31, 225);

        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        // Compared before the loop, which indexes shown by the positions in texts and would run
        // past its end if a message had not appeared.
        QCOMPARE(shown.size(), texts.size());
        for (int i = 0; i < texts.size(); ++i) {
            QCOMPARE(shown[i].text, texts[i]);
            const bool isQuestion = texts[i].startsWith("A new version");
            const QStringList buttons = isQuestion ? QStringList {"pushButton_cancel", "pushButton_ok"}
                                                   : QStringList {"pushButton_ok"};
            QCOMPARE(shown[i].buttons, buttons);
            // With the centre at (499, 499), half of 404 x 139 in whole numbers is 202 and 69, so
            // the top left corner is expected at (297, 430).
            QCOMPARE(shown[i].size, QSize(404, 139));
            // Centred on the reader's window at (100, 200), 800 x 600.
            QCOMPARE(shown[i].position, QPoint(499 - 202, 499 - 69));
        }
        QCOMPARE(env->queryCount(), 1);
        QVERIFY(app->moduleManager);
        // The offer string has one letter per module, so its length is the number of modules
        // expected. An empty string stands for a completed check that offers nothing.
        QCOMPARE(app->moduleManager->offeredModules.size(), offer.size());
        QCOMPARE(app->skipEventLoop, skipEventLoop);
        // The window takes the list in order, starting with its first module.
        if (handedOver)
            QTRY_COMPARE_WITH_TIMEOUT(
                watch.firstPackageRequested(), CheckPhaseEnvironment::packagePath("Module 1"), 5000);
        else
            QVERIFY(!watch.happened());
    }

    // A version from the reply is shown as it is, not as markup.
    void questionShowsVersionAsText()
    {
        // A manual run, because an automatic one would not ask the question whose text is examined
        // here.
        env->setUpdateListRun("Manual");
        const QString version = "<b>9</b><img src=\":/res/KorvaneReaderUpgrade-16x16.png\">";
        env->setOfferedModules({{"Module 1", version, false}});
        ModalDriver driver;
        QString text;
        // Starts with a value other than the expected one, so the comparison cannot pass on the
        // initial value. AutoText is also the setting under which a label would treat this version
        // as rich text.
        Qt::TextFormat format = Qt::AutoText;
        driver.clickButton("DlgMessage", "pushButton_cancel", [&](QWidget* dialog) {
            text = ModalDriver::labelText(dialog, "label");
            format = dialog->findChild<QLabel*>("label")->textFormat();
        });
        app->runUpdate(31, 225);
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(text, questionText(version));
        QCOMPARE(format, Qt::PlainText);
        QVERIFY(app->skipEventLoop);
    }

    // The query failed: a user who asked is told so, with OK alone; an
    // automatic check stays silent. Nothing is offered either way. Each row
    // makes the service fail in its own way; a reply whose feed cannot be
    // verified is told as such, anything else as a failed connection.
    void failedQuery_data()
    {
        QTest::addColumn<QString>("updater");
        QTest::addColumn<ServiceSetup>("failure");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("feedRefused");
        const QList<QPair<QString, ServiceSetup>> feedFailures {
            {"reply that no target vouches for",
                [](TestCheckPhase& t) {
                    t.env->setQueryResponse(FixtureResponse::ok(t.env->unpublishedReplyDocument(modules("n"))));
                }},
            {"expired trust metadata",
                [](TestCheckPhase& t) {
                    t.env->trust().repository().expires[trust::Role::Timestamp]
                        = QDateTime::currentSecsSinceEpoch() - 86400;
                    t.env->setQueryResponse(FixtureResponse::ok(t.env->replyDocument(modules("n"))));
                }},
        };
        for (const auto& failure : feedFailures) {
            QTest::newRow(qPrintable("manual, " + failure.first))
                << "Manual" << failure.second << QStringList {unverifiedText} << true;
            QTest::newRow(qPrintable("automatic, " + failure.first))
                << "Auto" << failure.second << QStringList() << true;
        }
        const QList<QPair<QString, ServiceSetup>> failures {
            {"HTTP 500",
                [](TestCheckPhase& t) {
                    t.env->setQueryResponse(FixtureResponse::error(500, "Internal Server Error", "<error/>"));
                }},
            {"HTTP 404 with a module list",
                [](TestCheckPhase& t) {
                    t.env->setQueryResponse(
                        FixtureResponse::error(404, "Not Found", t.env->replyDocument(modules("n"))));
                }},
            {"not XML",
                [](TestCheckPhase& t) {
                    t.env->setQueryResponse(FixtureResponse::ok("<html><body>Captive portal"));
                }},
            {"refused",
                [](TestCheckPhase& t) {
                    // A port held here that nobody listens on.
                    t.refusingPort = std::make_unique<LoopbackPort>();
                    QVERIFY(t.refusingPort->isValid());
                    qputenv("KORVANE_UPDATE_HOST", t.refusingPort->hostAndPort().toLatin1());
                }},
            {"no response",
                [](TestCheckPhase& t) {
                    t.env->setSilentService();
                    t.app->setQueryDownloaderIntervals(150, 150);
                }},
            {"cut short",
                [](TestCheckPhase& t) {
                    // Everything but the root's end tag: it offers a module all the same.
                    const QByteArray reply = t.env->replyDocument(modules("n"));
                    FixtureResponse cut = FixtureResponse::ok(reply);
                    cut.framing = FixtureResponse::Framing::CloseDelimited;
                    cut.closeAfterBytes = reply.indexOf("</addons>");
                    t.env->setQueryResponse(cut);
                }},
            {"endless",
                [](TestCheckPhase& t) {
                    // Given up once it outgrows what may be read, long before
                    // the check's time-out.
                    FixtureResponse endless = FixtureResponse::ok(t.env->replyDocument(modules("n")));
                    endless.endlessBody = true;
                    endless.endlessMaxBytes = qint64(64) * 1024 * 1024;
                    t.env->setQueryResponse(endless);
                }},
        };
        for (const auto& failure : failures) {
            QTest::newRow(qPrintable("manual, " + failure.first))
                << "Manual" << failure.second << QStringList {noConnectionText} << false;
            QTest::newRow(qPrintable("automatic, " + failure.first))
                << "Auto" << failure.second << QStringList() << false;
        }
    }
    void failedQuery()
    {
        QFETCH(QString, updater);
        QFETCH(ServiceSetup, failure);
        QFETCH(QStringList, texts);
        QFETCH(bool, feedRefused);
        env->setUpdateListRun(updater);
        failure(*this);
        if (QTest::currentTestFailed())
            return;

        ModalDriver driver;
        QList<Shown> shown;
        if (!texts.isEmpty())
            driver.clickButton("DlgMessage", "pushButton_ok", record(shown));
        driver.rejectUnexpectedDialogs({"DlgUpdateChecking"});
        HandOverWatch watch(app->downloadWindow, env->service());

        app->runUpdate(31, 225);

        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(shown.size(), texts.size());
        if (!texts.isEmpty()) {
            QCOMPARE(shown[0].text, texts[0]);
            QCOMPARE(shown[0].buttons, QStringList {"pushButton_ok"});
            QVERIFY(shown[0].textFits);
        }
        QVERIFY(!app->moduleManager->lastQuerySucceeded());
        QCOMPARE(app->moduleManager->lastQueryFeedRefused(), feedRefused);
        QVERIFY(app->skipEventLoop);
        QVERIFY(!watch.happened());
    }

    // What the rows of the temporary folder's tests do to it: the fixed name
    // taken ("link", "another user's"), this user's own name taken as well
    // ("both ..."), or TMPDIR moved below a folder that others may write
    // ("parent ...", with the mode given). Rows that need root say so.
    static bool prepareTemporaryFolder(const TemporaryWorkDirs& dirs, const QString& how)
    {
        const QString fixed = dirs.tempPath() + "/KorvaneQuillet";
        const QString perUser = dirs.tempPath() + "/" + StorageFolder::perUserName(::geteuid());
        const auto take = [&dirs](const QString& path, const QString& kind) {
            if (kind == "link") {
                return QDir().mkpath(dirs.workPath() + "/elsewhere")
                    && QFile::link(dirs.workPath() + "/elsewhere", path);
            }
            return QDir().mkpath(path) && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
        };
        if (how.startsWith("parent")) {
            const QString parent = dirs.workPath() + "/shared";
            const bool foreign = how == "parent of another user";
            const mode_t mode = how == "parent writable by others" ? 0777
                : how == "parent writable by its group"            ? 0770
                : how == "parent writable by others, sticky"       ? 01777
                                                                   : 0755;
            if (!QDir().mkpath(parent + "/tmp") || ::chmod(QFile::encodeName(parent).constData(), mode) != 0)
                return false;
            if (foreign && ::chown(QFile::encodeName(parent).constData(), 65534, 65534) != 0)
                return false;
            qputenv("TMPDIR", QFile::encodeName(parent + "/tmp"));
            return true;
        }
        const QString kind = how.endsWith("link") ? "link" : "foreign";
        return take(fixed, kind) && (!how.startsWith("both") || take(perUser, kind));
    }
    static bool needsRoot(const QString& how) { return how.contains("another user"); }

    // The reply folder is not safe to use: the check ends before it starts.
    // A user who asked is told at once; an automatic check only logs.
    void refusedReplyFolder_data()
    {
        QTest::addColumn<QString>("updater");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("texts");
        for (const QString folder : {"both names a link", "both names another user's",
                 "parent writable by others", "parent writable by its group", "parent of another user"}) {
            QTest::newRow(qPrintable("manual, " + folder))
                << "Manual" << folder << QStringList {unsafeFolderText};
            QTest::newRow(qPrintable("automatic, " + folder)) << "Auto" << folder << QStringList();
        }
    }
    void refusedReplyFolder()
    {
        QFETCH(QString, updater);
        QFETCH(QString, folder);
        QFETCH(QStringList, texts);
        if (needsRoot(folder) && ::geteuid() != 0)
            QSKIP("only root can make a folder of another user");
        QVERIFY(prepareTemporaryFolder(env->dirs(), folder));
        const QString directory = QDir::tempPath() + "/KorvaneQuillet";
        env->setUpdateListRun(updater);
        env->setOfferedModules(modules("n"));

        ModalDriver driver;
        QList<Shown> shown;
        if (!texts.isEmpty())
            driver.clickButton("DlgMessage", "pushButton_ok", record(shown));
        // Not even the checking dialog: it would only wait for its time-out.
        driver.rejectUnexpectedDialogs();
        HandOverWatch watch(app->downloadWindow, env->service());
        MessageLog log;

        app->runUpdate(31, 225);

        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(shown.size(), texts.size());
        if (!texts.isEmpty()) {
            QCOMPARE(shown[0].text, texts[0]);
            QCOMPARE(shown[0].buttons, QStringList {"pushButton_ok"});
        }
        QCOMPARE(log.withText("can not make path: \"" + directory + "\"").size(), 1);
        QCOMPARE(log.withText("Update Time out").size(), 0);
        QVERIFY(app->skipEventLoop);
        QCOMPARE(env->service().connectionCount(), 0);
        QVERIFY(!watch.happened());
    }

    // A temporary folder that others may write into but not rename in (its
    // sticky bit), and a fixed name that another user took while this user's
    // own name is free: the check goes on as usual.
    void usableTemporaryFolder_data()
    {
        QTest::addColumn<QString>("updater");
        QTest::addColumn<QString>("folder");
        for (const QString folder : {"parent writable by others, sticky", "link", "another user's"}) {
            QTest::newRow(qPrintable("manual, " + folder)) << "Manual" << folder;
            QTest::newRow(qPrintable("automatic, " + folder)) << "Auto" << folder;
        }
    }
    void usableTemporaryFolder()
    {
        QFETCH(QString, updater);
        QFETCH(QString, folder);
        if (needsRoot(folder) && ::geteuid() != 0)
            QSKIP("only root can make a folder of another user");
        QVERIFY(prepareTemporaryFolder(env->dirs(), folder));
        env->setUpdateListRun(updater);
        env->setOfferedModules(modules("n"));

        ModalDriver driver;
        QList<Shown> shown;
        const bool manual = updater == "Manual";
        if (manual)
            driver.clickButton("DlgMessage", "pushButton_cancel", record(shown));
        HandOverWatch watch(app->downloadWindow, env->service());
        driver.rejectUnexpectedDialogs({"DlgUpdateChecking"}, [&watch] { return watch.happened(); });
        MessageLog log;

        app->runUpdate(31, 225);

        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(env->queryCount(), 1);
        QCOMPARE(shown.size(), manual ? 1 : 0);
        if (manual)
            QCOMPARE(shown[0].text, questionText("2.1.0.7"));
        else
            QTRY_VERIFY_WITH_TIMEOUT(!watch.firstPackageRequested().isEmpty(), 5000);
        const bool perUser = !folder.startsWith("parent");
        const QString reply = QDir::tempPath() + "/"
            + (perUser ? StorageFolder::perUserName(::geteuid()) : QString("KorvaneQuillet"))
            + "/update_tmpfile.xml";
        QVERIFY2(QFileInfo(reply).isFile(), qPrintable(reply));
        QCOMPARE(log.startingWith("Storage folder taken:").size(), perUser ? 1 : 0);
    }

    // A check that does not complete ends the run without a word.
    void checkNotCompleted_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("checkTimeout");
        QTest::newRow("Cancel") << "cancelButton" << 5000;
        QTest::newRow("title-bar close") << "close" << 5000;
        // Here the check's 150 ms run out while the downloader keeps its own intervals. This is
        // the reverse of the "no response" rows of failedQuery(), where the downloader gives up
        // first and the user gets a message.
        QTest::newRow("time-out") << "" << 150;
        QTest::newRow("time-out of a stalled reply") << "stalled" << 1500;
    }
    void checkNotCompleted()
    {
        QFETCH(QString, how);
        QFETCH(int, checkTimeout);
        env->setUpdateListRun("Manual");
        env->setSilentService();
        app->setCheckTimeout(checkTimeout);
        // An empty name means that no button is pressed. Both time-out rows leave the checking
        // dialog alone, and the remaining values name the way in which the driver ends it.
        const bool timeOut = how.isEmpty() || how == "stalled";
        if (how == "stalled") {
            // Stalls after its first bytes: the downloader gives up within the
            // check's time-out, which then ends the check as for no answer.
            FixtureResponse stalled = FixtureResponse::ok(env->replyDocument(modules("n")));
            stalled.stallAfterBytes = 20;
            // Replaces the silent service set above, so that this row gets the start of a reply.
            env->setQueryResponse(stalled);
            app->setQueryDownloaderIntervals(150, 150);
        }

        ModalDriver driver;
        QList<Shown> shown;
        if (how == "close")
            driver.closeWindow("DlgUpdateChecking", record(shown));
        else if (!timeOut)
            driver.clickButton("DlgUpdateChecking", how, record(shown));
        // In the time-out rows the checking dialog is expected but not scripted, so it has to be
        // let through by name. Otherwise the driver's own step handles it and no further dialog
        // may appear.
        driver.rejectUnexpectedDialogs(timeOut ? QStringList {"DlgUpdateChecking"} : QStringList());
        HandOverWatch watch(app->downloadWindow, env->service());
        MessageLog log;

        app->runUpdate(31, 225);

        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QVERIFY(app->skipEventLoop);
        QVERIFY(!watch.happened());
        QCOMPARE(log.withText("Update Time out").size(), timeOut ? 1 : 0);
        // The request did reach the service and the query had failed, yet the run still ended
        // through the check's time-out, as the log line counted above shows.
        if (how == "stalled")
            QVERIFY(env->queryCount() == 1 && !app->moduleManager->lastQuerySucceeded());
        if (!timeOut) {
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown[0].text, QString("Checking for Updates..."));
            QCOMPARE(shown[0].buttons, QStringList {"cancelButton"});
            // Only the width is compared, because the layout may make this dialog taller than its
            // form.
            QCOMPARE(shown[0].size.width(), 400);
        }
    }

    // A run that is not an update-list run does nothing and ends at once.
    void notAnUpdateListRun_data()
    {
        QTest::addColumn<QString>("parameters");
        QTest::newRow("no parameter string") << QString();
        QTest::newRow("other type") << "type:\"Auto Updater\",updater:\"Manual\"";
        QTest::newRow("type compared exactly") << "type:\"update list\",updater:\"Manual\"";
    }
    void notAnUpdateListRun()
    {
        QFETCH(QString, parameters);
        // A null string means that the row stores no parameter string at all, which is not the
        // same as storing an empty one.
        if (!parameters.isNull())
            env->setParameterString(parameters);
        env->setOfferedModules(modules("n"));
        ModalDriver driver;
        driver.rejectUnexpectedDialogs();
        app->runUpdate(31, 225);
        QTRY_COMPARE(driver.pendingSteps(), 0);
        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QVERIFY(app->skipEventLoop);
        // The module manager is not even created, so the run stopped at the type, before anything
        // that could query the service.
        QVERIFY(!app->moduleManager);
        QCOMPARE(env->service().connectionCount(), 0);
    }

    // Every dialog of the run is centred on the reader's main window.
    void dialogsArePlaced_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("logged"); // the centre the log names
        QTest::addColumn<QPoint>("centre"); // null: the screen's work area
        QTest::newRow("reader window") << true << QPoint(100, 200) << QSize(800, 600) << QPoint(499, 499)
                                       << QPoint(499, 499);
        QTest::newRow("centre (0, 0)") << true << QPoint(0, 0) << QSize(2, 2) << QPoint(0, 0) << QPoint();
        // Neither key: the centre is (-1, -1), not the screen's. The dialogs
        // then lie partly off the screen, and the offscreen platform moves
        // such a window onto it by its frame, so their positions show only in
        // the log here (placeDialog below checks where they are moved to).
        QTest::newRow("nothing stored") << false << QPoint() << QSize() << QPoint(-1, -1) << QPoint(-1, -1);
    }
    void dialogsArePlaced()
    {
        QFETCH(bool, stored);
        QFETCH(QPoint, position);
        QFETCH(QSize, size);
        QFETCH(QPoint, logged);
        QFETCH(QPoint, centre);
        if (stored) {
            env->setReaderWindow(position, size);
        } else {
            env->config().removeReaderSettings();
        }
        if (centre.isNull())
            centre = QGuiApplication::primaryScreen()->availableGeometry().center();
        env->setUpdateListRun("Manual");
        FixtureResponse late = FixtureResponse::ok(env->replyDocument(modules("n")));
        late.answerDelayMs = 400;
        env->setQueryResponse(late);

        ModalDriver driver;
        QList<Shown> shown;
        // The checking dialog is seen while the reply is delayed; it is left
        // to complete by itself.
        QPoint checkingPosition(1, 1);
        QSize checkingSize;
        QTimer spyOnChecking;
        QObject::connect(&spyOnChecking, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->objectName() == "DlgUpdateChecking" && modal->isVisible()) {
                checkingPosition = modal->pos();
                checkingSize = modal->size();
                spyOnChecking.stop();
            }
        });
        spyOnChecking.start(5);
        driver.clickButton("DlgMessage", "pushButton_cancel", record(shown));
        MessageLog log;

        app->runUpdate(31, 225);

        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        // One centre for each of the two dialogs.
        const QString centreLine = QStringLiteral("UpdaterApp::GetMainAppCenterPos()---centerPos: QPoint(%1,%2)")
                                       .arg(logged.x())
                                       .arg(logged.y());
        QCOMPARE(log.startingWith("UpdaterApp::GetMainAppCenterPos()---centerPos:").size(), 2);
        QCOMPARE(log.withText(centreLine).size(), 2);
        // Placed at the form's 400 x 91, before the layout could make it taller.
        QCOMPARE(checkingSize.width(), 400);
        QCOMPARE(shown.size(), 1);
        if (!stored)
            return;
        QCOMPARE(checkingPosition, QPoint(centre.x() - 200, centre.y() - 45));
        QCOMPARE(shown[0].position, QPoint(centre.x() - 202, centre.y() - 69));
    }

    // Where a dialog is moved before it is shown.
    void placeDialog_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QPoint>("centre"); // null: the screen's work area
        QTest::newRow("reader window") << true << QPoint(499, 499);
        QTest::newRow("nothing stored: centred on (-1, -1)") << false << QPoint(-1, -1);
    }
    // The dialogs are not shown here, so pos() is the point they were moved to, without a
    // correction by the platform. With nothing stored the centre is (-1, -1), which is not the
    // null point, so the screen is not used: the message goes to (-203, -70) and the checking
    // dialog to (-201, -46).
    void placeDialog()
    {
        QFETCH(bool, stored);
        QFETCH(QPoint, centre);
        if (!stored)
            env->config().removeReaderSettings();
        DlgMessage message;
        UpdaterApp::placeDialog(&message);
        QCOMPARE(message.pos(), QPoint(centre.x() - 202, centre.y() - 69));
        DlgUpdateChecking checking;
        UpdaterApp::placeDialog(&checking);
        QCOMPARE(checking.pos(), QPoint(centre.x() - 200, centre.y() - 45));
    }

    // The centre is half the sum of the first and last pixel, the last being position + size - 1:
    // for 100 and 800 that is (100 + 899) / 2 = 499. A missing size counts as -1, so position 10
    // gives (10 + 8) / 2 = 9. Halves go toward zero: -300 and 100 give -501 / 2 = -250. Results
    // beyond the range of int are held at its limit, as 2147483999 becomes 2147483647.
    void centreOfReaderWindow_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("centre"); // null: the screen's work area
        QTest::newRow("window") << true << QPoint(100, 200) << QSize(800, 600) << QPoint(499, 499);
        QTest::newRow("nothing stored") << false << QPoint() << QSize() << QPoint(-1, -1);
        QTest::newRow("only the position") << true << QPoint(10, 20) << QSize() << QPoint(9, 19);
        QTest::newRow("origin, 1 x 1") << true << QPoint(0, 0) << QSize(1, 1) << QPoint();
        QTest::newRow("origin, 2 x 2") << true << QPoint(0, 0) << QSize(2, 2) << QPoint();
        QTest::newRow("origin, 3 x 3") << true << QPoint(0, 0) << QSize(3, 3) << QPoint(1, 1);
        QTest::newRow("truncated toward zero")
            << true << QPoint(-300, -200) << QSize(100, 100) << QPoint(-250, -150);
        QTest::newRow("far out: no overflow")
            << true << QPoint(2147483000, -2147483000) << QSize(2000, 10) << QPoint(2147483647, -2147482995);
    }
    void centreOfReaderWindow()
    {
        QFETCH(bool, stored);
        QFETCH(QPoint, position);
        QFETCH(QSize, size);
        QFETCH(QPoint, centre);
        // init() has already stored a window, so it is removed first. Otherwise the rows that
        // store nothing, or only a position, would read the values left from there.
        env->config().removeReaderSettings();
        if (stored) {
            env->config().setReaderValue("Window Position", position);
            // An invalid size is left out of the settings instead of being written, so the row
            // tests a missing value.
            if (size.isValid())
                env->config().setReaderValue("Window Size", size);
        }
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // If the work area were centred on the origin, the fallback could not be told from a
        // computed (0, 0).
        QVERIFY(screenCentre != QPoint(0, 0));
        MessageLog log;
        const QPoint result = UpdaterApp::GetMainAppCenterPos();
        QCOMPARE(result, centre.isNull() ? screenCentre : centre);

        const auto positionLines = log.startingWith("UpdaterApp::GetMainAppCenterPos()---position:");
        QCOMPARE(positionLines.size(), 1);
        const QString positionLine = positionLines[0].text;
        QVERIFY2(positionLine.contains(QString("QPoint(%1,%2)").arg(position.x()).arg(position.y())),
            qPrintable(positionLine));
        QVERIFY2(positionLine.contains(" size:"), qPrintable(positionLine));
        QCOMPARE(positionLines[0].file, QString("src/updaterapp"));
        const auto centreLines = log.startingWith("UpdaterApp::GetMainAppCenterPos()---centerPos:");
        QCOMPARE(centreLines.size(), 1);
        // The log holds the centre as computed, before the fallback: for the rows that end at the
        // screen's centre the line still reads QPoint(0,0).
        const QPoint computed = centre.isNull() ? QPoint(0, 0) : centre;
        QVERIFY2(centreLines[0].text.contains(QString("QPoint(%1,%2)").arg(computed.x()).arg(computed.y())),
            qPrintable(centreLines[0].text));
    }

    // The top left corner is the centre minus half the size, halved in whole numbers: 5 x 3 around
    // the origin gives (-2, -1). In the last row -2147483647 - 202 would fall below the range of
    // int, so the smallest int is expected, written as -2147483647 - 1 because its positive
    // counterpart does not fit an int literal.
    void centredTopLeft_data()
    {
        QTest::addColumn<QPoint>("centre");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("topLeft");
        QTest::newRow("message dialog") << QPoint(499, 499) << QSize(404, 139) << QPoint(297, 430);
        QTest::newRow("odd size") << QPoint(0, 0) << QSize(5, 3) << QPoint(-2, -1);
        QTest::newRow("negative centre") << QPoint(-1, -1) << QSize(400, 91) << QPoint(-201, -46);
        QTest::newRow("far out: no overflow")
            << QPoint(-2147483647, 0) << QSize(404, 139) << QPoint(-2147483647 - 1, -69);
    }
    void centredTopLeft()
    {
        QFETCH(QPoint, centre);
        QFETCH(QSize, size);
        QFETCH(QPoint, topLeft);
        QCOMPARE(UpdaterApp::centredTopLeft(centre, size), topLeft);
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the output of moc is
// included below, where the class is complete.
QTEST_MAIN(TestCheckPhase)
#include "tst_checkphase.moc"
