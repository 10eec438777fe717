// korvane-pack delta and delta-check as a publisher runs them: a delta made
// between two packages is accepted for the package it was made for, and
// delta-check says why it refuses everything else.
#include "deltarebuild.h"
#include "deltatarget.h"
#include "fzipfile.h"
#include "testpackage.h"
#include "tufrepository.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class tst_KorvanePackDelta : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void deltaCheck_data();
    void deltaCheck();
    void usage_data();
    void usage();
    void targetFields();
    void releaseTargets();

private:
    Run pack(const QStringList& arguments);
    QString write(const QString& name, const QByteArray& bytes);

    QTemporaryDir scratch;
    QString oldPackage, newPackage, otherPackage, lookalikePackage, delta;
};

Run tst_KorvanePackDelta::pack(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(KORVANE_PACK), arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString tst_KorvanePackDelta::write(const QString& name, const QByteArray& bytes)
{
    const QString path = scratch.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

void tst_KorvanePackDelta::initTestCase()
{
    QVERIFY(scratch.isValid());
    QByteArray program = TestPackage::pseudoRandom(200000, 1);
    oldPackage = write("reader-2.0.fzip",
        TestPackage()
            .addDirectory("bin/")
            .addFile("bin/reader", program)
            .addFile("update.run", "#!/bin/sh\n")
            .build());
    program.replace(120000, 300, TestPackage::pseudoRandom(300, 2));
    newPackage = write("reader-2.1.fzip",
        TestPackage()
            .addDirectory("bin/")
            .addFile("bin/reader", program)
            .addFile("update.run", "#!/bin/sh\necho 2.1\n")
            .build());
    // The same sizes as the new package, one byte of content apart.
    program[5] = char(program[5] ^ 1);
    lookalikePackage = write("reader-2.1-lookalike.fzip",
        TestPackage()
            .addDirectory("bin/")
            .addFile("bin/reader", program)
            .addFile("update.run", "#!/bin/sh\necho 2.1\n")
            .build());
    otherPackage = write(
        "dictionary-1.4.fzip", TestPackage().addFile("words", TestPackage::pseudoRandom(5000, 3)).build());
    QVERIFY(!oldPackage.isEmpty() && !newPackage.isEmpty() && !otherPackage.isEmpty());
    delta = scratch.filePath("reader-2.0-to-2.1.fzdelta");
    const Run made = pack({"delta", oldPackage, newPackage, "-o", delta});
    QVERIFY2(made.exitCode == 0, made.err.constData());
    QVERIFY(QFile::exists(delta));
    QVERIFY(!QFile::exists(delta + ".partial"));
    QVERIFY2(QFile(delta).size() < QFile(newPackage).size() / 5, QByteArray::number(QFile(delta).size()));
}

void tst_KorvanePackDelta::deltaCheck_data()
{
    QTest::addColumn<QString>("oldArg");
    QTest::addColumn<QString>("deltaArg");
    QTest::addColumn<QString>("newArg");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    QTest::newRow("the delta it was made as") << "old"
                                              << "delta"
                                              << "new" << 0 << "valid:";
    QTest::newRow("another package as the base") << "other"
                                                 << "delta"
                                                 << "new" << 1 << "starts from another version";
    QTest::newRow("another package as the result") << "old"
                                                   << "delta"
                                                   << "other" << 1 << "longer than its limit";
    QTest::newRow("the old package as the result") << "old"
                                                   << "delta"
                                                   << "old" << 1 << "longer than its limit";
    QTest::newRow("a result of the same size that differs")
        << "old"
        << "delta"
        << "lookalike" << 1 << "differs from the image of";
    QTest::newRow("a delta altered after it was made") << "old"
                                                       << "altered"
                                                       << "new" << 1 << "corrupt";
    QTest::newRow("a delta cut short") << "old"
                                       << "cut"
                                       << "new" << 1 << "ends before";
    QTest::newRow("a base that is no package") << "garbage"
                                               << "delta"
                                               << "new" << 1 << "not a package";
    QTest::newRow("a missing delta") << "old"
                                     << "missing"
                                     << "new" << 1 << "No such file";
}

void tst_KorvanePackDelta::deltaCheck()
{
    QFETCH(QString, oldArg);
    QFETCH(QString, deltaArg);
    QFETCH(QString, newArg);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    QFile deltaFile(delta);
    QVERIFY(deltaFile.open(QIODevice::ReadOnly));
    const QByteArray deltaBytes = deltaFile.readAll();
    QByteArray altered = deltaBytes;
    altered[altered.size() - 40] = char(altered[altered.size() - 40] ^ 0x10);
    const QMap<QString, QString> paths {{"old", oldPackage}, {"new", newPackage}, {"other", otherPackage},
        {"lookalike", lookalikePackage}, {"delta", delta}, {"altered", write("altered.fzdelta", altered)},
        {"cut", write("cut.fzdelta", deltaBytes.left(deltaBytes.size() / 2))},
        {"garbage", write("garbage.fzip", "this is not a package, it only looks long enough")},
        {"missing", scratch.filePath("none.fzdelta")}};

    const Run run = pack({"delta-check", paths[oldArg], paths[deltaArg], paths[newArg]});
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0) {
        QVERIFY2(run.out.startsWith(says.toUtf8()), run.out.constData());
    } else {
        QVERIFY2(run.err.startsWith("korvane-pack: delta-check: "), run.err.constData());
        QVERIFY2(run.err.contains(says.toUtf8()), run.err.constData());
    }
}

void tst_KorvanePackDelta::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("delta without -o") << QStringList {"delta", "a.fzip", "b.fzip"};
    QTest::newRow("delta with one package") << QStringList {"delta", "a.fzip", "-o", "d"};
    QTest::newRow("delta-check with two arguments") << QStringList {"delta-check", "a.fzip", "d"};
}

void tst_KorvanePackDelta::usage()
{
    QFETCH(QStringList, arguments);
    const Run run = pack(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(
        run.err.startsWith("usage: korvane-pack " + arguments.first().toUtf8() + " "), run.err.constData());
}

// The fields a release writes into the delta's target: the delta file's own
// length and hashes, and what the updater checks the rebuilt image against.
void tst_KorvanePackDelta::targetFields()
{
    DeltaTarget target;
    std::string error;
    QVERIFY2(describeDeltaTarget(QFile::encodeName(delta).toStdString(),
                 QFile::encodeName(newPackage).toStdString(), "2.0.0.1", "reader-2.1.fzip", target, error),
        error.c_str());

    fzip::FileDescriptor deltaFd(::open(QFile::encodeName(delta).constData(), O_RDONLY));
    digest::FileDigests deltaDigests;
    QVERIFY(digest::digestFile(deltaFd.get(), deltaDigests));
    QCOMPARE(target.delta.length, uint64_t(QFile(delta).size()));
    QVERIFY(target.delta.sha256 == deltaDigests.sha256 && target.delta.sha512 == deltaDigests.sha512);

    // The image field is what rebuilding from the old package gives.
    fzip::FileDescriptor oldFd(::open(QFile::encodeName(oldPackage).constData(), O_RDONLY));
    fzip::FileDescriptor baseFd(::open(
        QFile::encodeName(scratch.filePath("fields.base")).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600));
    fzip::FileDescriptor outFd(::open(
        QFile::encodeName(scratch.filePath("fields.out")).constData(), O_RDWR | O_CREAT | O_TRUNC, 0600));
    DeltaBase base;
    QCOMPARE(fzdelta::baseFromPackage(oldFd.get(), baseFd.get(), base), fzimage::Status::Ok);
    QCOMPARE(fzdelta::applyFile(base, deltaFd.get(), outFd.get(),
                 DeltaLimits {target.image.length, DeltaApplier::kDefaultMemoryCeiling}),
        DeltaApplier::Status::Finished);
    digest::FileDigests rebuilt;
    QVERIFY(digest::digestFile(outFd.get(), rebuilt));
    QCOMPARE(rebuilt.length, target.image.length);
    QVERIFY(rebuilt.sha256 == target.image.sha256 && rebuilt.sha512 == target.image.sha512);

    // The base is the old package's image, as the updater keeps it.
    QCOMPARE(target.baseLength, base.length);
    QVERIFY(target.baseSha256 == base.sha256);

    QCOMPARE(QString::fromStdString(target.customJson()),
        QString("{\"base\":{\"hashes\":{\"sha256\":\"%4\"},\"length\":%5},\"from\":\"2.0.0.1\",\"image\":{"
                "\"hashes\":{\"sha256\":\"%1\",\"sha512\":\"%2\"},"
                "\"length\":%3},\"rebuilds\":\"reader-2.1.fzip\"}")
            .arg(QString::fromStdString(digest::toHex(rebuilt.sha256)),
                QString::fromStdString(digest::toHex(rebuilt.sha512)))
            .arg(rebuilt.length)
            .arg(QString::fromStdString(digest::toHex(base.sha256)))
            .arg(base.length));
    // Text that JSON must escape stays one string.
    target.fromVersion = "2.0\"\n";
    QVERIFY(QString::fromStdString(target.customJson()).contains(",\"from\":\"2.0\\\"\\u000a\","));

    // A delta is described only for the package it rebuilds.
    DeltaTarget other;
    QVERIFY(!describeDeltaTarget(QFile::encodeName(delta).toStdString(),
        QFile::encodeName(lookalikePackage).toStdString(), "2.0.0.1", "reader-2.1.fzip", other, error));
    QVERIFY2(QByteArray::fromStdString(error).contains("does not rebuild"), error.c_str());
}

// korvane-pack release with a module's "deltas": each delta a target of its
// own beside the package's, stored under its consistent name, its custom
// naming the base image, the version it starts from, the package target it
// rebuilds and that package's image; a delta of another package is refused.
void tst_KorvanePackDelta::releaseTargets()
{
    TufRepository repo(QStringLiteral(KORVANE_PACK), scratch.filePath("release"));
    QVERIFY2(repo.create(), repo.lastOutput().constData());
    const auto copy = [&](const QString& from, const QString& to) {
        QFile file(from);
        return file.open(QIODevice::ReadOnly) && repo.write(to, file.readAll());
    };
    QVERIFY(copy(newPackage, "reader-2.1.fzip") && copy(delta, "deltas/reader-2.0-to-2.1.fzdelta")
        && copy(lookalikePackage, "lookalike.fzip"));
    const QString manifest = R"({ "for": { "product": "KorvaneReader", "platform": "x86",
        "languages": ["en-US"], "versions": ["1.0.0.0", "2.9.9.9"] },
      "modules": [ { "name": "Korvane Reader", "version": "2.1.0.1200", "description": "Faster pages.",
        "package": "%1", "deltas": [ { "from": "2.0.0.1", "file": "deltas/reader-2.0-to-2.1.fzdelta" } ] } ] })";
    QVERIFY2(repo.release(
                 "feed", manifest.arg("reader-2.1.fzip").toUtf8(), "http://downloads.example.com/targets"),
        repo.lastOutput().constData());

    QFile targetsFile(repo.repository() + "/metadata/1.targets.json");
    QVERIFY(targetsFile.open(QIODevice::ReadOnly));
    const QJsonObject targets = QJsonDocument::fromJson(targetsFile.readAll())
                                    .object()
                                    .value("signed")
                                    .toObject()
                                    .value("targets")
                                    .toObject();
    QVERIFY(targets.contains("packages/reader-2.1.fzip"));
    const QJsonObject deltaTarget = targets.value("deltas/reader-2.0-to-2.1.fzdelta").toObject();
    DeltaTarget expected;
    std::string error;
    QVERIFY(describeDeltaTarget(QFile::encodeName(delta).toStdString(),
        QFile::encodeName(newPackage).toStdString(), "2.0.0.1", "packages/reader-2.1.fzip", expected, error));
    QCOMPARE(qint64(deltaTarget.value("length").toDouble()), qint64(expected.delta.length));
    QCOMPARE(deltaTarget.value("hashes").toObject().value("sha512").toString(),
        QString::fromStdString(digest::toHex(expected.delta.sha512)));
    QCOMPARE(QJsonDocument(deltaTarget.value("custom").toObject()).toJson(QJsonDocument::Compact),
        QByteArray::fromStdString(expected.customJson()));
    QVERIFY(!repo.consistentTarget("deltas", "reader-2.0-to-2.1.fzdelta").isEmpty());

    QVERIFY(!repo.release(
        "feed", manifest.arg("lookalike.fzip").toUtf8(), "http://downloads.example.com/targets"));
    QVERIFY2(repo.lastOutput().contains("does not rebuild"), repo.lastOutput().constData());
}

QTEST_GUILESS_MAIN(tst_KorvanePackDelta)
#include "tst_korvanepackdelta.moc"
