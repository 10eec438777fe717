#include "deltawriter.h"
#include "dlgdownload.h"
#include "eventloopwait.h"
#include "fixturehttpserver.h"
#include "installenv.h"
#include "messagelog.h"
#include "modaldriver.h"
#include "moduleinfo.h"
#include "packagecache.h"
#include "packageimage.h"
#include "queuenotices.h"
#include "strictjson.h"
#include "testenv.h"
#include "testpackage.h"
#include "trustcrypto.h"
#include "updaterapp.h"

#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

// The download window's queue on the delta road, in process against the
// fixture server, for what a real service cannot do on demand: a delta
// service that stalls, and a release whose delta rebuilds another image than
// its target signs. Each ends with the full package installed in the same
// run, no notice shown and a log line naming the cause; on the road the
// window counts the delta's bytes.
namespace {

using namespace QueueNotices;

QByteArray imageOf(const QByteArray& package, const QString& scratch)
{
    QFile in(scratch + "/image.in");
    if (!in.open(QIODevice::WriteOnly) || in.write(package) != package.size())
        return {};
    in.close();
    const int from = ::open(QFile::encodeName(in.fileName()).constData(), O_RDONLY);
    const int to
        = ::open(QFile::encodeName(scratch + "/image.out").constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const bool made = from >= 0 && to >= 0 && fzimage::writeImage(from, to) == fzimage::Status::Ok;
    ::close(from);
    ::close(to);
    QFile out(scratch + "/image.out");
    return made && out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
}

QByteArray deltaOf(const QByteArray& fromImage, const QByteArray& toImage, const QString& scratch)
{
    const auto put = [&](const QString& name, const QByteArray& bytes) {
        QFile file(scratch + '/' + name);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    DeltaWriter writer;
    if (!put("from.image", fromImage) || !put("to.image", toImage)
        || !writer.write(QFile::encodeName(scratch + "/from.image").toStdString(),
            QFile::encodeName(scratch + "/to.image").toStdString(),
            QFile::encodeName(scratch + "/made.fzdelta").toStdString(), 6))
        return {};
    QFile made(scratch + "/made.fzdelta");
    return made.open(QIODevice::ReadOnly) ? made.readAll() : QByteArray();
}

trust::JsonValue digestsJson(const QByteArray& bytes, bool withSha512 = true)
{
    trust::JsonValue hashes = trust::JsonValue::object();
    hashes.set("sha256", trust::JsonValue::string(trust::sha256Hex(bytes.toStdString())));
    if (withSha512)
        hashes.set("sha512", trust::JsonValue::string(trust::sha512Hex(bytes.toStdString())));
    trust::JsonValue digests = trust::JsonValue::object();
    digests.set("hashes", hashes);
    digests.set("length", trust::JsonValue::integer(bytes.size()));
    return digests;
}

} // namespace

class TestDeltaQueue : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryConfigHome> config;
    std::unique_ptr<InstallEnvironment> env;
    std::unique_ptr<FixtureHttpServer> server;
    std::unique_ptr<UpdaterApp> app;
    std::unique_ptr<ModalDriver> driver;
    std::unique_ptr<MODULEINFO> module;
    QTemporaryDir scratch;

    DlgDownload* window() const { return app->downloadWindow; }
    QString marker() const { return env->workPath() + "/reader.marker"; }

    bool waitForEnd(int timeoutMs = 20000)
    {
        return runEventLoopUntil([this] { return app->skipEventLoop; }, timeoutMs);
    }

private slots:
    void init()
    {
        QVERIFY(scratch.isValid());
        config = std::make_unique<TemporaryConfigHome>();
        env = std::make_unique<InstallEnvironment>();
        QVERIFY(env->isValid());
        server = std::make_unique<FixtureHttpServer>();
        QVERIFY(server->isListening());
        app = std::make_unique<UpdaterApp>(nullptr, 0);
        window()->setDownloaderTimerIntervals(5000, 1000);
        driver = std::make_unique<ModalDriver>();
        driver->setStepTimeout(15000);
        driver->rejectUnexpectedDialogs();
    }

    void cleanup()
    {
        driver.reset();
        app.reset();
        if (server)
            server->closeAllConnections();
        server.reset();
        module.reset();
        env.reset();
        config.reset();
    }

    void road_data()
    {
        QTest::addColumn<QString>("kind"); // the road, stall, other result
        QTest::addColumn<QString>("logged");
        QTest::newRow("the road") << "road"
                                  << "Installing from a delta: \"Korvane Reader\" \"deltas/reader.fzdelta\"";
        QTest::newRow("a delta service that stalls") << "stall"
                                                     << "Delta not taken, downloading the full package: "
                                                        "\"Korvane Reader\" \"the delta's transfer was given "
                                                        "up: it stalled\"";
        QTest::newRow("a delta whose result differs from the signed one")
            << "other result"
            << "Delta not taken, downloading the full package: \"Korvane Reader\" \"the rebuilt image "
               "differs from "
               "the one its target names\"";
    }

    void road()
    {
        QFETCH(QString, kind);
        QFETCH(QString, logged);

        // Version 1.0 kept as its image, 2.0 released with a delta from it.
        const QByteArray payload = TestPackage::pseudoRandom(100000, 3);
        const QByteArray oldPackage
            = TestPackage()
                  .addFile("Setup.xml", "<setup/>\n")
                  .addFile("install.run", InstallEnvironment::markerScript(marker(), "1.0"))
                  .addFile("payload", payload)
                  .build();
        QByteArray changed = payload;
        changed.replace(5000, 100, TestPackage::pseudoRandom(100, 4));
        const auto newPackageWith = [&](const QByteArray& content) {
            return TestPackage()
                .addFile("Setup.xml", "<setup/>\n")
                .addFile("install.run", InstallEnvironment::markerScript(marker(), "2.0"))
                .addFile("payload", content)
                .build();
        };
        const QByteArray newPackage = newPackageWith(changed);
        const QByteArray oldImage = imageOf(oldPackage, scratch.path());
        const QByteArray newImage = imageOf(newPackage, scratch.path());
        changed[7] = char(changed[7] ^ 1);
        const QByteArray lookalikeImage = imageOf(newPackageWith(changed), scratch.path());
        const QByteArray delta = deltaOf(oldImage, newImage, scratch.path());
        QVERIFY(!oldImage.isEmpty() && !newImage.isEmpty() && !lookalikeImage.isEmpty() && !delta.isEmpty());

        {
            QString cause;
            fzip::FileDescriptor folder(PackageCache::openFolder(PackageCache::defaultFolder(), cause));
            QVERIFY2(folder.get() >= 0, qPrintable(cause));
            QVERIFY(PackageCache::defaultFolder().startsWith(env->workPath().section('/', 0, -2)));
            PackageCache cache(folder.get());
            QFile image(scratch.filePath("image.kept"));
            QVERIFY(image.open(QIODevice::ReadWrite) && image.write(oldImage) == oldImage.size()
                && image.flush());
            PackageCache::Record record;
            record.module = "Korvane Reader";
            record.version = "1.0";
            record.target = "packages/reader.zqf";
            QVERIFY2(cache.keepImage(record, image.handle(), cause), qPrintable(cause));
        }

        // The package target and its address, stored under its consistent name.
        const QString packageTarget = env->addTarget(newPackage, "reader.zqf");
        const QByteArray packagePath = "/targets/packages/"
            + QByteArray::fromStdString(trust::sha256Hex(newPackage.toStdString())) + ".reader.zqf";
        server->setResponse(packagePath, FixtureResponse::ok(newPackage));
        trust::TargetFile deltaTarget;
        deltaTarget.length = delta.size();
        deltaTarget.hashes = {{"sha256", trust::sha256Hex(delta.toStdString())},
            {"sha512", trust::sha512Hex(delta.toStdString())}};
        deltaTarget.custom = trust::JsonValue::object();
        deltaTarget.custom.set("base", digestsJson(oldImage, false));
        deltaTarget.custom.set("from", trust::JsonValue::string("1.0"));
        deltaTarget.custom.set("image", digestsJson(kind == "other result" ? lookalikeImage : newImage));
        deltaTarget.custom.set("rebuilds", trust::JsonValue::string(packageTarget.toStdString()));
        env->addTargetFile("deltas/reader.fzdelta", deltaTarget);
        const QByteArray deltaPath = "/targets/deltas/"
            + QByteArray::fromStdString(trust::sha256Hex(delta.toStdString())) + ".reader.fzdelta";
        FixtureResponse deltaResponse = FixtureResponse::ok(delta);
        if (kind == "stall") {
            deltaResponse.dripBytes = 8;
            deltaResponse.dripIntervalMs = 40;
            deltaResponse.stallAfterBytes = 120;
        }
        server->setResponse(deltaPath, deltaResponse);

        module = std::make_unique<MODULEINFO>();
        module->name = "Korvane Reader";
        module->version = "2.0";
        module->description = "Korvane Reader 2.0";
        module->downloadUrl = server->url(packagePath).toString();
        module->size = QString::number(newPackage.size()) + "B";
        module->target = packageTarget;

        driver->clickButton("DlgMessage", "pushButton_ok");
        MessageLog log;
        window()->setSelectUpdates({module.get()});
        window()->setTrustedTargets(env->trustedTargets());
        window()->startShowDownload();
        QVERIFY(waitForEnd());
        QVERIFY2(driver->allDone(), qPrintable(driver->errorText()));
        QVERIFY(driver->unexpectedDialogs().isEmpty());
        QTRY_COMPARE(InstallEnvironment::readFile(marker()), QByteArray("2.0"));
        QCOMPARE(log.withText(logged).size(), 1);
        int deltaRequests = 0, packageRequests = 0;
        for (const FixtureRequest& request : server->requests()) {
            deltaRequests += request.path() == deltaPath;
            packageRequests += request.path() == packagePath;
        }
        QCOMPARE(deltaRequests, 1);
        QCOMPARE(packageRequests, kind == "road" ? 0 : 1);
        QCOMPARE(window()->findChild<QProgressBar*>("progressBar")->value(), 100);
        // The installed version is kept in the old one's place.
        QCOMPARE(log.withText("Kept for the next version's delta: \"Korvane Reader\" \"2.0\"").size(), 1);
        // Nothing of the delta stays in the storage folder.
        QVERIFY(!QFile::exists(env->storagePath() + "reader.fzdelta"));
    }
};

QTEST_MAIN(TestDeltaQueue)
#include "tst_deltaqueue.moc"
