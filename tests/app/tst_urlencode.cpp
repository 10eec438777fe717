/*
 * Checks a percent-encoder and a conversion from wide strings to QString. The encoder works on
 * single UTF-16 units: ASCII letters and digits pass, another unit up to 0xFF becomes a percent
 * sign with two lower-case hex digits, and a larger one becomes %00.
 */
#include "czq_urlencode.h"
#include "updatedefine.h"

#include <QtTest>

class TestUrlEncode : public QObject
{
    Q_OBJECT

private slots:
    void urlEncode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("blank") << "Update List"
                               << "Update%20List";
        // These four marks commonly stay as they are in addresses; this encoder converts them too.
        QTest::newRow("unreserved are encoded") << "a-b_c.d~e"
                                                << "a%2db%5fc%2ed%7ee";
        QTest::newRow("letters and digits pass") << "AZaz09"
                                                 << "AZaz09";
        QTest::newRow("latin-1") << QString(QChar(0xE9)) << "%e9";
        // The result is lossy: different characters above 0xFF all give %00 and cannot be told
        // apart again.
        QTest::newRow("above latin-1") << QString(QChar(0x100)) << "%00";
        // U+1F600 takes two UTF-16 units, 0xD83D and 0xDE00; both exceed 0xFF, so %00 appears
        // twice.
        QTest::newRow("outside the basic plane") << QString::fromUcs4(U"\U0001F600", 1) << "%00%00";
        QTest::newRow("empty") << ""
                               << "";
        // The direct neighbours of the ranges that pass: / and : around 0-9, @ and [ around A-Z, `
        // and { around a-z.
        QTest::newRow("range edges") << "/:@[`{"
                                     << "%2f%3a%40%5b%60%7b";
        QTest::newRow("control and DEL") << QString(QChar(0)) + QChar(0x1F) + QChar(0x7F) << "%00%1f%7f";
        QTest::newRow("upper half") << QString(QChar(0xFF)) + QChar(0x80) << "%ff%80";
        QTest::newRow("percent and plus") << "%+&="
                                          << "%25%2b%26%3d";
    }
    void urlEncode()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        CZQ_URLEncode encoder;
        QCOMPARE(encoder.URLEncode(text), encoded);
        // A unit yields one or three characters, so three times the input length is the upper
        // bound.
        QVERIFY(encoder.URLEncode(text).size() <= 3 * text.size());
    }

    // Exactly the digits and ASCII letters are safe among codes 0-255.
    void safeSetOfLatin1()
    {
        CZQ_URLEncode encoder;
        for (int code = 0; code < 256; ++code) {
            const QChar c(code);
            const bool safe = (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')
                || (code >= 'a' && code <= 'z');
            // "%%" prints one percent sign and "%02x" pads to two digits, so code 10 gives "%0a".
            const QString expected = safe ? QString(c) : QString::asprintf("%%%02x", code);
            QCOMPARE(encoder.URLEncode(QString(c)), expected);
        }
    }

    void convertToHexString()
    {
        CZQ_URLEncode encoder;
        QCOMPARE(encoder.ConvertToHexString(QChar('A')), QString("%41"));
        QCOMPARE(encoder.ConvertToHexString(QChar(0xAB)), QString("%ab"));
        // The low byte of 0x4E2D is 0x2D; the result must be %00 and not the cut-off %2d.
        QCOMPARE(encoder.ConvertToHexString(QChar(0x4E2D)), QString("%00"));
    }

    void ws2qs_data()
    {
        QTest::addColumn<QVector<uint>>("wide");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QVector<uint> {} << QString();
        QTest::newRow("ascii") << QVector<uint> {'a', 'b'} << "ab";
        QTest::newRow("above U+FFFF") << QVector<uint> {'H', 0x1F600} << QString::fromUcs4(U"H\U0001F600", 2);
        // The length passed below covers all three characters, yet the conversion ends at the NUL.
        QTest::newRow("stops at NUL") << QVector<uint> {'a', 0, 'b'} << "a";
        QTest::newRow("latin-1 and CJK")
            << QVector<uint> {0xE9, 0x4E2D} << QString::fromUtf8("\xC3\xA9\xE4\xB8\xAD");
    }
    void ws2qs()
    {
        QFETCH(QVector<uint>, wide);
        QFETCH(QString, expected);
        std::wstring w;
        // A code such as 0x1F600 fits one wchar_t where that type has 32 bits, as on Linux.
        for (uint u : wide)
            w += wchar_t(u);
        const QString result = Comm::ws2qs(CZQ_WideString(w.data(), int32_t(w.size())));
        QCOMPARE(result, expected);
        // Two wide characters become three QString units: H, then a high and a low surrogate.
        if (wide.size() == 2 && wide[1] == 0x1F600) {
            QCOMPARE(result.size(), 3);
            QVERIFY(result.at(1).isHighSurrogate());
            QVERIFY(result.at(2).isLowSurrogate());
        }
    }
};

QTEST_APPLESS_MAIN(TestUrlEncode)
#include "tst_urlencode.moc"
