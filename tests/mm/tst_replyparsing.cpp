#include "countingsystemmgr.h"
#include "creadermodulemanager.h"
#include "hostilexml.h"
#include "messagelog.h"
#include "replydocument.h"
#include "setup_commandline.h"
#include "temporaryworkdirs.h"
#include "testtrust.h"
#include "updaterapp.h"
#include "xmltreedump.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Unless stop() is called within a few seconds, opens the given FIFOs for
// writing and closes them again, over and over until stop(): an open for
// reading that waits for a writer then returns, and stop() tells that one had
// to be released.
class FifoWatchdog
{
public:
    explicit FifoWatchdog(const QStringList& paths)
        : thread([this, paths] {
            std::unique_lock<std::mutex> lock(mutex);
            auto wait = std::chrono::milliseconds(5000);
            while (!stopped.wait_for(lock, wait, [this] { return done; })) {
                wait = std::chrono::milliseconds(50);
                for (const QString& path : paths) {
                    const QByteArray native = QFile::encodeName(path);
                    struct stat status;
                    if (::stat(native.constData(), &status) != 0 || !S_ISFIFO(status.st_mode))
                        continue;
                    // Succeeds only while someone has the FIFO open for reading.
                    const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        fired = true;
                        ::close(fd);
                    }
                }
            }
        })
    {
    }
    ~FifoWatchdog() { stop(); }
    // Ends the watch; true when the watchdog had to step in.
    bool stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        stopped.notify_all();
        if (thread.joinable())
            thread.join();
        return fired;
    }

private:
    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
    std::atomic<bool> fired {false};
    std::thread thread;
};

} // namespace

// Reading the service's reply and the installed-module list into records: the
// attribute decoding, the express and result filters, the list rules applied
// after the loop, and replies that are not what they should be.
class TestReplyParsing : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestTrust> trustMetadata;

    struct Parsed
    {
        QStringList names;
        QString updaterInfoVersion;
    };

    // Parses reply, published as a reply target (and, when given, an
    // UpdaterInfo.xml in the working directory), against the published
    // targets.
    static QStringList parse(CReaderModuleManager& manager, const TemporaryWorkDirs& dirs,
        const QByteArray& unsignedReply, bool publish = true)
    {
        const QByteArray reply = publish ? TestTrust::vouched(unsignedReply) : unsignedReply;
        const QString path = dirs.tempPath() + "/reply.xml";
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(reply) != reply.size())
            return {"<cannot write the reply>"};
        file.close();
        manager.setTrustedTargets(TestTrust::current()->publishedTargets());
        manager.OnPaserModuleInfo(path);
        QStringList names;
        for (const MODULEINFO* record : manager.offeredModules)
            names << record->name;
        return names;
    }

    static QString field(const MODULEINFO& r, const QString& name)
    {
        const auto flag = [](bool b) { return QString(b ? "true" : "false"); };
        const QHash<QString, QString> fields {
            {"category", r.category},
            {"name", r.name},
            {"version", r.version},
            {"description", r.description},
            {"size", r.size},
            {"downloadUrl", r.downloadUrl},
            {"level", r.level},
            {"regKey", r.regKey},
            {"result", flag(r.result)},
            {"moduleType", r.moduleType},
            {"parent", r.parent},
            {"title", r.title},
            {"isPlugin", flag(r.isPlugin)},
            {"isNew", flag(r.isNew)},
            {"isCommon", flag(r.isCommon)},
            {"updateMode", QString::number(r.updateMode)},
            {"internalService", r.internalService},
            {"standardMarker", r.standardMarker},
            {"standardValue", r.standardValue},
            {"forcedUpgrade", flag(r.forcedUpgrade)},
            {"silentInstall", flag(r.silentInstall)},
            {"mirrorUrls", r.mirrorUrls.join('|')},
        };
        return fields.value(name, "<no such field>");
    }

private slots:
    void initTestCase() { trustMetadata = std::make_unique<TestTrust>(); }
    void cleanupTestCase() { trustMetadata.reset(); }

    void attributeDecoding_data()
    {
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name") << QByteArray("name='Reader'") << "name"
                              << "Reader";
        QTest::newRow("title") << QByteArray("title='T'") << "title"
                               << "T";
        QTest::newRow("version") << QByteArray("version=' 1.2 '") << "version"
                                 << " 1.2 ";
        QTest::newRow("size") << QByteArray("size='1234'") << "size"
                              << "1234";
        QTest::newRow("description") << QByteArray("description='a &amp; b'") << "description"
                                     << "a & b";
        QTest::newRow("url") << QByteArray("url='http://h/p.bin?x=1&amp;y=2'") << "downloadUrl"
                             << "http://h/p.bin?x=1&y=2";
        QTest::newRow("mirrors") << QByteArray("mirrors=' http://a/p.bin  http://b/p.bin&#10;&#9;http://c/p.bin '")
                                 << "mirrorUrls"
                                 << "http://a/p.bin|http://b/p.bin|http://c/p.bin";
        QTest::newRow("mirrors empty") << QByteArray("mirrors='  '") << "mirrorUrls" << "";
        QTest::newRow("regkey") << QByteArray("regkey='K'") << "regKey"
                                << "K";
        QTest::newRow("level") << QByteArray("level='3'") << "level"
                               << "3";
        QTest::newRow("module_type") << QByteArray("module_type='updater'") << "moduleType"
                                     << "updater";
        QTest::newRow("parent") << QByteArray("parent='P'") << "parent"
                                << "P";
        QTest::newRow("plugin true") << QByteArray("plugin='true'") << "isPlugin"
                                     << "true";
        QTest::newRow("isnew TRUE") << QByteArray("isnew='TRUE'") << "isNew"
                                    << "true";
        QTest::newRow("iscommon True") << QByteArray("iscommon='True'") << "isCommon"
                                       << "true";
        QTest::newRow("iscommon 1") << QByteArray("iscommon='1'") << "isCommon"
                                    << "false";
        QTest::newRow("forcedUpgrade yes") << QByteArray("forcedUpgrade='yes'") << "forcedUpgrade"
                                           << "false";
        QTest::newRow("forcedUpgrade tRuE") << QByteArray("forcedUpgrade='tRuE'") << "forcedUpgrade"
                                            << "true";
        QTest::newRow("SilentInstall true") << QByteArray("SilentInstall='true'") << "silentInstall"
                                            << "true";
        QTest::newRow("SilentInstall empty") << QByteArray("SilentInstall=''") << "silentInstall"
                                             << "false";
        QTest::newRow("SilentInstall padded") << QByteArray("SilentInstall=' true'") << "silentInstall"
                                              << "false";
        QTest::newRow("silentinstall ignored") << QByteArray("silentinstall='true'") << "silentInstall"
                                               << "false";
        QTest::newRow("update_mode 2") << QByteArray("update_mode='2'") << "updateMode"
                                       << "2";
        QTest::newRow("update_mode two") << QByteArray("update_mode='two'") << "updateMode"
                                         << "0";
        QTest::newRow("update_mode hex") << QByteArray("update_mode='0x2'") << "updateMode"
                                         << "0";
        QTest::newRow("update_mode absent") << QByteArray("") << "updateMode"
                                            << "0";
        QTest::newRow("isInternalService")
            << QByteArray("isInternalService='TRUE_CLOUD'") << "internalService"
            << "TRUE_CLOUD";
        QTest::newRow("VantorelStandard no marker") << QByteArray("VantorelStandard='no'") << "standardMarker"
                                                    << "TRUE";
        QTest::newRow("VantorelStandard no value") << QByteArray("VantorelStandard='no'") << "standardValue"
                                                   << "no";
        QTest::newRow("VantorelStandard empty marker")
            << QByteArray("VantorelStandard=''") << "standardMarker"
            << "TRUE";
        QTest::newRow("VantorelStandard absent") << QByteArray("") << "standardMarker"
                                                 << "";
        QTest::newRow("category from the query type") << QByteArray("") << "category"
                                                      << "Update List";
        QTest::newRow("Name is not name") << QByteArray("Name='X'") << "name"
                                          << "";
        QTest::newRow("prefix ignored") << QByteArray("x:name='Prefixed'") << "name"
                                        << "Prefixed";
        QTest::newRow("last of a repeated attribute") << QByteArray("version='1' version='2'") << "version"
                                                      << "2";
        QTest::newRow("character reference") << QByteArray("name='&#x4E2D;&#x6587;'") << "name"
                                             << QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87");
        QTest::newRow("beyond the basic plane")
            << QByteArray("name='&#x1F600;'") << "name" << QString::fromUcs4(U"\U0001F600");
        QTest::newRow("unknown attributes ignored")
            << QByteArray("foo='1' bar='2' name='N' baz='3'") << "name"
            << "N";
    }
    void attributeDecoding()
    {
        QFETCH(QByteArray, attributes);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        TemporaryWorkDirs dirs;
        QVERIFY(dirs.isValid());
        CReaderModuleManager manager("Update List", nullptr);
        const QStringList names
            = parse(manager, dirs, "<addons><addon result='true' " + attributes + "/></addons>");
        QCOMPARE(names.size(), 1);
        QCOMPARE(this->field(*manager.offeredModules.first(), field), expected);
    }

    void resultFilter_data()
    {
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<bool>("offered");
        QTest::newRow("true") << QByteArray("result='true'") << true;
        QTest::newRow("TRUE") << QByteArray("result='TRUE'") << true;
        QTest::newRow("True") << QByteArray("result='True'") << true;
        QTest::newRow("yes") << QByteArray("result='yes'") << false;
        QTest::newRow("1") << QByteArray("result='1'") << false;
        QTest::newRow("empty") << QByteArray("result=''") << false;
        QTest::newRow("false") << QByteArray("result='false'") << false;
        QTest::newRow("absent") << QByteArray("") << false;
        QTest::newRow("RESULT is not result") << QByteArray("RESULT='true'") << false;
    }
    void resultFilter()
    {
        QFETCH(QByteArray, result);
        QFETCH(bool, offered);
        TemporaryWorkDirs dirs;
        CReaderModuleManager manager("Update List", nullptr);
        QCOMPARE(parse(manager, dirs, "<r><m name='M' " + result + "/></r>"),
            offered ? QStringList {"M"} : QStringList {});
    }

    void expressFilter_data()
    {
        QTest::addColumn<QString>("bExpress"); // "<absent>" for no parameter
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("offered");
        for (const char* name :
            {"PDF/A", "OCR_Engine", "Pack_OCR_Data", "PDF/A2", "pdf/a", "ocr_engine", "Reader"}) {
            const bool dropped = QByteArray(name) == "PDF/A" || QByteArray(name).contains("OCR_");
            QTest::addRow("express 1, %s", name) << "1" << name << !dropped;
            QTest::addRow("express 2, %s", name) << "2" << name << !dropped;
            QTest::addRow("express 0, %s", name) << "0" << name << true;
            QTest::addRow("express absent, %s", name) << "<absent>" << name << true;
            QTest::addRow("express true, %s", name) << "true" << name << true;
        }
    }
    void expressFilter()
    {
        QFETCH(QString, bExpress);
        QFETCH(QString, name);
        QFETCH(bool, offered);
        TemporaryWorkDirs dirs;
        UpdaterApp app(nullptr, 0);
        if (bExpress != "<absent>")
            app.commandLine->params.insert("bExpress", bExpress);
        CReaderModuleManager manager("Update List", &app);
        QCOMPARE(parse(manager, dirs, "<r><m result='true' name='" + name.toUtf8() + "'/></r>"),
            offered ? QStringList {name} : QStringList {});
    }

    void documentShapes_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("modules in order") << QByteArray(
            "<r><m result='true' name='A'/><m result='true' name='B'/><m result='true' name='C'/></r>")
                                          << QStringList {"A", "B", "C"};
        QTest::newRow("text between modules") << QByteArray("<r>text<m result='true' name='A'/>more text"
                                                            "<m result='true' name='B'/>tail</r>")
                                              << QStringList {"A", "B"};
        QTest::newRow("other tag names") << QByteArray(
            "<r><addon result='true' name='A'/><other result='true' name='B'/><x:y result='true' "
            "name='C'/></r>") << QStringList {"A", "B", "C"};
        QTest::newRow("content of a module ignored")
            << QByteArray("<r><m result='true' name='A'>text<m result='true' name='Inner'/></m></r>")
            << QStringList {"A"};
        QTest::newRow("root attributes ignored")
            << QByteArray("<r result='true' name='Root'><m result='true' name='A'/></r>")
            << QStringList {"A"};
        QTest::newRow("declaration and comments") << QByteArray(
            "<?xml version='1.0' encoding='UTF-8'?>\n<!-- c --><r>\n  <!-- c -->\n  <m result='true' "
            "name='A'/>\n</r>\n") << QStringList {"A"};
        QTest::newRow("root without modules") << QByteArray("<r/>") << QStringList {};
        QTest::newRow("root with text only") << QByteArray("<r>nothing here</r>") << QStringList {};
        QTest::newRow("filtered and kept mixed") << QByteArray("<r><m result='true' name='A'/><m name='B'/>"
                                                               "<m result='TRUE' name='C'/></r>")
                                                 << QStringList {"A", "C"};
        QTest::newRow("patch rule after the loop") << QByteArray(
            "<r><m result='true' name='Korvane Updater'/><m result='true' name='Reader Patch'/></r>")
                                                   << QStringList {"Korvane Updater"};
        QTest::newRow("patch rule sees only offered records")
            << QByteArray("<r><m name='Korvane Updater'/><m result='true' name='Reader Patch'/></r>")
            << QStringList {"Reader Patch"};
        QTest::newRow("cloud rule after the loop")
            << QByteArray("<r><m result='true' name='Cloud' update_mode='2' isInternalService='TRUE'/>"
                          "<m result='true' name='Local' update_mode='2' isInternalService='true'/></r>")
            << QStringList {"Local"};
        QTest::newRow("empty") << QByteArray() << QStringList {};
        QTest::newRow("not XML") << QByteArray("this is not XML at all") << QStringList {};
        QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff\xfe<r>\x00", 10) << QStringList {};
        // A document cut short still parses, leniently, into what arrived, but
        // it is not what was published: nothing of it is offered.
        QTest::newRow("truncated after the last module")
            << TestTrust::vouched("<r><m result='true' name='A'/><m result='true' name='B'/></r>").chopped(4)
            << QStringList {};
        QTest::newRow("truncated") << QByteArray("<r><m result='true' name='A'/><m name='B' result='tr")
                                   << QStringList {};
        QTest::newRow("truncated inside a value")
            << QByteArray("<r><m result='true' name='A'/><m result='true' name='B") << QStringList {};
        QTest::newRow("published, then truncated inside a module")
            << TestTrust::vouched("<r><m result='true' name='A'/><m result='true' name='B'/></r>").chopped(12)
            << QStringList {};
        QByteArray tooDeep = "<r><m result='true' name='A'/>";
        for (int i = 0; i < 2000; ++i)
            tooDeep += "<a>";
        QTest::newRow("deeper than the parser allows") << tooDeep << QStringList {};
        QTest::newRow("HTML page") << QByteArray(
            "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>"
            "<body><h1>Bad Gateway</h1><br></body></html>")
                                   << QStringList {};
        QTest::newRow("whole document is HTML-shaped XML")
            << QByteArray("<html><body result='true' name='Body'/></html>") << QStringList {"Body"};
        QByteArray deep = "<r>";
        for (int i = 0; i < 100000; ++i)
            deep += "<a>";
        for (int i = 0; i < 100000; ++i)
            deep += "</a>";
        deep += "</r>";
        QTest::newRow("deeply nested") << deep << QStringList {};
        QByteArray manyAttributes = "<r><m";
        for (int i = 0; i < 20000; ++i)
            manyAttributes += " u" + QByteArray::number(i) + "='" + QByteArray::number(i) + "'";
        manyAttributes += " result='true' name='A'/></r>";
        QTest::newRow("many unknown attributes") << manyAttributes << QStringList {"A"};
        QByteArray manyModules = "<r>";
        for (int i = 0; i < 20000; ++i)
            manyModules += "<m name='x' result='false'/>";
        manyModules += "<m name='last' result='true'/></r>";
        QTest::newRow("many dropped modules") << manyModules << QStringList {"last"};
        QByteArray enormous = "<r><m result='true' name='A' description='";
        enormous += QByteArray(17 * 1024 * 1024, 'x');
        enormous += "'/></r>";
        QTest::newRow("enormous") << enormous << QStringList {};
    }
    void documentShapes()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, names);
        TemporaryWorkDirs dirs;
        CReaderModuleManager manager("Update List", nullptr);
        // A document cut short is what arrived of a published one, not what
        // was published.
        const bool published = !QByteArray(QTest::currentDataTag()).contains("truncated");
        QCOMPARE(parse(manager, dirs, reply, published), names);
    }

    void missingReplyFile()
    {
        TemporaryWorkDirs dirs;
        CReaderModuleManager manager("Update List", nullptr);
        parse(manager, dirs, "<r><m result='true' name='A'/></r>");
        QCOMPARE(manager.offeredModules.size(), 1);
        MessageLog log;
        manager.OnPaserModuleInfo(dirs.tempPath() + "/missing.xml");
        QVERIFY(manager.offeredModules.isEmpty());
        const QList<MessageLog::Entry> lines = log.withText("Open Reply Xml File failed.");
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().type, QtDebugMsg);
        QCOMPARE(lines.first().file, QString("src/creadermodulemanager"));
    }

    // Only a regular file is read as the installed-module list or the reply:
    // whatever else stands in its place is skipped at once, without waiting
    // for a writer or reading without end.
    void specialFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("read"); // read like the regular file it leads to
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("directory") << "directory" << false;
        QTest::newRow("link to a device that never ends") << "zero" << false;
        QTest::newRow("link to an empty device") << "null" << false;
        QTest::newRow("link to a FIFO") << "fifo link" << false;
        QTest::newRow("link to a regular file") << "file link" << true;
    }
    void specialFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, read);
        TemporaryWorkDirs dirs;
        QVERIFY(dirs.isValid());
        const QByteArray reply = TestTrust::vouched("<r><m result='true' name='A'/></r>");
        const QByteArray installed = "<updater_info><m name='A' version='3.0'/></updater_info>";
        // The same stand-in for the installed-module list and, in the
        // temporary directory, for the reply.
        const auto makeFile = [&](const QString& path, const QByteArray& content) {
            const QByteArray native = QFile::encodeName(path);
            if (kind == "fifo")
                return ::mkfifo(native.constData(), 0600) == 0;
            if (kind == "directory")
                return QDir().mkdir(path);
            if (kind == "zero" || kind == "null")
                return QFile::link("/dev/" + kind, path);
            const QString target = path + ".target";
            if (kind == "fifo link")
                return ::mkfifo(QFile::encodeName(target).constData(), 0600) == 0
                    && QFile::link(target, path);
            return dirs.writeFile(target, content) && QFile::link(target, path);
        };
        QVERIFY(makeFile(dirs.workPath() + "/UpdaterInfo.xml", installed));
        const QString replyPath = dirs.tempPath() + "/stand-in.xml";
        QVERIFY(makeFile(replyPath, reply));

        // Were an open to wait for a writer, the watchdog opens the FIFOs for
        // writing after a while: the test then goes on, and fails.
        FifoWatchdog watchdog({dirs.workPath() + "/UpdaterInfo.xml", replyPath,
            dirs.workPath() + "/UpdaterInfo.xml.target", replyPath + ".target"});

        CReaderModuleManager manager("Update List", nullptr);
        const QStringList offered = parse(manager, dirs, reply);
        const QString version = manager.updaterInfoVersion;
        MessageLog log;
        manager.OnPaserModuleInfo(replyPath);
        QVERIFY2(!watchdog.stop(), "an open waited for a writer");

        QCOMPARE(offered, QStringList {"A"});
        QCOMPARE(version, read ? QString("3.0") : QString());
        QCOMPARE(manager.offeredModules.size(), read ? 1 : 0);
        QCOMPARE(log.withText("Open Reply Xml File failed.").size(), read ? 0 : 1);
    }

    // A reply (or installed-module list) that is not UTF-8 or refers to no
    // character is no XML document at all: nothing of it is offered, and the
    // log says why. A document type declaration is logged by its name.
    void refusedDocuments_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("updaterInfo"); // empty: none
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("logged");
        const QByteArray good = "<r><m result='true' name='A' version='1.0'/></r>";
        const QString notUtf8 = ReplyDocument::refusalMeaning(CXML_ParseReport::NotUTF8);
        const QString noCharacter = ReplyDocument::refusalMeaning(CXML_ParseReport::NotACharacter);
        // "Café" in Latin-1 was offered as "Caf".
        QTest::newRow("Latin-1 in the reply")
            << QByteArray("<r><m result='true' name='Caf\xE9'/></r>") << QByteArray() << QStringList()
            << QStringList {"Reply Xml File refused: " + notUtf8};
        QTest::newRow("overlong form in the reply")
            << QByteArray("<r><m result='true' name='A\xC0\xAF'/></r>") << QByteArray() << QStringList()
            << QStringList {"Reply Xml File refused: " + notUtf8};
        QTest::newRow("reference past U+10FFFF in the reply")
            << QByteArray("<r><m result='true' name='&#4294967361;'/></r>") << QByteArray() << QStringList()
            << QStringList {"Reply Xml File refused: " + noCharacter};
        QTest::newRow("document type in the reply")
            << QByteArray("<!DOCTYPE addons [<!-- -->]><r><m result='true' name='A'/></r>") << QByteArray()
            << QStringList {"A"} << QStringList {"Reply Xml File declares a document type: \"addons\""};
        QTest::newRow("Latin-1 in the installed list")
            << good << QByteArray("<updater_info><m name='Caf\xE9' version='2.0'/></updater_info>")
            << QStringList {"A"} << QStringList {"UpdaterInfo.xml refused: " + notUtf8};
        QTest::newRow("document type in the installed list")
            << good << QByteArray("<!DOCTYPE updater_info><updater_info/>") << QStringList {"A"}
            << QStringList {"UpdaterInfo.xml declares a document type: \"updater_info\""};
    }
    void refusedDocuments()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, updaterInfo);
        QFETCH(QStringList, names);
        QFETCH(QStringList, logged);
        TemporaryWorkDirs dirs;
        if (!updaterInfo.isEmpty())
            QVERIFY(dirs.writeFile("UpdaterInfo.xml", updaterInfo));
        CReaderModuleManager manager("Update List", nullptr);
        MessageLog log;
        QCOMPARE(parse(manager, dirs, reply), names);
        QStringList lines;
        for (const MessageLog::Entry& entry : log.entries()) {
            if (entry.text.startsWith("Reply Xml File") || entry.text.startsWith("UpdaterInfo.xml"))
                lines << entry.text;
        }
        QCOMPARE(lines, logged);
        QCOMPARE(manager.updaterInfoVersion, QString());
    }

    // Whatever a reply within the 16 MiB it may have holds, what its parse
    // keeps of the runtime library's memory stays within the reply's budget:
    // the shapes that cost most per byte are refused as soon as their tree
    // would outgrow it, before any statement is looked at.
    void costOfAReplyIsBounded_data()
    {
        QTest::addColumn<QByteArray>("reply");
        const int size = 16 * 1024 * 1024 - 64;
        auto fill = [size](const QByteArray& head, const QByteArray& unit, const QByteArray& tail) {
            return head + unit.repeated((size - head.size() - tail.size()) / unit.size()) + tail;
        };
        QTest::newRow("empty elements") << fill("<r>", "<a/>", "</r>");
        QByteArray deep;
        for (int i = 0; i < 998; ++i)
            deep += "<a>";
        for (int i = 0; i < 998; ++i)
            deep += "</a>";
        QTest::newRow("deep nesting") << fill("<r>", deep, "</r>");
        QTest::newRow("attributes of the root")
            << QByteArray::fromStdString(HostileXml::manyAttributes(size / 14, false));
        QTest::newRow("attributes of many modules")
            << fill("<r>", "<m a='' b='' c='' d='' e='' f='' g='' h='' i='' j=''/>", "</r>");
        QTest::newRow("one long text") << fill("<r>", "x", "</r>");
        QTest::newRow("one long value") << fill("<r><m result='true' name='", "x", "'/></r>");
        QTest::newRow("texts between elements") << fill("<r>", "x<a/>", "</r>");
        QTest::newRow("small modules") << fill("<r>", "<m result='true' name='M'/>", "</r>");
        QTest::newRow("references in a text") << fill("<r>", "&#x10FFFF;", "</r>");
    }
    void costOfAReplyIsBounded()
    {
        QFETCH(QByteArray, reply);
        QVERIFY(reply.size() <= 16 * 1024 * 1024);
        TemporaryWorkDirs dirs;
        const QString path = dirs.tempPath() + "/reply.xml";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(reply) == reply.size());
        file.close();
        CReaderModuleManager manager("Update List", nullptr);
        MessageLog log;
        size_t peak = 0;
        {
            CountingSystemMgr system;
            manager.OnPaserModuleInfo(path);
            peak = system.peakBytes;
            QCOMPARE(system.liveBytes, size_t(0));
        }
        QVERIFY2(peak <= kReplyTreeBudgetBytes, qPrintable(QString::number(peak)));
        QVERIFY(manager.offeredModules.isEmpty());
        QCOMPARE(log.withText(QString("Reply Xml File refused: ")
                        + ReplyDocument::refusalMeaning(CXML_ParseReport::OverBudget))
                     .size(),
            1);
    }

    // The fullest replies of 1,000 modules, every attribute of the format with
    // long descriptions, are parsed within the budget into the same tree as
    // without one, and every module is offered.
    void largestRealReplyIsTaken()
    {
        QByteArray reply
            = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons product=\"Korvane Reader\">\n";
        QByteArray description;
        while (description.size() < 2000)
            description
                += "Faster rendering, caf\xC3\xA9 na\xC3\xAFve \xE4\xB8\xAD\xE6\x96\x87 &amp; fixes. ";
        for (int i = 0; i < 1000; ++i) {
            const QByteArray n = QByteArray::number(i);
            reply += "  <addon name=\"Module " + n + "\" title=\"Module " + n + " update\" version=\"12.1."
                + n + ".1200\" size=\"" + QByteArray::number(100000 + i) + "B\" description=\"" + description
                + n + "\" url=\"http://updates.example/packages/module-" + n
                + ".fzip\" regkey=\"Software\\Korvane\\Reader\\" + n
                + "\" level=\"1\" result=\"true\" module_type=\"plugin\" plugin=\"true\" isnew=\"false\" "
                  "iscommon=\"false\" parent=\"Korvane Reader\" update_mode=\"1\" "
                  "isInternalService=\"FALSE\" "
                  "VantorelStandard=\"FALSE\" forcedUpgrade=\"false\" SilentInstall=\"false\" target=\"packages/module-"
                + n + ".fzip\"/>\n";
        }
        reply += "</addons>\n";
        const ReplyDocument bounded(reply.constData(), size_t(reply.size()));
        QVERIFY(bounded.root());
        QVERIFY(bounded.complete());
        QVERIFY2(bounded.peakBytes() < kReplyTreeBudgetBytes / 2,
            qPrintable(QString::number(bounded.peakBytes())));
        std::unique_ptr<CXML_Element> unbounded(
            CXML_Element::Parse(reply.constData(), uint32_t(reply.size())));
        QCOMPARE(XmlTreeDump::dump(bounded.root()), XmlTreeDump::dump(unbounded.get()));

        TemporaryWorkDirs dirs;
        CReaderModuleManager manager("Update List", nullptr);
        const QStringList names = parse(manager, dirs, reply);
        QCOMPARE(names.size(), 1000);
        QCOMPARE(names.last(), QString("Module 999"));
        QCOMPARE(manager.offeredModules.last()->description,
            QString::fromUtf8(description + "999").replace("&amp;", "&"));
    }

    // One reply offers at most a fixed number of modules; the first ones are
    // kept, in order, and the cut is logged. A reply of so many modules that
    // its tree would outgrow the reply's budget is refused as a whole.
    void moduleCeiling_data()
    {
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("dropped"); // modules without result="true" between them
        QTest::addColumn<int>("kept"); // 0: the reply is refused
        QTest::newRow("at the ceiling") << 1000 << 0 << 1000;
        QTest::newRow("one beyond") << 1001 << 0 << 1000;
        QTest::newRow("far beyond") << 20000 << 0 << 1000;
        // Of 34 bytes each, 8.5 MB: past the budget with 32-bit pointers too.
        QTest::newRow("beyond what a reply may cost") << 250000 << 0 << 0;
        QTest::newRow("dropped modules do not count") << 1000 << 1000 << 1000;
    }
    void moduleCeiling()
    {
        QFETCH(int, offered);
        QFETCH(int, dropped);
        QFETCH(int, kept);
        QByteArray reply = "<r>";
        for (int i = 0; i < offered; ++i) {
            reply += "<m result='true' name='M" + QByteArray::number(i) + "'/>";
            if (i < dropped)
                reply += "<m result='false' name='D" + QByteArray::number(i) + "'/>";
        }
        reply += "</r>";
        TemporaryWorkDirs dirs;
        CReaderModuleManager manager("Update List", nullptr);
        MessageLog log;
        const QStringList names = parse(manager, dirs, reply);
        QCOMPARE(names.size(), kept);
        QCOMPARE(log.startingWith("Reply Xml File refused:").size(), kept == 0 ? 1 : 0);
        if (kept == 0)
            return;
        QCOMPARE(names.first(), QString("M0"));
        QCOMPARE(names.last(), "M" + QString::number(kept - 1));
        const QList<MessageLog::Entry> lines = log.startingWith("Reply offers too many modules");
        QCOMPARE(lines.size(), offered > kept ? 1 : 0);
        if (!lines.isEmpty()) {
            QCOMPARE(lines.first().text, QString("Reply offers too many modules, keeping the first: 1000"));
            QCOMPARE(lines.first().file, QString("src/creadermodulemanager"));
        }
    }

    void secondParseReplacesTheFirst()
    {
        TemporaryWorkDirs dirs;
        CReaderModuleManager manager("Update List", nullptr);
        QCOMPARE(parse(manager, dirs, "<r><m result='true' name='A'/><m result='true' name='B'/></r>"),
            QStringList({"A", "B"}));
        // The records of the first parse are deleted (the sanitizer build reports a leak otherwise).
        QCOMPARE(parse(manager, dirs, "<r><m result='true' name='C'/></r>"), QStringList({"C"}));
        QCOMPARE(parse(manager, dirs, "not XML"), QStringList());
    }

    void updaterInfoVersion_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("updaterInfo");
        QTest::addColumn<QString>("version");
        QTest::newRow("two entries") << true
                                     << QByteArray("<updater_info><m name='A' version='1.0'/><m name='B' "
                                                   "version='2.0'/></updater_info>")
                                     << "2.0";
        QTest::newRow("second without version")
            << true << QByteArray("<updater_info><m name='A' version='1.0'/><m name='B'/></updater_info>")
            << "1.0";
        QTest::newRow("text between entries")
            << true << QByteArray("<updater_info>x<m version='1.0'/>y<m version='3.1'/>z</updater_info>")
            << "3.1";
        QTest::newRow("prefixed version")
            << true << QByteArray("<updater_info><m p:version='4.0'/></updater_info>") << "4.0";
        QTest::newRow("word only in an attribute")
            << true << QByteArray("<list kind='updater_info'><m version='5.0'/></list>") << "5.0";
        QTest::newRow("missing") << false << QByteArray() << "";
        QTest::newRow("empty") << true << QByteArray() << "";
        QTest::newRow("without updater_info") << true << QByteArray("<list><m version='1.0'/></list>") << "";
        QTest::newRow("Updater_Info is not updater_info")
            << true << QByteArray("<Updater_Info><m version='1.0'/></Updater_Info>") << "";
        QTest::newRow("word only after a NUL byte behind the root")
            << true << QByteArray("<list><m version='1.0'/></list>\0updater_info", 44) << "";
        QTest::newRow("word only after a NUL byte inside")
            << true << QByteArray("<list>\0<updater_info><m version='1.0'/></updater_info></list>", 61) << "";
        QTest::newRow("NUL byte after the word")
            << true << QByteArray("<updater_info><m version='1.0'/></updater_info>\0garbage", 55) << "1.0";
        QTest::newRow("not XML") << true << QByteArray("updater_info version='1.0'") << "";
        QTest::newRow("binary") << true << QByteArray("\xff\xfe\x00\x01updater_info\x02", 17) << "";
        QTest::newRow("no version attributes")
            << true << QByteArray("<updater_info><m name='A'/></updater_info>") << "";
        QTest::newRow("version on the root only")
            << true << QByteArray("<updater_info version='9.0'><m name='A'/></updater_info>") << "";
    }
    void updaterInfoVersion()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, updaterInfo);
        QFETCH(QString, version);
        TemporaryWorkDirs dirs;
        if (present)
            QVERIFY(dirs.writeFile("UpdaterInfo.xml", updaterInfo));
        CReaderModuleManager manager("Update List", nullptr);
        QCOMPARE(parse(manager, dirs, "<r><m result='true' name='A'/></r>"), QStringList {"A"});
        QCOMPARE(manager.updaterInfoVersion, version);
    }

    void updaterInfoVersionKeptWhenNotRead_data()
    {
        QTest::addColumn<QByteArray>("secondUpdaterInfo"); // empty: file removed
        QTest::addColumn<QByteArray>("secondReply");
        QTest::newRow("file removed") << QByteArray() << QByteArray("<r/>");
        QTest::newRow("file without version")
            << QByteArray("<updater_info><m name='A'/></updater_info>") << QByteArray("<r/>");
        QTest::newRow("reply not XML")
            << QByteArray("<updater_info><m version='2.0'/></updater_info>") << QByteArray("not XML");
    }
    void updaterInfoVersionKeptWhenNotRead()
    {
        QFETCH(QByteArray, secondUpdaterInfo);
        QFETCH(QByteArray, secondReply);
        TemporaryWorkDirs dirs;
        CReaderModuleManager manager("Update List", nullptr);
        QVERIFY(dirs.writeFile("UpdaterInfo.xml", "<updater_info><m version='1.0'/></updater_info>"));
        parse(manager, dirs, "<r/>");
        QCOMPARE(manager.updaterInfoVersion, QString("1.0"));
        if (secondUpdaterInfo.isEmpty())
            QVERIFY(QFile::remove("UpdaterInfo.xml"));
        else
            QVERIFY(dirs.writeFile("UpdaterInfo.xml", secondUpdaterInfo));
        parse(manager, dirs, secondReply);
        QCOMPARE(manager.updaterInfoVersion, QString("1.0"));
    }

    void installedModuleList()
    {
        TemporaryWorkDirs dirs;
        QVERIFY(dirs.writeFile("UpdaterInfo.xml",
            "<?xml version='1.0'?>\n<updater_info>\n"
            "  <module version='1.0' name='Reader' other='x'>\n"
            "    <file path='/opt/a'/>text<file p:path='/opt/b' path2='no'/>\n"
            "    <file/><sub><file path='/nested/ignored'/></sub>\n"
            "  </module>\n"
            "  <empty/>\n"
            "  <module name='OCR' version='2.0'/>\n"
            "</updater_info>\n"));
        CReaderModuleManager manager("Update List", nullptr);
        QVector<_UpdaterInfo*> list;
        list.append(nullptr); // emptied first, not deleted
        manager.ParseUpdaterInfo(list);
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[0]->name, QString("Reader"));
        QCOMPARE(list[0]->version, QString("1.0"));
        QCOMPARE(list[0]->paths, QStringList({"/opt/a", "/opt/b"}));
        QCOMPARE(list[1]->name, QString());
        QCOMPARE(list[1]->version, QString());
        QVERIFY(list[1]->paths.isEmpty());
        QCOMPARE(list[2]->name, QString("OCR"));
        QCOMPARE(manager.updaterInfoVersion, QString("2.0"));
        manager.ReleaseUpdaterInfoList(list);
    }

    void parseModuleInfoWithoutElement()
    {
        CReaderModuleManager manager("Update List", nullptr);
        MODULEINFO record;
        record.silentInstall = true;
        record.name = "kept";
        manager.ParseModuleInfo(nullptr, &record);
        QVERIFY(record.silentInstall);
        QCOMPARE(record.name, QString("kept"));
    }
};

QTEST_MAIN(TestReplyParsing)
#include "tst_replyparsing.moc"
