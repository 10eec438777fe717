#include "nginxfixture.h"
#include "releaseservice.h"
#include "testpackage.h"
#include "updaterrun.h"
#include "updaterwindows.h"
#include "xvfbdisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

// The real korvane-updater killed half-way through a 100 MB package and
// started again: the second run continues what the first brought, and
// nginx sends it the rest only. The bytes are counted by nginx itself (its
// access log's $body_bytes_sent), not by time.
namespace {

const QString kProgram = QStringLiteral(KORVANE_UPDATER_TESTKEYS);
const QString kScreenshots = QStringLiteral(KORVANE_E2E_SCREENSHOTS);
const QString kPackage = QStringLiteral("KorvaneReader-2.1.fzip");
constexpr qint64 kPayloadBytes = 100 * 1000 * 1000;
// nginx's rate for the package: the kill comes within a few seconds.
constexpr int kRateBytesPerSecond = 25 * 1000 * 1000;

qint64 sizeOf(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_size) : -1;
}

// The lines of nginx's access log for the package, served under its
// consistent name (its digest, then its name).
QStringList packageLines(const NginxFixture& service)
{
    return service.accessLog().filter(
        QRegularExpression("/packages/[0-9a-f]{64}\\." + QRegularExpression::escape(kPackage) + " "));
}

qint64 bytesOf(const QString& line)
{
    return line.mid(line.lastIndexOf("bytes=") + 6).toLongLong();
}

QString parameters()
{
    return QStringLiteral("type:\"Update List\",updater:\"Manual\",product:\"KorvaneReader\",version:\"2.0.3.1500\"");
}

} // namespace

class TestResumeRun : public QObject
{
    Q_OBJECT

    XvfbDisplay display;
    NginxFixture service;
    ReleaseService release {service, QStringLiteral(KORVANE_PACK), QStringLiteral(KORVANE_E2E_TRUST)};
    QTemporaryDir sources;

    // The reader update with an incompressible payload of kPayloadBytes,
    // packed at the fastest preset.
    bool makeLargePackage()
    {
        const QString folder = sources.filePath("reader");
        QFile payload(folder + "/payload");
        if (!UpdaterRun::writeFile(folder + "/Setup.xml",
                "<setup><file name=\"update.run\" parameter=\"\" iscommon=\"false\"/></setup>\n")
            || !UpdaterRun::writeFile(
                folder + "/update.run", "#!/bin/sh\necho \"update.run ran\" >\"$KORVANE_E2E_MARKER\"\n", true)
            || !payload.open(QIODevice::WriteOnly))
            return false;
        constexpr int Piece = 1000 * 1000;
        for (qint64 written = 0; written < kPayloadBytes; written += Piece) {
            if (payload.write(randomTestBytes(Piece, quint32(written / Piece))) != Piece)
                return false;
        }
        payload.close();
        QDir().mkpath(QFileInfo(release.packagePath(kPackage)).path());
        return release.runToolSucceeds({"create", "--preset", "0", folder, release.packagePath(kPackage)});
    }

private slots:
    void initTestCase()
    {
        if (!XvfbDisplay::isAvailable() || !NginxFixture::isAvailable())
            QSKIP("needs Xvfb, xdotool, ImageMagick, xprop and nginx (scripts/setup installs them)");
        QVERIFY(sources.isValid());
        QVERIFY2(display.start(), qPrintable(display.errorString()));
        QVERIFY(makeLargePackage());
        service.setRateLimit(kRateBytesPerSecond);
        service.setReplyRateLimit(0);
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        QVERIFY(release.publish(ReleaseService::readerUpdate));
    }

    void cleanupTestCase()
    {
        service.stop();
        display.stop();
    }

    void killedHalfWayAndStartedAgain()
    {
        const qint64 packageBytes = QFileInfo(release.packagePath(kPackage)).size();
        QVERIFY(packageBytes > kPayloadBytes);

        UpdaterRun first(display, kProgram, kScreenshots, "resume-killed");
        first.writeSettings(parameters());
        const QString partial = first.temporaryFolder() + "/KorvaneQuillet/" + kPackage;
        QVERIFY(first.start(service.hostAndPort()));
        XvfbDisplay::Window question;
        QVERIFY2(first.waitForWindow(UpdaterWindow::Message, &question), qPrintable(first.windowsMet().join(' ')));
        QVERIFY(first.clickRightButton(question));
        XvfbDisplay::Window download;
        QVERIFY2(first.waitForWindow(UpdaterWindow::Download, &download), qPrintable(first.windowsMet().join(' ')));
        QElapsedTimer clock;
        clock.start();
        while (sizeOf(partial) < packageBytes / 2 && first.running() && clock.elapsed() < 60000)
            QTest::qWait(5);
        QVERIFY2(first.running(), "the first run ended before half of the package had come");
        QCOMPARE(::kill(pid_t(first.processId()), SIGKILL), 0);
        first.finish();
        const qint64 kept = sizeOf(partial);
        QVERIFY2(kept >= packageBytes / 2 && kept < packageBytes, qPrintable(QString::number(kept)));
        // nginx writes its line once it notices the client is gone.
        QTRY_COMPARE_WITH_TIMEOUT(packageLines(service).size(), 1, 20000);

        UpdaterRun second(display, kProgram, kScreenshots, "resume-continued");
        second.setTemporaryFolder(first.temporaryFolder());
        second.writeSettings(parameters());
        QVERIFY(second.start(service.hostAndPort()));
        QVERIFY2(second.waitForWindow(UpdaterWindow::Message, &question), qPrintable(second.windowsMet().join(' ')));
        QVERIFY(second.clickRightButton(question));
        XvfbDisplay::Window confirmation;
        QVERIFY2(second.waitForWindow(UpdaterWindow::Message, &confirmation),
            qPrintable(second.windowsMet().join(' ') + "\n" + second.output().right(3000)));
        QVERIFY(second.clickRightButton(confirmation));
        QCOMPARE(second.finish(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(UpdaterRun::readFile(second.markerPath()), QByteArray("update.run ran\n"), 20000);
        QVERIFY(second.noProcessLeft());

        const QStringList lines = packageLines(service);
        QCOMPARE(lines.size(), 2);
        const QString continued = lines.at(1);
        QVERIFY2(continued.contains("range=bytes=" + QString::number(kept) + "- status=206 "), qPrintable(continued));
        const qint64 moved = bytesOf(continued);
        QCOMPARE(moved, packageBytes - kept);
        qInfo("package %lld bytes; first run killed at %lld bytes (nginx sent %lld); second run moved %lld bytes, "
              "%.1f %% of the package",
            packageBytes, kept, bytesOf(lines.at(0)), moved, 100.0 * double(moved) / double(packageBytes));
        QVERIFY(moved * 100 <= packageBytes * 55);
    }
};

QTEST_MAIN(TestResumeRun)
#include "tst_resumerun.moc"
