/*
 * Tests the XML element tree, its attribute map and the qualified-name splitter, mostly by parsing
 * short literal documents and comparing what the accessors return. The helpers in the unnamed
 * namespace turn library strings into Qt ones, so that QCOMPARE can print both sides of a
 * mismatch. Table-driven tests take their rows from the slot with the same name plus _data. The
 * later tests go below the parser: they fill a map or tree by hand, refuse allocations, and check
 * through a counting memory manager that nothing stays allocated after destruction.
 */
#include "countingsystemmgr.h"
#include "xmltreedump.h"
#include "zq_xml.h"

#include <QtTest>

#include <memory>

namespace {

// The caller owns the returned root, and with it the whole tree. A failed parse shows up as a null
// pointer, so tests check the result before using it.
std::unique_ptr<CXML_Element> parse(const QByteArray& document)
{
    return std::unique_ptr<CXML_Element>(
        CXML_Element::Parse(document.constData(), uint32_t(document.size())));
}

QByteArray bytes(const CZQ_ByteString& s)
{
    return QByteArray(s.c_str(), s.GetLength());
}

QByteArray bytes(const CZQ_ByteStringC& s)
{
    return QByteArray(s.GetPtr(), s.GetTextLength());
}

// Goes through wchar_t, whose width depends on the platform; fromWCharArray accepts both UTF-16
// and UCS-4, so expected values can be written once as QString.
QString text(const CZQ_WideString& s)
{
    return QString::fromWCharArray(s.c_str(), s.GetLength());
}

} // namespace

class TestXmlTree : public QObject
{
    Q_OBJECT

private slots:
    void childrenByIndex()
    {
        auto root = parse("<r><a/>text<b/></r>");
        QVERIFY(root);
        QCOMPARE(root->CountChildren(), 3);
        QVERIFY(root->GetElement(0));
        QCOMPARE(bytes(root->GetElement(0)->GetTagName()), QByteArray("a"));
        // Text takes a slot in the same index sequence as elements, so index 1 exists but is not
        // an element, and b is at index 2 rather than 1.
        QVERIFY(!root->GetElement(1));
        QCOMPARE(root->GetChildType(1), CXML_Element::Content);
        QCOMPARE(text(root->GetContent(1)), QString("text"));
        QCOMPARE(bytes(root->GetElement(2)->GetTagName()), QByteArray("b"));
        QVERIFY(!root->GetElement(3));
        // Converts to the largest 32-bit value, which checks the upper bound far beyond the child
        // count.
        QVERIFY(!root->GetElement(uint32_t(-1)));
        QCOMPARE(root->GetChildType(3), CXML_Element::Invalid);
        QVERIFY(root->GetContent(0).IsEmpty());
        QCOMPARE(root->GetElement(2)->GetParent(), root.get());
        QVERIFY(!root->GetParent());
    }

    void tagNames_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("qualified");
        QTest::addColumn<QByteArray>("local");
        QTest::newRow("prefixed") << QByteArray("<p:q/>") << QByteArray("p:q") << QByteArray("q");
        QTest::newRow("plain") << QByteArray("<q/>") << QByteArray("q") << QByteArray("q");
        // Only the last two parts survive: the tag splits at its last colon, and the prefix
        // reaches back no further than the colon before it, so a:b:c yields prefix b and name c.
        QTest::newRow("two colons") << QByteArray("<a:b:c/>") << QByteArray("b:c") << QByteArray("c");
        QTest::newRow("leading colon") << QByteArray("<:c/>") << QByteArray("c") << QByteArray("c");
    }
    void tagNames()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, qualified);
        QFETCH(QByteArray, local);
        auto root = parse(document);
        QVERIFY(root);
        QCOMPARE(bytes(root->GetTagName(true)), qualified);
        QCOMPARE(bytes(root->GetTagName(false)), local);
    }

    void attrValue_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QByteArray("<r x='1'/>") << QByteArray("x") << true << "1";
        QTest::newRow("absent") << QByteArray("<r x='1'/>") << QByteArray("y") << false << "";
        QTest::newRow("case-sensitive") << QByteArray("<r name='1'/>") << QByteArray("Name") << false << "";
        QTest::newRow("empty value found") << QByteArray("<r x=''/>") << QByteArray("x") << true << "";
        QTest::newRow("prefix ignored without one in query")
            << QByteArray("<r p:x='1'/>") << QByteArray("x") << true << "1";
        QTest::newRow("prefix must match") << QByteArray("<r p:x='1'/>") << QByteArray("q:x") << false << "";
        QTest::newRow("prefix matches") << QByteArray("<r p:x='1'/>") << QByteArray("p:x") << true << "1";
        // The parser stores a:b:c as prefix b with name c, which is what the query b:c splits
        // into.
        QTest::newRow("stored at last colon")
            << QByteArray("<r a:b:c='v'/>") << QByteArray("b:c") << true << "v";
        // The query becomes prefix a and name b:c, while the stored item has name c, so an
        // attribute cannot be found by its full source spelling here.
        QTest::newRow("query split at first colon")
            << QByteArray("<r a:b:c='v'/>") << QByteArray("a:b:c") << false << "";
        QTest::newRow("local name of split")
            << QByteArray("<r a:b:c='v'/>") << QByteArray("c") << true << "v";
        QTest::newRow("first of two locals")
            << QByteArray("<r x='1' p:x='2'/>") << QByteArray("x") << true << "1";
        QTest::newRow("second by its prefix")
            << QByteArray("<r x='1' p:x='2'/>") << QByteArray("p:x") << true << "2";
        QTest::newRow("replaced value") << QByteArray("<r x='1' x='2'/>") << QByteArray("x") << true << "2";
        // One two-byte and one four-byte UTF-8 sequence; where wchar_t is 16 bits wide, the second
        // needs a surrogate pair.
        QTest::newRow("non-ascii value") << QByteArray("<r d='\xC3\xA9\xF0\x9F\x98\x80'/>") << QByteArray("d")
                                         << true << QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80");
    }
    void attrValue()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, query);
        QFETCH(bool, found);
        QFETCH(QString, value);
        auto root = parse(document);
        QVERIFY(root);
        // The preset text shows whether a failed lookup leaves the output alone, and tells a
        // missing attribute from one found with an empty value.
        CZQ_WideString result(L"untouched");
        QCOMPARE(root->GetAttrValue(CZQ_ByteStringC(query.constData(), query.size()), result), found);
        QCOMPARE(text(result), found ? value : QString("untouched"));
        QCOMPARE(root->HasAttr(CZQ_ByteStringC(query.constData(), query.size())), found);
    }

    void attrByIndex()
    {
        // Four attributes give three items: the second x overwrites the first in place, so index 0
        // keeps its position and holds 3.
        auto root = parse("<r x='1' p:y='2' x='3' z=''/>");
        QVERIFY(root);
        QCOMPARE(root->CountAttrs(), 3);
        QCOMPARE(root->GetAttrMap().GetSize(), 3);
        const char* names[] = {"x", "y", "z"};
        const char* prefixes[] = {"", "p", ""};
        const QString values[] = {"3", "2", ""};
        for (int i = 0; i < 3; ++i) {
            // Non-empty starting values prove that an empty prefix or value is really written out,
            // not just skipped.
            CZQ_ByteString prefix("old"), name;
            CZQ_WideString value(L"old");
            root->GetAttrByIndex(i, prefix, name, value);
            QCOMPARE(bytes(prefix), QByteArray(prefixes[i]));
            QCOMPARE(bytes(name), QByteArray(names[i]));
            QCOMPARE(text(value), values[i]);
        }
        for (int index : {3, -1}) {
            CZQ_ByteString prefix("keep"), name("keep");
            CZQ_WideString value(L"keep");
            root->GetAttrByIndex(index, prefix, name, value);
            QCOMPARE(bytes(prefix), QByteArray("keep"));
            QCOMPARE(bytes(name), QByteArray("keep"));
            QCOMPARE(text(value), QString("keep"));
        }
        QVERIFY(!root->GetAttrMap().GetAt(3));
        QVERIFY(!root->GetAttrMap().GetAt(-1));
    }

    void noAttributes()
    {
        auto root = parse("<r/>");
        QCOMPARE(root->CountAttrs(), 0);
        // The item array is not created until an attribute is stored, so code reading m_pMap
        // directly must allow for null.
        QVERIFY(!root->GetAttrMap().m_pMap);
        CZQ_WideString value(L"keep");
        QVERIFY(!root->GetAttrValue("x", value));
        QCOMPARE(text(value), QString("keep"));
    }

    void splitQualifiedName_data()
    {
        QTest::addColumn<QByteArray>("full");
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("name");
        // Without a colon the prefix output is not written at all, whereas a leading colon sets it
        // to empty. Callers must initialise it beforehand.
        QTest::newRow("plain") << QByteArray("x") << QByteArray("<unset>") << QByteArray("x");
        QTest::newRow("prefixed") << QByteArray("p:x") << QByteArray("p") << QByteArray("x");
        QTest::newRow("first colon") << QByteArray("a:b:c") << QByteArray("a") << QByteArray("b:c");
        QTest::newRow("leading colon") << QByteArray(":x") << QByteArray("") << QByteArray("x");
        QTest::newRow("empty") << QByteArray("") << QByteArray("<unset>") << QByteArray("<unset>");
    }
    void splitQualifiedName()
    {
        QFETCH(QByteArray, full);
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, name);
        CZQ_ByteStringC outPrefix("<unset>"), outName("<unset>");
        ZQ_XML_SplitQualifiedName(CZQ_ByteStringC(full.constData(), full.size()), outPrefix, outName);
        QCOMPARE(bytes(outPrefix), prefix);
        QCOMPARE(bytes(outName), name);
    }

    void attrMapSetAt()
    {
        // Declared outside the inner block so that the map is destroyed first; only then is the
        // live count expected to be zero.
        CountingSystemMgr system;
        {
            CXML_AttrMap map;
            map.SetAt("", "x", L"1", nullptr);
            map.SetAt("p", "y", L"2", nullptr);
            // An empty prefix matches any item with that name, so this changes the value of item 1
            // and keeps its prefix p. Four calls therefore leave three items.
            map.SetAt("", "y", L"3", nullptr); // matches p:y
            map.SetAt("q", "x", L"4", nullptr); // prefix q differs from the empty one: new item
            QCOMPARE(map.GetSize(), 3);
            QVERIFY(map.GetAt(1)->m_QSpaceName.Equal("p"));
            QVERIFY(map.GetAt(1)->m_Value.Equal(L"3"));
            QVERIFY(map.Lookup("q", "x")->Equal(L"4"));
            QVERIFY(map.Lookup("", "x")->Equal(L"1"));
            QVERIFY(!map.Lookup("r", "x"));

            // Failed allocations leave the map as it was.
            system.refuseAll();
            // Replacing a value needs memory too; when that is refused, the old value 1 must
            // survive.
            map.SetAt("", "x", L"new", nullptr);
            map.SetAt("", "w", L"5", nullptr);
            system.failRequest(0);
            QCOMPARE(map.GetSize(), 3);
            QVERIFY(map.Lookup("", "x")->Equal(L"1"));
            map.RemoveAll(nullptr);
            QCOMPARE(map.GetSize(), 0);
            QVERIFY(!map.m_pMap);

            // RemoveAll has dropped the array, so this SetAt must create it again; on refusal the
            // pointer has to stay null.
            system.refuseAll();
            map.SetAt("", "x", L"1", nullptr);
            system.failRequest(0);
            QVERIFY(!map.m_pMap);
        }
        QCOMPARE(system.live, 0L);
    }

    void deletingRootReleasesTree()
    {
        CountingSystemMgr system;
        QByteArray doc;
        // The e elements are never closed, so each one nests inside the previous, giving a tree 50
        // levels deep.
        for (int i = 0; i < 50; ++i)
            doc += "<e a='1' b='2'>text<f/>";
        CXML_Element* root = CXML_Element::Parse(doc.constData(), uint32_t(doc.size()));
        QVERIFY(root);
        // More than six live allocations per level, which shows that the tree really is counted
        // and the zero below means something.
        QVERIFY(system.live > 300);
        delete root;
        QCOMPARE(system.live, 0L);

        root = CXML_Element::Parse(doc.constData(), uint32_t(doc.size()));
        // Removes the children only; the two attributes and the tag name stay until Empty clears
        // them.
        root->RemoveChildren();
        QCOMPARE(root->CountChildren(), 0);
        QCOMPARE(root->CountAttrs(), 2);
        root->Empty();
        QCOMPARE(root->CountAttrs(), 0);
        QVERIFY(root->GetTagName().IsEmpty());
        delete root;
        QCOMPARE(system.live, 0L);
    }

    void buildByHand()
    {
        CountingSystemMgr system;
        {
            CXML_Element root;
            root.SetTag("p", "root");
            root.SetAttrValue("", "k", L"v");
            CXML_Element* child = new CXML_Element;
            child->SetTag("", "child");
            // Adding hands ownership to the parent and sets the child's parent pointer. Child and
            // segment must come from new, since the stack-based root releases them in its
            // destructor.
            QVERIFY(root.AddChildElement(child));
            CXML_TextSegment* segment = new CXML_TextSegment;
            segment->m_Content.Set(L"hello", nullptr);
            QVERIFY(root.AddChildContent(segment));
            QCOMPARE(child->GetParent(), &root);
            // Attributes appear in brackets and children in braces, in the order they were added,
            // with text in quotes.
            QCOMPARE(XmlTreeDump::dump(&root), std::string("p:root[k=v]{child,\"hello\"}"));
        }
        QCOMPARE(system.live, 0L);
    }
};

// Runs the slots without creating an application object. The moc output is included below because
// the Q_OBJECT class is defined in this source file rather than a header.
QTEST_APPLESS_MAIN(TestXmlTree)
#include "tst_xmltree.moc"
