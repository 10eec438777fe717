#include "feedsigning.h"
#include "feedstatement.h"
#include "packagesigningkey.h"
#include "replydocument.h"

#include <QtTest>

#include <sodium.h>

#include <memory>

// Needed so that FeedCheck can be a column type in addColumn and QFETCH. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(FeedCheck)

namespace {

// 2026-12-18T20:00:00Z
constexpr int64_t kIssued = 1797624000;
// One week is 604800 seconds, so kTimes expires at 1797624000 + 604800 = 1798228800, the second
// number that canonicalFormBytes spells out.
constexpr int64_t kWeek = 7 * 86400;
const FeedTimes kTimes {kIssued, kIssued + kWeek};

// Gives the raw root pointer from the parser an owner, so the tree is freed even when a failing
// QVERIFY or QCOMPARE returns early from a test function.
struct TreeDeleter
{
    void operator()(CXML_Element* root) const { delete root; }
};
using Tree = std::unique_ptr<CXML_Element, TreeDeleter>;

// The result is null when the parser yields no root, so callers test it before dereferencing.
Tree parse(const QByteArray& xml)
{
    return Tree(CXML_Element::Parse(xml.constData(), uint32_t(xml.size()), false, nullptr, nullptr, false));
}

// The times come from the caller and are not read out of the XML. A text without a root gives an
// empty array; tests check for that first, since two failed parses would otherwise compare as
// equal.
QByteArray canonical(const QByteArray& xml, const FeedTimes& times = kTimes)
{
    const Tree root = parse(xml);
    return root ? QByteArray::fromStdString(feedCanonicalForm(*root, times)) : QByteArray();
}

// Mixes escaped entities, non-ASCII text, a line break inside a tag and a flag that only the
// second module has. Later edits search for exact pieces of this text and change the first hit:
// version="2.1.0" is found in the first module, while version="1.0" would already match in the XML
// declaration.
const QByteArray kReply
    = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<addons service=\"main\">\n"
      "  <addon name=\"Korvane Reader\" version=\"2.1.0\" size=\"5021\" description=\"Faster &amp; "
      "&quot;lighter&quot; 日本語\"\n"
      "         url=\"http://127.0.0.1:8999/reader.fzip\" result=\"true\" "
      "signature=\"c2lnbmF0dXJlIG9mIHRoZSByZWFkZXI=\"/>\n"
      "  <addon name=\"JS_FormTools\" version=\"1.0\" size=\"10\" description=\"Form tools\"\n"
      "         url=\"http://127.0.0.1:8999/js.fzip\" result=\"true\" SilentInstall=\"true\" "
      "signature=\"c2lnbmF0dXJlIG9mIGpz\"/>\n"
      "</addons>\n"
      "";

// The reply with one text replaced (the first occurrence).
QByteArray edited(const QByteArray& xml, const QByteArray& from, const QByteArray& to)
{
    // When the searched text is absent the result is empty rather than the unchanged input. A row
    // whose edit no longer matches the sample then fails visibly instead of testing an unaltered
    // reply.
    QByteArray out = xml;
    const int at = out.indexOf(from);
    return at < 0 ? QByteArray() : out.replace(at, from.size(), to);
}

// The value of one root attribute of the statement, in the text.
QByteArray rootAttribute(const QByteArray& xml, const char* name)
{
    const QByteArray key = QByteArray(name) + "=\"";
    // This is a plain search over the whole text, not limited to the root. It works for names that
    // occur first in the root, written with double quotes and no space around the equals sign. A
    // name that is the tail of a longer one would match there too.
    const int begin = xml.indexOf(key);
    if (begin < 0)
        return QByteArray();
    const int end = xml.indexOf('"', begin + key.size());
    return xml.mid(begin + key.size(), end - begin - key.size());
}

QByteArray withRootAttribute(const QByteArray& xml, const char* name, const QByteArray& value)
{
    // If the attribute is absent, old is empty, the search for name="" finds nothing and the
    // result is empty. The function replaces values and does not add attributes.
    const QByteArray old = rootAttribute(xml, name);
    return edited(xml, QByteArray(name) + "=\"" + old + '"', QByteArray(name) + "=\"" + value + '"');
}

QByteArray withoutRootAttribute(const QByteArray& xml, const char* name)
{
    // The space before the name goes too, so removing an attribute leaves no gap.
    // signingKeepsTheRestOfTheReply relies on this for its byte comparison.
    return edited(xml, QByteArray(" ") + name + "=\"" + rootAttribute(xml, name) + '"', "");
}

} // namespace

// The feed statement: the canonical form of a reply, its signing by
// korvane-pack's code and the updater's check of it.
class TestFeedStatement : public QObject
{
    Q_OBJECT

    std::unique_ptr<PackageSigningKey> key;
    // A second valid key that did not sign signedReply, used for the rows about foreign signers
    // and about several trusted keys.
    std::unique_ptr<PackageSigningKey> otherKey;
    // kReply signed once with key for kTimes. Tests alter copies of it and leave this one as it
    // is.
    QByteArray signedReply;

    QByteArray sign(const QByteArray& reply, const FeedTimes& times = kTimes) const
    {
        return signWith(*key, reply, times);
    }
    // A statement the tool would not write (a life beyond its bound), signed
    // with this test's key.
    QByteArray signBeyondTheTool(const QByteArray& reply, const FeedTimes& times) const
    {
        const int open = reply.indexOf('<', reply.indexOf("?>") + 1);
        int nameEnd = open + 1;
        while (nameEnd < reply.size() && reply[nameEnd] != ' ' && reply[nameEnd] != '>' && reply[nameEnd] != '/')
            ++nameEnd;
        auto withAttributes
            = [&](const QByteArray& attributes) { return reply.left(nameEnd) + attributes + reply.mid(nameEnd); };
        const QByteArray dated = " " + QByteArray(kFeedIssuedAttribute) + "=\""
            + QByteArray::fromStdString(formatFeedTime(times.issuedUtc)) + "\" " + kFeedExpiresAttribute + "=\""
            + QByteArray::fromStdString(formatFeedTime(times.expiresUtc)) + '"';
        const QByteArray datedReply = withAttributes(dated);
        const ReplyDocument document(datedReply.constData(), size_t(datedReply.size()));
        if (open < 0 || !document.root())
            return QByteArray();
        const QByteArray form = QByteArray::fromStdString(feedCanonicalForm(*document.root(), times));
        return withAttributes(
            dated + ' ' + kFeedSignatureAttribute + "=\"" + key->signData(form).toLatin1() + '"');
    }
    static QByteArray signWith(
        const PackageSigningKey& signer, const QByteArray& reply, const FeedTimes& times = kTimes)
    {
        std::string out;
        std::string error;
        if (!signFeedReply(reply.toStdString(), signer, times, &out, &error))
            qWarning("signing failed: %s", error.c_str());
        return QByteArray::fromStdString(out);
    }

private slots:
    void initTestCase()
    {
        // generate hands over a raw pointer and the unique_ptr takes ownership. The pointers are
        // checked before sign dereferences key.
        key.reset(PackageSigningKey::generate());
        otherKey.reset(PackageSigningKey::generate());
        QVERIFY(key && otherKey);
        signedReply = sign(kReply);
        QVERIFY(!signedReply.isEmpty());
    }

    void canonicalFormIgnoresHowTheXmlIsWritten_data()
    {
        QTest::addColumn<QByteArray>("variant");
        const QByteArray base = "<addons a=\"1\"><addon name=\"A\" version=\"1.0\" "
                                "description=\"x&amp;y\"/><addon name=\"B\"/></addons>";
        // The literal is wrapped in QByteArray because Qt Test stores a bare string literal as
        // QString, which would not match the column type. The row also covers <addon ...></addon>
        // against the self-closing form.
        QTest::newRow("white space") << QByteArray("\n"
                                                   "\n"
                                                   "<addons   a = \"1\" >\n"
                                                   "    <addon\n"
                                                   "        name=\"A\"\tversion=\"1.0\"\n"
                                                   "        description=\"x&amp;y\" />\n"
                                                   "    <addon name=\"B\" ></addon>\n"
                                                   "</addons>  ");
        // Attributes must come out in an order of the form's own, independent of the order in the
        // text.
        QTest::newRow("attribute order")
            << QByteArray("<addons a=\"1\"><addon description=\"x&amp;y\" version=\"1.0\" name=\"A\"/><addon "
                          "name=\"B\"/></addons>");
        QTest::newRow("quoting") << QByteArray(
            "<addons a='1'><addon name='A' version='1.0' description='x&amp;y'/><addon name='B'/></addons>");
        // The references decode to 1, A, a full stop and &, so the form has to be built from
        // decoded values and not from the source text.
        QTest::newRow("character references")
            << QByteArray("<addons a=\"&#49;\"><addon name=\"&#x41;\" version=\"1&#46;0\" "
                          "description=\"x&#38;y\"/><addon name=\"B\"/></addons>");
        // Only elements count as modules: with text and comments in between, the module count is
        // still 2.
        QTest::newRow("text and comments between modules")
            << QByteArray("<addons a=\"1\">text<!-- c --><addon name=\"A\" version=\"1.0\" "
                          "description=\"x&amp;y\"/> more <addon name=\"B\"/><!-- end --></addons>");
        // A module contributes its tag and attributes; a nested element and its text leave the
        // form unchanged.
        QTest::newRow("content of a module")
            << QByteArray("<addons a=\"1\"><addon name=\"A\" version=\"1.0\" description=\"x&amp;y\"><note "
                          "k=\"v\">n</note></addon><addon name=\"B\"/></addons>");
        QTest::newRow("declaration") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + base;
        // A signature cannot cover its own value, so feed_signature on the root has to stay out of
        // the form.
        QTest::newRow("statement attributes of the root other than the signature")
            << edited(base, "<addons a=\"1\"", "<addons feed_signature=\"anything\" a=\"1\"");
    }
    void canonicalFormIgnoresHowTheXmlIsWritten()
    {
        QFETCH(QByteArray, variant);
        const QByteArray base = "<addons a=\"1\"><addon name=\"A\" version=\"1.0\" "
                                "description=\"x&amp;y\"/><addon name=\"B\"/></addons>";
        // Without this check, two empty results would make the comparison below pass.
        QVERIFY(!canonical(base).isEmpty());
        QCOMPARE(canonical(variant), canonical(base));
    }

    void canonicalFormFollowsTheValues_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<qint64>("secondIssued");
        QTest::addColumn<qint64>("secondExpires");
        const QByteArray base
            = "<addons a=\"1\"><addon name=\"A\" version=\"1.0\"/><addon name=\"B\" version=\"2\"/></addons>";
        const qint64 issued = kTimes.issuedUtc;
        const qint64 expires = kTimes.expiresUtc;
        // Varies the XML alone and keeps both times equal to those of the first form. The rows
        // that vary a time are written out separately.
        auto row = [&](const char* name, const QByteArray& second) {
            QTest::newRow(name) << base << second << issued << expires;
        };
        row("module attribute value", edited(base, "version=\"1.0\"", "version=\"1.1\""));
        row("module attribute added",
            edited(base, "version=\"1.0\"", "version=\"1.0\" SilentInstall=\"true\""));
        row("module attribute removed", edited(base, " version=\"1.0\"", ""));
        row("attribute renamed", edited(base, "version=\"1.0\"", "Version=\"1.0\""));
        // The prefix is part of the form, so version and p:version are different attributes here,
        // although verifyFeed treats them as a repeated name.
        row("attribute prefixed", edited(base, "version=\"1.0\"", "p:version=\"1.0\""));
        row("module order",
            "<addons a=\"1\"><addon name=\"B\" version=\"2\"/><addon name=\"A\" version=\"1.0\"/></addons>");
        row("module removed", "<addons a=\"1\"><addon name=\"A\" version=\"1.0\"/></addons>");
        row("module added", edited(base, "</addons>", "<addon/></addons>"));
        row("module tag", edited(base, "<addon name=\"B\"", "<module name=\"B\""));
        row("root tag",
            "<feed a=\"1\"><addon name=\"A\" version=\"1.0\"/><addon name=\"B\" version=\"2\"/></feed>");
        row("root attribute", edited(base, "a=\"1\"", "a=\"2\""));
        // An attribute with an empty value still counts: the root has two attributes instead of
        // one.
        row("root attribute added", edited(base, "a=\"1\"", "a=\"1\" b=\"\""));
        QTest::newRow("issue time") << base << base << issued + 1 << expires;
        QTest::newRow("expiry time") << base << base << issued << expires + 1;
        // Length prefixes: no value can move a boundary.
        QTest::newRow("name and value boundary")
            << QByteArray("<r><m ab=\"c\"/></r>") << QByteArray("<r><m a=\"bc\"/></r>") << issued << expires;
        // Both texts hold a="1" and b="2" in the same order. Only the attribute counts differ: 2
        // and 0 on the left, 1 and 1 on the right.
        QTest::newRow("attribute boundary")
            << QByteArray("<r><m a=\"1\" b=\"2\"/><m/></r>") << QByteArray("<r><m a=\"1\"/><m b=\"2\"/></r>")
            << issued << expires;
        // Prefix and name join to pqx on both sides. The lengths keep them apart: 1 and 2 against
        // 2 and 1.
        QTest::newRow("prefix and name boundary")
            << QByteArray("<r><m p:qx=\"1\"/></r>") << QByteArray("<r><m pq:x=\"1\"/></r>") << issued
            << expires;
        QTest::newRow("root and module boundary")
            << QByteArray("<r a=\"1\"><m/></r>") << QByteArray("<r><m a=\"1\"/></r>") << issued << expires;
        // The module count is 1 against 0, so a module without attributes is still seen.
        QTest::newRow("empty module and none")
            << QByteArray("<r><m/></r>") << QByteArray("<r></r>") << issued << expires;
    }
    void canonicalFormFollowsTheValues()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(qint64, secondIssued);
        QFETCH(qint64, secondExpires);
        const QByteArray a = canonical(first);
        const QByteArray b = canonical(second, {secondIssued, secondExpires});
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        QVERIFY(a != b);
    }

    // The bytes as docs/feed.md gives them, for services written elsewhere.
    void canonicalFormBytes()
    {
        // One field is a 4-byte big-endian length followed by the bytes. The length counts UTF-8
        // bytes, not characters: the name value below has four characters but takes 2 + 1 + 2 + 4
        // = 9 bytes.
        auto field = [](const QByteArray& bytes) {
            QByteArray length(4, '\0');
            qToBigEndian<quint32>(quint32(bytes.size()), length.data());
            return length + bytes;
        };
        // Counts use the same 4-byte big-endian layout as lengths, but no bytes of their own
        // follow.
        auto count = [](quint64 n) {
            QByteArray bytes(4, '\0');
            qToBigEndian<quint32>(quint32(n), bytes.data());
            return bytes;
        };
        // The order is: format tag, both times as decimal text, root prefix and name, root
        // attributes, module count, then each module with its attributes. Attributes sort by
        // prefix before name: p:a comes first in the XML and a sorts before name, yet the
        // unprefixed name leads. The root has count(1) because feed_signature is left out.
        const QByteArray expected = field("korvane-feed-1") + field("1797624000") + field("1798228800")
            + field("") + field("addons") + count(1) + field("") + field("z") + field("1") + count(1)
            + field("") + field("addon") + count(2) + field("") + field("name") + field(u8"Ä&é𝄞") + field("p")
            + field("a") + field("");
        QCOMPARE(
            canonical(
                "<addons z=\"1\" feed_signature=\"x\"><addon p:a=\"\" name=\"&#196;&amp;é𝄞\"/></addons>"),
            expected);
    }

    void verifyFeedChecks_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("lastAccepted");
        QTest::addColumn<FeedCheck>("expected");
        const QStringList ours {key->publicKeyBase64()};
        const QStringList foreign {otherKey->publicKeyBase64()};
        const qint64 now = kIssued + 3600;
        const qint64 expires = kTimes.expiresUtc;
        const qint64 tolerance = kFeedClockToleranceSeconds;
        const QByteArray good = signedReply;
        auto row = [&](const char* name, const QByteArray& reply, FeedCheck expected) {
            QVERIFY2(!reply.isEmpty(), name);
            QTest::newRow(name) << reply << ours << now << qint64(0) << expected;
        };
        row("valid", good, FeedCheck::Valid);
        row("missing", kReply, FeedCheck::Missing);
        row("signature missing", withoutRootAttribute(good, kFeedSignatureAttribute), FeedCheck::Malformed);
        row("issue time missing", withoutRootAttribute(good, kFeedIssuedAttribute), FeedCheck::Malformed);
        row("expiry missing", withoutRootAttribute(good, kFeedExpiresAttribute), FeedCheck::Malformed);
        row("issue time not in form", withRootAttribute(good, kFeedIssuedAttribute, "2026-12-18 20:00:00Z"),
            FeedCheck::Malformed);
        row("issue time with offset", withRootAttribute(good, kFeedIssuedAttribute, "2026-12-18T20:00:00+00"),
            FeedCheck::Malformed);
        row("expiry not a date", withRootAttribute(good, kFeedExpiresAttribute, "2026-02-30T00:00:00Z"),
            FeedCheck::Malformed);
        row("expiry before issue", withRootAttribute(good, kFeedExpiresAttribute, "2026-12-18T19:59:59Z"),
            FeedCheck::Malformed);
        row("signature not base64", withRootAttribute(good, kFeedSignatureAttribute, "not base64!"),
            FeedCheck::Malformed);
        row("signature of 63 bytes",
            withRootAttribute(good, kFeedSignatureAttribute, QByteArray(63, 'x').toBase64()),
            FeedCheck::Malformed);
        row("signature with white space",
            withRootAttribute(
                good, kFeedSignatureAttribute, ' ' + rootAttribute(good, kFeedSignatureAttribute)),
            FeedCheck::Malformed);
        row("repeated local name in a module",
            edited(good, "version=\"2.1.0\"", "version=\"2.1.0\" p:version=\"9\""), FeedCheck::Malformed);
        row("repeated local name in the root",
            edited(good, "service=\"main\"", "service=\"main\" q:service=\"x\""), FeedCheck::Malformed);
        row("signature name repeated in the root",
            edited(good, "\">\n  <addon", "\" p:feed_signature=\"x\">\n  <addon"), FeedCheck::Malformed);
        QTest::newRow("repeated local name and no trusted keys")
            << edited(good, "version=\"2.1.0\"", "version=\"2.1.0\" p:version=\"9\"") << QStringList() << now
            << qint64(0) << FeedCheck::Malformed;
        row("altered version", edited(good, "version=\"2.1.0\"", "version=\"9.9.9\""), FeedCheck::NotSigned);
        row("altered description", edited(good, "Faster", "Slower"), FeedCheck::NotSigned);
        row("altered url", edited(good, "8999/reader.fzip", "8999/other.fzip"), FeedCheck::NotSigned);
        row("altered size", edited(good, "size=\"5021\"", "size=\"5022\""), FeedCheck::NotSigned);
        row("silent flag added",
            edited(good, "name=\"Korvane Reader\"", "name=\"Korvane Reader\" SilentInstall=\"true\""),
            FeedCheck::NotSigned);
        row("silent flag removed", edited(good, " SilentInstall=\"true\"", ""), FeedCheck::NotSigned);
        row("package signature swapped",
            edited(good, "c2lnbmF0dXJlIG9mIHRoZSByZWFkZXI=", "c2lnbmF0dXJlIG9mIGpz"), FeedCheck::NotSigned);
        row("module dropped",
            edited(good, "<addon name=\"JS_FormTools\"", "<!--addon name=\"JS_FormTools\"")
                .replace("signature=\"c2lnbmF0dXJlIG9mIGpz\"/>", "signature=\"c2lnbmF0dXJlIG9mIGpz\"-->"),
            FeedCheck::NotSigned);
        row("module added", edited(good, "</addons>", "<addon name=\"X\" result=\"true\"/></addons>"),
            FeedCheck::NotSigned);
        row("root attribute altered", edited(good, "service=\"main\"", "service=\"beta\""),
            FeedCheck::NotSigned);
        row("issue time moved", withRootAttribute(good, kFeedIssuedAttribute, "2026-12-18T20:00:01Z"),
            FeedCheck::NotSigned);
        row("expiry moved", withRootAttribute(good, kFeedExpiresAttribute, "2027-12-18T20:00:00Z"),
            FeedCheck::NotSigned);
        QTest::newRow("foreign key") << good << foreign << now << qint64(0) << FeedCheck::NotSigned;
        QTest::newRow("signed by a foreign key")
            << signWith(*otherKey, kReply) << ours << now << qint64(0) << FeedCheck::NotSigned;
        QTest::newRow("second trusted key")
            << good << (foreign + ours) << now << qint64(0) << FeedCheck::Valid;
        QTest::newRow("malformed trusted key skipped")
            << good << (QStringList {"not a key"} + ours) << now << qint64(0) << FeedCheck::Valid;
        QTest::newRow("only a malformed key")
            << good << QStringList {"not a key"} << now << qint64(0) << FeedCheck::NotSigned;
        QTest::newRow("no trusted keys")
            << good << QStringList() << now << qint64(0) << FeedCheck::NoTrustedKeys;
        QTest::newRow("expired beyond the tolerance")
            << good << ours << expires + tolerance + 1 << qint64(0) << FeedCheck::Expired;
        QTest::newRow("expired within the tolerance")
            << good << ours << expires + tolerance << qint64(0) << FeedCheck::Valid;
        QTest::newRow("issued in the future")
            << good << ours << qint64(kIssued - tolerance - 1) << qint64(0) << FeedCheck::IssuedInFuture;
        QTest::newRow("issued just ahead of the clock")
            << good << ours << qint64(kIssued - tolerance) << qint64(0) << FeedCheck::Valid;
        QTest::newRow("older than accepted")
            << good << ours << now << qint64(kIssued + 1) << FeedCheck::OlderThanAccepted;
        QTest::newRow("equal to accepted") << good << ours << now << qint64(kIssued) << FeedCheck::Valid;
        QTest::newRow("newer than accepted")
            << good << ours << now << qint64(kIssued - 1) << FeedCheck::Valid;
        QTest::newRow("unsigned and no keys")
            << kReply << QStringList() << now << qint64(0) << FeedCheck::Missing;
        // The longest life the tool signs, and no longer: the ceiling is the
        // tool's, whoever signed the feed.
        const int64_t longest = kFeedLongestLifeSeconds;
        QTest::newRow("valid for 366 days")
            << sign(kReply, {kIssued, kIssued + longest}) << ours << now << qint64(0) << FeedCheck::Valid;
        QTest::newRow("valid for 366 days and a second")
            << signBeyondTheTool(kReply, {kIssued, kIssued + longest + 1}) << ours << now << qint64(0)
            << FeedCheck::LifeTooLong;
        int64_t farFuture = 0;
        QVERIFY(parseFeedTime("9999-12-31T23:59:59Z", &farFuture));
        QTest::newRow("valid until 9999") << signBeyondTheTool(kReply, {kIssued, farFuture}) << ours << now
                                          << qint64(0) << FeedCheck::LifeTooLong;
    }
    void verifyFeedChecks()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, keys);
        QFETCH(qint64, now);
        QFETCH(qint64, lastAccepted);
        QFETCH(FeedCheck, expected);
        const Tree root = parse(reply);
        QVERIFY(root);
        std::vector<std::string> trusted;
        for (const QString& k : keys)
            trusted.push_back(k.toStdString());
        const FeedCheck check = verifyFeed(*root, trusted, now, lastAccepted, nullptr);
        QVERIFY2(check == expected, feedCheckMeaning(check));
    }

    // A service written elsewhere signs the canonical form with libsodium's
    // Ed25519ph (crypto_sign_init, update, final_create); a pure Ed25519
    // signature of the same bytes is not accepted.
    void signatureIsEd25519phOverTheCanonicalForm_data()
    {
        QTest::addColumn<bool>("prehashed");
        QTest::addColumn<FeedCheck>("expected");
        QTest::newRow("Ed25519ph") << true << FeedCheck::Valid;
        QTest::newRow("pure Ed25519") << false << FeedCheck::NotSigned;
    }
    void signatureIsEd25519phOverTheCanonicalForm()
    {
        QFETCH(bool, prehashed);
        QFETCH(FeedCheck, expected);
        // sodium_init returns 1 when the library is already initialized, which is not an error,
        // hence the test for >= 0.
        QVERIFY(sodium_init() >= 0);
        unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
        unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(publicKey, secretKey);
        // The dates written here are those of kTimes, which canonical uses by default. If the two
        // differed, verifyFeed would build other bytes from the reply than the ones signed below.
        const QByteArray dated = edited(kReply, "<addons service=\"main\"",
            "<addons service=\"main\" feed_issued=\"2026-12-18T20:00:00Z\" "
            "feed_expires=\"2026-12-25T20:00:00Z\"");
        const QByteArray form = canonical(dated);
        QVERIFY(!form.isEmpty());
        const auto* bytes = reinterpret_cast<const unsigned char*>(form.constData());
        unsigned char signature[crypto_sign_BYTES];
        // Both branches sign the same bytes with the same key. Ed25519ph signs a hash of the
        // message under its own domain prefix, so the two kinds of signature do not verify as each
        // other.
        if (prehashed) {
            crypto_sign_state state;
            crypto_sign_init(&state);
            crypto_sign_update(&state, bytes, static_cast<unsigned long long>(form.size()));
            crypto_sign_final_create(&state, signature, nullptr, secretKey);
        } else {
            crypto_sign_detached(
                signature, nullptr, bytes, static_cast<unsigned long long>(form.size()), secretKey);
        }
        // The signature is added after the form was built, which works because the form leaves it
        // out. The trailing space in "<addons " keeps the match on the root tag.
        const QByteArray reply = edited(dated, "<addons ",
            "<addons feed_signature=\""
                + QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64() + "\" ");
        // This local key hides the member of the same name: the test trusts the pair it generated
        // itself, not the fixture's key.
        const QByteArray key
            = QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64();
        const Tree root = parse(reply);
        QVERIFY(root);
        const FeedCheck check = verifyFeed(*root, {key.toStdString()}, kIssued, 0, nullptr);
        QVERIFY2(check == expected, feedCheckMeaning(check));
    }

    // The times must be filled in even when the result is not Valid. One day past expiry is enough
    // for Expired only while the clock tolerance stays below 86400 seconds.
    void verifyFeedReportsTheTimes()
    {
        const Tree root = parse(signedReply);
        QVERIFY(root);
        FeedTimes times;
        QCOMPARE(
            verifyFeed(*root, {key->publicKeyBase64().toStdString()}, kTimes.expiresUtc + 86400, 0, &times),
            FeedCheck::Expired);
        QCOMPARE(times.issuedUtc, kTimes.issuedUtc);
        QCOMPARE(times.expiresUtc, kTimes.expiresUtc);
    }

    void feedTimeForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("utc");
        QTest::newRow("epoch") << "1970-01-01T00:00:00Z" << true << qint64(0);
        QTest::newRow("issue") << "2026-12-18T20:00:00Z" << true << qint64(kIssued);
        // The last second of the leap day: 1 March 2028 starts at 1835481600, one second later.
        QTest::newRow("leap day") << "2028-02-29T23:59:59Z" << true << qint64(1835481599);
        QTest::newRow("no leap day") << "2027-02-29T00:00:00Z" << false << qint64(0);
        // 2100 is divisible by 100 but not by 400, so it has no 29 February.
        QTest::newRow("century without leap day") << "2100-02-29T00:00:00Z" << false << qint64(0);
        QTest::newRow("leap second") << "2026-12-31T23:59:60Z" << false << qint64(0);
        QTest::newRow("hour 24") << "2026-12-18T24:00:00Z" << false << qint64(0);
        QTest::newRow("month 13") << "2026-13-01T00:00:00Z" << false << qint64(0);
        QTest::newRow("before the epoch") << "1969-12-31T23:59:59Z" << false << qint64(0);
        QTest::newRow("lower-case") << "2026-12-18t20:00:00z" << false << qint64(0);
        QTest::newRow("fraction") << "2026-12-18T20:00:00.5Z" << false << qint64(0);
        // A lenient number parser would read +8 as 8; every position of a field has to be a digit.
        QTest::newRow("sign in a field") << "2026-12-+8T20:00:00Z" << false << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0);
    }
    void feedTimeForm()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, utc);
        // Starts at -1, so a parser that reports success without storing a value fails the epoch
        // row, which expects 0.
        int64_t parsed = -1;
        QCOMPARE(parseFeedTime(text.toStdString(), &parsed), valid);
        if (valid) {
            QCOMPARE(qint64(parsed), utc);
            // Valid text must also survive the way back, so each accepted time has exactly this
            // one spelling.
            QCOMPARE(QString::fromStdString(formatFeedTime(parsed)), text);
        }
    }

    void signingKeepsTheRestOfTheReply()
    {
        // Everything but the three attributes is byte for byte the input.
        QByteArray stripped = signedReply;
        // If the signer had left out one of the attributes, the helper would return an empty array
        // and the comparison with kReply would fail.
        for (const char* name : {kFeedIssuedAttribute, kFeedExpiresAttribute, kFeedSignatureAttribute})
            stripped = withoutRootAttribute(stripped, name);
        QCOMPARE(stripped, kReply);
        QCOMPARE(rootAttribute(signedReply, kFeedIssuedAttribute), QByteArray("2026-12-18T20:00:00Z"));
        QCOMPARE(rootAttribute(signedReply, kFeedExpiresAttribute), QByteArray("2026-12-25T20:00:00Z"));
    }

    void signingReplacesAStatement_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // The reply already carries a statement for kIssued, which has to be replaced and not
        // joined by a second one.
        QTest::newRow("signed before") << signedReply;
        QTest::newRow("single-quoted, prefixed, empty root")
            << QByteArray("<r p:feed_issued='x' a='1'\n feed_signature = 'y' />");
    }
    void signingReplacesAStatement()
    {
        QFETCH(QByteArray, reply);
        // Issued one day after kIssued, so the check below, which passes kIssued as last accepted,
        // sees a newer statement.
        const FeedTimes later {kIssued + 86400, kIssued + 2 * 86400};
        const QByteArray resigned = sign(reply, later);
        QVERIFY(!resigned.isEmpty());
        // Counts the bare name anywhere in the text, so an old p:feed_issued left in place would
        // make it 2.
        QCOMPARE(resigned.count("feed_issued"), 1);
        QCOMPARE(resigned.count("feed_signature"), 1);
        const Tree root = parse(resigned);
        QVERIFY(root);
        FeedTimes times;
        QCOMPARE(verifyFeed(*root, {key->publicKeyBase64().toStdString()}, later.issuedUtc, kIssued, &times),
            FeedCheck::Valid);
        QCOMPARE(times.issuedUtc, later.issuedUtc);
    }

    void signingRefuses_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<qint64>("expires");
        QTest::addColumn<QString>("message");
        QTest::newRow("not XML") << QByteArray("not xml") << qint64(kTimes.expiresUtc)
                                 << "not a complete XML document";
        QTest::newRow("cut short") << kReply.left(kReply.size() - 12) << qint64(kTimes.expiresUtc)
                                   << "not a complete XML document";
        QTest::newRow("repeated attribute") << QByteArray("<r><m version=\"1\" p:version=\"2\"/></r>")
                                            << qint64(kTimes.expiresUtc) << "repeats an attribute";
        QTest::newRow("expiry before issue") << kReply << qint64(kIssued - 1) << "expire before";
        QTest::newRow("longer than the updater takes")
            << kReply << qint64(kIssued + kFeedLongestLifeSeconds + 1) << "longer than the updater takes";
        QTest::newRow("not UTF-8") << QByteArray("<r><m name='Caf\xE9'/></r>") << qint64(kTimes.expiresUtc)
                                   << "the reply is refused: it is not UTF-8";
    }
    void signingRefuses()
    {
        QFETCH(QByteArray, reply);
        QFETCH(qint64, expires);
        QFETCH(QString, message);
        std::string out = "untouched";
        std::string error;
        QVERIFY(!signFeedReply(reply.toStdString(), *key, {kIssued, expires}, &out, &error));
        QCOMPARE(out, std::string("untouched"));
        QVERIFY2(QString::fromStdString(error).contains(message), error.c_str());
    }
};

// Supplies main and runs the private slots. The class with Q_OBJECT is defined in a .cpp, so its
// moc result has to be included after it.
QTEST_MAIN(TestFeedStatement)
#include "tst_feedstatement.moc"
