/*
 * Covers the shared strings, the string views, the light strings, the conversion to bytes and the
 * UTF-8 decoder. Shared strings count the references to their block; the tests compare GetData()
 * pointers and m_nRefs to see when a block is shared, reused, copied or dropped. Views point into
 * text held elsewhere, even into the string being assigned to. The decoder is fed byte by byte and
 * in runs, and both must give the same characters. Allocation failures are staged with a
 * CountingSystemMgr that outlives the strings under test.
 */
#include "countingsystemmgr.h"
#include "zq_buffer.h"
#include "zq_string.h"

#include <QtTest>

#include <clocale>
#include <vector>

namespace {

// A string without a block counts as 0, which sets it apart from an unshared one with 1.
int refs(const CZQ_ByteString& s)
{
    return s.GetData() ? s.GetData()->m_nRefs : 0;
}

int refs(const CZQ_WideString& s)
{
    return s.GetData() ? s.GetData()->m_nRefs : 0;
}

QByteArray bytes(const CZQ_ByteString& s)
{
    return QByteArray(s.c_str(), s.GetLength());
}

QVector<uint> units(const CZQ_WideStringC& s)
{
    QVector<uint> out;
    for (int i = 0; i < s.GetLength(); ++i)
        out << uint(s.GetPtr()[i]);
    return out;
}

// Restores the character-type locale on the way out.
class LocaleGuard
{
public:
    // A null locale queries without changing. The name is copied at once because a later
    // setlocale() may overwrite the returned text.
    LocaleGuard()
        : saved(std::setlocale(LC_CTYPE, nullptr))
    {
    }
    ~LocaleGuard() { std::setlocale(LC_CTYPE, saved.constData()); }

private:
    QByteArray saved;
};

} // namespace

class TestZqString : public QObject
{
    Q_OBJECT

private slots:
    void construct_data()
    {
        QTest::addColumn<QByteArray>("source");
        // QByteArray::constData() does not return null, so a null source needs its own flag.
        QTest::addColumn<bool>("nullSource");
        QTest::addColumn<int>("n");
        QTest::addColumn<QByteArray>("expected");
        // A length of -1 means that the text is measured up to its terminator.
        QTest::newRow("terminated") << QByteArray("abc") << false << -1 << QByteArray("abc");
        QTest::newRow("null, -1") << QByteArray() << true << -1 << QByteArray();
        QTest::newRow("length 0") << QByteArray("abc") << false << 0 << QByteArray();
        QTest::newRow("prefix") << QByteArray("abc") << false << 2 << QByteArray("ab");
        QTest::newRow("inner zero") << QByteArray("a\0b", 3) << false << 3 << QByteArray("a\0b", 3);
    }
    void construct()
    {
        QFETCH(QByteArray, source);
        QFETCH(bool, nullSource);
        QFETCH(int, n);
        QFETCH(QByteArray, expected);
        CZQ_ByteString s(nullSource ? nullptr : source.constData(), n);
        QCOMPARE(bytes(s), expected);
        // Empty text has no block at all, however it came about.
        QCOMPARE(s.GetData() == nullptr, expected.isEmpty());
        if (s.GetData()) {
            QCOMPARE(s.GetData()->m_nRefs, 1);
            QCOMPARE(s.GetData()->m_nAllocLength, expected.size());
            QCOMPARE(s.c_str()[s.GetLength()], '\0');
        }
        CZQ_ByteString fromView(CZQ_ByteStringC(nullSource ? nullptr : source.constData(), expected.size()));
        QCOMPARE(bytes(fromView), expected);
    }

    void copiesShareAndWritesUnshare()
    {
        CZQ_ByteString b("hello");
        CZQ_ByteString a;
        a = b;
        QCOMPARE(a.GetData(), b.GetData());
        QCOMPARE(refs(b), 2);
        // Writing to a shared block first gives a its own copy; b keeps the old block and its
        // count returns to 1.
        a += "!";
        QVERIFY(a.GetData() != b.GetData());
        QCOMPARE(bytes(a), QByteArray("hello!"));
        QCOMPARE(bytes(b), QByteArray("hello"));
        QCOMPARE(refs(a), 1);
        QCOMPARE(refs(b), 1);

        CZQ_ByteString c(b);
        QCOMPARE(refs(b), 2);
        c.Empty();
        QCOMPARE(refs(b), 1);
        QVERIFY(!c.GetData());
    }

    void selfAssignmentKeepsBlock()
    {
        CZQ_ByteString a("text");
        const CZQ_ByteString::Data* block = a.GetData();
        // The reference makes source and target the same object. If the old block were released
        // before the source was taken, the text would be lost.
        CZQ_ByteString& alias = a;
        a = alias;
        QCOMPARE(a.GetData(), block);
        QCOMPARE(refs(a), 1);
        CZQ_ByteString b(a);
        // Both already share the block, so the count has to come out at 2 again, not 1 or 3.
        a = b;
        QCOMPARE(a.GetData(), block);
        QCOMPARE(refs(a), 2);
        // Assigning a view of its own text.
        a = CZQ_ByteStringC(a.c_str() + 1, 2);
        QCOMPARE(bytes(a), QByteArray("ex"));
        QCOMPARE(bytes(b), QByteArray("text"));
        // This block has a single owner, so it may be written in place while the view still points
        // into it; the copy has to cope with overlap.
        CZQ_ByteString own("abcdef");
        own = CZQ_ByteStringC(own.c_str() + 2, 3);
        QCOMPARE(bytes(own), QByteArray("cde"));
    }

    void assignmentReusesOwnedBlock()
    {
        CZQ_ByteString a("longer text");
        const CZQ_ByteString::Data* block = a.GetData();
        // Five characters fit in the eleven already allocated, so the block and its allocated
        // length stay.
        a = "short";
        QCOMPARE(a.GetData(), block);
        QCOMPARE(a.GetData()->m_nAllocLength, 11);
        QCOMPARE(bytes(a), QByteArray("short"));
        // Assigning empty text or null gives the block up instead of keeping it for reuse.
        a = "";
        QVERIFY(!a.GetData());
        a = static_cast<const char*>(nullptr);
        QVERIFY(!a.GetData());
    }

    void appendAllocatesExactly()
    {
        CZQ_ByteString a;
        a += "ab";
        QCOMPARE(a.GetData()->m_nAllocLength, 2);
        // 2 + 3 = 5: appending reserves no spare room, so a loop of appends allocates again and
        // again.
        a += CZQ_ByteStringC("cde");
        QCOMPARE(a.GetData()->m_nAllocLength, 5);
        a += static_cast<const char*>(nullptr);
        a += CZQ_ByteStringC();
        QCOMPARE(bytes(a), QByteArray("abcde"));
        // Spare room left by GetBuffer is used in place.
        CZQ_ByteString room;
        char* p = room.GetBuffer(10);
        std::memcpy(p, "xy", 2);
        // Two bytes were written without a terminator, so the length is passed. The room for ten
        // stays, and 2 + 2 characters fit in it.
        room.ReleaseBuffer(2);
        const CZQ_ByteString::Data* block = room.GetData();
        room += "zw";
        QCOMPARE(room.GetData(), block);
        QCOMPARE(bytes(room), QByteArray("xyzw"));
    }

    void getBuffer()
    {
        CZQ_ByteString s;
        QVERIFY(!s.GetBuffer(0));
        char* p = s.GetBuffer(5);
        QVERIFY(p);
        QCOMPARE(p[0], '\0');
        QCOMPARE(s.GetLength(), 0);
        // The fourth byte is the terminator that ReleaseBuffer(-1) measures the text by.
        std::memcpy(p, "abc", 4);
        s.ReleaseBuffer(-1);
        QCOMPARE(bytes(s), QByteArray("abc"));
        // Length 0 gives up the block, so p is invalid from here on.
        s.ReleaseBuffer(0);
        QVERIFY(!s.GetData());

        // A shared block is copied before anything is written through it.
        CZQ_ByteString a("shared");
        CZQ_ByteString b(a);
        // Asking for 3 must not shorten the text: the private copy still holds all 6 characters.
        char* q = a.GetBuffer(3);
        QVERIFY(q != b.c_str());
        QCOMPARE(a.GetLength(), 6);
        QCOMPARE(a.GetData()->m_nAllocLength, 6);
        q[0] = 'S';
        a.ReleaseBuffer(6);
        QCOMPARE(bytes(a), QByteArray("Shared"));
        QCOMPARE(bytes(b), QByteArray("shared"));
    }

    void compare_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<int>("result");
        QTest::newRow("prefix is smaller") << QByteArray("ab") << QByteArray("abc") << -1;
        QTest::newRow("longer is larger") << QByteArray("abc") << QByteArray("ab") << 1;
        QTest::newRow("later byte larger") << QByteArray("abd") << QByteArray("abc") << 1;
        QTest::newRow("equal") << QByteArray("abc") << QByteArray("abc") << 0;
        // As signed chars 0x80 would be -128 and sort below 'z' (0x7A); bytes compare as 0 to 255.
        QTest::newRow("high bytes are unsigned") << QByteArray("\x80") << QByteArray("z") << 1;
        QTest::newRow("empty vs text") << QByteArray() << QByteArray("a") << -1;
        QTest::newRow("empty vs empty") << QByteArray() << QByteArray() << 0;
    }
    void compare()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(int, result);
        CZQ_ByteString s(a.constData(), a.size());
        QCOMPARE(s.Compare(CZQ_ByteStringC(b.constData(), b.size())), result);
        QCOMPARE(s.Equal(CZQ_ByteStringC(b.constData(), b.size())), result == 0);
        QCOMPARE(s == b.constData(), result == 0);
    }

    void compareNoCase_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("ascii") << "result"
                               << "RESULT" << true;
        // Folding stops at ASCII: U+00E9 and U+00C9 stay different although one is the capital of
        // the other.
        QTest::newRow("only A-Z fold")
            << QString::fromUtf8("caf\u00e9") << QString::fromUtf8("CAF\u00c9") << false;
        QTest::newRow("different") << "true"
                                   << "truth" << false;
        QTest::newRow("empty vs empty") << ""
                                        << "" << true;
        QTest::newRow("empty vs text") << ""
                                       << "x" << false;
    }
    void compareNoCase()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, equal);
        const std::wstring wa = a.toStdWString(), wb = b.toStdWString();
        CZQ_WideString s(wa.c_str());
        QCOMPARE(s.CompareNoCase(wb.c_str()) == 0, equal);
        if (a.isEmpty()) {
            QCOMPARE(s.CompareNoCase(nullptr), 0);
            QCOMPARE(s.CompareNoCase(wb.c_str()), b.isEmpty() ? 0 : -1);
        }
    }

    void wideStringOperations()
    {
        CZQ_WideString w(L"wide", -1);
        QCOMPARE(w.GetLength(), 4);
        QVERIFY(w == L"wide");
        CZQ_WideString copy;
        copy = w;
        QCOMPARE(refs(w), 2);
        copy = L"other";
        QCOMPARE(refs(w), 1);
        QVERIFY(copy == L"other");
        QVERIFY(CZQ_WideString(static_cast<const wchar_t*>(nullptr), -1).IsEmpty());
    }

    void fromUnicode_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("ascii, C") << QByteArray("C") << "plain" << QByteArray("plain");
        // One character that the locale cannot express discards the whole result, not just that
        // character.
        QTest::newRow("non-ascii empties in C")
            << QByteArray("C") << QString::fromUtf8("caf\u00e9") << QByteArray();
        QTest::newRow("utf-8 locale")
            << QByteArray("C.UTF-8") << QString::fromUtf8("caf\u00e9") << QByteArray("caf\xc3\xa9");
        // The wide string is five units long, but conversion ends at the zero.
        QTest::newRow("stops at NUL")
            << QByteArray("C") << QString("ab") + QChar(0) + "cd" << QByteArray("ab");
        QTest::newRow("empty") << QByteArray("C") << "" << QByteArray();
    }
    void fromUnicode()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        // Made before the locale changes, so the old one also comes back when QSKIP or a failed
        // check leaves early.
        LocaleGuard guard;
        if (!std::setlocale(LC_CTYPE, locale.constData()))
            QSKIP("locale not available");
        const std::wstring w = text.toStdWString();
        CZQ_WideString wide(w.data(), int32_t(w.size()));
        QCOMPARE(bytes(CZQ_ByteString::FromUnicode(wide)), expected);
        CZQ_ByteString converted("old");
        converted.ConvertFrom(wide);
        QCOMPARE(bytes(converted), expected);
    }

    void defaultMapper()
    {
        QCOMPARE(CZQ_CharMap::GetDefaultMapper(0), &g_DefaultMapper);
        // An unknown code page gives null, so the result has to be checked.
        QVERIFY(!CZQ_CharMap::GetDefaultMapper(12345));
        QVERIFY(!g_DefaultMapper.m_GetCodePage);
    }

    void decoder_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QVector<uint>>("expected");
        // 0xE2 brings 2, 0x82 brings 2 and 0xAC brings 0x2C: (2 << 12) + (2 << 6) + 0x2C = 0x20AC.
        QTest::newRow("euro sign") << QByteArray("\xE2\x82\xAC") << QVector<uint> {0x20AC};
        QTest::newRow("ascii abandons sequence") << QByteArray("\xE2\x82\x41") << QVector<uint> {'A'};
        QTest::newRow("lone continuation") << QByteArray("\x80") << QVector<uint> {};
        QTest::newRow("FF ignored") << QByteArray("\xFF") << QVector<uint> {};
        // 0xFE is skipped as if absent, so 0xC3 and 0xA9 still join: (3 << 6) + 0x29 = 0xE9.
        QTest::newRow("FE keeps pending state") << QByteArray("\xC3\xFE\xA9") << QVector<uint> {0xE9};
        QTest::newRow("overlong A") << QByteArray("\xC1\x81") << QVector<uint> {'A'};
        // Zero spelt in two bytes is replaced, whereas a plain zero byte passes as 0 (last row).
        QTest::newRow("overlong zero gives FFFD") << QByteArray("\xC0\x80") << QVector<uint> {0xFFFD};
        QTest::newRow("truncated at end") << QByteArray("a\xF0\x9F\x98") << QVector<uint> {'a'};
        QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << QVector<uint> {0x1F600};
        QTest::newRow("surrogate passes") << QByteArray("\xED\xA0\x80") << QVector<uint> {0xD800};
        QTest::newRow("five bytes") << QByteArray("\xF8\x88\x80\x80\x80") << QVector<uint> {0x200000};
        QTest::newRow("six bytes") << QByteArray("\xFD\xBF\xBF\xBF\xBF\xBF") << QVector<uint> {0x7FFFFFFF};
        QTest::newRow("lead abandons lead") << QByteArray("\xC3\xE2\x82\xAC") << QVector<uint> {0x20AC};
        QTest::newRow("nul byte") << QByteArray("\0", 1) << QVector<uint> {0};
    }
    void decoder()
    {
        QFETCH(QByteArray, input);
        QFETCH(QVector<uint>, expected);
        CZQ_UTF8Decoder decoder;
        for (char c : input)
            decoder.Input(uint8_t(c));
        QCOMPARE(units(decoder.GetResult()), expected);
        // The run form agrees with byte-by-byte input, also with ASCII around
        // (sixteen- and eight-byte steps) and split at any point, whether or not
        // it may read the bytes after the run (a stop byte and non-ASCII here).
        const QByteArray head = "0123456789ABCDEFGHIJ";
        // Begins with ASCII, which abandons a sequence left open by the input, so the expectation
        // for a truncated row stays the same.
        const QByteArray tail = "abcdefghijKLMNOPQRST";
        const QByteArray padded = head + input + tail;
        const QByteArray buffer = padded + QByteArray("&\xE2\x82\xAC&&&&&&&&&&&&&&&&");
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(buffer.constData());
        const uint8_t* paddedEnd = begin + padded.size();
        const uint8_t* bufferEnd = begin + buffer.size();
        // Null withholds permission to read past the run and bufferEnd grants it; either way,
        // nothing found there may show up in the result or the returned pointer.
        for (const uint8_t* readable : {static_cast<const uint8_t*>(nullptr), bufferEnd}) {
            // Goes through every cut, including empty runs at both ends and cuts inside a
            // sequence, so pending state must carry over between calls.
            for (int split = 0; split <= padded.size(); ++split) {
                CZQ_UTF8Decoder runs;
                QCOMPARE(runs.InputUntil(begin, begin + split, '&', readable), begin + split);
                QCOMPARE(runs.InputUntil(begin + split, paddedEnd, '&', readable), paddedEnd);
                QCOMPARE(units(runs.GetResult()),
                    units(CZQ_WideStringC(L"0123456789ABCDEFGHIJ")) + expected
                        + units(CZQ_WideStringC(L"abcdefghijKLMNOPQRST")));
            }
        }
    }

    void decoderStopsAtStopByte()
    {
        CZQ_UTF8Decoder decoder;
        const QByteArray text("abcdefghijk&lmn");
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(text.constData());
        // The returned pointer is at the stop byte, which is not consumed: 11 letters come before
        // it.
        QCOMPARE(decoder.InputUntil(begin, begin + text.size(), '&'), begin + 11);
        QCOMPARE(units(decoder.GetResult()), units(CZQ_WideStringC(L"abcdefghijk")));
        // A stop byte inside a sequence still stops, leaving the state pending.
        decoder.Clear();
        const QByteArray cut("\xE2\x82&\xAC");
        begin = reinterpret_cast<const uint8_t*>(cut.constData());
        QCOMPARE(decoder.InputUntil(begin, begin + cut.size(), '&'), begin + 2);
        QCOMPARE(decoder.GetPendingBytes(), 1);
        // In a long run, past a non-ASCII character.
        decoder.Clear();
        const QByteArray longText("abcdefghijklmnopq\xC3\xA9rstuvwxyz0123456789&ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        begin = reinterpret_cast<const uint8_t*>(longText.constData());
        // 17 letters, 2 bytes for U+00E9, 9 letters and 10 digits put the stop byte at offset 38.
        QCOMPARE(decoder.InputUntil(begin, begin + longText.size(), '&'), begin + 38);
        QCOMPARE(units(decoder.GetResult()),
            units(CZQ_WideStringC(L"abcdefghijklmnopq\u00E9rstuvwxyz0123456789")));
    }

    void decoderClearAndAppendChar()
    {
        CZQ_UTF8Decoder decoder;
        decoder.Input(0xE2);
        // A character appended directly goes out at once and leaves the open sequence alone, which
        // still waits for 2 bytes.
        decoder.AppendChar(0x41);
        QCOMPARE(decoder.GetPendingBytes(), 2);
        decoder.Input(0x82);
        decoder.Input(0xAC);
        QCOMPARE(units(decoder.GetResult()), (QVector<uint> {0x41, 0x20AC}));
        decoder.Input(0xE2);
        decoder.Clear();
        QCOMPARE(decoder.GetPendingBytes(), 0);
        // After Clear() this is a lone continuation byte and yields nothing; the state left by
        // 0xE2 must not survive to claim it.
        decoder.Input(0x82);
        QVERIFY(units(decoder.GetResult()).isEmpty());
    }

    void lightStrings()
    {
        CountingSystemMgr system;
        {
            CZQ_WideStringL w;
            w.Set(CZQ_WideStringC(L"value"), nullptr);
            QCOMPARE(w.GetLength(), 5);
            QCOMPARE(w.GetPtr()[5], L'\0');
            QCOMPARE(system.lastSize, size_t(6 * sizeof(wchar_t)));
            // The source lies in the string's own block, so that block must live until the text is
            // copied.
            w.Set(CZQ_WideStringC(w.GetPtr() + 1, 3), nullptr);
            QVERIFY(w.Equal(CZQ_WideStringC(L"alu")));
            // A null pointer counts as empty whatever length comes with it, and the old block is
            // freed.
            w.Set(CZQ_WideStringC(nullptr, 4), nullptr);
            QVERIFY(w.IsEmpty());
            QCOMPARE(system.live, 0L);

            CZQ_ByteStringL b;
            b.Set(CZQ_ByteStringC("name"), nullptr);
            QCOMPARE(system.lastSize, size_t(5));
            system.refuseAll();
            // Unlike a failed append to a shared string, a failed Set loses the old text: the
            // string is empty and its block freed.
            b.Set(CZQ_ByteStringC("other"), nullptr);
            QVERIFY(b.IsEmpty());
            QCOMPARE(system.live, 0L);
        }
    }

    void trimRight_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("space and line feed") << "a b \n"
                                             << "a b";
        QTest::newRow("two spaces") << "  "
                                    << "";
        // A trailing zero goes too, although it is not in the set passed to TrimRight.
        QTest::newRow("trailing NUL") << QString("ab") + QChar(0) + " "
                                      << "ab";
        QTest::newRow("nothing to trim") << "ab"
                                         << "ab";
        QTest::newRow("leading kept") << " \tab\r\n"
                                      << " \tab";
    }
    void trimRight()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const std::wstring w = text.toStdWString();
        CZQ_WideStringL s;
        s.Set(CZQ_WideStringC(w.data(), int32_t(w.size())), nullptr);
        const wchar_t* buffer = s.GetPtr();
        s.TrimRight(L" \t\r\n");
        QCOMPARE(QString::fromWCharArray(s.GetPtr(), s.GetLength()), expected);
        // Trimming works in place: the pointer stays, even for text trimmed to nothing, and the
        // terminator moves up.
        QCOMPARE(s.GetPtr(), buffer);
        QCOMPARE(s.GetPtr()[s.GetLength()], L'\0');
        const int32_t length = s.GetLength();
        s.TrimRight(L"");
        s.TrimRight(nullptr);
        QCOMPARE(s.GetLength(), length);
        s.Empty(nullptr);
    }

    void allocationFailureLeavesEmpty()
    {
        CountingSystemMgr system;
        {
            system.refuseAll();
            CZQ_ByteString s("abc");
            QVERIFY(!s.GetData());
            QVERIFY(!s.GetBuffer(4));
            s += "more";
            QVERIFY(s.IsEmpty());
            system.failRequest(0);
            CZQ_ByteString t("abc");
            CZQ_ByteString u(t);
            system.refuseAll();
            // Appending to a shared block needs a new one. When that is refused, u keeps the text
            // it had.
            u += "d";
            QCOMPARE(bytes(u), QByteArray("abc"));
            // A refused assignment, by contrast, leaves u empty; t, which shared the block, is not
            // affected.
            u = "longer text";
            QVERIFY(u.IsEmpty());
            QCOMPARE(bytes(t), QByteArray("abc"));
            system.failRequest(0);
        }
        // Shows that the failed paths leaked no block and that the shared one was freed once its
        // last owner was gone.
        QCOMPARE(system.live, 0L);
    }
};

QTEST_APPLESS_MAIN(TestZqString)
#include "tst_zqstring.moc"
