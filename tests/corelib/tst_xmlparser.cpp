#include "countingallocator.h"
#include "countingsystemmgr.h"
#include "hostilexml.h"
#include "xmlblockreader.h"
#include "xmltreedump.h"
#include "zq_xml.h"
#include "zq_xmlparser.h"

#include <QtTest>

#include <memory>

namespace {

// Parses a document held in one buffer and frees the tree again, so the dump is all that remains.
// A parse without a root needs no special care by the caller: it dumps as <null>. The consistent
// flag, if asked for, comes from XmlTreeDump and is not part of the text.
std::string parseToDump(
    const QByteArray& document, bool keepSpaces, bool verbatimRefs, bool* consistent = nullptr)
{
    CXML_Element* root = CXML_Element::Parse(
        document.constData(), uint32_t(document.size()), keepSpaces, nullptr, nullptr, verbatimRefs);
    std::string dump = XmlTreeDump::dump(root, consistent);
    delete root;
    return dump;
}

// Puts all opening pieces before all closing ones: nested(2, "<a>", "</a>") gives <a><a></a></a>.
// An empty close leaves the elements open.
QByteArray nested(int depth, const QByteArray& open, const QByteArray& close)
{
    QByteArray doc;
    // The final size is known, so one allocation does: a million levels of <a></a> take 7,000,000
    // bytes.
    doc.reserve(depth * (open.size() + close.size()));
    for (int i = 0; i < depth; ++i)
        doc += open;
    for (int i = 0; i < depth; ++i)
        doc += close;
    return doc;
}

// Mixes a byte order mark, a declaration, a comment, prefixed names, UTF-8, references, a CDATA
// section and a child that gets rejected. The array includes a terminating NUL, so callers that
// pass a length use sizeof(kSample) - 1.
const char kSample[]
    = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- reply -->\n"
      "<root p:kind='updates' count=\"2\">\n"
      "  <module name=\"Core\" size=\"12\" description=\"caf\xC3\xA9 &amp; \xE2\x82\xAC\"/>\n"
      "  text &lt;here&gt; <![CDATA[dropped]]> more\n"
      "  <module name='Plugin' a:b:c='x'><path value='/opt'/>inner</module>\n"
      "  <bad name=1>after\n"
      "</root>";

} // namespace

class TestXmlParser : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();

    void parseInBlocks_data() { parse_data(); }
    // The rules work on the byte stream: blocks of any size give the same tree.
    void parseInBlocks()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, verbatimRefs);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, expectedKeep);
        if (expectedKeep.isEmpty())
            expectedKeep = expected;
        // Such small blocks put boundaries inside names, references, UTF-8 sequences and literals
        // like "-->"; with size 1 a boundary lies after each byte.
        for (int blockSize : {1, 2, 3, 7}) {
            for (bool keep : {false, true}) {
                XmlBlockReader reader(reinterpret_cast<const uint8_t*>(document.constData()),
                    size_t(document.size()), size_t(blockSize));
                CXML_Element* root = reader.parse(keep, verbatimRefs);
                bool consistent = false;
                const QByteArray dump = QByteArray::fromStdString(XmlTreeDump::dump(root, &consistent));
                delete root;
                QVERIFY(consistent);
                QCOMPARE(dump, keep ? expectedKeep : expected);
            }
        }
    }

    // Repeated attribute names among many others replace by the map's own rule:
    // the tree equals one whose attributes were set one by one with SetAt.
    void manyAttributesReplaceByLookupRule_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("sameName");
        QTest::newRow("few") << 10 << false;
        QTest::newRow("many") << 300 << false;
        QTest::newRow("many prefixes of one name") << 300 << true;
        // The look-up tables grow several times on the way.
        QTest::newRow("thousands") << 5000 << false;
        QTest::newRow("thousands of prefixes of one name") << 3000 << true;
    }
    // Builds the document text and the expected element side by side from one list of attributes,
    // then compares the parsed root with that element.
    void manyAttributesReplaceByLookupRule()
    {
        QFETCH(int, count);
        QFETCH(bool, sameName);
        struct Attr
        {
            QByteArray prefix, name, value;
        };
        QVector<Attr> attrs;
        for (int i = 0; i < count; ++i) {
            // With sameName the first attributes are p0:n, p1:n and so on. They differ in the
            // prefix alone and must remain separate.
            if (sameName)
                attrs.append({"p" + QByteArray::number(i), "n", QByteArray::number(i)});
            else
                attrs.append({i % 5 == 0 ? "p" : "", "n" + QByteArray::number(i), QByteArray::number(i)});
        }
        // Later ones: the same name, with and without a prefix, matching or not.
        for (int i = 0; i < count; i += 7) {
            const QByteArray name = sameName ? QByteArray("n") : "n" + QByteArray::number(i);
            attrs.append({"", name, "again" + QByteArray::number(i)});
            attrs.append({"q", name, "q" + QByteArray::number(i)});
            attrs.append({sameName ? "p" + QByteArray::number(i) : "p", name, "p" + QByteArray::number(i)});
        }
        QByteArray document = "<r";
        CXML_Element expected;
        // The tag is part of the dump, so the element set by hand needs the same one as the
        // document's root.
        expected.SetTag(CZQ_ByteStringC(), CZQ_ByteStringC("r"));
        for (const Attr& a : attrs) {
            document += ' ' + (a.prefix.isEmpty() ? a.name : a.prefix + ':' + a.name) + "='" + a.value + '\'';
            const std::wstring value = QString::fromLatin1(a.value).toStdWString();
            // The attributes are set in document order. What a name replaces depends on what is
            // already there, so another order could give another tree.
            expected.SetAttrValue(CZQ_ByteStringC(a.prefix.constData(), a.prefix.size()),
                CZQ_ByteStringC(a.name.constData(), a.name.size()),
                CZQ_WideStringC(value.c_str(), int32_t(value.size())));
        }
        document += "/>";
        CXML_Element* root = CXML_Element::Parse(document.constData(), uint32_t(document.size()));
        QVERIFY(root);
        // Comparing the counts first reports a lost or extra attribute as two numbers instead of
        // two long dumps.
        QCOMPARE(root->CountAttrs(), expected.CountAttrs());
        QCOMPARE(XmlTreeDump::dump(root), XmlTreeDump::dump(&expected));
        delete root;
    }

    // However the document is made, the parser's work stays in proportion to
    // it: no byte is searched again for the end of its text or value, and a new
    // attribute is compared with few of the earlier ones.
    void workStaysLinear_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("attributes");
        const int n = 20000;
        QTest::newRow("references in text")
            << QByteArray::fromStdString(HostileXml::referencesInText(n)) << 0;
        QTest::newRow("references in a value")
            << QByteArray::fromStdString(HostileXml::referencesInValue(n)) << 1;
        QTest::newRow("ordinary attribute names")
            << QByteArray::fromStdString(HostileXml::manyAttributes(n, false)) << n;
        // These names have to meet the same limit on comparisons as the ordinary ones in the row
        // above.
        QTest::newRow("names colliding under a fixed hash")
            << QByteArray::fromStdString(HostileXml::manyAttributes(n, true)) << n;
        // All attributes are called n and differ in the prefix, so the limit can be kept only if
        // the prefix helps to tell them apart.
        QByteArray prefixes = "<r";
        for (int i = 0; i < n; ++i)
            prefixes += " p" + QByteArray::number(i) + ":n='1'";
        QTest::newRow("prefixes of one name") << prefixes + "/>" << n;
    }
    void workStaysLinear()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, attributes);
        // Guards the test itself: on a short document even repeated searching would stay under the
        // limits.
        QVERIFY(document.size() > 100000);
        // The parser is used directly here because the work counters are read from the parser
        // object after the parse.
        CXML_Parser parser;
        QVERIFY(
            parser.Init(reinterpret_cast<const uint8_t*>(document.constData()), uint32_t(document.size())));
        std::unique_ptr<CXML_Element> root(parser.ParseElement(nullptr, false));
        QVERIFY(root);
        QCOMPARE(root->CountAttrs(), attributes);
        const CXML_Parser::Work& work = parser.GetWork();
        // Twice the document size leaves room for a second look at a byte, but not for searching
        // the remaining input anew at each reference.
        QVERIFY2(work.searchedBytes <= 2 * uint64_t(document.size()),
            qPrintable(QString::number(work.searchedBytes)));
        // For 20000 attributes the limit is 8 * 20000 + 1024 = 161024, whereas comparing each with
        // all earlier ones takes about 200 million. The constant 1024 leaves some room for
        // documents with few or no attributes.
        QVERIFY2(work.comparedNames <= 8 * uint64_t(attributes) + 1024,
            qPrintable(QString::number(work.comparedNames)));
    }

    void byteClasses()
    {
        for (int b = 0; b < 256; ++b) {
            // Bytes 0x80 to 0xFD count as letters, so UTF-8 names pass without being decoded. 0xFE
            // and 0xFF are left out because they count as white space.
            const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= 0x80 && b <= 0xFD);
            const bool digit = b >= '0' && b <= '9';
            // The hex class is a two-bit field and not a set of flags: 0x60 for A-F contains the
            // bits of both 0x20 and 0x40. It has to be masked and compared as a whole, as done
            // below.
            const int hex = digit ? 0x20 : (b >= 'a' && b <= 'f') ? 0x40 : (b >= 'A' && b <= 'F') ? 0x60 : 0;
            const uint8_t c = uint8_t(b);
            QCOMPARE(g_ZQCRT_XML_IsWhiteSpace(c), b <= 0x20 || b >= 0xFE);
            QCOMPARE(g_ZQCRT_XML_IsLetter(c), letter);
            QCOMPARE(g_ZQCRT_XML_IsDigital(c), digit);
            // A colon may introduce a name but is not a name character; GetName handles it
            // separately, as the divider after a prefix.
            QCOMPARE(g_ZQCRT_XML_IsNameIntro(c), letter || b == '_' || b == ':');
            QCOMPARE(g_ZQCRT_XML_IsNameChar(c), letter || digit || b == '-' || b == '.' || b == '_');
            QCOMPARE(g_ZQCRT_XML_IsHexChar(c), hex != 0);
            QCOMPARE(g_ZQCRT_XML_ByteTypes[b] & ZQ_XML_HEXMASK, hex);
        }
    }

    // The scanning steps on their own.
    void getName_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("prefixed") << QByteArray("a:b=") << QByteArray("a") << QByteArray("b")
                                  << QByteArray("=");
        // At each colon the name read so far becomes the prefix: first a, then b, which replaces
        // a. The leading part is lost.
        QTest::newRow("last colon") << QByteArray("a:b:c ") << QByteArray("b") << QByteArray("c")
                                    << QByteArray(" ");
        QTest::newRow("leading colon")
            << QByteArray(":b>") << QByteArray("") << QByteArray("b") << QByteArray(">");
        // Without a colon the prefix argument is not touched, so a caller that reuses the string
        // must empty it first.
        QTest::newRow("no colon keeps prefix")
            << QByteArray("b/") << QByteArray("old") << QByteArray("b") << QByteArray("/");
        // GetName checks just for name characters, so it accepts first bytes that the name-intro
        // class leaves out.
        QTest::newRow("digit, dash, dot start")
            << QByteArray("1-.x!") << QByteArray("old") << QByteArray("1-.x") << QByteArray("!");
        // If no name character is there, the name comes back empty and no byte is consumed.
        QTest::newRow("no name") << QByteArray("=x") << QByteArray("old") << QByteArray("")
                                 << QByteArray("=x");
    }
    void getName()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, rest);
        CXML_Parser parser;
        QVERIFY(parser.Init(reinterpret_cast<const uint8_t*>(input.constData()), uint32_t(input.size())));
        CZQ_ByteStringL outPrefix, outName;
        // The preset value shows whether GetName wrote to the prefix or left it alone.
        outPrefix.Set("old", nullptr);
        parser.GetName(outPrefix, outName);
        QCOMPARE(QByteArray(outPrefix.GetPtr(), outPrefix.GetLength()), prefix);
        QCOMPARE(QByteArray(outName.GetPtr(), outName.GetLength()), name);
        // The offset is the number of bytes consumed, so the part from there on is what the next
        // step would read.
        QCOMPARE(input.mid(int(parser.GetOffset())), rest);
        // The strings are emptied with the same allocator argument that Set was given.
        outPrefix.Empty(nullptr);
        outName.Empty(nullptr);
    }

    void skipLiterals_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("literal");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("found") << QByteArray("ab-->cd") << QByteArray("-->") << QByteArray("cd");
        // The first two dashes match and the third does not, yet the literal starts at the second
        // dash. A search that dropped its partial match and went on after the third would miss it.
        QTest::newRow("after a partial match") << QByteArray("--->x") << QByteArray("-->") << QByteArray("x");
        QTest::newRow("repeated prefix") << QByteArray("]]]>y") << QByteArray("]]>") << QByteArray("y");
        QTest::newRow("overlapping start") << QByteArray("?\?>z") << QByteArray("?>") << QByteArray("z");
        // Without a match the input is used up, so an unclosed comment or CDATA section swallows
        // the rest of the document.
        QTest::newRow("not found consumes all") << QByteArray("-- >") << QByteArray("-->") << QByteArray("");
    }
    void skipLiterals()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, literal);
        QFETCH(QByteArray, rest);
        CXML_Parser parser;
        QVERIFY(parser.Init(reinterpret_cast<const uint8_t*>(input.constData()), uint32_t(input.size())));
        parser.SkipLiterals(CZQ_ByteStringC(literal.constData(), literal.size()));
        QCOMPARE(input.mid(int(parser.GetOffset())), rest);
    }

    void charRef_data()
    {
        QTest::addColumn<QByteArray>("input"); // after the '&'
        QTest::addColumn<uint>("code");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("gt") << QByteArray("gt;x") << 0x3Eu << QByteArray("x");
        QTest::newRow("quot") << QByteArray("quot;") << 0x22u << QByteArray("");
        QTest::newRow("unknown") << QByteArray("nbsp;") << 0u << QByteArray("");
        QTest::newRow("case matters") << QByteArray("GT;") << 0u << QByteArray("");
        QTest::newRow("decimal") << QByteArray("#233;") << 233u << QByteArray("");
        QTest::newRow("hex") << QByteArray("#x20AC;") << 0x20ACu << QByteArray("");
        QTest::newRow("upper X is decimal") << QByteArray("#X41;") << 41u << QByteArray("");
        QTest::newRow("named at end gives 0") << QByteArray("amp") << 0u << QByteArray("");
        QTest::newRow("numeric at end keeps code") << QByteArray("#65") << 65u << QByteArray("");
        QTest::newRow("highest character") << QByteArray("#x10FFFF;") << 0x10FFFFu << QByteArray("");
        QTest::newRow("past U+10FFFF")
            << QByteArray("#x110000;") << CXML_Parser::kNoCharacter << QByteArray("");
        QTest::newRow("decimal past U+10FFFF")
            << QByteArray("#1114112;") << CXML_Parser::kNoCharacter << QByteArray("");
        // Before, the code wrapped at 32 bits and this was read as "A".
        QTest::newRow("does not wrap")
            << QByteArray("#4294967361;") << CXML_Parser::kNoCharacter << QByteArray("");
        QTest::newRow("hex does not wrap")
            << QByteArray("#xFFFFFFFF41;") << CXML_Parser::kNoCharacter << QByteArray("");
        QTest::newRow("leading zeros") << QByteArray("#x000000041;") << 0x41u << QByteArray("");
    }
    void charRef()
    {
        QFETCH(QByteArray, input);
        QFETCH(uint, code);
        QFETCH(QByteArray, rest);
        CXML_Parser parser;
        QVERIFY(parser.Init(reinterpret_cast<const uint8_t*>(input.constData()), uint32_t(input.size())));
        QCOMPARE(uint(parser.GetCharRef()), code);
        QCOMPARE(input.mid(int(parser.GetOffset())), rest);
    }

    void dataBufAcc()
    {
        const uint8_t bytes[] = {'a', 'b'};
        CXML_DataBufAcc* reader = new CXML_DataBufAcc(bytes, 2);
        QVERIFY(!reader->IsEOF());
        // The buffer is handed out as one block. Taking it sets the end mark, so a second request
        // fails unless its argument asks to start again from the beginning.
        QVERIFY(reader->ReadNextBlock(false));
        QVERIFY(reader->IsEOF());
        QCOMPARE(reader->GetBlockBuffer(), bytes);
        QCOMPARE(reader->GetBlockSize(), size_t(2));
        QCOMPARE(reader->GetBlockOffset(), int64_t(0));
        QVERIFY(!reader->ReadNextBlock(false));
        QVERIFY(reader->ReadNextBlock(true));
        QCOMPARE(reader->ReadBlock(nullptr, 1), size_t(0));
        reader->Release();
        // With no bytes there is no block to hand out, not even on the first request.
        CXML_DataBufAcc empty(bytes, 0);
        QVERIFY(!empty.ReadNextBlock(false));
    }

    void parsedSize_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<qlonglong>("parsed");
        QTest::newRow("closed by end tag") << QByteArray("<a></a>") << 7LL;
        // Reading stops at the > that closes the root, so 4 of the 13 bytes count.
        QTest::newRow("bytes after root not read") << QByteArray("<a/>tail<b/>") << 4LL;
        QTest::newRow("unclosed") << QByteArray("<a>text") << 7LL;
        // The search for a root reads to the end, so all 9 bytes count although no tree results.
        QTest::newRow("no root") << QByteArray("text only") << 9LL;
        // 7 bytes of declaration, 1 line break and 4 bytes of root make 12; what comes before the
        // root is included.
        QTest::newRow("leading declaration") << QByteArray("<?xml?>\n<r/>") << 12LL;
    }
    void parsedSize()
    {
        QFETCH(QByteArray, document);
        QFETCH(qlonglong, parsed);
        // No parse can give -1, so a size that was never written would be noticed.
        int64_t size = -1;
        std::unique_ptr<CXML_Element> root(
            CXML_Element::Parse(document.constData(), uint32_t(document.size()), false, &size));
        QCOMPARE(qlonglong(size), parsed);
    }
    // For a zero length or a null pointer Parse returns without touching the size, so callers must
    // give the variable a value beforehand.
    void parsedSizeNotWrittenForEmptyBuffer()
    {
        int64_t size = -1;
        QVERIFY(!CXML_Element::Parse("", 0, false, &size));
        QCOMPARE(size, int64_t(-1));
        QVERIFY(!CXML_Element::Parse(nullptr, 5, false, &size));
        QCOMPARE(size, int64_t(-1));
    }

    void rootClosed_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("hasRoot");
        QTest::addColumn<bool>("closed");
        QTest::newRow("complete document")
            << QByteArray("<?xml version='1.0'?>\n<r a='1'><m x='2'/>text &amp; more</r>\n") << true << true;
        // An end tag closes the innermost open element whatever its name, so </x> closes r.
        QTest::newRow("end tag name not compared") << QByteArray("<r><m/></x>") << true << true;
        QTest::newRow("self-closing root") << QByteArray("<r a='1'/>") << true << true;
        QTest::newRow("self-closing root, bytes before >") << QByteArray("<r/ junk>") << true << true;
        QTest::newRow("trailing content after closed root") << QByteArray("<r></r><m>more") << true << true;
        // Nothing after the closed root is looked at, so the broken <m there changes neither the
        // tree nor the flag.
        QTest::newRow("trailing content after self-closing root") << QByteArray("<r/><m") << true << true;
        QTest::newRow("cut in the middle of a child") << QByteArray("<r><m>te") << true << false;
        QTest::newRow("cut after a closed child") << QByteArray("<r><m></m>") << true << false;
        QTest::newRow("cut after the root start tag") << QByteArray("<r>") << true << false;
        QTest::newRow("cut inside a child start tag") << QByteArray("<r><m x") << true << false;
        QTest::newRow("cut inside the root start tag") << QByteArray("<r a='1' ") << true << false;
        // The slash alone does not close the element; the > has to arrive as well. The same holds
        // for the end tags cut short below.
        QTest::newRow("cut inside the root's empty-element tag") << QByteArray("<r/") << true << false;
        QTest::newRow("cut inside an attribute value") << QByteArray("<r><m x='va") << true << false;
        QTest::newRow("cut inside a root attribute value") << QByteArray("<r a='va") << true << false;
        QTest::newRow("cut inside a comment") << QByteArray("<r>x<!-- c") << true << false;
        QTest::newRow("cut inside CDATA") << QByteArray("<r>x<![CDATA[y") << true << false;
        QTest::newRow("cut inside a processing instruction") << QByteArray("<r><?pi") << true << false;
        QTest::newRow("cut inside a reference") << QByteArray("<r>&am") << true << false;
        QTest::newRow("cut inside the root end tag name") << QByteArray("<r><m/></r") << true << false;
        QTest::newRow("cut before the root end tag's >") << QByteArray("<r><m/></r ") << true << false;
        QTest::newRow("cut inside a child end tag") << QByteArray("<r><m></m") << true << false;
        QTest::newRow("empty input") << QByteArray() << false << false;
        QTest::newRow("no root") << QByteArray("just text") << false << false;
        // The attribute name b lacks its = and another attribute follows, so the start tag is
        // rejected and no root results.
        QTest::newRow("rejected root") << QByteArray("<r b c='1'/>") << false << false;
        QTest::newRow("too deep") << nested(CXML_Parser::kMaxDepth + 1, "<a>", "</a>") << false << false;
    }
    // Whether the root was closed before the input ended, in one block and in
    // blocks of a few bytes.
    void rootClosed()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, hasRoot);
        QFETCH(bool, closed);
        for (bool keep : {false, true}) {
            // Starting from the opposite of the expected answer makes a parse that does not write
            // the flag fail. Empty input must write it too, unlike the parsed size.
            bool rootClosed = !closed;
            std::unique_ptr<CXML_Element> root(CXML_Element::Parse(
                document.constData(), uint32_t(document.size()), keep, nullptr, nullptr, false, &rootClosed));
            QCOMPARE(root != nullptr, hasRoot);
            QCOMPARE(rootClosed, closed);
            for (int blockSize : {1, 2, 3, 7}) {
                XmlBlockReader reader(reinterpret_cast<const uint8_t*>(document.constData()),
                    size_t(document.size()), size_t(blockSize));
                rootClosed = !closed;
                std::unique_ptr<CXML_Element> blockRoot(reader.parse(keep, false, &rootClosed));
                QCOMPARE(blockRoot != nullptr, hasRoot);
                QCOMPARE(rootClosed, closed);
            }
        }
    }
    // Asking whether the root was closed changes nothing else of the parse.
    void rootClosedKeepsTheTree_data() { parse_data(); }
    void rootClosedKeepsTheTree()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, verbatimRefs);
        // Empty input leaves both sizes at -1, so the comparison below holds for that row as well.
        int64_t size = -1;
        int64_t sizeAsked = -1;
        bool closed = false;
        CXML_Element* root = CXML_Element::Parse(
            document.constData(), uint32_t(document.size()), false, &size, nullptr, verbatimRefs);
        CXML_Element* asked = CXML_Element::Parse(document.constData(), uint32_t(document.size()), false,
            &sizeAsked, nullptr, verbatimRefs, &closed);
        QCOMPARE(XmlTreeDump::dump(asked), XmlTreeDump::dump(root));
        QCOMPARE(sizeAsked, size);
        delete root;
        delete asked;
    }

    void depthBound_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("hasRoot");
        const int bound = CXML_Parser::kMaxDepth;
        QTest::newRow("at the bound") << nested(bound, "<a>", "</a>") << true;
        QTest::newRow("one past the bound") << nested(bound + 1, "<a>", "</a>") << false;
        // The opening tags take 3 bytes each, so position bound * 3 lies inside the innermost <a>.
        // The element inserted there is one level too deep, and that costs the whole tree, not
        // just this element.
        QTest::newRow("empty element one past the bound")
            << nested(bound, "<a>", "</a>").replace(bound * 3, 0, "<b/>") << false;
        QTest::newRow("a million levels") << nested(1000000, "<a>", "</a>") << false;
        QTest::newRow("a million unclosed levels") << nested(1000000, "<a x='1'>text", "") << false;
        // Siblings do not add up: 200000 children of r reach a depth of 2.
        QTest::newRow("wide, not deep") << "<r>" + nested(1, "<a>", "</a>").repeated(200000) + "</r>" << true;
    }
    // Nesting beyond the bound yields no root, and parsing it costs no stack.
    void depthBound()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, hasRoot);
        // Created before the parse so that its allocations are counted, and kept until the tree is
        // deleted.
        CountingSystemMgr system;
        CXML_Element* root = CXML_Element::Parse(document.constData(), uint32_t(document.size()));
        QCOMPARE(root != nullptr, hasRoot);
        int depth = 0;
        // Walks down through first children, which measures the depth because each element made by
        // nested has at most one child.
        for (const CXML_Element* e = root; e; e = e->CountChildren() ? e->GetElement(0) : nullptr)
            ++depth;
        // The wide document starts with <r> and is two levels deep, so the comparison with the
        // bound leaves it out.
        if (hasRoot && document.startsWith("<a>"))
            QCOMPARE(depth, CXML_Parser::kMaxDepth);
        delete root;
        // Where the bound was exceeded root is null, so this shows that the parser itself freed
        // the levels it had built.
        QCOMPARE(system.live, 0L);
    }

    void noLeaks()
    {
        CountingSystemMgr system;
        for (bool keep : {false, true}) {
            for (bool verbatim : {false, true}) {
                CXML_Element* root
                    = CXML_Element::Parse(kSample, sizeof(kSample) - 1, keep, nullptr, nullptr, verbatim);
                QVERIFY(root);
                // Shows that the counter sees this parse at all; otherwise a count of 0 after the
                // delete would prove nothing.
                QVERIFY(system.live > 0);
                delete root;
                QCOMPARE(system.live, 0L);
            }
        }
    }

    // Every allocation of a parse is made to fail in turn: the parse still ends,
    // returns a tree or nothing, and leaves nothing behind.
    void allocationFailures_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("sample") << QByteArray(kSample);
        // Enough attributes for the look-up tables to be made and to grow, with
        // names repeated with and without prefixes.
        QByteArray many = "<r";
        // The names repeat after 150 steps, with the same prefix: i = 3 and i = 153 both give
        // p1:n3, i = 4 and i = 154 both give n4. The second half thus replaces values of the
        // first.
        for (int i = 0; i < 300; ++i)
            many += ' ' + (i % 3 ? QByteArray() : "p" + QByteArray::number(i % 2) + ':') + 'n'
                + QByteArray::number(i % 150) + "='" + QByteArray::number(i) + '\'';
        // n7 finds the earlier plain n7 and replaces its value. q:n8 does not match plain n8 and
        // is added.
        many += " n7='x' q:n8='y'/>";
        QTest::newRow("many attributes") << many;
    }
    void allocationFailures()
    {
        QFETCH(QByteArray, document);
        long requests = 0;
        {
            CountingSystemMgr system;
            // A first parse without failures counts the requests, which sets the range for k
            // below.
            delete CXML_Element::Parse(document.constData(), uint32_t(document.size()));
            requests = system.requests;
        }
        // With few requests the loop below would test next to nothing and still pass.
        QVERIFY(requests > 20);
        for (bool failAll : {false, true}) {
            for (long k = 1; k <= requests; ++k) {
                CountingSystemMgr system;
                system.failRequest(k, failAll);
                CXML_Element* root = CXML_Element::Parse(document.constData(), uint32_t(document.size()));
                // Requests count from 1, so 0 names none: dumping and deleting the tree run
                // without failures.
                system.failRequest(0);
                bool consistent = false;
                // root may be null after a failed request. The dump accepts that and still sets
                // the flag.
                XmlTreeDump::dump(root, &consistent);
                QVERIFY2(consistent, qPrintable(QString::number(k)));
                delete root;
                QCOMPARE(system.live, 0L);
            }
        }
    }

    // With an allocator, the whole tree and every temporary goes through it.
    void allocatorServesEverything()
    {
        CountingSystemMgr system;
        CountingAllocator allocator;
        CXML_Element* root
            = CXML_Element::Parse(kSample, sizeof(kSample) - 1, false, nullptr, &allocator.iface, false);
        QVERIFY(root);
        QCOMPARE(root->GetAllocator(), &allocator.iface);
        // Checked before the last line of this test, whose parse uses no allocator and so does go
        // to the system manager.
        QCOMPARE(system.requests, 0L);
        const std::string withAllocator = XmlTreeDump::dump(root);
        // The tree must be released through the allocator that made it; delete is for trees parsed
        // without one.
        CXML_Element::Release(root, &allocator.iface);
        QCOMPARE(allocator.live, 0L);
        QVERIFY(allocator.calls > 0);
        QCOMPARE(withAllocator, parseToDump(QByteArray(kSample), false, false));
    }

    // What is read must be UTF-8, and every numeric reference a Unicode
    // character: anything else gives no root rather than a tree that holds
    // something other than what the bytes say. The same in one block and in
    // blocks of a few bytes, whatever the two settings.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("refusal"); // CXML_ParseReport::Refusal; None: the root is there
        const int none = CXML_ParseReport::None;
        const int utf8 = CXML_ParseReport::NotUTF8;
        const int character = CXML_ParseReport::NotACharacter;
        auto row = [](const char* name, const QByteArray& document, int refusal) {
            QTest::newRow(name) << document << refusal;
        };
        // "Café" in Latin-1 was read as "Caf".
        row("Latin-1 in text", "<r>Caf\xE9</r>", utf8);
        row("Latin-1 in a value", "<r v='Caf\xE9'/>", utf8);
        row("Latin-1 in a child's value", "<r><m name='Caf\xE9'/></r>", utf8);
        row("Latin-1 in a name", "<r caf\xE9='1'/>", utf8);
        row("Latin-1 in a comment", "<r><!-- caf\xE9 --></r>", utf8);
        row("Latin-1 before the root", "caf\xE9<r/>", utf8);
        row("overlong '/'", "<r v='\xC0\xAF'/>", utf8);
        row("overlong U+0000", "<r>\xC0\x80</r>", utf8);
        row("overlong in three bytes", "<r>\xE0\x80\xAF</r>", utf8);
        row("overlong in four bytes", "<r>\xF0\x80\x80\xAF</r>", utf8);
        row("a surrogate", "<r>\xED\xA0\x80</r>", utf8);
        row("a surrogate pair, each encoded", "<r>\xED\xA0\xBD\xED\xB8\x80</r>", utf8);
        row("past U+10FFFF", "<r>\xF4\x90\x80\x80</r>", utf8);
        row("a five-byte form", "<r>\xF8\x88\x80\x80\x80</r>", utf8);
        row("bytes 0xFE and 0xFF", "\xFF<a\xFE x='1'/>", utf8);
        row("a stray continuation byte", "<r>\x80x</r>", utf8);
        row("a sequence cut by an ASCII byte", "<r>\xC3x</r>", utf8);
        row("a sequence cut by a reference in a value", "<a v='\xC3&amp;\xA9'/>", utf8);
        row("a sequence cut by a reference in text", "<a>\xC3&amp;\xA9</a>", utf8);
        row("a sequence cut by a comment", "<a>\xC3<!-- -->\xA9</a>", utf8);
        row("a sequence cut by the end of input", "<r>\xE2\x82", utf8);
        row("U+10FFFF", "<r>\xF4\x8F\xBF\xBF</r>", none);
        row("U+FFFD and a byte order mark", "\xEF\xBB\xBF<r>\xEF\xBF\xBD</r>", none);
        row("Latin-1 after the root is not read", "<r/>caf\xE9", none);
        // "&#4294967361;" wrapped at 32 bits and was read as "A".
        row("reference past U+10FFFF", "<r>&#x110000;</r>", character);
        row("decimal reference past U+10FFFF", "<r>&#1114112;</r>", character);
        row("reference that wrapped to A", "<r>&#4294967361;</r>", character);
        row("reference in a value", "<r v='&#x110000;'/>", character);
        row("reference in a child's value", "<r><m v='&#x7FFFFFFF;'/></r>", character);
        row("surrogate reference", "<r>&#xD800;</r>", character);
        row("reference cut by the end of input", "<r>&#x110000", character);
        row("highest reference", "<r>&#x10FFFF;</r>", none);
        row("reference past U+10FFFF kept verbatim in text is not read", "<r>&#x110000;</r><!--v-->", -1);
    }
    void refusals()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, refusal);
        // -1: with verbatim references the text is not decoded at all.
        const bool verbatim = refusal == -1;
        const int expected = verbatim ? int(CXML_ParseReport::None) : refusal;
        for (bool keep : {false, true}) {
            CXML_ParseReport report;
            report.refusal = CXML_ParseReport::OverBudget;
            std::unique_ptr<CXML_Element> root(CXML_Element::Parse(
                document.constData(), uint32_t(document.size()), report, nullptr, keep, verbatim));
            QCOMPARE(root != nullptr, expected == CXML_ParseReport::None);
            QCOMPARE(int(report.refusal), expected);
            QCOMPARE(report.rootClosed, root != nullptr && !document.endsWith("\x82"));
            std::unique_ptr<CXML_Element> plain(CXML_Element::Parse(
                document.constData(), uint32_t(document.size()), keep, nullptr, nullptr, verbatim));
            QCOMPARE(plain != nullptr, root != nullptr);
            for (int blockSize : {1, 2, 3, 7}) {
                XmlBlockReader reader(reinterpret_cast<const uint8_t*>(document.constData()),
                    size_t(document.size()), size_t(blockSize));
                CXML_Parser::Refusal blockRefusal = CXML_Parser::Refusal::None;
                std::unique_ptr<CXML_Element> blockRoot(reader.parse(keep, verbatim, nullptr, &blockRefusal));
                QCOMPARE(blockRoot != nullptr, root != nullptr);
                QCOMPARE(int(blockRefusal), expected);
            }
        }
    }

    // A document type declaration is noted with the name it declares; where
    // it stands, the parse goes on as before.
    void doctype_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("hasRoot");
        QTest::addColumn<bool>("hasDoctype");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("none") << QByteArray("<?xml version='1.0'?><!-- c --><r/>") << true << false
                              << QByteArray();
        QTest::newRow("before the root, swallowing it")
            << QByteArray("<!DOCTYPE addons><addons/>") << false << true << QByteArray("addons");
        QTest::newRow("before the root, ended at a comment")
            << QByteArray("<!DOCTYPE r [<!-- x -->]><r/>") << true << true << QByteArray("r");
        QTest::newRow("with an internal subset")
            << QByteArray("<!DOCTYPE  p:r SYSTEM 'x.dtd' [<!ENTITY e 'v'>]><!-- --><r/>") << true << true
            << QByteArray("p:r");
        QTest::newRow("name ended by a comment's end")
            << QByteArray("<!DOCTYPE r--><r/>") << true << true << QByteArray("r--");
        QTest::newRow("inside the root")
            << QByteArray("<r>x<!DOCTYPE inner>y</r>") << true << true << QByteArray("inner");
        QTest::newRow("without a name") << QByteArray("<!DOCTYPE>--><r/>") << true << true << QByteArray();
        QTest::newRow("a long name kept in part") << "<!DOCTYPE " + QByteArray(100, 'n') + "--><r/>" << true
                                                  << true << QByteArray(CXML_Parser::kMaxDoctypeName, 'n');
        QTest::newRow("lower case is no declaration")
            << QByteArray("<!doctype r--><r/>") << true << false << QByteArray();
        QTest::newRow("the first of two")
            << QByteArray("<!DOCTYPE a [<!-- -->]><!DOCTYPE b--><r/>") << true << true << QByteArray("a");
        QTest::newRow("other declarations")
            << QByteArray("<r><!ELEMENT r ANY><![CDATA[x]]></r>") << true << false << QByteArray();
    }
    void doctype()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, hasRoot);
        QFETCH(bool, hasDoctype);
        QFETCH(QByteArray, name);
        CXML_ParseReport report;
        std::unique_ptr<CXML_Element> root(
            CXML_Element::Parse(document.constData(), uint32_t(document.size()), report));
        QCOMPARE(root != nullptr, hasRoot);
        QCOMPARE(report.hasDoctype, hasDoctype);
        QCOMPARE(QByteArray(report.doctypeName.c_str(), report.doctypeName.GetLength()), name);
        // The same tree as without the report.
        std::unique_ptr<CXML_Element> plain(
            CXML_Element::Parse(document.constData(), uint32_t(document.size())));
        QCOMPARE(XmlTreeDump::dump(root.get()), XmlTreeDump::dump(plain.get()));
    }

    // Within its budget a bounded parse gives the very tree an unbounded one
    // gives; one byte short of what it needs, none at all. Either way it holds
    // no more than the budget and leaves nothing behind.
    void budget_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("sample") << QByteArray(kSample);
        QTest::newRow("many attributes") << QByteArray::fromStdString(HostileXml::manyAttributes(200, false));
        QTest::newRow("long text") << "<r>" + QByteArray(5000, 'x') + "</r>";
        QTest::newRow("nested") << nested(50, "<a x='1'>t", "</a>");
    }
    void budget()
    {
        QFETCH(QByteArray, document);
        const std::string unbounded = parseToDump(document, false, false);
        size_t needed = 0;
        {
            CXML_BoundedDocument ample(size_t(1) << 30);
            QVERIFY(ample.Parse(document.constData(), uint32_t(document.size())));
            QCOMPARE(XmlTreeDump::dump(ample.GetRoot()), unbounded);
            QCOMPARE(int(ample.GetReport().refusal), int(CXML_ParseReport::None));
            needed = ample.GetPeakBytes();
            QVERIFY(!ample.Parse(document.constData(), uint32_t(document.size())));
        }
        QVERIFY(needed > 0);
        // Every budget below what the parse needs refuses; one that meets it does not.
        for (size_t budget : {size_t(0), size_t(1), needed / 2, needed - 1, needed}) {
            CountingSystemMgr system;
            {
                CXML_BoundedDocument document_(budget);
                const bool parsed = document_.Parse(document.constData(), uint32_t(document.size()));
                QCOMPARE(parsed, budget == needed);
                QVERIFY(document_.GetPeakBytes() <= budget);
                QCOMPARE(int(document_.GetReport().refusal),
                    int(parsed ? CXML_ParseReport::None : CXML_ParseReport::OverBudget));
                if (parsed)
                    QCOMPARE(XmlTreeDump::dump(document_.GetRoot()), unbounded);
                else
                    QVERIFY(!document_.GetRoot());
            }
            QCOMPARE(system.live, 0L);
        }
    }

    // Once the budget refuses a request the parse stops where it is instead
    // of reading the rest of the input with every allocation failing.
    void budgetStopsTheParse_data()
    {
        QTest::addColumn<QByteArray>("document");
        const int n = 200000;
        QTest::newRow("empty elements") << "<r>" + QByteArray("<a/>").repeated(n) + "</r>";
        QTest::newRow("attributes") << QByteArray::fromStdString(HostileXml::manyAttributes(n, false));
        QTest::newRow("texts between elements") << "<r>" + QByteArray("x<a/>").repeated(n) + "</r>";
        QTest::newRow("elements with values") << "<r>" + QByteArray("<m v='1'/>").repeated(n) + "</r>";
    }
    void budgetStopsTheParse()
    {
        QFETCH(QByteArray, document);
        CZQ_BudgetAllocator budget(256 * 1024);
        {
            CXML_Parser parser(budget.GetAllocator());
            parser.SetBudget(&budget);
            QVERIFY(parser.Init(
                reinterpret_cast<const uint8_t*>(document.constData()), uint32_t(document.size())));
            QVERIFY(!parser.ParseElement(nullptr, false));
            QCOMPARE(int(parser.GetRefusal()), int(CXML_Parser::Refusal::OverBudget));
        }
        // It asked for little after the first refusal, where reading on to the
        // end of input would have asked for every element's or attribute's.
        QVERIFY2(budget.GetRefused() < 100, qPrintable(QString::number(budget.GetRefused())));
        QVERIFY(budget.Failed());
        QVERIFY(budget.GetPeak() <= budget.GetBudget());
        QCOMPARE(budget.GetHeld(), size_t(0));
    }

    // Checks the sample as one whole tree. The CDATA text is gone and the text around it is
    // joined: the blank before "more" is the one in front of the section, the one behind it is
    // skipped. The attribute a:b:c shows as b:c.
    void sampleTree()
    {
        bool consistent = false;
        // The rejected <bad name=1 loses what it consumed; the rest is text.
        QCOMPARE(parseToDump(QByteArray(kSample), false, false, &consistent),
            std::string("root[p:kind=updates count=2]{module[name=Core size=12 description=caf\\u{e9} & "
                        "\\u{20ac}],\"text <here> more\",module[name=Plugin b:c=x]{path[value=/opt],"
                        "\"inner\"},\">after\"}"));
        QVERIFY(consistent);
    }
};

void TestXmlParser::parse_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("verbatimRefs");
    QTest::addColumn<QByteArray>("expected"); // keep spaces off
    QTest::addColumn<QByteArray>("expectedKeep"); // keep spaces on; empty = the same

    auto row = [](const char* name, const QByteArray& doc, const char* expected, const char* keep = "",
                   bool verbatim = false) {
        QTest::newRow(name) << doc << verbatim << QByteArray(expected) << QByteArray(keep);
    };

    // Attributes
    row("single quotes", "<a x='1' y='2'/>", "a[x=1 y=2]");
    row("double quotes", "<a x=\"1\" y=\"2\"/>", "a[x=1 y=2]");
    row("other quote inside", "<a x='say \"hi\"' y=\"it's\"/>", "a[x=say \\u{22}hi\\u{22} y=it's]");
    row("value keeps whitespace and markup", "<a v=' <b>\n\t'/>", "a[v= <b>\\u{a}\\u{9}]");
    row("spaces around =", "<a x = '1'/>", "a[x=1]");
    row("name without =", "<a b>", "a");
    row("name without = before another", "<a b c='1'>", "<null>");
    row("unquoted name-start value", "<a b=c>", "a[b=]");
    row("unquoted value then attribute", "<a b=c d='1'>", "<null>");
    row("unquoted digit value", "<a b=1>", "<null>");
    row("repeated name replaces", "<r x='1' x='2'/>", "r[x=2]");
    row("empty prefix matches prefixed", "<r p:x='1' x='2'/>", "r[p:x=2]");
    row("prefixed does not match plain", "<r x='1' p:x='2'/>", "r[x=1 p:x=2]");
    row("last colon splits", "<p:q a:b:c='v' :d='w'/>", "p:q[b:c=v d=w]");
    row("empty value", "<a v=''/>", "a[v=]");
    row("unterminated value", "<a x='1", "a[x=1]");
    row("unterminated start tag", "<a x='1' ", "a[x=1]");
    row("utf-8 value", "<a v='caf\xC3\xA9 \xE2\x82\xAC'/>", "a[v=caf\\u{e9} \\u{20ac}]");
    row("unknown name in value", "<a v='x&nbsp;y'/>", "a[v=x\\u{0}y]");
    row("references in value", "<a v='&lt;&gt;&amp;&apos;&quot;&#65;&#x42;'/>", "a[v=<>&'\\u{22}AB]");
    row("reference in value runs past the quote", "<a v='x&a'b;y' w='1'/>", "a[v=x\\u{0}y w=1]");
    row("values after values with references", "<a v='&amp;&amp;' w='&lt;x' z=\"&quot;'\"/>",
        "a[v=&& w=<x z=\\u{22}']");
    row("verbatim keeps value references decoded", "<a v='&lt;'>&lt;</a>", "a[v=<]{\"&lt;\"}", "", true);
    row("bad byte before attribute", "<a !>", "<null>");
    row("markup in attribute list", "<a <!-- -->>", "<null>");
    row("control bytes are whitespace", "<a\x01x='1'/>", "a[x=1]");
    row("slash then anything to >", "<a/ junk>", "a");

    // Names
    row("name starting with digit", "<1a/>", "1a");
    row("high bytes in names", "<\xC3\xA9t\xC3\xA9/>", "\xC3\xA9t\xC3\xA9");
    row("tag prefix", "<p:q/>", "p:q");
    row("dash and dot in names", "<a-b.c d-e.f='1'/>", "a-b.c[d-e.f=1]");

    // Text
    row("text trimmed on the right", "<a>  hello \n</a>", "a{\"hello\"}", "a{\"  hello \\u{a}\"}");
    row("children on their own lines", "<a>\n  <b/>\n  <c/>\n</a>", "a{b,c}", "a{\"\\u{a}  \",b,c}");
    row("text around a child", "<a>x<b/>y</a>", "a{\"x\",b,\"y\"}");
    row("whitespace after child always skipped", "<a><b/>  y</a>", "a{b,\"y\"}");
    row("text before child trimmed", "<a>x  <b/></a>", "a{\"x\",b}", "a{\"x  \",b}");
    row("whitespace-only text", "<a> \t\r\n </a>", "a", "a{\" \\u{9}\\u{d}\\u{a} \"}");
    row("references in text", "<a>1 &lt; 2 &amp;&#65;&#x42;</a>", "a{\"1 < 2 &AB\"}");
    row("verbatim references in text", "<a>1 &lt; 2 &amp;&#65;&#x42;</a>", "a{\"1 &lt; 2 &amp;&#65;&#x42;\"}",
        "", true);
    row("upper-case X is decimal", "<a>&#X41;</a>", "a{\")\"}");
    row("hex digits of both cases", "<a>&#xAb;</a>", "a{\"\\u{ab}\"}");
    row("decimal ignores other bytes", "<a>&#1a2;</a>", "a{\"\\u{c}\"}");
    row("highest character", "<a>&#x10FFFF;&#1114111;</a>", "a{\"\\u{10ffff}\\u{10ffff}\"}");
    row("unknown name gives U+0000", "<a>x&nbsp;y</a>", "a{\"x\\u{0}y\"}");
    row("bare ampersand swallows to semicolon", "<a>a & b; c</a>", "a{\"a \\u{0} c\"}");
    row("reference runs past <", "<a>x&a<b;y<c/>z</a>", "a{\"x\\u{0}y\",c,\"z\"}");
    row("references around markup", "<a>&amp;&lt;<b/>&gt;<!-- &amp; -->&amp;<?p &lt;?>x</a>",
        "a{\"&<\",b,\">&x\"}");
    row("reference cut off at end", "<a>x&amp", "a{\"x\"}", "a{\"x\\u{0}\"}");
    row("numeric reference runs to end", "<a>&#65</a>", "a{\"A\"}");
    row("utf-8 text", "<a>\xE2\x82\xAC\xF0\x9F\x98\x80</a>", "a{\"\\u{20ac}\\u{1f600}\"}");
    row("utf-8 across the whole range",
        "<a v='\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF'/>",
        "a[v=\\u{80}\\u{7ff}\\u{800}\\u{d7ff}\\u{e000}\\u{10000}\\u{10ffff}]");

    // Markup inside content
    row("CDATA dropped", "<a><![CDATA[x]]>y</a>", "a{\"y\"}");
    row("comment joins text", "<a>x<!-- c -->y</a>", "a{\"xy\"}");
    row("literal found after a partial match", "<!---->--><r/>", "r");
    row("comment with dashes", "<a>x<!-- a--b --->y</a>", "a{\"xy\"}");
    row("processing instruction joins text", "<a>x<?pi y?> z</a>", "a{\"xz\"}");
    row("other declaration joins text", "<a>x<!ELEMENT foo> y</a>", "a{\"xy\"}");
    row("end tag name not compared", "<a>text</b>", "a{\"text\"}");
    row("end tags close the innermost", "<a><b><c>t</a>x</b>y", "a{b{c{\"t\"},\"x\"},\"y\"}");
    row("failed child read as text", "<a>x< b/>y</a>", "a{\"x\",\" b/>y\"}");
    row("failed child loses consumed bytes", "<a><b c d='1'>after</a>", "a{\"='1'>after\"}");
    row("unclosed elements complete", "<a><b>text", "a{b{\"text\"}}");
    row("unclosed comment", "<a>x<!-- never closed", "a{\"x\"}");
    row("lone < at end", "<a>x<", "a{\"x\"}");

    // Before the root
    row("prolog skipped", "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><!----><r/>", "r");
    row("doctype swallows to the next comment end", "<!DOCTYPE r><r/>", "<null>");
    row("doctype ending at a comment", "<!DOCTYPE r [<!-- x -->]><r/>", "r");
    row("text before root ignored", "junk <r/>", "r");
    row("bytes after root ignored", "<a/>garbage<", "a");

    // No root
    row("empty input", "", "<null>");
    row("no markup", "just text", "<null>");
    row("end tag first", "</a><b/>", "<null>");
    row("lt and space", "< a/>", "<null>");
    row("only a declaration", "<?xml version='1.0'?>", "<null>");
    row("binary", QByteArray("\0\x01<\0\x02", 5), "<null>");
}

// Parses the document once with spaces dropped and once with spaces kept, both from one buffer,
// and requires a consistent tree each time, also when there is no root.
void TestXmlParser::parse()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, verbatimRefs);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, expectedKeep);
    if (expectedKeep.isEmpty())
        expectedKeep = expected;
    bool consistent = false;
    QCOMPARE(QByteArray::fromStdString(parseToDump(document, false, verbatimRefs, &consistent)), expected);
    QVERIFY(consistent);
    QCOMPARE(QByteArray::fromStdString(parseToDump(document, true, verbatimRefs, &consistent)), expectedKeep);
    QVERIFY(consistent);
}

// The parser needs neither an application object nor an event loop, so none is created.
QTEST_APPLESS_MAIN(TestXmlParser)
#include "tst_xmlparser.moc"
