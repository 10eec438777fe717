#include "childoftestprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace {

// Stands in for a libFuzzer target: starts a child, records both process ids
// and the scratch folder it was given (TMPDIR), and lasts as long as its
// -max_total_time.
const char kFakeTarget[] = R"(#!/bin/sh
seconds=1
for argument; do
  case "$argument" in -max_total_time=*) seconds=${argument#-max_total_time=} ;; esac
done
sleep "$seconds" &
echo "$$ $! $TMPDIR" > "$FAKE_RECORDS/${0##*/}.part"
mv "$FAKE_RECORDS/${0##*/}.part" "$FAKE_RECORDS/${0##*/}"
wait
)";

const QStringList kTargets {QStringLiteral("fuzz_one"), QStringLiteral("fuzz_two")};

// fuzz/run as the test's child, with the signals it traps at their defaults
// whatever the test inherited (a shell cannot trap a signal ignored on entry).
class RunProcess : public ChildOfTestProcess
{
protected:
    void setupChildProcess() override
    {
        ChildOfTestProcess::setupChildProcess();
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
    }
};

// No such process, or only its exit status is left.
bool gone(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

} // namespace

// fuzz/run, the CI's fuzz stage, on a build whose targets are stand-ins: it
// stops every fuzzer it started and removes its folders, when the targets end
// and when it is interrupted.
class TestFuzzRun : public QObject
{
    Q_OBJECT

    struct Record
    {
        qint64 target = 0;
        qint64 child = 0;
        QString scratch;
    };

    QTemporaryDir dir;

    QString path(const QString& relative) const { return dir.filePath(relative); }

    void start(RunProcess& run, int seconds)
    {
        QDir(path("records")).removeRecursively();
        QDir(path("tmp")).removeRecursively();
        QVERIFY(QDir().mkpath(path("records")));
        QVERIFY(QDir().mkpath(path("tmp")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), path("tmp"));
        environment.insert(QStringLiteral("FAKE_RECORDS"), path("records"));
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral(KORVANE_SOURCE_DIR "/fuzz/run"), {path("build"), QString::number(seconds)});
        QVERIFY(run.waitForStarted(10000));
    }

    // Waits (at most 20 s) until every stand-in has written its record.
    QVector<Record> records() const
    {
        QVector<Record> found;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            found.clear();
            for (const QString& target : kTargets) {
                QFile file(path("records/" + target));
                if (!file.open(QIODevice::ReadOnly))
                    break;
                const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
                if (fields.size() != 3)
                    break;
                found.append({fields[0].toLongLong(), fields[1].toLongLong(), QString::fromLocal8Bit(fields[2])});
            }
            if (found.size() == kTargets.size())
                return found;
            QTest::qWait(20);
        }
        return {};
    }

    // Nothing of the run is left: no process, no scratch folder, no work folder.
    void verifyNothingLeft(const QVector<Record>& started)
    {
        for (const Record& record : started) {
            QVERIFY2(gone(record.target), qPrintable(QString("stand-in %1 still runs").arg(record.target)));
            QVERIFY2(gone(record.child), qPrintable(QString("its child %1 still runs").arg(record.child)));
            QVERIFY2(!QFileInfo::exists(record.scratch), qPrintable(record.scratch));
        }
        QVERIFY2(QDir(path("tmp")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            qPrintable(QDir(path("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ')));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(path("build/fuzz")));
        for (const QString& target : kTargets) {
            QFile file(path("build/fuzz/" + target));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(kFakeTarget) == qint64(sizeof kFakeTarget - 1));
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
    }

    void endsWithItsTargets()
    {
        RunProcess run;
        start(run, 1);
        const QVector<Record> started = records();
        QCOMPARE(started.size(), kTargets.size());
        QVERIFY(run.waitForFinished(20000));
        const QByteArray output = run.readAll();
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, output.constData());
        for (const QString& target : kTargets)
            QVERIFY2(output.contains("fuzz: " + target.toUtf8() + ":"), output.constData());
        verifyNothingLeft(started);
    }

    void stopsItsFuzzersWhenInterrupted_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("INT") << int(SIGINT) << 130;
        QTest::newRow("TERM") << int(SIGTERM) << 143;
        QTest::newRow("HUP") << int(SIGHUP) << 129;
    }

    void stopsItsFuzzersWhenInterrupted()
    {
        QFETCH(int, signalNumber);
        QFETCH(int, exitCode);
        RunProcess run;
        start(run, 60);
        const QVector<Record> started = records();
        QCOMPARE(started.size(), kTargets.size());
        QVERIFY(::kill(pid_t(run.processId()), signalNumber) == 0);
        QVERIFY(run.waitForFinished(20000));
        const QByteArray output = run.readAll();
        QVERIFY2(run.exitStatus() == QProcess::NormalExit, output.constData());
        QCOMPARE(run.exitCode(), exitCode);
        QVERIFY2(output.contains("fuzz: interrupted; fuzzers stopped"), output.constData());
        verifyNothingLeft(started);
    }
};

QTEST_GUILESS_MAIN(TestFuzzRun)
#include "tst_fuzzrun.moc"
