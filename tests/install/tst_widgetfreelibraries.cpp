#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// The downloader, the download queue and the installation steps live in
// libraries without widgets: what they leave to others to define, read from
// their archives, names no widget class, and what they define is theirs.
class TestWidgetFreeLibraries : public QObject
{
    Q_OBJECT

    static QString symbols(const QString& library, const QStringList& options)
    {
        QProcess nm;
        nm.start("nm", QStringList {"-C"} + options + QStringList {library});
        if (!nm.waitForStarted(10000) || !nm.waitForFinished(60000) || nm.exitCode() != 0)
            return QString();
        return QString::fromLatin1(nm.readAllStandardOutput());
    }

private slots:
    void libraries_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QStringList>("defines");
        QTest::newRow("download") << KORVANE_DOWNLOAD_LIBRARY
                                  << QStringList {"DownloadQueue::start", "QHttpDownLoadS::startDownLoads"};
        QTest::newRow("install") << KORVANE_INSTALL_LIBRARY << QStringList {"PackageInstaller::unpack"};
    }

    void libraries()
    {
        QFETCH(QString, library);
        QFETCH(QStringList, defines);
        const QString defined = symbols(library, {"--defined-only"});
        QVERIFY2(!defined.isEmpty(), qPrintable("nm (binutils) could not read " + library));
        for (const QString& name : defines)
            QVERIFY2(defined.contains(name), qPrintable(name + " is not defined in " + library));
        const QString undefined = symbols(library, {"--undefined-only"});
        static const QRegularExpression widget(
            "\\b(QWidget|QApplication|QProgressBar|QLabel|QDialog|QMessageBox|QMainWindow)\\b");
        const QRegularExpressionMatch found = widget.match(undefined);
        QVERIFY2(!found.hasMatch(), qPrintable(library + " uses " + found.captured(0)));
    }
};

QTEST_GUILESS_MAIN(TestWidgetFreeLibraries)
#include "tst_widgetfreelibraries.moc"
