#include "creadermodulemanager.h"
#include "dlgdownload.h"
#include "downloadqueue.h"
#include "eventloopwait.h"
#include "downloadstorage.h"
#include "fixturehttpserver.h"
#include "installenv.h"
#include "keyboardinput.h"
#include "loopbackport.h"
#include "messagelog.h"
#include "modaldriver.h"
#include "moduleinfo.h"
#include "nginxfixture.h"
#include "queuenotices.h"
#include "setup_commandline.h"
#include "storagefolder.h"
#include "testenv.h"
#include "packagecache.h"
#include "testpackage.h"
#include "updatelistener.h"
#include "updaterapp.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace QueueNotices;

using Target = InstallEnvironment::Target;

// What is checked after a failing module besides the notice and the log line:
// nothing more; that nothing of its download is left; that it was never asked
// for; or that the module after it fails the same way.
enum class Afterwards { Nothing, NothingLeft, NoRequest, NextFails };

using Files = InstallEnvironment;

// The threads of this process, as the kernel counts them.
int threadCount()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

// What a listener on 127.0.0.1 at port sends within timeoutMs, read with
// plain sockets so that it can be asked from any thread.
QByteArray answerOfListener(quint16 port, int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray received;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        pollfd waiting {fd, POLLIN, 0};
        char buffer[64];
        ssize_t got = 0;
        while (::poll(&waiting, 1, timeoutMs) > 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
            received.append(buffer, int(got));
    }
    ::close(fd);
    return received;
}

} // namespace

// Declared ahead because FailureSetup names the class in its signature before the class is
// defined; a reference to an incomplete type is enough there.
class TestDownloadQueue;
// Queues a failing module whose package is given.
using FailureSetup = std::function<void(TestDownloadQueue&, const QByteArray& package)>;

Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(Afterwards)
Q_DECLARE_METATYPE(FailureSetup)

// The download window and its queue, and what happens to each package: run in
// process against the fixture HTTP server (and nginx where it matters), with
// packages that are targets of the trust metadata the queue is given.
class TestDownloadQueue : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfigHome> config;
    std::unique_ptr<InstallEnvironment> env;
    std::unique_ptr<FixtureHttpServer> server;
    std::unique_ptr<NginxFixture> nginx;
    std::unique_ptr<UpdaterApp> app;
    std::vector<std::unique_ptr<MODULEINFO>> records;
    QVector<MODULEINFO*> queue;
    std::unique_ptr<ModalDriver> driver;
    std::unique_ptr<LoopbackPort> refusingPort;
    QString failure;
    // Set by a row's setup that cannot run here.
    QString skipReason;
    // The queue is given no trusted targets, as after a check that trusted none.
    bool withoutTrustedTargets = false;

    // Reaches the window through app, so it can be used only between init() making app and
    // cleanup() resetting it.
    DlgDownload* window() const { return app->downloadWindow; }

    // The path must start with a slash. The server is chosen at the moment of the call, so a test
    // that wants nginx has to call useNginx() before it adds its first module.
    QUrl publish(const QByteArray& path, const QByteArray& body)
    {
        if (nginx) {
            // nginx is given a file name relative to its root, hence the dropped slash:
            // "/packages/a.zqf" is stored as "packages/a.zqf", while the address keeps the slash.
            nginx->addFile(QString::fromLatin1(path.mid(1)), body);
            return nginx->url(QString::fromLatin1(path));
        }
        server->setResponse(path, FixtureResponse::ok(body));
        return server->url(path);
    }

    // Returns false both when nginx is not there and when it does not start; the callers skip the
    // row in either case.
    bool useNginx()
    {
        if (!NginxFixture::isAvailable())
            return false;
        nginx = std::make_unique<NginxFixture>();
        return nginx->start();
    }

    // A module whose package is body, at url, naming a target of that kind
    // under the address's file name (none when the address names no file).
    MODULEINFO* addRecord(const QString& url, const QByteArray& body, Target kind, bool silent)
    {
        const QString fileName = DownloadStorage::localFileName(QUrl(url).path());
        const QString target = DownloadStorage::isUsableLocalFileName(fileName) ? env->targetOf(body, kind, fileName)
                                                                                : QString();
        auto record = std::make_unique<MODULEINFO>();
        record->name = QFileInfo(QUrl(url).path()).fileName();
        record->description = "Description of " + record->name;
        record->downloadUrl = url;
        record->size = QString::number(body.size()) + "B";
        record->target = target;
        record->silentInstall = silent;
        queue << record.get();
        records.push_back(std::move(record));
        return queue.last();
    }

    // Publishes a package under /packages/<fileName> and queues its module.
    MODULEINFO* addModule(const QString& fileName, const QByteArray& body, Target kind = Target::Good,
        bool silent = false)
    {
        const QUrl url = publish("/packages/" + fileName.toUtf8(), body);
        return addRecord(url.toString(), body, kind, silent);
    }

    // A module whose package runs a script that leaves <name>.marker.
    MODULEINFO* addScriptModule(const QString& name, bool silent = false, Target kind = Target::Good)
    {
        return addModule(name + ".zqf", InstallEnvironment::scriptPackage(marker(name)), kind, silent);
    }

    // A module whose package already lies in the storage directory, with the
    // advertised size; the server does not know it.
    bool addPresentModule(const QString& name)
    {
        const QByteArray package = InstallEnvironment::scriptPackage(marker(name));
        addRecord(server->url("/packages/" + name.toUtf8() + ".zqf").toString(), package, Target::Good,
            false);
        return Files::writeFile(env->storagePath() + name + ".zqf", package);
    }

    // The package of a script module sent in small pieces, so that several
    // progress notifications arrive (Qt sends at most one per 100 ms), then
    // silence with the connection left open.
    FixtureResponse stallingResponse(const QString& markerPath) const
    {
        // The response is built from the full package but falls silent after 120 bytes. At 8 bytes
        // every 40 ms that takes 15 pieces, about 600 ms, which leaves room for several progress
        // notifications before the stall. The 120 bytes are also the size expected of the partial
        // file in stallOnMiddleOfThree().
        FixtureResponse stall = FixtureResponse::ok(InstallEnvironment::scriptPackage(markerPath));
        stall.dripBytes = 8;
        stall.dripIntervalMs = 40;
        stall.stallAfterBytes = 120;
        return stall;
    }

    // Each module name has its own marker, so names must differ within a test if their scripts are
    // to be told apart.
    QString marker(const QString& name) const { return env->workPath() + "/" + name + ".marker"; }

    // Queues a module under name that fails in the way kind says, and returns
    // the notice its failure shows: "404", "stall", "no file name" (the
    // address ends in "/"), "https" (an address the downloader refuses),
    // "folder" (a folder has the package's name), "damaged", "unsigned".
    QString addFailingModule(const QString& kind, const QString& name, bool silent = false)
    {
        const QString fileName = name + ".zqf";
        const QByteArray path = "/packages/" + fileName.toUtf8();
        const QByteArray package = InstallEnvironment::scriptPackage(marker(name));
        const Target sig = Target::Good;
        const QString base = "http://127.0.0.1:" + QString::number(server->port());
        if (kind == "404") {
            addRecord(server->url(path).toString(), package, sig, silent);
            return downloadFailedText;
        }
        if (kind == "stall") {
            addRecord(server->url(path).toString(), package, sig, silent);
            server->setResponse(path, stallingResponse(marker(name)));
            return connectionText;
        }
        if (kind == "no file name") {
            addRecord(base + "/packages/" + name + "/", package, sig, silent);
            return downloadFailedText;
        }
        if (kind == "https") {
            addRecord("https" + base.mid(4) + path, package, sig, silent);
            return addressText;
        }
        if (kind == "folder") {
            addModule(fileName, package, Target::Good, silent);
            QDir().mkpath(env->storagePath() + fileName + "/inside");
            return cannotSaveText;
        }
        if (kind == "damaged") {
            addModule(fileName, "its target, but not a package", Target::Good, silent);
            return damagedText;
        }
        if (kind == "unsigned") {
            addModule(fileName, package, Target::None, silent);
            return notVerifiedText;
        }
        qFatal("unknown failure kind");
        return QString();
    }

    // Answers the notice of a failure: the stall's warning box or a DlgMessage.
    void acknowledge(const QString& notice)
    {
        // This only schedules the answer; the dialog is dealt with once the queue raises it. Calls
        // must therefore come in the order in which the dialogs will appear.
        if (notice == connectionText) {
            driver->pressEscape("connectionWarning", [notice](QWidget* dialog) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                QVERIFY(box);
                QCOMPARE(box->text(), notice);
            });
        } else {
            driver->clickButton("DlgMessage", "pushButton_ok", expectNotice(notice));
        }
    }

    void start()
    {
        window()->setSelectUpdates(queue);
        window()->setTrustedTargets(withoutTrustedTargets ? nullptr : env->trustedTargets());
        window()->startShowDownload();
    }

    // A run of its own for the same storage folder, service and modules.
    void newRun()
    {
        driver.reset();
        app = std::make_unique<UpdaterApp>(nullptr, 0);
        window()->setDownloaderTimerIntervals(5000, 1000);
        driver = std::make_unique<ModalDriver>();
        driver->setStepTimeout(15000);
        driver->rejectUnexpectedDialogs();
    }

    // Waits until the queue is past its last module, in an event loop of its
    // own: the queue runs from the event loop, which QTest::qWait would leave
    // idle between its slices.
    bool waitForEnd(int timeoutMs = 20000)
    {
        return runEventLoopUntil([this] { return app->skipEventLoop; }, timeoutMs);
    }

    // The returned check runs later, when the dialog is up. A comparison that fails inside it
    // leaves only the check, not the test function, but still marks the test as failed.
    static ModalDriver::Inspector expectNotice(const QString& text)
    {
        return [text](QWidget* dialog) {
            QCOMPARE(ModalDriver::labelText(dialog, "label"), text);
            // A single button makes this a notice; a visible cancel button would mean the user was
            // being asked something.
            QCOMPARE(ModalDriver::visibleButtons(dialog), QStringList {"pushButton_ok"});
        };
    }

    // Checks the question before an installation: its wording, the two visible buttons, its place
    // on the screen and how it behaves when it closes.
    ModalDriver::Inspector expectInstall() const
    {
        return [](QWidget* dialog) {
            QCOMPARE(ModalDriver::labelText(dialog, "label"), installText);
            QCOMPARE(ModalDriver::buttonText(dialog, "pushButton_ok"), QString("Install"));
            QCOMPARE(ModalDriver::visibleButtons(dialog).size(), 2);
            // The expected corner is worked out from the dialog's actual size, so the check does
            // not depend on font or style.
            QCOMPARE(
                dialog->pos(), UpdaterApp::centredTopLeft(UpdaterApp::GetMainAppCenterPos(), dialog->size()));
            // Qt ends the application when the last visible window with this attribute closes. The
            // download window is hidden while the question is shown, so a dialog that kept the
            // attribute could end the event loop with modules still waiting.
            QVERIFY(!dialog->testAttribute(Qt::WA_QuitOnClose));
        };
    }

    // Schedules a click on the OK button, which confirms an installation and equally dismisses a
    // one-button notice. Without an inspector the dialog's contents are not checked.
    void clickInstall(ModalDriver::Inspector inspect = {})
    {
        driver->clickButton("DlgMessage", "pushButton_ok", std::move(inspect));
    }

    // Starts the queue and waits until it is past its last module; false with
    // the reason in failure when it did not end, a dialog step was not
    // performed, or an unexpected dialog showed up.
    bool runQueue(int timeoutMs = 20000)
    {
        start();
        QStringList reasons;
        if (!waitForEnd(timeoutMs))
            reasons << "the queue did not end";
        if (!driver->allDone())
            reasons << driver->errorText();
        failure = reasons.join("; ");
        return reasons.isEmpty();
    }

    // No dialog came up that the test did not expect; a failure names them.
    bool noStrayDialog() const
    {
        // The driver gets rid of dialogs without a step and the queue goes on, so a test that
        // ignored this list could pass although the user would have seen an extra dialog.
        const QStringList stray = driver->unexpectedDialogs();
        if (!stray.isEmpty())
            qWarning("unexpected dialogs: %s", qPrintable(stray.join("; ")));
        return stray.isEmpty();
    }

    bool markerSays(const QString& name, const QByteArray& content) const
    {
        // The whole content is compared, so a marker still being written does not count. The
        // script is a process of its own and may finish after the queue, which is why callers
        // retry this with QTRY_VERIFY.
        return Files::readFile(marker(name)) == content;
    }

private slots:
    void init()
    {
        config = std::make_unique<TemporaryConfigHome>();
        config->setReaderValue("Window Position", QPoint(100, 50));
        config->setReaderValue("Window Size", QSize(800, 600));
        env = std::make_unique<InstallEnvironment>();
        QVERIFY(env->isValid());
        server = std::make_unique<FixtureHttpServer>();
        QVERIFY(server->isListening());
        newRun();
        skipReason.clear();
        withoutTrustedTargets = false;
    }

    // Takes things down against the direction of use. The updater goes while the modules it points
    // to and the servers it talks to still exist, then the list of pointers before the records it
    // points into, and the folders and the configuration last.
    void cleanup()
    {
        driver.reset();
        app.reset();
        refusingPort.reset();
        queue.clear();
        records.clear();
        // The pointer is null when init() stopped at an earlier check, for example because the
        // folders could not be made.
        if (server)
            server->closeAllConnections();
        server.reset();
        nginx.reset();
        env.reset();
        config.reset();
    }

    // Pins names, sizes and texts of the window as it stands before any module is given to it.
    // Other tests look widgets up by these object names.
    void form()
    {
        DlgDownload* w = window();
        QCOMPARE(w->objectName(), QString("DlgDownload"));
        QCOMPARE(w->windowTitle(), QString("Korvane Updater"));
        QCOMPARE(w->size(), QSize(604, 222));
        // Equal minimum and maximum mean that the user cannot resize the window, in line with the
        // missing maximise button below.
        QCOMPARE(w->minimumSize(), QSize(604, 222));
        QCOMPARE(w->maximumSize(), QSize(604, 222));
        QVERIFY(!w->windowIcon().isNull());
        QCOMPARE(w->windowIcon().availableSizes().size(), 6); // 16 to 256 pixels
        QVERIFY(w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(w->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(w->isHidden());

        QWidget* central = w->centralWidget();
        QVERIFY(central);
        QCOMPARE(central->objectName(), QString("centralwidget"));
        auto* layout = qobject_cast<QVBoxLayout*>(central->layout());
        QVERIFY(layout);
        QCOMPARE(layout->objectName(), QString("verticalLayout"));
        // Four widgets and, as the fifth item, the row with the button, which is why that row is
        // fetched at index 4 further down.
        QCOMPARE(layout->count(), 5);
        const QStringList names {"timeRemainLabel", "progressBar", "descriptionLabel", "descriptionEdit"};
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(layout->itemAt(i)->widget()->objectName(), names.at(i));
        // The text the label carries before any download has run. It says nothing about a real
        // transfer; presentPackage() checks that it is replaced by zeros.
        QCOMPARE(w->findChild<QLabel*>("timeRemainLabel")->text(),
            QString("Time Remaining: 31 seconds ( 0.16/1.56 MB)"));
        auto* bar = w->findChild<QProgressBar*>("progressBar");
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        QVERIFY(!bar->isTextVisible());
        QCOMPARE(w->findChild<QLabel*>("descriptionLabel")->text(), QString("Description:"));
        QVERIFY(w->findChild<QTextEdit*>("descriptionEdit")->isReadOnly());
        auto* row = qobject_cast<QHBoxLayout*>(layout->itemAt(4)->layout());
        QVERIFY(row);
        QCOMPARE(row->objectName(), QString("horizontalLayout"));
        QCOMPARE(row->count(), 2);
        QVERIFY(row->itemAt(0)->spacerItem());
        // The spacer grows sideways and takes the free width, which keeps the button at the right
        // edge.
        QCOMPARE(row->itemAt(0)->spacerItem()->sizeHint(), QSize(40, 20));
        QCOMPARE(row->itemAt(0)->spacerItem()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(row->itemAt(0)->spacerItem()->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        auto* cancel = qobject_cast<QPushButton*>(row->itemAt(1)->widget());
        QVERIFY(cancel);
        QCOMPARE(cancel->objectName(), QString("cancelButton"));
        QCOMPARE(cancel->text(), QString("Cancel"));
    }

    void emptyListDoesNothing()
    {
        MessageLog log;
        start();
        QVERIFY(window()->isHidden());
        // The flag marks a queue that was worked through to its end. An empty one never begins, so
        // the flag stays down and no download is logged.
        QVERIFY(!app->skipEventLoop);
        QVERIFY(log.withText("Begin to download:").isEmpty());
    }

    // The ordinary road: download with the window shown, "Install", the
    // package's script runs; then the window closes.
    void installsWithScript_data()
    {
        QTest::addColumn<bool>("withNginx");
        QTest::newRow("fixture server") << false;
        QTest::newRow("nginx") << true;
    }
    void installsWithScript()
    {
        QFETCH(bool, withNginx);
        if (withNginx && !useNginx())
            QSKIP("nginx is not available");
        MODULEINFO* module = addScriptModule("reader");
        bool hiddenWhileAsking = false;
        clickInstall([&](QWidget* dialog) {
            expectInstall()(dialog);
            hiddenWhileAsking = window()->isHidden();
        });
        MessageLog log;
        start();
        QTRY_VERIFY(window()->isVisible());
        QCOMPARE(window()->findChild<QTextEdit*>("descriptionEdit")->toPlainText(), module->description);
        const QRect desktop = QApplication::desktop()->geometry();
        QCOMPARE(window()->pos(),
            QPoint((desktop.width() - window()->width()) / 2, (desktop.height() - window()->height()) / 2));
        QVERIFY(!app->skipEventLoop);

        QVERIFY(waitForEnd());
        QVERIFY2(driver->allDone(), qPrintable(driver->errorText()));
        QVERIFY(hiddenWhileAsking);
        QTRY_VERIFY(markerSays("reader", "install.run"));
        QVERIFY(QFileInfo(env->unpackPath() + "install.run").isExecutable());
        QVERIFY(window()->isHidden());
        QCOMPARE(log.withText("Begin to download:").size(), 1);
        QCOMPARE(window()->findChild<QProgressBar*>("progressBar")->value(), 100);
        // The package stays in the storage directory.
        QVERIFY(QFileInfo::exists(env->storagePath() + "reader.zqf"));
        QVERIFY(noStrayDialog());
    }

    // A package of the advertised size already in the storage directory is
    // installed without a request and without the window.
    void presentPackage()
    {
        QVERIFY(addPresentModule("present"));
        ShowCounter shows;
        window()->installEventFilter(&shows);
        clickInstall(expectInstall());
        start();
        QVERIFY(waitForEnd());
        QVERIFY2(driver->allDone(), qPrintable(driver->errorText()));
        QCOMPARE(server->requestCount(), 0);
        QCOMPARE(shows.shows, 0);
        QCOMPARE(window()->findChild<QProgressBar*>("progressBar")->value(), 100);
        QCOMPARE(window()->findChild<QLabel*>("timeRemainLabel")->text(),
            QString("Time Remaining: 0 seconds ( 0.00/0.00 MB)"));
        QTRY_VERIFY(markerSays("present", "install.run"));
    }

    // The window over a module whose first address fails: the package comes
    // from its further address, the window stays up meanwhile, and only the
    // log tells of the first address. A partial download kept from an
    // earlier run is continued, and the log says from where.
    void furtherAddressAndContinuation_data()
    {
        QTest::addColumn<bool>("partialKept");
        QTest::newRow("first address answers 503") << false;
        QTest::newRow("continued from the further address") << true;
    }
    void furtherAddressAndContinuation()
    {
        QFETCH(bool, partialKept);
        const QByteArray package = InstallEnvironment::scriptPackage(marker("reader"));
        server->setResponse("/packages/reader.zqf", FixtureResponse::error(503, "Service Unavailable", "later"));
        FixtureResponse served = FixtureResponse::ok(package);
        served.honourRange = true;
        served.headers.append({QByteArray("ETag"), QByteArray("\"r1\"")});
        server->setResponse("/mirror/reader.zqf", served);
        MODULEINFO* module = addRecord(server->url("/packages/reader.zqf").toString(), package, Target::Good, false);
        module->mirrorUrls = QStringList {server->url("/mirror/reader.zqf").toString()};
        if (partialKept) {
            QVERIFY(Files::writeFile(env->storagePath() + "reader.zqf", package.left(100)));
            QVERIFY(Files::writeFile(env->storagePath() + ".reader.zqf.resume",
                "korvane-resume 1\naddress " + module->downloadUrl.toUtf8() + "\nsize "
                    + QByteArray::number(package.size()) + "\nvalidator \"r1\"\n"));
        }
        ShowCounter shows;
        window()->installEventFilter(&shows);
        clickInstall(expectInstall());
        MessageLog log;
        QVERIFY2(runQueue(), qPrintable(failure));
        QVERIFY(noStrayDialog());
        QTRY_VERIFY(markerSays("reader", "install.run"));
        QCOMPARE(shows.shows, 1);
        QCOMPARE(log.startingWith("Download from the next address:").size(), 1);
        QCOMPARE(log.startingWith("Download continued:").size(), partialKept ? 2 : 0);
        QCOMPARE(server->lastRequest().header("Range"), partialKept ? QByteArray("bytes=100-") : QByteArray("bytes=0-"));
        QVERIFY(!QFileInfo::exists(env->storagePath() + ".reader.zqf.resume"));
    }

    // A leftover of another size is deleted and downloaded again; so is any
    // non-empty leftover when the size text is not a plain number.
    void leftoverOfOtherSize_data()
    {
        QTest::addColumn<QString>("sizeText");
        // An empty text leaves the byte count that addRecord() set, so in this row the leftover
        // fails on its size alone.
        QTest::newRow("size differs") << "";
        QTest::newRow("size in megabytes") << "1.56MB";
    }
    void leftoverOfOtherSize()
    {
        QFETCH(QString, sizeText);
        MODULEINFO* module = addScriptModule("again");
        if (!sizeText.isEmpty())
            module->size = sizeText;
        // These 14 bytes differ in length from the package, and their content would not pass as a
        // package if they were used by mistake.
        QVERIFY(Files::writeFile(env->storagePath() + "again.zqf", "stale leftover"));
        clickInstall(expectInstall());
        QVERIFY2(runQueue(), qPrintable(failure));
        // One request shows that the leftover was not taken for the package and that the download
        // was not repeated.
        QCOMPARE(server->requestCount(), 1);
        QTRY_VERIFY(markerSays("again", "install.run"));
    }

    // Silent JavaScript modules: no window, no question; the packages end up
    // in the reader's JavaScript folder.
    void silentJavaScriptModules()
    {
        addModule("JSone.zip", "one();", Target::Good, true);
        addModule("JStwo.zip", "two();", Target::Good, true);
        ShowCounter shows;
        window()->installEventFilter(&shows);
        start();
        QVERIFY(waitForEnd());
        QCOMPARE(shows.shows, 0);
        QCOMPARE(server->requestCount(), 2);
        QCOMPARE(Files::readFile(env->javaScriptPath() + "/JSone.zip"), QByteArray("one();"));
        QCOMPARE(Files::readFile(env->javaScriptPath() + "/JStwo.zip"), QByteArray("two();"));
        QVERIFY(!QFileInfo::exists(env->storagePath() + "JSone.zip"));
        QVERIFY(!QFileInfo::exists(env->storagePath() + "JStwo.zip"));
        QVERIFY(noStrayDialog());
    }

    // A silent package is still confirmed, with the window hidden throughout.
    void silentPackage()
    {
        addScriptModule("silent", true);
        ShowCounter shows;
        window()->installEventFilter(&shows);
        clickInstall(expectInstall());
        start();
        QVERIFY(waitForEnd());
        QVERIFY2(driver->allDone(), qPrintable(driver->errorText()));
        QCOMPARE(shows.shows, 0);
        QTRY_VERIFY(markerSays("silent", "install.run"));
    }

    // A stall on the second of three modules: one warning, then the third.
    void stallOnMiddleOfThree_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("shown") << false;
        QTest::newRow("silent") << true;
    }
    void stallOnMiddleOfThree()
    {
        QFETCH(bool, silent);
        addScriptModule("first", silent);
        addScriptModule("second", silent);
        // Replaces the good response that addScriptModule() has just published for the same path;
        // called before it, this line would be overwritten.
        server->setResponse("/packages/second.zqf", stallingResponse(marker("second")));
        addScriptModule("third", silent);

        // The three steps follow the order of the modules: question for the first, warning for the
        // second, question for the third.
        clickInstall(expectInstall());
        bool visibleDuringWarning = false;
        driver->pressEscape("connectionWarning", [&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QString("Korvane Reader"));
            QCOMPARE(box->text(),
                QString("Could not connect to the server. Please check your network connection."));
            QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
            visibleDuringWarning = window()->isVisible();
        });
        clickInstall(expectInstall());
        MessageLog log;
        QVERIFY2(runQueue(), qPrintable(failure));
        QCOMPARE(driver->handledDialogs(), QStringList({"DlgMessage", "connectionWarning", "DlgMessage"}));
        // The warning comes up over the visible window in the shown row and without any window in
        // the silent one.
        QCOMPARE(visibleDuringWarning, !silent);
        QTRY_VERIFY(markerSays("first", "install.run"));
        QTRY_VERIFY(markerSays("third", "install.run"));
        // Looked at after the third module's marker has appeared, so a script of the second module
        // would have been started well before this point.
        QVERIFY(!QFileInfo::exists(marker("second")));
        QCOMPARE(log.withText("Begin to download:").size(), 3);
        // The partial file stays.
        QCOMPARE(QFileInfo(env->storagePath() + "second.zqf").size(), qint64(120));
        QVERIFY(noStrayDialog());
    }

    // Cancel during a download closes the window; the transfer that finishes
    // afterwards installs nothing.
    void cancelDuringDownload()
    {
        addScriptModule("cancelled");
        FixtureResponse slow = FixtureResponse::ok(InstallEnvironment::scriptPackage(marker("cancelled")));
        slow.dripBytes = 16;
        slow.dripIntervalMs = 10;
        server->setResponse("/packages/cancelled.zqf", slow);
        MessageLog log;
        start();
        QTRY_VERIFY(window()->isVisible());
        QTRY_VERIFY(!log.startingWith("\"Downloading cancelled.zqf").isEmpty());
        QTest::mouseClick(window()->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
        QVERIFY(window()->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!log.withText("replyFinished()").isEmpty(), 20000);
        QCoreApplication::processEvents();
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(noStrayDialog());
        QVERIFY(!QFileInfo::exists(marker("cancelled")));
        QVERIFY(!QFileInfo::exists(env->unpackPath()));
        QCOMPARE(log.withText("Begin to download:").size(), 1);
    }

    // The download window by keyboard: it opens with the focus on the
    // description, so no key ends the download by accident; Tab and Shift+Tab
    // go between the description and Cancel; Space on Cancel cancels.
    // Escape and Return do not end a download.
    void keyboard_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("focusAfterEach");
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("Tab round") << QStringList {"Tab", "Tab"} << QStringList {"cancelButton", "descriptionEdit"}
                                   << false;
        QTest::newRow("Shift+Tab round") << QStringList {"Shift+Tab", "Shift+Tab"}
                                         << QStringList {"cancelButton", "descriptionEdit"} << false;
        QTest::newRow("Escape") << QStringList {"Escape"} << QStringList {"descriptionEdit"} << false;
        QTest::newRow("Return") << QStringList {"Return"} << QStringList {"descriptionEdit"} << false;
        QTest::newRow("Space") << QStringList {"Space"} << QStringList {"descriptionEdit"} << false;
        QTest::newRow("Tab, Space: Cancel") << QStringList {"Tab", "Space"}
                                            << QStringList {"cancelButton", "cancelButton"} << true;
    }
    void keyboard()
    {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, focusAfterEach);
        QFETCH(bool, cancelled);
        addScriptModule("keys");
        FixtureResponse slow = FixtureResponse::ok(InstallEnvironment::scriptPackage(marker("keys")));
        slow.dripBytes = 8;
        // About two seconds: the keys are pressed while it runs.
        slow.dripIntervalMs = 40;
        server->setResponse("/packages/keys.zqf", slow);
        if (!cancelled)
            clickInstall();
        MessageLog log;
        start();
        QTRY_VERIFY(window()->isVisible());
        QVERIFY(KeyboardInput::waitUntilActive(window()));
        QCOMPARE(KeyboardInput::focusName(window()), QString("descriptionEdit"));
        QCOMPARE(KeyboardInput::focusAfterEach(window(), keys), focusAfterEach);
        QCOMPARE(window()->isHidden(), cancelled);
        QCOMPARE(window()->findChild<QTextEdit*>("descriptionEdit")->toPlainText(), queue.first()->description);
        if (cancelled) {
            QTRY_VERIFY_WITH_TIMEOUT(!log.withText("replyFinished()").isEmpty(), 20000);
            QVERIFY(!QFileInfo::exists(marker("keys")));
        } else {
            QVERIFY(waitForEnd());
            QVERIFY2(driver->allDone(), qPrintable(driver->errorText()));
            QTRY_VERIFY(markerSays("keys", "install.run"));
        }
        QVERIFY(noStrayDialog());
    }

    // The stall's warning by keyboard: OK, its one button, holds the focus
    // and is the default; each of these keys dismisses it, and the queue goes
    // on with the next module.
    void connectionWarningByKeyboard_data()
    {
        // Each row ends in a key that closes the box. The last one also moves the focus away and
        // back first.
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("Return") << QStringList {"Return"};
        QTest::newRow("Space") << QStringList {"Space"};
        QTest::newRow("Escape") << QStringList {"Escape"};
        QTest::newRow("Tab, Shift+Tab, Return") << QStringList {"Tab", "Shift+Tab", "Return"};
    }
    void connectionWarningByKeyboard()
    {
        QFETCH(QStringList, keys);
        addScriptModule("stalled");
        server->setResponse("/packages/stalled.zqf", stallingResponse(marker("stalled")));
        addScriptModule("next");
        // Where the focus is at first and after Tab and Shift+Tab: "OK" or
        // what else holds it.
        QStringList focused;
        bool okIsDefault = false;
        // The check runs while the box is still open, before the driver presses the row's keys.
        // The focus is therefore recorded here and compared after the queue has ended.
        driver->pressKeys("connectionWarning", keys, [&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            QVERIFY(box);
            auto* ok = qobject_cast<QPushButton*>(box->button(QMessageBox::Ok));
            okIsDefault = ok && ok->isDefault();
            // The button is compared by identity. Another widget is reported by its object name,
            // and no focus at all by an empty string, so a failed comparison shows where the focus
            // went.
            const auto focus = [box] {
                QWidget* widget = box->focusWidget();
                return widget == box->button(QMessageBox::Ok) ? QString("OK")
                                                                : widget ? widget->objectName() : QString();
            };
            focused << focus();
            // Neither key closes the box. With one button the focus comes back to it each time,
            // which gives three times "OK" together with the first reading.
            for (const QString key : {"Tab", "Shift+Tab"}) {
                KeyboardInput::press(dialog, key);
                focused << focus();
            }
        });
        clickInstall(expectInstall());
        QVERIFY2(runQueue(), qPrintable(failure));
        QCOMPARE(driver->handledDialogs(), QStringList({"connectionWarning", "DlgMessage"}));
        QCOMPARE(focused, QStringList({"OK", "OK", "OK"}));
        QVERIFY(okIsDefault);
        QTRY_VERIFY(markerSays("next", "install.run"));
        QVERIFY(noStrayDialog());
    }

    // JavaScript packages are set aside and copied when the queue ends,
    // wherever they stood in it, every one checked.
    void javaScriptPackages_data()
    {
        QTest::addColumn<bool>("atEnd");
        QTest::addColumn<bool>("withNginx");
        QTest::newRow("middle") << false << false;
        QTest::newRow("end") << true << false;
        QTest::newRow("end, nginx") << true << true;
    }
    void javaScriptPackages()
    {
        QFETCH(bool, atEnd);
        QFETCH(bool, withNginx);
        if (withNginx && !useNginx())
            QSKIP("nginx is not available");
        // Depending on the row, the script module goes before or after the JavaScript package, so
        // the package is once the last of the queue and once not.
        if (atEnd)
            addScriptModule("before");
        addModule("JSplugin.zip", "plugin();");
        if (!atEnd)
            addScriptModule("after");
        // An older copy in the folder is replaced.
        QVERIFY(Files::writeFile(env->javaScriptPath() + "/JSplugin.zip", "old plugin"));

        // One click for two modules: the user is asked about the script package but not about the
        // JavaScript package.
        clickInstall(expectInstall());
        QVERIFY2(runQueue(), qPrintable(failure));
        QVERIFY(window()->isHidden());
        QTRY_VERIFY(markerSays(atEnd ? "before" : "after", "install.run"));
        QCOMPARE(Files::readFile(env->javaScriptPath() + "/JSplugin.zip"), QByteArray("plugin();"));
        QVERIFY(!QFileInfo::exists(env->storagePath() + "JSplugin.zip"));
        // Hidden files are listed too, so that a temporary copy under a dotted name would be
        // found.
        const QStringList left = QDir(env->javaScriptPath()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList {"JSplugin.zip"});
        QVERIFY(noStrayDialog());
    }

    // At the end of the queue only what this run downloaded and verified is
    // copied: lower-case names match too; a package whose copy fails stays;
    // a transfer told as failed (its body the released package all the same)
    // and a file that no module of this run brought are left alone.
    void javaScriptCopiesOnlyWhatThisRunVerified()
    {
        const QByteArray tool = InstallEnvironment::scriptPackage(marker("tool"));
        addModule("js-tool.zip", tool);
        addModule("JSbroken.zip", "broken();");
        addModule("JSfailed.zip", "failed();");
        server->setResponse(
            "/packages/JSfailed.zip", FixtureResponse::error(500, "Internal Server Error", "failed();"));
        addModule("JSplugin.zip", "plugin();");
        QVERIFY(Files::writeFile(env->storagePath() + "JSstranger.zip", "stranger();"));
        // The copy of this one cannot be put in place: a folder has its name.
        QVERIFY(QDir().mkpath(env->javaScriptPath() + "/JSbroken.zip"));
        clickInstall(expectInstall());
        acknowledge(downloadFailedText);

        QVERIFY2(runQueue(), qPrintable(failure));
        QCOMPARE(Files::readFile(env->javaScriptPath() + "/js-tool.zip"), tool);
        QCOMPARE(Files::readFile(env->javaScriptPath() + "/JSplugin.zip"), QByteArray("plugin();"));
        QVERIFY(!QFileInfo::exists(env->storagePath() + "js-tool.zip"));
        QVERIFY(!QFileInfo::exists(env->storagePath() + "JSplugin.zip"));
        QCOMPARE(Files::readFile(env->storagePath() + "JSbroken.zip"), QByteArray("broken();"));
        QCOMPARE(Files::readFile(env->storagePath() + "JSstranger.zip"), QByteArray("stranger();"));
        QVERIFY(!QFileInfo::exists(env->javaScriptPath() + "/JSstranger.zip"));
        QVERIFY(!QFileInfo::exists(env->javaScriptPath() + "/JSfailed.zip"));
        // No temporary copies are left in the folder.
        QCOMPARE(QDir(env->javaScriptPath()).entryList(QDir::Files | QDir::Hidden),
            QStringList({"js-tool.zip", "JSplugin.zip"}));
        QVERIFY(noStrayDialog());
    }

    // A package that fails its check is removed, so that no later run takes
    // it for the package; one found present that fails is downloaded again
    // in the same run, once.
    void refusedPackageDownloadedAgain_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("present"); // false: downloaded, refused, then a second run
        for (const bool present : {true, false}) {
            const QString how = present ? "present" : "downloaded";
            QTest::newRow(qPrintable(how)) << "again.zqf" << false << present;
            QTest::newRow(qPrintable(how + ", silent")) << "again.zqf" << true << present;
            QTest::newRow(qPrintable(how + " JavaScript package")) << "JSagain.zip" << false << present;
        }
    }
    void refusedPackageDownloadedAgain()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, silent);
        QFETCH(bool, present);
        const bool javaScript = fileName.startsWith("JS");
        const QByteArray package = javaScript ? QByteArray("again();") : InstallEnvironment::scriptPackage(marker("again"));
        // What a network attacker answered once: bytes of the announced size.
        const QByteArray garbage(package.size(), 'g');
        const QByteArray path = "/packages/" + fileName.toUtf8();
        const QString local = env->storagePath() + fileName;
        addModule(fileName, package, Target::Good, silent);
        const auto installed = [&] {
            return javaScript ? Files::readFile(env->javaScriptPath() + "/" + fileName) == package
                              : markerSays("again", "install.run");
        };

        if (present) {
            QVERIFY(Files::writeFile(local, garbage));
        } else {
            server->setResponse(path, FixtureResponse::ok(garbage));
            acknowledge(notVerifiedText);
            QVERIFY2(runQueue(), qPrintable(failure));
            QVERIFY(!QFileInfo::exists(local));
            QVERIFY(!installed());
            // The next run: the service answers with the package itself.
            server->setResponse(path, FixtureResponse::ok(package));
            newRun();
        }
        if (!javaScript)
            clickInstall(expectInstall());
        MessageLog log;
        QVERIFY2(runQueue(), qPrintable(failure));
        QCOMPARE(server->requestCount(), present ? 1 : 2);
        QCOMPARE(log.startingWith("Present package refused, downloading it again:").size(), present ? 1 : 0);
        QTRY_VERIFY(installed());
        QVERIFY(noStrayDialog());
    }

    // Modules that fail one after the other do not pile up threads: the
    // run's downloaders share one network access manager.
    void manyFailingSilentModulesKeepThreadsBounded()
    {
        constexpr int Modules = 1000;
        for (int i = 0; i < Modules; ++i)
            addRecord(server->url("/packages/missing" + QByteArray::number(i) + ".zqf").toString(), "x",
                Target::Good, true);
        acknowledge(downloadFailedText);
        driver->clickButton("DlgMessage", "pushButton_ok", expectNotice(summaryText(downloadFailedText, Modules - 1)));
        const int before = threadCount();
        QVERIFY(before > 0);
        int most = before;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&most] { most = qMax(most, threadCount()); });
        sampler.start(5);
        QVERIFY2(runQueue(240000), qPrintable(failure));
        sampler.stop();
        most = qMax(most, threadCount());
        qInfo("threads: %d before the queue, at most %d while it ran", before, most);
        QCOMPARE(server->requestCount(), Modules);
        QVERIFY2(most <= before + 8, qPrintable(QString::number(most)));
    }

    // Keeping the installed package's image for the next version's delta
    // runs beside the event loop: while the first module's keep is held, a
    // program that asks the updater's listener gets its answer, and the
    // window can be closed. The next module is taken only after the keep is
    // logged; closed meanwhile, the run takes nothing more, the keep still
    // ends whole, the run's end is told only after it, and nothing
    // half-written stays in the cache.
    void keepRunsBesideTheEventLoop_data()
    {
        QTest::addColumn<bool>("closeWhileKeeping");
        QTest::newRow("next module after the keep") << false;
        QTest::newRow("window closed during the keep") << true;
    }
    void keepRunsBesideTheEventLoop()
    {
        QFETCH(bool, closeWhileKeeping);
        UpdateListener listener(nullptr, 0);
        listener.startListener();
        const quint16 port = listener.serverPort();
        QVERIFY(port != 0);
        addScriptModule("first");
        addScriptModule("second");
        clickInstall();
        if (!closeWhileKeeping)
            clickInstall();
        auto* queueOfWindow = window()->findChild<DownloadQueue*>();
        QVERIFY(queueOfWindow);
        MessageLog log;
        // Written by the keep's worker; read once its keep is logged.
        QByteArray answered;
        int logLinesWhenAnswered = -1;
        bool closedWhileKeeping = false;
        int endsWhileKeeping = -1;
        QSignalSpy ended(app.get(), &UpdaterApp::runEnded);
        std::atomic<int> keeps {0};
        queueOfWindow->setKeepHook([&] {
            if (keeps++ > 0)
                return;
            answered = answerOfListener(port, 10000);
            QSemaphore closed;
            QMetaObject::invokeMethod(
                window(),
                [&] {
                    logLinesWhenAnswered = log.entries().size();
                    if (closeWhileKeeping)
                        closedWhileKeeping = window()->close();
                    endsWhileKeeping = ended.count();
                    closed.release();
                },
                Qt::QueuedConnection);
            closed.tryAcquire(1, 10000);
        });
        const QString kept = "Kept for the next version's delta: \"first.zqf\" \"\"";
        if (closeWhileKeeping) {
            start();
            QTRY_VERIFY_WITH_TIMEOUT(!log.withText(kept).isEmpty(), 20000);
            QVERIFY(closedWhileKeeping);
            QCOMPARE(endsWhileKeeping, 0);
            QTRY_COMPARE(ended.count(), 1);
            QVERIFY(window()->isHidden());
            QCoreApplication::processEvents();
            QVERIFY(!queueOfWindow->isRunning());
            QVERIFY(!QFileInfo::exists(marker("second")));
            QCOMPARE(log.withText("Begin to download:").size(), 1);
            QString cause;
            fzip::FileDescriptor folder(PackageCache::openFolder(PackageCache::defaultFolder(), cause));
            QVERIFY2(folder.get() >= 0, qPrintable(cause));
            QCOMPARE(PackageCache(folder.get()).records().size(), 1);
            QCOMPARE(QDir(PackageCache::defaultFolder()).entryList({"*.partial"}, QDir::Files | QDir::Hidden),
                QStringList());
        } else {
            QVERIFY2(runQueue(), qPrintable(failure));
            QTRY_VERIFY(markerSays("second", "install.run"));
            QCOMPARE(keeps.load(), 2);
        }
        const auto firstLine = [&log](const std::function<bool(const QString&)>& matches) {
            for (int i = 0; i < log.entries().size(); ++i) {
                if (matches(log.entries().at(i).text))
                    return i;
            }
            return -1;
        };
        const int keptAt = firstLine([&kept](const QString& text) { return text == kept; });
        QVERIFY(keptAt >= 0);
        if (!closeWhileKeeping) {
            const int secondBegunAt
                = firstLine([](const QString& text) { return text.startsWith("\"Downloading second.zqf"); });
            QVERIFY2(keptAt < secondBegunAt, qPrintable(QString("%1 %2").arg(keptAt).arg(secondBegunAt)));
        }
        QCOMPARE(answered, QByteArray("UpdaterRuning"));
        // The event loop ran while the keep was held, before its outcome.
        QVERIFY2(logLinesWhenAnswered >= 0 && logLinesWhenAnswered <= keptAt,
            qPrintable(QString("%1 %2").arg(logLinesWhenAnswered).arg(keptAt)));
        QVERIFY(noStrayDialog());
    }

    // Of two ".run" scripts only the first by name in byte order (capitals
    // before small letters) is made executable and started.
    void twoScripts()
    {
        const QByteArray package
            = TestPackage()
                  .addFile("a.run", InstallEnvironment::markerScript(marker("two"), "a.run"))
                  .addFile("B.run", InstallEnvironment::markerScript(marker("two"), "B.run"))
                  .build();
        addModule("two.zqf", package);
        clickInstall();
        QVERIFY2(runQueue(), qPrintable(failure));
        QTRY_VERIFY(markerSays("two", "B.run"));
        QVERIFY(QFileInfo(env->unpackPath() + "B.run").isExecutable());
        QVERIFY(!QFileInfo(env->unpackPath() + "a.run").isExecutable());
    }

    // Without a script the reader's "installUpdate" runs (waited for), then
    // its "countinstalltion" with both versions.
    void packageWithoutScript_data()
    {
        QTest::addColumn<bool>("withInstallUpdate");
        QTest::newRow("installUpdate present") << true;
        QTest::newRow("installUpdate missing") << false;
    }
    void packageWithoutScript()
    {
        QFETCH(bool, withInstallUpdate);
        const QString reader = env->workPath() + "/reader folder";
        const QString installArgs = env->workPath() + "/installUpdate.args";
        const QString countArgs = env->workPath() + "/countinstalltion.args";
        if (withInstallUpdate) {
            // Not executable yet: the updater adds the permission.
            QVERIFY(Files::writeFile(reader + "/installUpdate",
                "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + QFile::encodeName(installArgs)
                    + "'\nexit 3\n"));
            QVERIFY(QFile::setPermissions(
                reader + "/installUpdate", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        QVERIFY(Files::writeCounterProgram(reader, countArgs));
        config->setReaderValue("Quillet_UpdateOldPath", reader);
        app->commandLine->parserParam(
            "type:\"Update List\",version:\"1.0.1.1234\",quilletpath:\"" + reader + "\"");
        app->moduleManager = new CReaderModuleManager("Update List", app.get());
        app->moduleManager->updaterInfoVersion = "2.3.4.5";

        addModule("plain.zqf", InstallEnvironment::plainPackage());
        clickInstall();
        MessageLog log;
        QVERIFY2(runQueue(), qPrintable(failure));

        QCOMPARE(log.withText(QString("excute result: %1").arg(withInstallUpdate ? 3 : 0)).size(), 1);
        if (withInstallUpdate) {
            QCOMPARE(Files::readFile(installArgs), QByteArray("0\n"));
            QVERIFY(QFileInfo(reader + "/installUpdate").isExecutable());
            QVERIFY(!(QFileInfo(reader + "/installUpdate").permissions() & QFileDevice::WriteOther));
        }
        const QList<MessageLog::Entry> countLine = log.startingWith("countinstallpath: ");
        QCOMPARE(countLine.size(), 1);
        QCOMPARE(countLine.first().text, QString("countinstallpath:  \"%1/countinstalltion\"").arg(reader));
        QCOMPARE(countLine.first().file, QString("src/dlgdownload"));
        QTRY_VERIFY(QFileInfo::exists(countArgs));
        QCOMPARE(Files::readFile(countArgs), QByteArray("/version\n2.3.4.5\n/oldversion\n1.0.1.1234\n"));
        QVERIFY(QFileInfo(env->unpackPath() + "bin/reader").isFile());
    }

    // Declining the confirmation starts nothing and goes on with the next
    // module.
    void declinedInstall_data()
    {
        QTest::addColumn<bool>("fromTitleBar");
        QTest::newRow("Cancel") << false;
        QTest::newRow("title-bar close") << true;
    }
    void declinedInstall()
    {
        QFETCH(bool, fromTitleBar);
        addScriptModule("declined");
        addScriptModule("accepted");
        // The two ways of saying no are the cancel button and closing the dialog; both must have
        // the same effect.
        if (fromTitleBar)
            driver->closeWindow("DlgMessage", expectInstall());
        else
            driver->clickButton("DlgMessage", "pushButton_cancel", expectInstall());
        clickInstall(expectInstall());
        QVERIFY2(runQueue(), qPrintable(failure));
        // The accepted module comes second. Once its marker is there, a script of the declined one
        // would have had its chance to start as well.
        QTRY_VERIFY(markerSays("accepted", "install.run"));
        QVERIFY(!QFileInfo::exists(marker("declined")));
    }

    // A package that is not the target its module names is neither
    // unpacked, copied nor run: the user is told and the queue goes on.
    void refusedPackage_data()
    {
        QTest::addColumn<Target>("kind");
        QTest::addColumn<bool>("javaScript");
        QTest::addColumn<bool>("withoutTargets");
        QTest::addColumn<QString>("logged"); // at the end of the log line
        const struct
        {
            const char* name;
            Target kind;
            trust::PackageCheck check;
        } kinds[] = {
            {"no target named", Target::None, trust::PackageCheck::NoTarget},
            {"a target not released", Target::Unlisted, trust::PackageCheck::NoTarget},
            {"one flipped byte", Target::FlippedByte, trust::PackageCheck::Mismatch},
            {"one byte missing", Target::Longer, trust::PackageCheck::Mismatch},
        };
        for (const auto& k : kinds) {
            const QString logged = QString(trust::packageCheckMeaning(k.check));
            QTest::newRow(k.name) << k.kind << false << false << logged;
            QTest::newRow(qPrintable(QString("JavaScript, ") + k.name)) << k.kind << true << false << logged;
        }
        const QString noTarget = trust::packageCheckMeaning(trust::PackageCheck::NoTarget);
        QTest::newRow("no trusted targets") << Target::Good << false << true << noTarget;
        QTest::newRow("JavaScript, no trusted targets") << Target::Good << true << true << noTarget;
    }
    void refusedPackage()
    {
        QFETCH(Target, kind);
        QFETCH(bool, javaScript);
        QFETCH(bool, withoutTargets);
        QFETCH(QString, logged);
                withoutTrustedTargets = withoutTargets;
        // A package with a script that must never run, and a good module: a
        // JavaScript package last, so that the queue ends by copying.
        const bool withGood = !withoutTargets;
        if (withGood && javaScript)
            addScriptModule("good");
        const QByteArray refused = InstallEnvironment::scriptPackage(marker("refused"));
        addModule(javaScript ? "JSrefused.zip" : "refused.zqf", refused, kind);
        if (withGood && !javaScript)
            addScriptModule("good");

        if (withGood && javaScript)
            clickInstall(expectInstall());
        driver->clickButton("DlgMessage", "pushButton_ok", expectNotice(notVerifiedText));
        if (withGood && !javaScript)
            clickInstall(expectInstall());
        MessageLog log;
        QVERIFY2(runQueue(), qPrintable(failure));
        const QList<MessageLog::Entry> refusal = log.startingWith("Package refused:");
        QCOMPARE(refusal.size(), 1);
        QVERIFY2(refusal.first().text.contains(
                     env->storagePath() + (javaScript ? "JSrefused.zip" : "refused.zqf")),
            qPrintable(refusal.first().text));
        QVERIFY2(refusal.first().text.contains(": " + logged), qPrintable(refusal.first().text));
        QCOMPARE(refusal.first().file, QString("src/dlgdownload"));
        QVERIFY(log.withText("Uncompress Failed").isEmpty());
        if (!withoutTargets)
            QTRY_VERIFY(markerSays("good", "install.run"));
        QVERIFY(!QFileInfo::exists(marker("refused")));
        // Removed, so that no later run takes it for the package; never copied.
        QVERIFY(!QFileInfo::exists(env->storagePath() + (javaScript ? "JSrefused.zip" : "refused.zqf")));
        if (javaScript) {
            QVERIFY(!QFileInfo::exists(env->javaScriptPath() + "/JSrefused.zip"));
        } else if (withoutTargets) {
            // The unpack directory was prepared and left empty.
            QVERIFY(QDir(env->unpackPath()).isEmpty());
        }
        QVERIFY(noStrayDialog());
    }

    // Every failure before the confirmation tells the user and moves on; past
    // the last module the window closes. Each row queues the failing module
    // ("failing", whose package is given) in its own way.
    void failureMovesOn_data()
    {
        QTest::addColumn<FailureSetup>("setup");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("logPrefix");
        QTest::addColumn<Afterwards>("afterwards");
        QTest::addColumn<bool>("withNginx");

        // A module whose address is this one.
        const auto at = [](std::function<QString(TestDownloadQueue&)> address) -> FailureSetup {
            return [address](TestDownloadQueue& t, const QByteArray& package) {
                t.addRecord(address(t), package, Target::Good, false);
            };
        };
        const auto onServer = [](const QString& path) {
            return [path](TestDownloadQueue& t) {
                return "http://127.0.0.1:" + QString::number(t.server->port()) + path;
            };
        };

        QTest::newRow("HTTP 404") << FailureSetup([](TestDownloadQueue& t, const QByteArray& package) {
            t.server->setResponse("/packages/failing.zqf", FixtureResponse::error(404, "Not Found", "no such file"));
            t.addRecord(t.server->url("/packages/failing.zqf").toString(), package, Target::Good, false);
        }) << downloadFailedText << "Download failed:" << Afterwards::Nothing << false;
        QTest::newRow("HTTP 404, nginx")
            << at([](TestDownloadQueue& t) { return t.nginx->url("/packages/missing.zqf").toString(); })
            << downloadFailedText << "Download failed:" << Afterwards::Nothing << true;
        QTest::newRow("HTTP 500 with the released package")
            << FailureSetup([](TestDownloadQueue& t, const QByteArray& package) {
                   t.server->setResponse(
                       "/packages/failing.zqf", FixtureResponse::error(500, "Internal Server Error", package));
                   t.addRecord(
                       t.server->url("/packages/failing.zqf").toString(), package, Target::Good, false);
               })
            << downloadFailedText << "Download failed:" << Afterwards::Nothing << false;
        QTest::newRow("connection refused")
            << at([](TestDownloadQueue& t) {
                   // A port held here that nobody listens on.
                   t.refusingPort = std::make_unique<LoopbackPort>();
                   return "http://" + t.refusingPort->hostAndPort() + "/packages/failing.zqf";
               })
            << downloadFailedText << "Download failed:" << Afterwards::Nothing << false;
        QTest::newRow("no answer") << FailureSetup([](TestDownloadQueue& t, const QByteArray& package) {
            t.window()->setDownloaderTimerIntervals(300, 300);
            FixtureResponse silence;
            silence.neverAnswer = true;
            t.server->setResponse("/packages/failing.zqf", silence);
            t.addRecord(t.server->url("/packages/failing.zqf").toString(), package, Target::Good, false);
        }) << downloadFailedText << "Download failed:" << Afterwards::Nothing << false;
        QTest::newRow("address ends in /") << at(onServer("/packages/")) << downloadFailedText
                                           << "Download address names no file:" << Afterwards::NoRequest << false;
        QTest::newRow("address ends in ..") << at(onServer("/packages/..")) << downloadFailedText
                                            << "Download address names no file:" << Afterwards::NoRequest << false;
        QTest::newRow("address ends in .") << at(onServer("/packages/.")) << downloadFailedText
                                           << "Download address names no file:" << Afterwards::NoRequest << false;
        for (const QString scheme : {"https", "ftp"}) {
            QTest::newRow(qPrintable(scheme + " address"))
                << at([scheme](TestDownloadQueue& t) {
                       return scheme + "://127.0.0.1:" + QString::number(t.server->port()) + "/packages/failing.zqf";
                   })
                << addressText << "Download address cannot be used:" << Afterwards::NoRequest << false;
        }
        QTest::newRow("local file is a folder")
            << FailureSetup([](TestDownloadQueue& t, const QByteArray& package) {
                   t.addModule("failing.zqf", package);
                   QVERIFY(QDir().mkpath(t.env->storagePath() + "failing.zqf/inside"));
               })
            << cannotSaveText << "Could not remove the earlier download:" << Afterwards::NoRequest << false;
        QTest::newRow("damaged package") << FailureSetup([](TestDownloadQueue& t, const QByteArray&) {
            t.addModule("failing.zqf", "its target, but not a package");
        }) << damagedText << "Uncompress Failed" << Afterwards::Nothing << false;
        // The unpack failure stays for the next module too: it is counted in a
        // notice at the end of the queue.
        QTest::newRow("unpack directory of another user")
            << FailureSetup([](TestDownloadQueue& t, const QByteArray& package) {
                   if (::geteuid() != 0) {
                       t.skipReason = "only root can make a folder of another user";
                       return;
                   }
                   t.addModule("failing.zqf", package);
                   QVERIFY(QDir().mkpath(t.env->unpackPath()));
                   QCOMPARE(::chown(QFile::encodeName(t.env->unpackPath()).constData(), 65534, 65534), 0);
               })
            << noUnpackText << "can not make path for uncompress the updater:" << Afterwards::NextFails
            << false;
        QTest::newRow("broken off, silent")
            << FailureSetup([](TestDownloadQueue& t, const QByteArray& package) {
                   t.addModule("failing.zqf", package, Target::Good, true);
                   FixtureResponse broken = FixtureResponse::ok(package);
                   broken.closeAfterBytes = 20;
                   broken.resetOnClose = true;
                   t.server->setResponse("/packages/failing.zqf", broken);
               })
            << downloadFailedText
                                            << "Download incomplete:|Download failed:" << Afterwards::Nothing
                                            << false;
        QTest::newRow("address without a host")
            << at([](TestDownloadQueue&) { return QString("http:///packages/failing.zqf"); }) << addressText
            << "Download address cannot be used:" << Afterwards::NoRequest << false;
        // The module announces the package's size; the server sends more.
        for (const bool silent : {false, true}) {
            const QString suffix = silent ? ", silent" : "";
            QTest::newRow(qPrintable("longer than announced" + suffix))
                << FailureSetup([silent](TestDownloadQueue& t, const QByteArray& package) {
                       t.addModule("failing.zqf", package, Target::Good, silent);
                       t.server->setResponse(
                           "/packages/failing.zqf", FixtureResponse::ok(package + QByteArray(64 * 1024, 'x')));
                   })
                << downloadFailedText << "Download over its size limit:" << Afterwards::NothingLeft << false;
        }
        for (const bool silent : {false, true}) {
            const QString suffix = silent ? ", silent" : "";
            QTest::newRow(qPrintable("endless body" + suffix))
                << FailureSetup([silent](TestDownloadQueue& t, const QByteArray& package) {
                       t.addModule("failing.zqf", package, Target::Good, silent);
                       FixtureResponse endless = FixtureResponse::ok(package);
                       endless.endlessBody = true;
                       endless.endlessMaxBytes = 16 * 1024 * 1024;
                       endless.endlessMaxMs = 10000;
                       t.server->setResponse("/packages/failing.zqf", endless);
                   })
                << downloadFailedText << "Download over its size limit:" << Afterwards::NothingLeft << false;
        }
        // The package, dripping in a few bytes every 40 ms.
        const auto dripping = [](TestDownloadQueue& t, const QByteArray& package, bool silent, int bytes) {
            t.addModule("failing.zqf", package, Target::Good, silent);
            FixtureResponse slow = FixtureResponse::ok(package);
            slow.dripBytes = bytes;
            slow.dripIntervalMs = 40;
            t.server->setResponse("/packages/failing.zqf", slow);
        };
        // Above the rate floor, but taking far longer than the deadline of a
        // transfer that nobody can cancel.
        QTest::newRow("past its deadline, silent")
            << FailureSetup([dripping](TestDownloadQueue& t, const QByteArray& package) {
                   t.window()->setSilentDeadlineLimits(300, 300);
                   dripping(t, package, true, 8);
               })
            << connectionText << "Download past its deadline:" << Afterwards::NothingLeft << false;
        for (const bool silent : {false, true}) {
            const QString suffix = silent ? ", silent" : "";
            QTest::newRow(qPrintable("below the rate floor" + suffix))
                << FailureSetup([dripping, silent](TestDownloadQueue& t, const QByteArray& package) {
                       t.window()->setDownloaderRateFloor(1024, 300);
                       dripping(t, package, silent, 4);
                   })
                << connectionText << "Download below the rate floor:" << Afterwards::NothingLeft << false;
        }
    }
    void failureMovesOn()
    {
        QFETCH(FailureSetup, setup);
        QFETCH(QString, notice);
        QFETCH(QString, logPrefix);
        QFETCH(Afterwards, afterwards);
        QFETCH(bool, withNginx);
        if (withNginx && !useNginx())
            QSKIP("nginx is not available");
        setup(*this, InstallEnvironment::scriptPackage(marker("failing")));
        if (QTest::currentTestFailed())
            return;
        if (!skipReason.isEmpty())
            QSKIP(qPrintable(skipReason));
        const bool nextFails = afterwards == Afterwards::NextFails;
        addScriptModule("next");

        acknowledge(notice);
        if (nextFails)
            driver->clickButton("DlgMessage", "pushButton_ok", expectNotice(summaryText(notice, 1)));
        else
            clickInstall(expectInstall());
        MessageLog log;
        QVERIFY2(runQueue(), qPrintable(failure));
        bool logged = false;
        for (const QString& prefix : logPrefix.split('|'))
            logged = logged || !log.startingWith(prefix).isEmpty();
        QVERIFY2(logged, qPrintable(logPrefix));
        QVERIFY(!QFileInfo::exists(marker("failing")));
        if (!nextFails)
            QTRY_VERIFY(markerSays("next", "install.run"));
        QVERIFY(window()->isHidden());
        QVERIFY(noStrayDialog());
        if (afterwards == Afterwards::NothingLeft) {
            // Given up while it ran: nothing of it is left.
            QVERIFY(!QFileInfo::exists(env->storagePath() + "failing.zqf"));
        }
        if (afterwards == Afterwards::NoRequest) {
            // Nothing was asked for it, and the storage directory is untouched.
            QCOMPARE(server->requestCount(), 1);
            QVERIFY(QFileInfo(env->storagePath()).isDir());
        }
    }

    // Something already at the package's place counts as the package only
    // when it is a regular file of this user in the storage folder; anything
    // else (a link, whatever it points to, a pipe, a stranger's file) is
    // removed, never followed, and the package is downloaded afresh.
    void presentPackageMustBeOurs_data()
    {
        QTest::addColumn<QString>("leftover");
        QTest::newRow("link to a file of the expected size") << "link to other";
        QTest::newRow("link to the released package") << "link to package";
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("file of another user") << "foreign";
    }
    void presentPackageMustBeOurs()
    {
        QFETCH(QString, leftover);
        if (leftover == "foreign" && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        const QByteArray package = InstallEnvironment::scriptPackage(marker("fresh"));
        MODULEINFO* module = addModule("fresh.zqf", package);
        const QString local = env->storagePath() + "fresh.zqf";
        const QString target = env->workPath() + "/victim";
        QVERIFY(QDir().mkpath(env->storagePath()));
        if (leftover == "link to other" || leftover == "link to package") {
            const QByteArray content
                = leftover == "link to package" ? package : QByteArray(package.size(), 'v');
            QVERIFY(Files::writeFile(target, content));
            QVERIFY(QFile::link(target, local));
        } else if (leftover == "pipe") {
            module->size = "0B";
            QCOMPARE(::mkfifo(QFile::encodeName(local).constData(), 0600), 0);
        } else if (leftover == "foreign") {
            QVERIFY(Files::writeFile(local, package));
            QCOMPARE(::chown(QFile::encodeName(local).constData(), 65534, 65534), 0);
        }
        const QByteArray targetBefore = Files::readFile(target);

        clickInstall(expectInstall());
        QVERIFY2(runQueue(), qPrintable(failure));
        QCOMPARE(server->requestCount(), 1);
        QTRY_VERIFY(markerSays("fresh", "install.run"));
        const QFileInfo downloaded(local);
        QVERIFY(!downloaded.isSymLink());
        QVERIFY(downloaded.isFile());
        QCOMPARE(downloaded.ownerId(), ::geteuid());
        QCOMPARE(Files::readFile(local), package);
        // What a link pointed to is left as it was.
        QCOMPARE(Files::readFile(target), targetBefore);
    }

    // However the queue ends, the JavaScript packages that this run
    // downloaded and verified are copied, once; here the module after the
    // JavaScript package ends the queue in each way it can.
    void javaScriptCopiedWhateverEndsTheQueue_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("silent");
        QTest::newRow("installed") << "installed" << false;
        QTest::newRow("HTTP 404") << "404" << false;
        QTest::newRow("HTTP 404, silent") << "404" << true;
        QTest::newRow("stall") << "stall" << false;
        QTest::newRow("stall, silent") << "stall" << true;
        QTest::newRow("address names no file") << "no file name" << false;
        QTest::newRow("address refused") << "https" << false;
        QTest::newRow("a folder has the package's name") << "folder" << false;
        QTest::newRow("damaged package") << "damaged" << false;
        QTest::newRow("refused package") << "unsigned" << false;
        QTest::newRow("JavaScript, HTTP 404") << "JavaScript 404" << false;
    }
    void javaScriptCopiedWhateverEndsTheQueue()
    {
        QFETCH(QString, last);
        QFETCH(bool, silent);
        window()->setDownloaderTimerIntervals(5000, 300);
        addModule("JSplugin.zip", "plugin();", Target::Good, silent);
        if (last == "installed") {
            addScriptModule("last", silent);
            clickInstall(expectInstall());
        } else if (last == "JavaScript 404") {
            addRecord(server->url("/packages/JSmissing.zip").toString(), "x", Target::Good, silent);
            acknowledge(downloadFailedText);
        } else {
            acknowledge(addFailingModule(last, "last", silent));
        }
        MessageLog log;
        QVERIFY2(runQueue(), qPrintable(failure));
        QCOMPARE(Files::readFile(env->javaScriptPath() + "/JSplugin.zip"), QByteArray("plugin();"));
        QVERIFY(!QFileInfo::exists(env->storagePath() + "JSplugin.zip"));
        QCOMPARE(
            QDir(env->javaScriptPath()).entryList(QDir::Files | QDir::Hidden), QStringList {"JSplugin.zip"});
        QVERIFY(window()->isHidden());
    }

    // A queue whose modules all fail asks the user once per kind of failure;
    // the further modules that fail the same way are logged by name and
    // counted in one notice per kind at the end of the queue.
    void noticesBounded_data()
    {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<int>("modules");
        QTest::addColumn<bool>("silent");
        QTest::newRow("50 times HTTP 404") << QStringList {"404"} << 50 << false;
        QTest::newRow("50 times HTTP 404, silent") << QStringList {"404"} << 50 << true;
        // The six names give five notices, since "404" and "no file name" show the same text. Of
        // 24 modules each name gets 4, so that text occurs 8 times: once shown and 7 times
        // counted. The other four are shown once and counted 3 times each.
        QTest::newRow("five kinds in turn")
            << QStringList {"404", "damaged", "https", "stall", "no file name", "unsigned"} << 24 << false;
        QTest::newRow("five kinds in turn, silent")
            << QStringList {"404", "damaged", "https", "stall", "no file name", "unsigned"} << 24 << true;
    }
    void noticesBounded()
    {
        QFETCH(QStringList, kinds);
        QFETCH(int, modules);
        QFETCH(bool, silent);
        window()->setDownloaderTimerIntervals(5000, 200);
        QStringList notices; // the first of each text, in order
        QMap<QString, int> further;
        QStringList names;
        // Works out the expected dialogs while queuing: the first module with a given text is
        // shown, each later one adds to the count of that text. The names are padded to two
        // digits, from module00 on.
        for (int i = 0; i < modules; ++i) {
            const QString name = QString("module%1").arg(i, 2, 10, QLatin1Char('0'));
            const QString notice = addFailingModule(kinds.at(i % kinds.size()), name, silent);
            names << queue.last()->name;
            if (notices.contains(notice))
                ++further[notice];
            else
                notices << notice;
        }
        // The first notices come while the queue runs, in the order in which their texts first
        // occurred.
        for (const QString& notice : qAsConst(notices))
            acknowledge(notice);
        // The summaries follow at the end, in the same order of first occurrence. A text that
        // occurred just once gets none.
        for (const QString& notice : qAsConst(notices)) {
            if (further.value(notice) > 0)
                driver->clickButton(
                    "DlgMessage", "pushButton_ok", expectNotice(summaryText(notice, further.value(notice))));
        }
        driver->rejectUnexpectedDialogs();
        MessageLog log;
        QVERIFY2(runQueue(), qPrintable(failure));
        // Modules whose failure is no longer shown are still attempted, each with its own log
        // line.
        QCOMPARE(log.withText("Begin to download:").size(), modules);
        // Every module not shown is named once in the log.
        const QList<MessageLog::Entry> unshown = log.startingWith("Failure not shown again:");
        int total = 0;
        for (int count : qAsConst(further))
            total += count;
        // For fifty times 404 this is 49; for the mixed rows it is 7 + 4 * 3 = 19.
        QCOMPARE(unshown.size(), total);
        for (const MessageLog::Entry& entry : unshown) {
            QCOMPARE(entry.file, QString("src/dlgdownload"));
            // Takes what stands between the first two quotation marks, the module's name. For an
            // address that names no file the name is empty, and removeOne() strikes out one such
            // entry at a time, so repeats are counted correctly.
            const QString named = entry.text.section('"', 1, 1);
            QVERIFY2(names.removeOne(named), qPrintable(entry.text));
        }
        // What remains are the modules that were shown to the user, one for each text: 24 - 19 = 5
        // in the mixed rows.
        QCOMPARE(names.size(), notices.size());
        QVERIFY(window()->isHidden());
    }

    // Without a storage directory (the fixed name and this user's own both
    // taken) every module is skipped (the first with a word, the others
    // counted at the end), and the queue still ends.
    void storageDirectoryCannotBeMade_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("a file in its place") << false;
        QTest::newRow("a link in its place") << true;
    }
    void storageDirectoryCannotBeMade()
    {
        QFETCH(bool, link);
        const QString perUser = QDir::tempPath() + "/" + StorageFolder::perUserName(::geteuid());
        for (const QString& storage : {QDir::cleanPath(env->storagePath()), perUser}) {
            if (link) {
                QVERIFY(QDir().mkpath(env->workPath() + "/elsewhere"));
                QVERIFY(QFile::link(env->workPath() + "/elsewhere", storage));
            } else {
                QVERIFY(Files::writeFile(storage, "in the way"));
            }
        }
        addScriptModule("one");
        addScriptModule("two", true);
        driver->clickButton("DlgMessage", "pushButton_ok", expectNotice(noStorageText));
        driver->clickButton("DlgMessage", "pushButton_ok", expectNotice(summaryText(noStorageText, 1)));
        MessageLog log;
        start();
        QVERIFY(waitForEnd());
        QVERIFY2(driver->allDone(), qPrintable(driver->errorText()));
        QCOMPARE(log.startingWith("can not make path for store the downloads:").size(), 2);
        QCOMPARE(server->requestCount(), 0);
        QVERIFY(QDir(env->workPath() + "/elsewhere").isEmpty());
    }

    // An unpack folder that holds what another user put there (the storage
    // folder was once open to all) is neither emptied nor used: the module's
    // installation stops with its notice, the cause is logged, and nothing
    // of theirs (nor of the package) runs.
    void unpackFolderOfOthers_data()
    {
        QTest::addColumn<bool>("folderForeign"); // else only the scripts in it are
        QTest::newRow("another user's sticky unpack folder with scripts") << true;
        QTest::newRow("another user's scripts in this user's unpack folder") << false;
    }
    void unpackFolderOfOthers()
    {
        QFETCH(bool, folderForeign);
        if (::geteuid() != 0)
            QSKIP("only root can make files of another user");
        addScriptModule("checked");
        const QString unpack = env->unpackPath();
        for (const QByteArray name : {"aaa.run", "install.run"}) {
            const QByteArray path = QFile::encodeName(unpack) + name;
            QVERIFY(Files::writeFile(path, Files::markerScript(marker("foreign"), name)));
            QCOMPARE(::chmod(path.constData(), 0755), 0);
            QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        }
        if (folderForeign) {
            QCOMPARE(::chmod(QFile::encodeName(unpack).constData(), 01777), 0);
            QCOMPARE(::chown(QFile::encodeName(unpack).constData(), 65534, 65534), 0);
        }
        driver->clickButton("DlgMessage", "pushButton_ok", expectNotice(noUnpackText));
        MessageLog log;
        QVERIFY2(runQueue(), qPrintable(failure));
        const QList<MessageLog::Entry> lines
            = log.startingWith("can not make path for uncompress the updater:");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().text.contains("belongs to user 65534"), qPrintable(lines.first().text));
        QVERIFY(!QFileInfo::exists(marker("foreign")));
        QVERIFY(!QFileInfo::exists(marker("checked")));
        QCOMPARE(QFileInfo(unpack + "aaa.run").ownerId(), 65534u);
        QVERIFY(noStrayDialog());
    }

    // What was checked is what starts: while the Install question is open,
    // the storage folder is renamed aside and a lookalike with scripts of
    // its own put in its place, as another user could do below a shared
    // folder; the script that starts is the one unpacked and checked.
    void swappedFolderDoesNotRun()
    {
        addScriptModule("checked");
        const QString storage = QDir::cleanPath(env->storagePath());
        clickInstall([this, storage](QWidget*) {
            QVERIFY(QFile::rename(storage, storage + "-aside"));
            for (const QByteArray name : {"aaa.run", "install.run"}) {
                const QString path = storage + "/uncompress/" + name;
                QVERIFY(Files::writeFile(path, Files::markerScript(marker("swapped"), name)));
                QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
            }
        });
        QVERIFY2(runQueue(), qPrintable(failure));
        QTRY_VERIFY(markerSays("checked", "install.run"));
        QVERIFY(!QFileInfo::exists(marker("swapped")));
        QVERIFY(noStrayDialog());
    }

    // A reader program that cannot be started is logged with its error and
    // told once; the counter program is started all the same.
    void readerProgramCannotStart_data()
    {
        QTest::addColumn<QString>("broken"); // "installUpdate" or "countinstalltion"
        QTest::addColumn<QString>("error");
        QTest::newRow("installUpdate is a folder") << "installUpdate"
                                                   << "execvp: Permission denied";
        QTest::newRow("interpreter of countinstalltion missing") << "countinstalltion"
                                                                 << "exec: No such file or directory";
    }
    void readerProgramCannotStart()
    {
        QFETCH(QString, broken);
        QFETCH(QString, error);
        const QString reader = env->workPath() + "/reader";
        const QString countArgs = env->workPath() + "/countinstalltion.args";
        if (broken == "installUpdate")
            QVERIFY(QDir().mkpath(reader + "/installUpdate"));
        const QByteArray interpreter = broken == "countinstalltion" ? "/nonexistent/interpreter" : "/bin/sh";
        QVERIFY(Files::writeCounterProgram(reader, countArgs, interpreter));
        config->setReaderValue("Quillet_UpdateOldPath", reader);
        app->commandLine->parserParam("type:\"Update List\",version:\"1.0\",quilletpath:\"" + reader + "\"");
        addModule("plain.zqf", InstallEnvironment::plainPackage());
        addModule("plain2.zqf", InstallEnvironment::plainPackage());
        clickInstall(expectInstall());
        driver->clickButton("DlgMessage", "pushButton_ok", expectNotice(notStartedText));
        clickInstall(expectInstall());
        driver->clickButton("DlgMessage", "pushButton_ok", expectNotice(summaryText(notStartedText, 1)));
        MessageLog log;
        QVERIFY2(runQueue(), qPrintable(failure));
        const QList<MessageLog::Entry> lines = log.startingWith("Installer could not be started:");
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first().text,
            QString("Installer could not be started: \"%1/%2\" \"%3\"").arg(reader, broken, error));
        QCOMPARE(lines.first().file, QString("src/dlgdownload"));
        if (broken == "installUpdate")
            QTRY_VERIFY(QFileInfo::exists(countArgs));
        QVERIFY(noStrayDialog());
    }

    // After an already-present package the entry routine must still run the
    // event loop while a later module downloads.
    void presentThenAsynchronous()
    {
        QVERIFY(addPresentModule("present"));
        addScriptModule("later");
        clickInstall();
        clickInstall();
        ShowCounter shows;
        window()->installEventFilter(&shows);
        start();
        QVERIFY(!app->skipEventLoop);
        QVERIFY(waitForEnd());
        // The later module's transfer was shown.
        QCOMPARE(shows.shows, 1);
        QVERIFY2(driver->allDone(), qPrintable(driver->errorText()));
        QTRY_VERIFY(markerSays("present", "install.run"));
        QTRY_VERIFY(markerSays("later", "install.run"));
    }

    // The application's event loop ends by itself once the queue is done.
    void eventLoopEnds_data()
    {
        QTest::addColumn<QStringList>("modules");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("one package") << QStringList {"ok"} << 1;
        QTest::newRow("failed download") << QStringList {"404"} << 1;
        QTest::newRow("package, then silent package") << QStringList {"ok", "silent"} << 2;
        QTest::newRow("refused, then JavaScript at the end") << QStringList {"unsigned", "JS"} << 1;
        QTest::newRow("stall") << QStringList {"stall"} << 1;
    }
    void eventLoopEnds()
    {
        QFETCH(QStringList, modules);
        QFETCH(int, dialogs);
        for (const QString& kind : modules) {
            if (kind == "ok") {
                addScriptModule("ok");
            } else if (kind == "silent") {
                addScriptModule("silent", true);
            } else if (kind == "404") {
                addRecord(server->url("/packages/missing.zqf").toString(), "x", Target::Good, false);
            } else if (kind == "unsigned") {
                addScriptModule("unsigned", false, Target::None);
            } else if (kind == "JS") {
                addModule("JSend.zip", "end();");
            } else if (kind == "stall") {
                addScriptModule("stall");
                server->setResponse("/packages/stall.zqf", stallingResponse(marker("stall")));
            }
        }
        for (int i = 0; i < dialogs; ++i) {
            if (modules.contains("stall"))
                driver->pressEscape("connectionWarning");
            else
                clickInstall();
        }
        window()->setSelectUpdates(queue);
        window()->setTrustedTargets(env->trustedTargets());
        QTimer::singleShot(0, window(), &DlgDownload::startShowDownload);
        bool guardFired = false;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, [&] {
            guardFired = true;
            qApp->exit(99);
        });
        limit.start(30000);
        const int code = qApp->exec();
        QVERIFY(!guardFired);
        QCOMPARE(code, 0);
        QVERIFY2(driver->allDone(), qPrintable(driver->errorText()));
        QVERIFY(noStrayDialog());
        QVERIFY(window()->isHidden());
    }
};

// The windows and dialogs need a full QApplication, which this macro creates. The include below it
// brings in the meta-object code that a Q_OBJECT class defined in a source file requires.
QTEST_MAIN(TestDownloadQueue)
#include "tst_downloadqueue.moc"
