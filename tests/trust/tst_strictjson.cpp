#include "strictjson.h"

#include <QtTest>

#include <string>

using trust::JsonValue;

// The one reading of the trust metadata's JSON: what other readers could take
// differently is refused, and the canonical form is TUF's.
class TestStrictJson : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("canonical");

        QTest::newRow("members sorted, white space dropped")
            << QByteArray(" {\"b\" : 1,\n\t\"a\" : [true, false, null]}\r\n")
            << QByteArray("{\"a\":[true,false,null],\"b\":1}");
        QTest::newRow("keys sorted by their UTF-8 bytes")
            << QByteArray("{\"\xc3\xa9\":1,\"z\":2,\"Z\":3}") << QByteArray("{\"Z\":3,\"z\":2,\"\xc3\xa9\":1}");
        QTest::newRow("only quote and backslash escaped")
            << QByteArray("[\"a\\\"b\\\\c\\/d\\n\\u00e9\\ud83d\\ude00\"]")
            << QByteArray("[\"a\\\"b\\\\c/d\n\xc3\xa9\xf0\x9f\x98\x80\"]");
        QTest::newRow("the ends of the 64-bit integers")
            << QByteArray("[-9223372036854775808, 9223372036854775807, 0, -1]")
            << QByteArray("[-9223372036854775808,9223372036854775807,0,-1]");
        QTest::newRow("four-byte UTF-8") << QByteArray("\"\xf4\x8f\xbf\xbf\"") << QByteArray("\"\xf4\x8f\xbf\xbf\"");
        QTest::newRow("nested at the depth bound")
            << QByteArray(16, '[') + QByteArray(16, ']') << QByteArray(16, '[') + QByteArray(16, ']');
    }
    void accepted()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, canonical);
        JsonValue value;
        std::string error;
        trust::JsonLimits limits;
        limits.maxDepth = 16;
        QVERIFY2(trust::parseStrictJson(json.toStdString(), &value, &error, limits), error.c_str());
        QCOMPARE(QByteArray::fromStdString(trust::canonicalJson(value)), canonical);
        // The form people read says the same.
        JsonValue again;
        QVERIFY(trust::parseStrictJson(trust::prettyJson(value), &again, &error, limits));
        QVERIFY(again == value);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reason");

        QTest::newRow("a repeated key") << QByteArray("{\"a\":1,\"b\":2,\"a\":1}") << "repeats a key";
        QTest::newRow("a repeated key, escaped differently") << QByteArray("{\"a\":1,\"\\u0061\":2}") << "repeats a key";
        QTest::newRow("a fraction") << QByteArray("[1.0]") << "not an integer";
        QTest::newRow("an exponent") << QByteArray("[1e3]") << "not an integer";
        QTest::newRow("minus zero") << QByteArray("[-0]") << "-0";
        QTest::newRow("above int64") << QByteArray("[9223372036854775808]") << "64-bit";
        QTest::newRow("below int64") << QByteArray("[-9223372036854775809]") << "64-bit";
        QTest::newRow("a leading zero") << QByteArray("[01]") << "leading zero";
        QTest::newRow("Latin-1 text") << QByteArray("\"Caf\xe9\"") << "not UTF-8";
        QTest::newRow("an overlong slash") << QByteArray("\"\xc0\xaf\"") << "not UTF-8";
        QTest::newRow("an overlong three-byte form") << QByteArray("\"\xe0\x80\xaf\"") << "not UTF-8";
        QTest::newRow("a surrogate in UTF-8") << QByteArray("\"\xed\xa0\x80\"") << "not UTF-8";
        QTest::newRow("past U+10FFFF") << QByteArray("\"\xf4\x90\x80\x80\"") << "not UTF-8";
        QTest::newRow("a sequence cut short") << QByteArray("\"\xe2\x82\"") << "not UTF-8";
        QTest::newRow("a lone high surrogate") << QByteArray("\"\\ud800\"") << "high surrogate";
        QTest::newRow("a high surrogate before a letter") << QByteArray("\"\\ud800\\u0041\"") << "high surrogate";
        QTest::newRow("a lone low surrogate") << QByteArray("\"\\udc00\"") << "low surrogate";
        QTest::newRow("a raw control character") << QByteArray("\"a\tb\"") << "control character";
        QTest::newRow("a raw NUL") << QByteArray("\"a\0b\"", 5) << "control character";
        QTest::newRow("content after the document") << QByteArray("{} {}") << "after the document";
        QTest::newRow("a byte order mark") << QByteArray("\xef\xbb\xbf{}") << "not a JSON value";
        QTest::newRow("an unknown escape") << QByteArray("\"\\x41\"") << "unknown escape";
        QTest::newRow("a trailing comma") << QByteArray("[1,]") << "not a JSON value";
        QTest::newRow("a single quote") << QByteArray("['a']") << "not a JSON value";
        QTest::newRow("a key that is not a string") << QByteArray("{1:2}") << "string key";
        QTest::newRow("cut short") << QByteArray("{\"a\":[1,2") << "cut short";
        QTest::newRow("empty") << QByteArray("") << "ends where a value";
        QTest::newRow("nested past the depth bound") << QByteArray(17, '[') + QByteArray(17, ']') << "too deep";
        QTest::newRow("nested a million deep") << QByteArray(1000000, '[') << "too deep";
        QTest::newRow("too many values") << "[" + QByteArray("0,").repeated(300) + "0]" << "too many values";
        QTest::newRow("larger than the bound") << "\"" + QByteArray(2000, 'a') + "\"" << "larger than";
    }
    void refused()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reason);
        trust::JsonLimits limits;
        limits.maxDepth = 16;
        limits.maxValues = 256;
        // Bound a little above the row's own size, except where the size is
        // what is refused.
        limits.maxBytes = reason == "larger than" ? 1024 : size_t(json.size()) + 1;
        JsonValue value = JsonValue::string("untouched");
        std::string error;
        QVERIFY(!trust::parseStrictJson(std::string(json.constData(), size_t(json.size())), &value, &error, limits));
        QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
        QVERIFY(value == JsonValue::string("untouched"));
    }

    // Values built in code read back as they were made.
    void builtValues()
    {
        JsonValue object = JsonValue::object();
        object.set("z", JsonValue::integer(-5));
        object.set("a", JsonValue::string("x\"y"));
        object.set("a", JsonValue::string("replaced"));
        JsonValue& list = object.set("m", JsonValue::array());
        list.append(JsonValue::boolean(true));
        QCOMPARE(QByteArray::fromStdString(trust::canonicalJson(object)),
            QByteArray("{\"a\":\"replaced\",\"m\":[true],\"z\":-5}"));
        QVERIFY(object.remove("m"));
        QVERIFY(!object.remove("m"));
        QVERIFY(object.find("z") && object.find("z")->asInteger() == -5);
        QVERIFY(!object.find("m"));
    }
};

QTEST_APPLESS_MAIN(TestStrictJson)
#include "tst_strictjson.moc"
