#include "nginxfixture.h"
#include "releaseservice.h"
#include "testpackage.h"
#include "updaterrun.h"
#include "updaterwindows.h"
#include "xvfbdisplay.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// The real korvane-updater in two runs that share a package cache, against
// nginx serving releases made with korvane-pack: the first installs version
// A from its package and keeps its image; the second is offered B with a
// delta from A. On the road the delta is fetched and B's package is not;
// whatever goes wrong on it, B's package is fetched in the same run instead
// and the log names the cause. Either way B's installer runs.
namespace {

const QString kProgram = QStringLiteral(KORVANE_UPDATER_TESTKEYS);
const QString kScreenshots = QStringLiteral(KORVANE_E2E_SCREENSHOTS);
const QString kParameters = QStringLiteral(
    "type:\"Update List\",updater:\"Manual\",product:\"KorvaneReader\",version:\"2.0.3.1500\"");

const QString kPackageA = QStringLiteral("KorvaneReader-2.1.fzip");
const QString kPackageB = QStringLiteral("KorvaneReader-2.2.fzip");
const QString kOtherBase = QStringLiteral("KorvaneReader-2.1-other.fzip");
const QString kDelta = QStringLiteral("KorvaneReader-2.1-to-2.2.fzdelta");
const QString kDeltaFromOther = QStringLiteral("KorvaneReader-other-to-2.2.fzdelta");
// B's package under a name of its own, whose only delta starts from the other
// base (the targets of earlier releases stay in the metadata).
const QString kPackageBAgain = QStringLiteral("KorvaneReader-2.2-again.fzip");

QByteArray manifest(const QString& version, const QString& package, const QString& delta = QString())
{
    QJsonObject module {{"name", "Korvane Reader"}, {"version", version},
        {"description", "Korvane Reader " + version}, {"package", package}};
    if (!delta.isEmpty())
        module.insert("deltas", QJsonArray {QJsonObject {{"from", "2.1.0.1200"}, {"file", delta}}});
    return QJsonDocument(QJsonObject {{"modules", QJsonArray {module}}}).toJson();
}

// A file of the folder whose name ends so (a target stored as "<sha256>.<name>").
QString fileEndingIn(const QString& folder, const QString& end)
{
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        if (name.endsWith(end))
            return folder + '/' + name;
    return QString();
}

bool change(const QString& path, const std::function<void(QByteArray&)>& how)
{
    QByteArray content = UpdaterRun::readFile(path);
    if (path.isEmpty() || content.isEmpty())
        return false;
    how(content);
    return UpdaterRun::writeFile(path, content);
}

} // namespace

class TestDeltaRun;
// What a row does between the releases and runs: to the served repository
// or to the cache the first run left.
using Meddle = std::function<bool(TestDeltaRun&, const QString& cacheHome)>;
Q_DECLARE_METATYPE(Meddle)

class TestDeltaRun : public QObject
{
    Q_OBJECT

public:
    QTemporaryDir work;
    XvfbDisplay display;
    NginxFixture service;
    ReleaseService release {service, QStringLiteral(KORVANE_PACK), QStringLiteral(KORVANE_E2E_TRUST)};

    QString servedDelta(const QString& name) const
    {
        return fileEndingIn(service.documentRoot() + "/addons/targets/deltas", '.' + name);
    }

    // A manual run that installs what it is offered: the question, then the
    // confirmation; the installer's marker and the run's log.
    void installRun(const QString& name, const QString& cacheHome, QByteArray* marker, QByteArray* log)
    {
        UpdaterRun run(display, kProgram, kScreenshots, name);
        run.setCacheHome(cacheHome);
        run.writeSettings(kParameters);
        QVERIFY(run.start(service.hostAndPort()));
        XvfbDisplay::Window question;
        QVERIFY2(
            run.waitForWindow(UpdaterWindow::Message, &question), qPrintable(run.windowsMet().join(' ')));
        QVERIFY(run.clickRightButton(question));
        XvfbDisplay::Window confirmation;
        QVERIFY2(run.waitForWindow(UpdaterWindow::Message, &confirmation),
            qPrintable(run.windowsMet().join(' ') + '\n' + run.output()));
        QVERIFY(run.clickRightButton(confirmation));
        QCOMPARE(run.finish(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!UpdaterRun::readFile(run.markerPath()).isEmpty(), 10000);
        QVERIFY(run.noProcessLeft());
        *marker = UpdaterRun::readFile(run.markerPath());
        *log = run.output();
    }

    bool makePackage(const QString& name, const QByteArray& program, const QByteArray& ran)
    {
        return release.makePackage(name,
            {{"Setup.xml", "<setup><file name=\"update.run\" parameter=\"\" iscommon=\"false\"/></setup>\n"},
                {"update.run", "#!/bin/sh\necho \"" + ran + "\" >\"$KORVANE_E2E_MARKER\"\n"},
                {"bin/reader", program}});
    }

    bool makeDelta(const QString& from, const QString& to, const QString& delta)
    {
        return release.runToolSucceeds(
            {"delta", release.packagePath(from), release.packagePath(to), "-o", release.packagePath(delta)});
    }

private slots:
    void initTestCase()
    {
        if (!XvfbDisplay::isAvailable() || !NginxFixture::isAvailable())
            QSKIP("needs Xvfb, xdotool, ImageMagick, xprop and nginx (scripts/setup installs them)");
        QVERIFY(work.isValid());
        qputenv("TMPDIR", QFile::encodeName(work.path()));
        QVERIFY2(display.start(), qPrintable(display.errorString()));
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        QVERIFY(release.isValid());
        // A program of 200 kB, changed in one place from A to B.
        QByteArray program = TestPackage::pseudoRandom(200000, 7);
        QVERIFY(makePackage(kPackageA, program, "2.1 ran"));
        QVERIFY(makePackage(kOtherBase, TestPackage::pseudoRandom(200000, 8), "other ran"));
        program.replace(150000, 200, TestPackage::pseudoRandom(200, 9));
        QVERIFY(makePackage(kPackageB, program, "2.2 ran"));
        QVERIFY(makeDelta(kPackageA, kPackageB, kDelta));
        QVERIFY(QFile::copy(release.packagePath(kPackageB), release.packagePath(kPackageBAgain)));
        QVERIFY(makeDelta(kOtherBase, kPackageBAgain, kDeltaFromOther));
        QVERIFY(
            QFile(release.packagePath(kDelta)).size() < QFile(release.packagePath(kPackageB)).size() / 10);
    }

    void cleanupTestCase()
    {
        service.stop();
        display.stop();
    }

    void secondRun_data()
    {
        QTest::addColumn<bool>("firstRun"); // A installed by a run before
        QTest::addColumn<QString>("package"); // B's package
        QTest::addColumn<QString>("delta"); // the delta B's release names
        QTest::addColumn<Meddle>("meddle");
        QTest::addColumn<QByteArray>("logged");
        QTest::addColumn<bool>("fromDelta");

        const Meddle nothing = [](TestDeltaRun&, const QString&) { return true; };
        QTest::newRow("the road") << true << kPackageB << kDelta << nothing
                                  << QByteArray("Installing from a delta: \"Korvane Reader\" \"deltas/"
                                         + kDelta.toUtf8())
                                  << true;
        QTest::newRow("no base") << false << kPackageB << kDelta << nothing
                                 << QByteArray(
                                        "Delta not taken, downloading the full package: \"Korvane Reader\" "
                                        "\"no base in the cache:")
                                 << false;
        QTest::newRow("a base altered in the cache")
            << true << kPackageB << kDelta << Meddle([](TestDeltaRun&, const QString& cache) {
                   return change(fileEndingIn(cache + "/Korvane Software/Korvane Updater", ".kept"),
                       [](QByteArray& kept) { kept[kept.size() - 10] = char(kept[kept.size() - 10] ^ 1); });
               })
            << QByteArray("\"no base in the cache: its file no longer matches its target\"") << false;
        QTest::newRow("a delta altered after signing")
            << true << kPackageB << kDelta << Meddle([](TestDeltaRun& t, const QString&) {
                   return change(
                       t.servedDelta(kDelta), [](QByteArray& delta) { delta[100] = char(delta[100] ^ 1); });
               })
            << QByteArray("\"the delta does not match its target: its hashes differ from its target's\"")
            << false;
        QTest::newRow("a delta from another base")
            << true << kPackageBAgain << kDeltaFromOther << nothing
            << QByteArray("\"the kept version 2.1.0.1200 is not the image the delta starts from\"") << false;
        QTest::newRow("a delta over its signed size")
            << true << kPackageB << kDelta << Meddle([](TestDeltaRun& t, const QString&) {
                   return change(
                       t.servedDelta(kDelta), [](QByteArray& delta) { delta += QByteArray(4096, 'x'); });
               })
            << QByteArray("\"the delta's transfer was given up: it grew past the delta's signed length\"")
            << false;
        QTest::newRow("a delta service that fails")
            << true << kPackageB << kDelta
            << Meddle([](TestDeltaRun& t, const QString&) { return QFile::remove(t.servedDelta(kDelta)); })
            << QByteArray("\"the delta's transfer failed (HTTP status 404") << false;
    }

    void secondRun()
    {
        QFETCH(bool, firstRun);
        QFETCH(QString, package);
        QFETCH(QString, delta);
        QFETCH(Meddle, meddle);
        QFETCH(QByteArray, logged);
        QFETCH(bool, fromDelta);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        QTemporaryDir cache;
        QVERIFY(cache.isValid());
        QByteArray marker, log;

        if (firstRun) {
            QVERIFY(release.publish(manifest("2.1.0.1200", kPackageA)));
            installRun("delta-" + tag + "-1", cache.path(), &marker, &log);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(marker, QByteArray("2.1 ran\n"));
            QVERIFY2(log.contains("Kept for the next version's delta: \"Korvane Reader\" \"2.1.0.1200\""),
                log.constData());
        }
        QVERIFY(release.publish(manifest("2.2.0.1300", package, delta)));
        QVERIFY(meddle(*this, cache.path()));
        const int served = service.accessLog().size();
        installRun("delta-" + tag + "-2", cache.path(), &marker, &log);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(marker, QByteArray("2.2 ran\n"));
        QVERIFY2(log.contains(logged), log.constData());

        const QStringList requests = service.accessLog().mid(served);
        const QStringList deltas = requests.filter("/addons/targets/deltas/");
        const QStringList packages = requests.filter('.' + package + ' ');
        if (fromDelta) {
            QVERIFY2(deltas.size() == 1 && deltas.first().contains(QRegularExpression(" status=20[06] ")),
                qPrintable(requests.join('\n')));
            QVERIFY2(packages.isEmpty(), qPrintable(requests.join('\n')));
            QVERIFY(!log.contains("Delta not taken"));
        } else {
            QVERIFY2(packages.size() == 1 && packages.first().contains(QRegularExpression(" status=20[06] ")),
                qPrintable(requests.join('\n')));
        }
        // B is kept in A's place for the delta to the version after it.
        QVERIFY2(log.contains("Kept for the next version's delta: \"Korvane Reader\" \"2.2.0.1300\""),
            log.constData());
    }
};

QTEST_GUILESS_MAIN(TestDeltaRun)
#include "tst_deltarun.moc"
