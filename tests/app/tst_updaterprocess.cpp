#include "loopbackport.h"
#include "storagefolder.h"
#include "testenv.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Whether the process ends within 30 seconds; it is killed when not.
bool endsByItself(QProcess& process)
{
    if (process.waitForFinished(30000))
        return true;
    process.kill();
    process.waitForFinished(5000);
    return false;
}

} // namespace

// The real korvane-updater as the reader starts it: a settings file in a
// throwaway configuration directory, no arguments.
class TestUpdaterProcess : public QObject
{
    Q_OBJECT
private slots:
    void exitsWithZero_data()
    {
        QTest::addColumn<QVariant>("param"); // invalid: no settings file at all
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("refusedFolder"); // the log line of a refused reply folder, if any

        QTest::newRow("no settings file") << QVariant() << "src/updaterapp: Updater Param:  \"\""
                                          << "";
        QTest::newRow("empty parameter string") << QVariant("") << "src/updaterapp: Updater Param:  \"\""
                                                << "";
        QTest::newRow("another run type") << QVariant("type:\"Something Else\"")
                                          << "src/updaterapp: Updater Param:  \"type:\\\"Something Else\\\"\""
                                          << "";
        const QString updateList
            = "src/updaterapp: Updater Param:  \"type:\\\"Update List\\\",updater:\\\"Auto\\\","
              "product:\\\"KorvaneReader\\\",version:\\\"1.0.0\\\"\"";
        // An automatic check whose service cannot be reached ends without a word.
        QTest::newRow("update list") << QVariant(
            "type:\"Update List\",updater:\"Auto\",product:\"KorvaneReader\",version:\"1.0.0\"")
                                     << updateList << "";
        // Reply folders that are links (the fixed name and this user's own)
        // end the check before it starts.
        QTest::newRow("update list, reply folders links")
            << QVariant("type:\"Update List\",updater:\"Auto\",product:\"KorvaneReader\",version:\"1.0.0\"")
            << updateList << "src/creadermodulemanager: can not make path: \"%1/KorvaneQuillet\"";
        QTest::newRow("not a parameter string")
            << QVariant(",,\"\":::,\"") << "src/updaterapp: Updater Param:  \",,\\\"\\\":::,\\\"\""
            << "";
    }
    void exitsWithZero()
    {
        QFETCH(QVariant, param);
        QFETCH(QString, logLine);
        QFETCH(QString, refusedFolder);

        TemporaryConfigHome home;
        if (param.isValid())
            home.setReaderValue("Quillet_UpdateParam", param);
        QTemporaryDir scratch;
        if (!refusedFolder.isEmpty()) {
            QVERIFY(QDir().mkdir(scratch.path() + "/elsewhere"));
            QVERIFY(QFile::link(scratch.path() + "/elsewhere", scratch.path() + "/KorvaneQuillet"));
            QVERIFY(QFile::link(scratch.path() + "/elsewhere",
                scratch.path() + "/" + StorageFolder::perUserName(::geteuid())));
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", home.path());
        environment.insert("XDG_DATA_HOME", scratch.path());
        environment.insert("XDG_STATE_HOME", scratch.path());
        environment.insert("TMPDIR", scratch.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QT_MESSAGE_PATTERN", "%{file}: %{message}");
        environment.insert("QT_LOGGING_RULES", "default.debug=true");
        // A request host where nothing listens: the query fails at once.
        const LoopbackPort closed;
        QVERIFY(closed.isValid());
        environment.insert("KORVANE_UPDATE_HOST", closed.hostAndPort());

        QProcess updater;
        updater.setProcessEnvironment(environment);
        updater.setWorkingDirectory(scratch.path());
        updater.start(KORVANE_BINARY_DIR "/src/korvane-updater", QStringList());
        QVERIFY2(updater.waitForStarted(10000), qPrintable(updater.errorString()));
        QVERIFY2(endsByItself(updater), "the updater did not end by itself");
        const QString log = QString::fromUtf8(updater.readAllStandardError());
        QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
        QCOMPARE(updater.exitCode(), 0);
        QVERIFY2(log.split('\n').contains(logLine), qPrintable(log));
        if (!refusedFolder.isEmpty())
            QVERIFY2(log.split('\n').contains(refusedFolder.arg(scratch.path())), qPrintable(log));
        // It reads the reader's file and never writes it.
        QCOMPARE(QFile::exists(home.readerSettingsPath()), param.isValid());
    }

    // Started where no display can be used (a cron job, an ssh session, a
    // desktop that has gone), it says so and ends with 0 instead of aborting
    // in Qt's platform start.
    void endsWithoutADisplay_data()
    {
        QTest::addColumn<QString>("display"); // DISPLAY, unset when empty
        QTest::addColumn<QString>("wayland"); // WAYLAND_DISPLAY, unset when empty

        QTest::newRow("no display at all") << "" << "";
        // Nothing listens there (the test runs in a network namespace of its
        // own, so no other run's abstract X socket is seen either).
        QTest::newRow("an X display that refuses the connection") << ":4093" << "";
        QTest::newRow("a Wayland display that is not there") << "" << "wayland-korvane-none";
        QTest::newRow("neither display answers") << ":4093" << "wayland-korvane-none";
    }
    void endsWithoutADisplay()
    {
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QVERIFY(!QFile::exists("/tmp/.X11-unix/X4093"));

        TemporaryConfigHome home;
        home.setReaderValue("Quillet_UpdateParam",
            "type:\"Update List\",updater:\"Manual\",product:\"KorvaneReader\",version:\"1.0.0\"");
        QTemporaryDir scratch;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
            environment.remove(name);
        if (!display.isEmpty())
            environment.insert("DISPLAY", display);
        if (!wayland.isEmpty())
            environment.insert("WAYLAND_DISPLAY", wayland);
        environment.insert("XDG_RUNTIME_DIR", scratch.path());
        environment.insert("XDG_CONFIG_HOME", home.path());
        environment.insert("XDG_DATA_HOME", scratch.path());
        environment.insert("XDG_STATE_HOME", scratch.path());
        environment.insert("TMPDIR", scratch.path());
        environment.insert("QT_MESSAGE_PATTERN", "%{file}: %{message}");

        QProcess updater;
        updater.setProcessEnvironment(environment);
        updater.start(KORVANE_BINARY_DIR "/src/korvane-updater", QStringList());
        QVERIFY2(updater.waitForStarted(10000), qPrintable(updater.errorString()));
        QVERIFY2(endsByItself(updater), "the updater did not end by itself");
        const QString log = QString::fromUtf8(updater.readAllStandardError());
        QVERIFY2(updater.exitStatus() == QProcess::NormalExit, qPrintable(log));
        QCOMPARE(updater.exitCode(), 0);
        QVERIFY2(log.split('\n').contains("src/displayplatform: No display can be used; the updater ends."),
            qPrintable(log));
        // It ended before the check: nothing was asked or stored.
        QVERIFY2(!log.contains("Updater Param:"), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestUpdaterProcess)
#include "tst_updaterprocess.moc"
