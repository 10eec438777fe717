#include "feedsigning.h"

#include "packagesigningkey.h"
#include "replydocument.h"

#include <cstring>
#include <memory>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the root start tag keeps its attributes: the statement's own
// attributes (each with the white space before it) are dropped, the new ones
// go in at insertAt, after the last attribute that stays.
struct RootStartTag
{
    size_t insertAt = 0;
    std::vector<std::pair<size_t, size_t>> dropped; // [begin, end)
};

// Skips the prolog (declaration, processing instructions, comments, document
// type) up to the root's '<'; npos when there is none.
size_t rootStart(const std::string& xml)
{
    // A UTF-8 byte order mark takes three bytes. Below, an unterminated construct sets at to npos,
    // which ends the loop.
    size_t at = xml.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < xml.size()) {
        if (isSpace(xml[at])) {
            ++at;
        } else if (xml.compare(at, 2, "<?") == 0) {
            const size_t end = xml.find("?>", at + 2);
            at = end == std::string::npos ? end : end + 2;
        } else if (xml.compare(at, 4, "<!--") == 0) {
            const size_t end = xml.find("-->", at + 4);
            at = end == std::string::npos ? end : end + 3;
        } else if (xml.compare(at, 2, "<!") == 0) {
            // Brackets are counted so that a '>' inside the internal subset does not end the
            // declaration: in "<!DOCTYPE a [<!ELEMENT a ANY>]>" the first '>' is at depth 1 and
            // the second, at depth 0, is the end.
            int depth = 0;
            size_t i = at + 2;
            for (; i < xml.size(); ++i) {
                if (xml[i] == '[')
                    ++depth;
                else if (xml[i] == ']')
                    --depth;
                else if (xml[i] == '>' && depth <= 0)
                    break;
            }
            at = i < xml.size() ? i + 1 : std::string::npos;
        } else {
            return xml[at] == '<' ? at : std::string::npos;
        }
    }
    return std::string::npos;
}

// Compares the part after the last colon, so a prefixed form of a statement attribute is dropped
// as well.
bool isStatementAttribute(const std::string& qualifiedName)
{
    const size_t colon = qualifiedName.rfind(':');
    const std::string local = colon == std::string::npos ? qualifiedName : qualifiedName.substr(colon + 1);
    return local == kFeedIssuedAttribute || local == kFeedExpiresAttribute
        || local == kFeedSignatureAttribute;
}

// Walks the tag attribute by attribute, jumping over quoted values so that a '>' inside one does
// not end the tag. For <r a="1"> insertAt is 2 after the element name and 8 after the attribute,
// just before '>'. Returns false if the text ends early or an attribute has no quoted value; tag
// may then be partly filled.
bool findRootStartTag(const std::string& xml, RootStartTag* tag)
{
    size_t at = rootStart(xml);
    if (at == std::string::npos)
        return false;
    ++at;
    while (at < xml.size() && !isSpace(xml[at]) && xml[at] != '/' && xml[at] != '>')
        ++at;
    tag->insertAt = at;
    for (;;) {
        // Taken before the white space, so that dropping the span leaves no gap behind.
        const size_t begin = at;
        while (at < xml.size() && isSpace(xml[at]))
            ++at;
        if (at >= xml.size())
            return false;
        if (xml[at] == '>' || xml[at] == '/')
            return true;
        const size_t nameBegin = at;
        while (at < xml.size() && !isSpace(xml[at]) && xml[at] != '=' && xml[at] != '>' && xml[at] != '/')
            ++at;
        const std::string name = xml.substr(nameBegin, at - nameBegin);
        while (at < xml.size() && isSpace(xml[at]))
            ++at;
        if (at >= xml.size() || xml[at] != '=')
            return false;
        ++at;
        while (at < xml.size() && isSpace(xml[at]))
            ++at;
        if (at >= xml.size() || (xml[at] != '"' && xml[at] != '\''))
            return false;
        const size_t close = xml.find(xml[at], at + 1);
        if (close == std::string::npos)
            return false;
        at = close + 1;
        if (isStatementAttribute(name))
            tag->dropped.emplace_back(begin, at);
        else
            tag->insertAt = at;
    }
}

// The reply with the statement's attributes of tag replaced by attributes.
std::string withAttributes(const std::string& xml, const RootStartTag& tag, const std::string& attributes)
{
    std::string out;
    out.reserve(xml.size() + attributes.size());
    size_t copied = 0;
    bool inserted = false;
    auto copyUpTo = [&](size_t end) {
        // The insertion happens once, in the first copy that reaches insertAt. With insertAt 8 and
        // a dropped span [8, 20), the output is bytes 0 to 7, the new attributes, then everything
        // from byte 20. This relies on the spans being in ascending order and insertAt not lying
        // inside one, as findRootStartTag() leaves them.
        if (!inserted && tag.insertAt <= end) {
            out.append(xml, copied, tag.insertAt - copied);
            out += attributes;
            copied = tag.insertAt;
            inserted = true;
        }
        out.append(xml, copied, end - copied);
    };
    for (const auto& span : tag.dropped) {
        copyUpTo(span.first);
        copied = span.second;
    }
    copyUpTo(xml.size());
    return out;
}

using Tree = std::unique_ptr<ReplyDocument>;

// The reply parsed as the updater parses it; null unless complete. refusal
// receives why bytes that may hold a root gave none.
Tree parseReply(const std::string& xml, CXML_ParseReport::Refusal* refusal = nullptr)
{
    Tree document = std::make_unique<ReplyDocument>(xml.data(), xml.size());
    if (refusal)
        *refusal = document->report().refusal;
    return document->root() && document->complete() ? std::move(document) : nullptr;
}

bool failWith(std::string* error, const char* message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

bool signFeedReply(const std::string& replyXml, const PackageSigningKey& key, const FeedTimes& times,
    std::string* signedXml, std::string* error)
{
    if (times.expiresUtc < times.issuedUtc)
        return failWith(error, "the feed would expire before it is issued");
    if (times.expiresUtc - times.issuedUtc > kFeedLongestLifeSeconds)
        return failWith(error, "the feed would be valid for longer than the updater takes (366 days)");
    CXML_ParseReport::Refusal refusal = CXML_ParseReport::None;
    const Tree original = parseReply(replyXml, &refusal);
    if (!original) {
        if (const char* meaning = ReplyDocument::refusalMeaning(refusal))
            return failWith(error, (std::string("the reply is refused: ") + meaning).c_str());
        return failWith(error, "the reply is not a complete XML document");
    }
    if (!feedAttributesUnambiguous(*original->root()))
        return failWith(error, "an element of the reply repeats an attribute name");
    RootStartTag tag;
    if (!findRootStartTag(replyXml, &tag))
        return failWith(error, "the reply's root start tag cannot be read");

    const std::string timeAttributes = std::string(" ") + kFeedIssuedAttribute + "=\""
        + formatFeedTime(times.issuedUtc) + "\" " + kFeedExpiresAttribute + "=\""
        + formatFeedTime(times.expiresUtc) + '"';
    const Tree dated = parseReply(withAttributes(replyXml, tag, timeAttributes));
    FeedTimes read;
    if (!dated || !readFeedTimes(*dated->root(), &read) || read.issuedUtc != times.issuedUtc
        || read.expiresUtc != times.expiresUtc)
        return failWith(error, "the feed times cannot be written into the reply");
    const std::string signature
        = key.signData(QByteArray::fromStdString(feedCanonicalForm(*dated->root(), times))).toStdString();
    if (signature.empty())
        return failWith(error, "no signing key");

    std::string result = withAttributes(
        replyXml, tag, timeAttributes + ' ' + kFeedSignatureAttribute + "=\"" + signature + '"');
    // What is handed out must pass the updater's own check.
    const Tree signedTree = parseReply(result);
    if (!signedTree
        || verifyFeed(*signedTree->root(), {key.publicKeyBase64().toStdString()}, times.issuedUtc, 0, nullptr)
            != FeedCheck::Valid)
        return failWith(error, "the signed reply does not verify");
    *signedXml = std::move(result);
    return true;
}
