/*
 * Checks the compiled translation catalogues against the user texts that lupdate extracts from the
 * sources while the test runs. initTestCase fills one list of contexts and texts, and later tests
 * look its entries up through QTranslator. The four translated languages must cover the whole list
 * with matching placeholders, while the English catalogue must leave the texts as they are. Qt's
 * own catalogues are tried with one sample text.
 */
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// The pair a translation is looked up by: the same source text may be translated differently in
// another context.
struct SourceText
{
    QString context;
    QString source;
};

// Every user text of the program, as lupdate finds it in the sources today
// (code and forms), so a text added without a translation fails here.
QVector<SourceText> extractSourceTexts(QString* error)
{
    // *error is written only on failure, so the caller passes an empty string and tests that, not
    // the list: a parse error returns the texts read up to that point.
    QTemporaryDir dir;
    const QString ts = dir.filePath("sources.ts");
    QProcess lupdate;
    // Puts error output into the same stream, so the failure message below contains it.
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(KORVANE_LUPDATE),
        {"-silent", "-locations", "none", QStringLiteral(KORVANE_SOURCE_DIR "/src"),
            QStringLiteral(KORVANE_SOURCE_DIR "/include"), "-ts", ts});
    if (!lupdate.waitForFinished(120000) || lupdate.exitStatus() != QProcess::NormalExit
        || lupdate.exitCode() != 0) {
        *error = "lupdate failed: " + QString::fromLocal8Bit(lupdate.readAll());
        return {};
    }
    QFile file(ts);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "lupdate wrote no catalogue";
        return {};
    }
    QVector<SourceText> texts;
    QXmlStreamReader xml(&file);
    // In a TS file the name of a context comes before its messages, so the last name read applies
    // to each source text that follows.
    QString context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            texts.append({context, xml.readElementText()});
    }
    // The loop also ends on broken XML, since atEnd() is then true; only this check tells that
    // from a complete file.
    if (xml.hasError())
        *error = "unreadable lupdate output: " + xml.errorString();
    return texts;
}

// Collects the distinct markers, so their order and repetition do not count: "%1 of %2" and "%2:
// %1" both give {%1, %2}. The digits are taken together, which keeps %10 apart from %1.
QSet<QString> placeholders(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral("%\\d+"));
    QSet<QString> found;
    auto it = marker.globalMatch(text);
    while (it.hasNext())
        found.insert(it.next().captured());
    return found;
}

// For example "ja_jp" and "quillet_ja_jp" give ja_jp/quillet_ja_jp.qm below the language folder.
QString catalogue(const QString& locale, const QString& name)
{
    return QStringLiteral(KORVANE_LANG_DIR "/") + locale + '/' + name + ".qm";
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        texts = extractSourceTexts(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(!texts.isEmpty(), "lupdate found no user text in the sources");
    }

    void textsUseTheProgramsContexts()
    {
        // A class that gets its first user text has to be added here. Strays are gathered first,
        // so that one failure lists them all.
        const QSet<QString> known {
            "UpdaterApp", "DlgDownload", "DlgMessage", "DlgUpdateChecking", "QHttpDownLoadS"};
        QStringList stray;
        for (const SourceText& text : qAsConst(texts))
            if (!known.contains(text.context))
                stray << text.context + ": " + text.source;
        QVERIFY2(stray.isEmpty(), qPrintable(stray.join('\n')));
    }

    // The locale is the spelling of folder and file names, the language what the catalogue says of
    // itself.
    void everyTextTranslated_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::newRow("zh_cn") << "zh_cn"
                               << "zh_CN";
        QTest::newRow("zh_tw") << "zh_tw"
                               << "zh_TW";
        QTest::newRow("ja_jp") << "ja_jp"
                               << "ja_JP";
        QTest::newRow("ko_kr") << "ko_kr"
                               << "ko_KR";
    }
    void everyTextTranslated()
    {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        QTranslator translator;
        const QString path = catalogue(locale, "quillet_" + locale);
        QVERIFY2(translator.load(path), qPrintable(path));
        // load() tries shortened file names when the given one is missing, so success alone does
        // not prove that the right catalogue was read.
        QCOMPARE(translator.language(), language);

        QStringList faults;
        for (const SourceText& text : qAsConst(texts)) {
            // Asked directly, without installing the translator, so no other catalogue can answer;
            // a missing entry gives an empty text.
            const QString translation
                = translator.translate(text.context.toUtf8().constData(), text.source.toUtf8().constData());
            const QString where = text.context + " \"" + text.source + "\"";
            if (translation.isEmpty())
                faults << "no translation of " + where;
            else if (placeholders(translation) != placeholders(text.source))
                faults << "placeholders differ in " + where + ": \"" + translation + "\"";
            else if (text.source.startsWith(QLatin1String("bytes=")) && translation != text.source)
                faults << "the HTTP Range value must stay as it is: " + where;
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }

    // The language selection gives every other locale the English catalogue,
    // for both translators; it must load, and it changes no text.
    void englishCatalogueLoads()
    {
        QTranslator translator;
        QVERIFY(translator.load(catalogue("en_us", "quillet_en_us")));
        for (const SourceText& text : qAsConst(texts)) {
            const QString translation
                = translator.translate(text.context.toUtf8().constData(), text.source.toUtf8().constData());
            // An entry may be missing, in which case the program shows the source text, or repeat
            // it exactly.
            QVERIFY2(translation.isEmpty() || translation == text.source, qPrintable(text.source));
        }
    }

    // Qt's own catalogues sit next to ours; the meta catalogue loads the
    // module catalogues from its folder and fails when one is missing.
    void qtCatalogueLoads_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("name");
        QTest::newRow("zh_cn") << "zh_cn"
                               << "qt_zh_CN";
        QTest::newRow("zh_tw") << "zh_tw"
                               << "qt_zh_TW";
        QTest::newRow("ko_kr") << "ko_kr"
                               << "qt_ko_KR";
    }
    void qtCatalogueLoads()
    {
        QFETCH(QString, locale);
        QFETCH(QString, name);
        QTranslator translator;
        const QString path = catalogue(locale, name);
        QVERIFY2(translator.load(path), qPrintable(path));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // translate() asks the installed translators and returns the source text when none knows
        // it, so "Cancel" coming back means that the catalogue has no entry for it.
        const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
        QCoreApplication::removeTranslator(&translator);
        QVERIFY(!cancel.isEmpty());
        QVERIFY2(cancel != QLatin1String("Cancel"), qPrintable(cancel));
    }

private:
    // Filled once by initTestCase; the tests only read it, through qAsConst so that the loops do
    // not detach the vector.
    QVector<SourceText> texts;
};

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
