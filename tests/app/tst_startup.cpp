/*
 * Drives three functions of the entry routine from tables of rows: readDistributionText turns a
 * file into text, chooseApplicationFont turns that text into a font, and installTranslation loads
 * one catalogue file and installs it in the application. The first two form a chain, which the
 * case of the missing file runs as a whole: no file, empty text, fixed-pitch font. Files are made
 * in temporary directories, so the distribution of the machine that runs the tests does not affect
 * the outcome.
 */
#include "startup.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

// The testable pieces of the entry routine: the font rule, the distribution
// file and the translators.
class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void fontFamilyFromDistribution_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("family"); // empty: the fixed-pitch system font

        // The doubled backslashes put a literal backslash and letter into the text, the form in
        // which an issue file carries its escapes; the function gets them unexpanded.
        QTest::newRow("Ubuntu") << "Ubuntu 22.04.3 LTS \\n \\l\n"
                                << "Ubuntu";
        QTest::newRow("ubuntu in lower case") << "welcome to ubuntu\n"
                                              << "Ubuntu";
        QTest::newRow("UBUNTU in capitals") << "UBUNTU"
                                            << "Ubuntu";
        QTest::newRow("SUSE") << "Welcome to openSUSE Leap 15.5 - Kernel \\r (\\l).\n"
                              << "Cantarell";
        QTest::newRow("suse in lower case") << "opensuse tumbleweed"
                                            << "Cantarell";
        QTest::newRow("SUSE before Kernel whatever the position") << "Kernel 6.1 on SUSE"
                                                                  << "Cantarell";
        QTest::newRow("Red Hat") << "Red Hat Enterprise Linux 9.2\n"
                                 << "Sans";
        QTest::newRow("red hat in lower case") << "red hat"
                                               << "Sans";
        // Red Hat stands first in the text and Ubuntu last, yet Ubuntu decides: the order of the
        // rules counts, not the position of the words.
        QTest::newRow("Red Hat and Ubuntu: Ubuntu wins") << "Red Hat ... Ubuntu"
                                                         << "Ubuntu";
        QTest::newRow("Kernel") << "\\S\nKernel \\r on an \\m\n"
                                << "Cantarell";
        QTest::newRow("kernel in lower case") << "kernel"
                                              << "Cantarell";
        // The words are searched as plain substrings, so no word boundary is needed around them.
        QTest::newRow("word inside another word") << "kubuntufan"
                                                  << "Ubuntu";
        // Two blanks break the searched phrase "Red Hat". No other rule applies, so the text falls
        // through to the fixed-pitch font.
        QTest::newRow("Red and Hat apart") << "Red  Hat"
                                           << "";
        QTest::newRow("Debian") << "Debian GNU/Linux 12 \\n \\l\n"
                                << "";
        QTest::newRow("empty text") << ""
                                    << "";
    }
    void fontFamilyFromDistribution()
    {
        QFETCH(QString, text);
        QFETCH(QString, family);
        const QFont font = chooseApplicationFont(text);
        QCOMPARE(font.pixelSize(), 12);
        // Which family the system's fixed-pitch font has depends on the machine, so these rows
        // compare whole fonts and name no family.
        if (family.isEmpty()) {
            QFont expected = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            expected.setPixelSize(12);
            QCOMPARE(font, expected);
        } else {
            QCOMPARE(font.family(), family);
            QFont expected;
            expected.setFamily(family);
            expected.setPixelSize(12);
            // Comparing the whole font also catches a weight, style or other attribute set besides
            // family and size.
            QCOMPARE(font, expected);
        }
    }

    void distributionText_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("Ubuntu 22.04 LTS\n") << "Ubuntu 22.04 LTS\n";
        // The length is given because the constructor would otherwise stop at the NUL itself: 6 +
        // 1 + 6 = 13 bytes, of which the reader must return the first 6.
        QTest::newRow("cut at the first NUL") << QByteArray("Debian\0Ubuntu", 13) << "Debian";
        QTest::newRow("UTF-8") << QByteArray("Distribución\n") << QString::fromUtf8("Distribución\n");
        QTest::newRow("empty") << QByteArray() << "";
    }
    void distributionText()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QFile writer(dir.filePath("issue"));
        QVERIFY(writer.open(QIODevice::WriteOnly));
        writer.write(content);
        // Closing flushes the written bytes; without it the second QFile could find the file still
        // empty.
        writer.close();
        // The file is handed over unopened: readDistributionText has to open it, and an open that
        // fails must give empty text, as the next test shows.
        QFile file(dir.filePath("issue"));
        QCOMPARE(readDistributionText(file), expected);
    }

    void missingDistributionFileGivesFixedFont()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("no-such-issue"));
        const QString text = readDistributionText(file);
        QVERIFY(text.isEmpty());
        QFont expected = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        expected.setPixelSize(12);
        QCOMPARE(chooseApplicationFont(text), expected);
    }

    void translationFromExactlyThisPath_data()
    {
        QTest::addColumn<QString>("fileName"); // what lies in the directory
        QTest::addColumn<QString>("loadName"); // what is asked for
        QTest::addColumn<bool>("installed");
        QTest::newRow("the file") << "quillet_de.qm"
                                  << "quillet_de.qm" << true;
        // QTranslator::load tries other names by itself: it appends ".qm" and cuts the name at
        // underscores and dots. Asked for quillet_de_DE.qm it would end up at quillet_de.qm. This
        // row and the next require installTranslation to refuse such substitutes.
        QTest::newRow("no suffix added") << "quillet_de.qm"
                                         << "quillet_de" << false;
        QTest::newRow("no shorter locale name tried") << "quillet_de.qm"
                                                      << "quillet_de_DE.qm" << false;
        QTest::newRow("missing") << ""
                                 << "quillet_de.qm" << false;
        QTest::newRow("not a translation file") << "garbage"
                                                << "garbage" << false;
    }
    void translationFromExactlyThisPath()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, loadName);
        QFETCH(bool, installed);
        // A valid catalogue is needed for the rows that succeed, so one shipped with Qt is copied
        // under the name the row asks for.
        const QString catalogue = QLibraryInfo::location(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm";
        if (!QFile::exists(catalogue))
            QSKIP("Qt's German catalogue (qttranslations5-l10n) is not installed");

        QTemporaryDir dir;
        if (fileName == "garbage") {
            // The file object lives in this block only, so it is closed and flushed before
            // installTranslation reads the path.
            QFile file(dir.filePath(fileName));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a catalogue");
        } else if (!fileName.isEmpty()) {
            QVERIFY(QFile::copy(catalogue, dir.filePath(fileName)));
        }

        QTranslator translator;
        QCOMPARE(installTranslation(*qApp, translator, dir.filePath(loadName)), installed);
        // Only an installed translator can be removed again.
        QCOMPARE(QCoreApplication::removeTranslator(&translator), installed);
    }
};

// The font database needs a GUI application object, which this macro creates.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
