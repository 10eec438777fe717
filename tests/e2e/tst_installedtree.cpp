#include "nginxfixture.h"
#include "updaterwindows.h"
#include "xvfbdisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The Debian packages of this build tree (made by CPack in the fixture test
// korvane_test_packages) unpacked into a scratch root as dpkg would install
// them: the files are where the layout promises, and the updater runs from
// there on a virtual X display through a real check against nginx, finding its
// translations in its own folder, with a reply written by the packaged
// korvane-pack.
namespace {

const int kDialogWaitMs = 30000;
const int kRunWaitMs = 60000;

const char kNothingNew[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons>\n</addons>\n";
const QString kQueryPath = QStringLiteral("/addons/get_addons.php/get_addons.php?");

struct Language
{
    int language;
    int country;
};
const Language kEnglish = {31, 225}; // QLocale::English, QLocale::UnitedStates

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a program to its end; its exit code (-1 when it did not end normally)
// and its output.
int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ended = process.waitForFinished(60000);
    if (output)
        *output = process.readAll();
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The folder of the packages under test: those of this build tree, or the
// folder KORVANE_TEST_PACKAGES names (dist/ of scripts/package, say).
QString packageFolder()
{
    return qEnvironmentVariable("KORVANE_TEST_PACKAGES", QStringLiteral(KORVANE_TEST_PACKAGES));
}

QString packageFile(const QString& name)
{
    const QStringList found = QDir(packageFolder()).entryList({name + "_*.deb"}, QDir::Files);
    return found.size() == 1 ? packageFolder() + '/' + found.first() : QString();
}

// The package names of a Depends field ("libc6 (>= 2.34), libqt5core5t64
// (>= 5.15.1)" gives libc6 and libqt5core5t64), alternatives included.
QStringList dependencyNames(const QByteArray& depends)
{
    QStringList names;
    for (const QString& entry : QString::fromUtf8(depends).split(QRegularExpression("[,|]"), Qt::SkipEmptyParts))
        names << entry.trimmed().section(' ', 0, 0).section(':', 0, 0);
    return names;
}

// The shared libraries a program loads, by file name, with the path where this
// system's dynamic linker finds each (ldd).
QMap<QString, QString> linkedLibraries(const QString& program)
{
    QByteArray output;
    QMap<QString, QString> found;
    if (run("ldd", {program}, &output) != 0)
        return found;
    const QRegularExpression line(R"(^\s*(\S+) => (/\S+) \()");
    for (const QString& text : QString::fromUtf8(output).split('\n')) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            found.insert(match.captured(1), match.captured(2));
    }
    return found;
}

// The path of the linked library whose file name starts so; empty when none.
QString libraryPath(const QMap<QString, QString>& linked, const QString& start)
{
    for (auto it = linked.cbegin(); it != linked.cend(); ++it)
        if (it.key().startsWith(start))
            return it.value();
    return QString();
}

// The package that holds the file, as "dpkg -S" names it (without its
// architecture). dpkg knows each file under the path its package gives, which
// on a merged /usr may differ from the one the linker took (/lib and /usr/lib),
// so both are asked, and the link's target.
QString owningPackage(const QString& path)
{
    if (path.isEmpty())
        return QString();
    QStringList candidates {path, QFileInfo(path).canonicalFilePath()};
    for (const QString& known : QStringList(candidates))
        candidates << (known.startsWith("/usr/") ? known.mid(4) : "/usr" + known);
    for (const QString& candidate : candidates) {
        QByteArray output;
        if (candidate.isEmpty() || run("dpkg", {"-S", candidate}, &output) != 0)
            continue;
        const QString first = QString::fromUtf8(output).section('\n', 0, 0);
        const int end = first.indexOf(": ");
        if (end > 0)
            return first.left(end).section(',', 0, 0).section(':', 0, 0).trimmed();
    }
    return QString();
}

// One manual check by one updater program in the given language: the reader's
// settings, its own configuration, data and temporary folders. The message it
// shows is photographed and confirmed with its OK button.
class ManualCheck
{
public:
    ManualCheck(XvfbDisplay& display, const QString& program)
        : display(display)
        , program(program)
    {
    }

    ~ManualCheck()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // readerFolder: the reader's installation directory as the reader stores
    // it; none when empty, so that the updater looks in its own folder.
    bool start(const QString& host, Language language, const QString& readerFolder)
    {
        for (const char* sub : {"config/Korvane Software", "tmp", "data"})
            QDir().mkpath(root.filePath(QString::fromLatin1(sub)));
        QDir().mkdir(root.filePath("runtime"));
        QFile::setPermissions(root.filePath("runtime"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        {
            QSettings settings(root.filePath("config/Korvane Software/Korvane Reader.conf"), QSettings::IniFormat);
            settings.setValue("Quillet_UpdateParam",
                "type:\"Update List\",updater:\"Manual\",product:\"KorvaneReader\",version:\"2.0.3.1500\"");
            if (!readerFolder.isEmpty())
                settings.setValue("Quillet_UpdateOldPath", readerFolder);
            settings.setValue("Preferences/Languages/nChooseLanType", 1);
            settings.setValue("Preferences/Languages/nChooseLan", language.language);
            settings.setValue("Preferences/Languages/nChooseCountry", language.country);
            settings.setValue("Window Position", QPoint(200, 100));
            settings.setValue("Window Size", QSize(800, 600));
            settings.sync();
            if (settings.status() != QSettings::NoError)
                return false;
        }
        QProcessEnvironment environment = display.environment(QProcessEnvironment::systemEnvironment());
        environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
        environment.insert("XDG_DATA_HOME", root.filePath("data"));
        environment.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
        environment.insert("TMPDIR", root.filePath("tmp"));
        environment.insert("KORVANE_UPDATE_HOST", host);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(root.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, QStringList());
        return process.waitForStarted(10000);
    }

    // Waits for the message, photographs it once painted and presses OK.
    bool confirmMessage()
    {
        const QDeadlineTimer deadline(kDialogWaitMs);
        while (!deadline.hasExpired() && process.state() == QProcess::Running) {
            for (const XvfbDisplay::Window& window : display.visibleWindows(process.processId())) {
                if (updaterWindowOf(window.geometry.width()) != UpdaterWindow::Message)
                    continue;
                if (!photograph(window))
                    return false;
                return display.click(window,
                    QPoint(window.geometry.width() - kRightButtonFromRight,
                        window.geometry.height() - kRightButtonFromBottom));
            }
            QTest::qWait(50);
        }
        return false;
    }

    // The exit code, or -1 when the run did not end normally in time.
    int finish()
    {
        if (!process.waitForFinished(kRunWaitMs))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QImage message() const { return shot; }
    QByteArray output() { return process.readAll(); }

private:
    bool photograph(const XvfbDisplay::Window& window)
    {
        const QString path = root.filePath("message.png");
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            if (display.screenshot(window, path)) {
                shot = QImage(path);
                if (XvfbDisplay::isPainted(shot))
                    return true;
            }
            QTest::qWait(50);
        }
        return false;
    }

    XvfbDisplay& display;
    QString program;
    QTemporaryDir root;
    QProcess process;
    QImage shot;
};

} // namespace

class TestInstalledTree : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QString root; // the scratch root the packages are unpacked into
    XvfbDisplay display;
    NginxFixture service;
    QImage english;

    QString installed(const QString& path) const { return root + '/' + path; }
    QString installedUpdater() const { return installed("usr/libexec/korvane-updater/korvane-updater"); }

    // A manual check against the service; the message it showed, or a null
    // image when the run failed. Xvfb resets itself when its last client
    // leaves (the previous run, xdotool, import) and refuses connections
    // meanwhile; a program that met that is started again, at most twice.
    QImage messageOf(const QString& program, Language language, const QString& readerFolder = QString())
    {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const int queriesBefore = queryCount();
            ManualCheck check(display, program);
            if (!check.start(service.hostAndPort(), language, readerFolder) || !check.confirmMessage()) {
                const QByteArray output = check.output();
                qWarning() << program << "showed no message:" << output;
                if (output.contains("could not connect to display") && queryCount() == queriesBefore)
                    continue;
                return QImage();
            }
            const int exitCode = check.finish();
            const QStringList queries = service.accessLog().filter(kQueryPath);
            if (exitCode != 0 || queries.size() != queriesBefore + 1 || !queries.last().contains(" status=200 ")) {
                qWarning() << program << "exit code" << exitCode << "queries" << queries << check.output();
                return QImage();
            }
            return check.message();
        }
        return QImage();
    }

    int queryCount() const { return service.accessLog().filter(kQueryPath).size(); }

private slots:
    void initTestCase()
    {
        if (!XvfbDisplay::isAvailable() || !NginxFixture::isAvailable())
            QSKIP("needs Xvfb, xdotool, ImageMagick, xprop and nginx (scripts/setup installs them)");
        if (QStandardPaths::findExecutable("dpkg-deb").isEmpty())
            QSKIP("needs dpkg-deb");
        if (packageFile("korvane-updater").isEmpty() || packageFile("korvane-pack").isEmpty())
            QSKIP("the packages were not made (see the test korvane_test_packages)");
        QVERIFY(work.isValid());
        qputenv("TMPDIR", QFile::encodeName(work.path()));
        root = work.filePath("root");
        for (const char* name : {"korvane-updater", "korvane-pack"}) {
            QByteArray output;
            QVERIFY2(run("dpkg-deb", {"-x", packageFile(name), root}, &output) == 0, output.constData());
        }
        QVERIFY2(display.start(), qPrintable(display.errorString()));
        QVERIFY2(service.start(), qPrintable(service.errorString()));

        // A reply that offers nothing. Neither build trusts a root, so both
        // refuse it alike, each in the language it speaks.
        QVERIFY(service.setUpdateReply(kNothingNew));
    }

    void cleanupTestCase()
    {
        service.stop();
        display.stop();
    }

    // The files of both packages, where the layout puts them.
    void installedFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::newRow("updater") << "usr/libexec/korvane-updater/korvane-updater" << true;
        QTest::newRow("korvane-pack") << "usr/bin/korvane-pack" << true;
        QTest::newRow("manual page") << "usr/share/man/man1/korvane-pack.1.gz" << false;
        for (const char* locale : {"zh_cn", "zh_tw", "ja_jp", "ko_kr", "en_us"})
            QTest::addRow("quillet_%s through the link", locale)
                << QStringLiteral("usr/libexec/korvane-updater/lang/%1/quillet_%1.qm").arg(locale) << false;
        for (const char* qt : {"zh_cn/qt_zh_CN", "zh_tw/qt_zh_TW", "ko_kr/qt_ko_KR", "zh_cn/qtbase_zh_CN"})
            QTest::addRow("%s", qt) << QStringLiteral("usr/share/korvane-updater/lang/%1.qm").arg(qt) << false;
        for (const char* package : {"korvane-updater", "korvane-pack"}) {
            QTest::addRow("%s copyright", package)
                << QStringLiteral("usr/share/doc/%1/copyright").arg(package) << false;
            QTest::addRow("%s changelog", package)
                << QStringLiteral("usr/share/doc/%1/changelog.Debian.gz").arg(package) << false;
        }
    }
    void installedFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo file(installed(path));
        QVERIFY2(file.isFile(), qPrintable(path));
        QVERIFY(file.size() > 0);
        QCOMPARE(file.isExecutable(), executable);
    }

    void nothingOutsideUsr()
    {
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), {"usr"});
        QCOMPARE(QDir(installed("usr")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList({"bin", "libexec", "share"}));
    }

    // The lang link is relative, so that it holds in any root.
    void languageLinkIsRelative()
    {
        const QString link = installed("usr/libexec/korvane-updater/lang");
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFile::symLinkTarget(link), installed("usr/share/korvane-updater/lang"));
        QCOMPARE(QFileInfo(QFile::symLinkTarget(link)).canonicalFilePath(),
            QFileInfo(installed("usr/share/korvane-updater/lang")).canonicalFilePath());
    }

    void copyrightIsMachineReadable()
    {
        for (const char* package : {"korvane-updater", "korvane-pack"}) {
            const QByteArray text = readFile(installed(QStringLiteral("usr/share/doc/%1/copyright").arg(package)));
            QVERIFY2(text.startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"),
                package);
            QVERIFY(text.contains("\nFiles: *\n"));
        }
    }

    // The dependencies come from the libraries the binaries link: each
    // library named here (by the start of its file name) is linked, and the
    // package that holds it on this system, as dpkg names it, is a
    // dependency; the libraries named "not" are neither.
    void dependenciesAreComputed_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("libraries");
        QTest::addColumn<QStringList>("notLinked");
        QTest::newRow("korvane-updater")
            << "korvane-updater" << "usr/libexec/korvane-updater/korvane-updater"
            << QStringList {"libQt5Widgets.so", "libQt5Network.so", "libQt5Gui.so", "libQt5Core.so", "liblzma.so",
                   "libsodium.so", "libc.so"}
            << QStringList();
        QTest::newRow("korvane-pack") << "korvane-pack" << "usr/bin/korvane-pack"
                                      << QStringList {"libQt5Core.so", "liblzma.so", "libsodium.so", "libc.so"}
                                      << QStringList {"libQt5Widgets.so", "libQt5Network.so"};
    }
    void dependenciesAreComputed()
    {
        QFETCH(QString, package);
        QFETCH(QString, program);
        QFETCH(QStringList, libraries);
        QFETCH(QStringList, notLinked);
        QByteArray depends;
        QCOMPARE(run("dpkg-deb", {"-f", packageFile(package), "Depends"}, &depends), 0);
        const QStringList dependencies = dependencyNames(depends);
        const QMap<QString, QString> linked = linkedLibraries(installed(program));
        QVERIFY2(!linked.isEmpty(), qPrintable(program));
        for (const QString& library : libraries) {
            const QString path = libraryPath(linked, library);
            QVERIFY2(!path.isEmpty(), qPrintable(library + " is not linked by " + program));
            const QString owner = owningPackage(path);
            QVERIFY2(!owner.isEmpty(), qPrintable("dpkg -S names no package for " + path));
            QVERIFY2(dependencies.contains(owner), qPrintable(owner + " (" + path + ") missing in: " + depends));
        }
        // Widgets and Network as the updater links them.
        const QMap<QString, QString> updaterLinks = linkedLibraries(installedUpdater());
        for (const QString& library : notLinked) {
            QVERIFY2(libraryPath(linked, library).isEmpty(), qPrintable(library + " is linked by " + program));
            const QString owner = owningPackage(libraryPath(updaterLinks, library));
            QVERIFY2(!owner.isEmpty(), qPrintable(library));
            QVERIFY2(!dependencies.contains(owner), qPrintable(owner + " in: " + depends));
        }
    }

    // The installed updater's log lines carry the unit names as their
    // context, as the build tree's do, whatever flags built the package.
    void installedUpdaterLogsUnitNames()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        {
            QSettings settings(home.filePath("config/Korvane Software/Korvane Reader.conf"), QSettings::IniFormat);
            settings.setValue("Quillet_UpdateParam", "type:\"None\"");
        }
        QProcess updater;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_RUNTIME_DIR", home.path());
        environment.insert("TMPDIR", home.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QT_MESSAGE_PATTERN", "%{file}: %{message}");
        updater.setProcessEnvironment(environment);
        updater.setProcessChannelMode(QProcess::MergedChannels);
        updater.start(installedUpdater(), QStringList());
        QVERIFY(updater.waitForFinished(kRunWaitMs));
        QCOMPARE(updater.exitCode(), 0);
        const QByteArray output = updater.readAll();
        QVERIFY2(output.contains("src/updaterapp: Updater Param:  \"type:\\\"None\\\"\"\n"), output.constData());
    }

    // The installed updater, given no reader folder, finds the catalogues in
    // its own folder: its message looks exactly like the build tree's
    // updater's with the build's lang/ named as the reader folder, and unlike
    // the English one.
    void installedUpdaterSpeaksTheLanguage_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("country");
        QTest::newRow("zh_CN") << 25 << 44;
        QTest::newRow("zh_TW") << 25 << 208;
        QTest::newRow("ja_JP") << 59 << 108;
        QTest::newRow("ko_KR") << 66 << 114;
    }
    void installedUpdaterSpeaksTheLanguage()
    {
        QFETCH(int, language);
        QFETCH(int, country);
        if (english.isNull())
            english = messageOf(installedUpdater(), kEnglish);
        QVERIFY(!english.isNull());

        const QImage reference
            = messageOf(QStringLiteral(KORVANE_UPDATER), {language, country}, QStringLiteral(KORVANE_BINARY_DIR));
        QVERIFY(!reference.isNull());
        const QImage translated = messageOf(installedUpdater(), {language, country});
        QVERIFY(!translated.isNull());
        QVERIFY2(translated == reference, "the installed updater's message differs from the build tree's");
        QVERIFY2(translated != english, "the installed updater's message is the English one");
    }
};

QTEST_MAIN(TestInstalledTree)
#include "tst_installedtree.moc"
