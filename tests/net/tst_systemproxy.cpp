#include "checkphaseenv.h"
#include "creadermodulemanager.h"
#include "fixturehttpserver.h"
#include "loopbackport.h"
#include "modaldriver.h"
#include "qhttpdownloads.h"
#include "tinyproxyfixture.h"
#include "updaterapp.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The proxy a row sends its transfers to.
enum class ProxyKind {
    Admitting, // tinyproxy admitting loopback clients
    Refusing, // tinyproxy answering every client "403 Access denied"
    Closed, // a port nobody listens on
};
Q_DECLARE_METATYPE(ProxyKind)

namespace {

const QString upToDateText = "Korvane Reader is already up to date.";
const QString noConnectionText = "Could not connect to the server. Please check your network connection.";

// The proxy variables of the environment, cleared for a row and restored
// afterwards. Qt reads them at every request, so a row's values apply to the
// very next transfer.
class ProxyVariables
{
public:
    ProxyVariables()
    {
        for (const char* name : names) {
            if (qEnvironmentVariableIsSet(name))
                saved.append({name, qgetenv(name)});
            qunsetenv(name);
        }
    }
    ~ProxyVariables()
    {
        for (const char* name : names)
            qunsetenv(name);
        for (const auto& variable : saved)
            qputenv(variable.first, variable.second);
    }
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;

private:
    static constexpr const char* names[]
        = {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"};
    QList<QPair<const char*, QByteArray>> saved;
};

} // namespace

class TestSystemProxy : public QObject
{
    Q_OBJECT

private:
    // Starts what the row asks for and sets its variables; the proxy's address
    // goes into the variable named proxyVariable.
    void setUpProxy(ProxyKind kind, const QByteArray& proxyVariable, const QByteArray& noProxy)
    {
        QString address;
        if (kind == ProxyKind::Closed) {
            closedPort = std::make_unique<LoopbackPort>();
            QVERIFY(closedPort->isValid());
            address = "http://" + closedPort->hostAndPort();
        } else {
            proxy = std::make_unique<TinyproxyFixture>();
            const auto access = kind == ProxyKind::Admitting ? TinyproxyFixture::Access::AllowLoopback
                                                             : TinyproxyFixture::Access::DenyAll;
            QVERIFY2(proxy->start(access), qPrintable(proxy->errorString()));
            address = proxy->proxyUrl();
        }
        qputenv(proxyVariable.constData(), address.toLatin1());
        if (!noProxy.isEmpty())
            qputenv("no_proxy", noProxy);
    }

    // The request reached the server through the proxy, or straight.
    void verifyRoute(const FixtureRequest& request, const QUrl& url, bool throughProxy) const
    {
        const QStringList proxied = proxy ? proxy->requests() : QStringList();
        if (throughProxy) {
            // Among the run's other requests (the trust metadata's), this one.
            QCOMPARE(proxied.count("GET " + url.toString(QUrl::FullyEncoded) + " HTTP/1.1"), 1);
            QVERIFY2(request.header("Via").contains(TinyproxyFixture::viaName().toLatin1()),
                request.header("Via").constData());
        } else {
            QCOMPARE(proxied, QStringList());
            QVERIFY(!request.hasHeader("Via"));
        }
    }

    static void addRows()
    {
        QTest::addColumn<ProxyKind>("kind");
        QTest::addColumn<QByteArray>("proxyVariable");
        QTest::addColumn<QByteArray>("noProxy");
        QTest::addColumn<bool>("throughProxy");
        QTest::addColumn<bool>("served"); // the server answered the request

        QTest::newRow("http_proxy: through the proxy")
            << ProxyKind::Admitting << QByteArray("http_proxy") << QByteArray() << true << true;
        QTest::newRow("no_proxy names the host: straight")
            << ProxyKind::Admitting << QByteArray("http_proxy") << QByteArray("127.0.0.1") << false << true;
        QTest::newRow("no_proxy names other hosts: through the proxy")
            << ProxyKind::Admitting << QByteArray("http_proxy") << QByteArray("localhost,example.test")
            << true << true;
        // Qt reads the lower-case name only, as curl does for http: the
        // upper-case one can come from a request header in a CGI environment.
        QTest::newRow("HTTP_PROXY alone is not read: straight")
            << ProxyKind::Admitting << QByteArray("HTTP_PROXY") << QByteArray() << false << true;
        QTest::newRow("proxy refuses the client")
            << ProxyKind::Refusing << QByteArray("http_proxy") << QByteArray() << false << false;
        QTest::newRow("proxy port closed")
            << ProxyKind::Closed << QByteArray("http_proxy") << QByteArray() << false << false;
    }

private slots:
    void init()
    {
        QVERIFY2(TinyproxyFixture::isAvailable(), "tinyproxy is not installed (scripts/setup installs it)");
        variables = std::make_unique<ProxyVariables>();
    }
    void cleanup()
    {
        variables.reset();
        proxy.reset();
        closedPort.reset();
    }

    // A manual check: the query goes the way the environment says, and a
    // proxy that lets it through to nowhere is a failed query.
    void query_data() { addRows(); }
    void query()
    {
        QFETCH(ProxyKind, kind);
        QFETCH(QByteArray, proxyVariable);
        QFETCH(QByteArray, noProxy);
        QFETCH(bool, throughProxy);
        QFETCH(bool, served);

        CheckPhaseEnvironment env;
        env.setReaderWindow(QPoint(100, 200), QSize(800, 600));
        env.setUpdateListRun("Manual");
        env.setOfferedModules({});
        UpdaterApp app(nullptr, 0);
        app.setCheckTimeout(5000);
        setUpProxy(kind, proxyVariable, noProxy);
        if (QTest::currentTestFailed())
            return;

        ModalDriver driver;
        QString shown;
        driver.clickButton("DlgMessage", "pushButton_ok",
            [&shown](QWidget* dialog) { shown = ModalDriver::labelText(dialog, "label"); });
        driver.rejectUnexpectedDialogs({"DlgUpdateChecking"});
        app.runUpdate(31, 225);

        QVERIFY2(driver.allDone(), qPrintable(driver.errorText()));
        QCOMPARE(shown, served ? upToDateText : noConnectionText);
        QCOMPARE(app.moduleManager->lastQuerySucceeded(), served);
        QCOMPARE(env.queryCount(), served ? 1 : 0);
        if (served) {
            const FixtureRequest request = env.service().requests().first();
            verifyRoute(request, env.service().url(request.target), throughProxy);
        }
    }

    // A package, fetched as the download window fetches it.
    void package_data() { addRows(); }
    void package()
    {
        QFETCH(ProxyKind, kind);
        QFETCH(QByteArray, proxyVariable);
        QFETCH(QByteArray, noProxy);
        QFETCH(bool, throughProxy);
        QFETCH(bool, served);

        FixtureHttpServer server;
        QVERIFY(server.isListening());
        QByteArray body(300000, Qt::Uninitialized);
        for (int i = 0; i < body.size(); ++i)
            body[i] = char((i * 7 + i / 251) & 0xff);
        server.setResponse("/packages/Module.bin", FixtureResponse::ok(body));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath("Module.bin");
        setUpProxy(kind, proxyVariable, noProxy);
        if (QTest::currentTestFailed())
            return;

        qint64 offset = 0;
        QHttpDownLoadS downloader(nullptr, &offset);
        downloader.setTimerIntervals(5000, 5000);
        const QUrl url = server.url("/packages/Module.bin");
        QVERIFY(downloader.setUrlAndFilePath(url, target));
        QVERIFY(downloader.startDownLoads(true));

        QCOMPARE(downloader.transferSucceeded(), served);
        QCOMPARE(server.requestCount(), served ? 1 : 0);
        if (served) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == body);
            verifyRoute(server.lastRequest(), url, throughProxy);
        } else if (kind == ProxyKind::Closed) {
            // Qt 5 names the proxy's refusal as it names a server's.
            const QNetworkReply::NetworkError error = downloader.networkError();
            QVERIFY2(error == QNetworkReply::ConnectionRefusedError
                    || error == QNetworkReply::ProxyConnectionRefusedError,
                QByteArray::number(int(error)).constData());
        } else {
            // The proxy's own answer, never the package.
            QCOMPARE(downloader.httpStatusCode(), 403);
        }
    }

private:
    std::unique_ptr<ProxyVariables> variables;
    std::unique_ptr<TinyproxyFixture> proxy;
    std::unique_ptr<LoopbackPort> closedPort;
};

QTEST_MAIN(TestSystemProxy)
#include "tst_systemproxy.moc"
