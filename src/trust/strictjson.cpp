#include "strictjson.h"

#include <algorithm>
#include <limits>

namespace trust {

JsonValue JsonValue::boolean(bool value)
{
    JsonValue v;
    v.valueKind = Kind::Bool;
    v.number = value ? 1 : 0;
    return v;
}

JsonValue JsonValue::integer(int64_t value)
{
    JsonValue v;
    v.valueKind = Kind::Integer;
    v.number = value;
    return v;
}

JsonValue JsonValue::string(std::string value)
{
    JsonValue v;
    v.valueKind = Kind::String;
    v.text = std::move(value);
    return v;
}

JsonValue JsonValue::array()
{
    JsonValue v;
    v.valueKind = Kind::Array;
    return v;
}

JsonValue JsonValue::object()
{
    JsonValue v;
    v.valueKind = Kind::Object;
    return v;
}

namespace {

bool keyLess(const JsonValue::Member& member, std::string_view key)
{
    return std::string_view(member.first) < key;
}

} // namespace

const JsonValue* JsonValue::find(std::string_view key) const
{
    if (valueKind != Kind::Object)
        return nullptr;
    const auto it = std::lower_bound(fields.begin(), fields.end(), key, keyLess);
    if (it == fields.end() || it->first != key)
        return nullptr;
    return &it->second;
}

JsonValue& JsonValue::append(JsonValue value)
{
    elements.push_back(std::move(value));
    return elements.back();
}

JsonValue& JsonValue::set(std::string key, JsonValue value)
{
    auto it = std::lower_bound(fields.begin(), fields.end(), std::string_view(key), keyLess);
    if (it != fields.end() && it->first == key) {
        it->second = std::move(value);
        return it->second;
    }
    it = fields.insert(it, Member(std::move(key), std::move(value)));
    return it->second;
}

bool JsonValue::remove(std::string_view key)
{
    const auto it = std::lower_bound(fields.begin(), fields.end(), key, keyLess);
    if (it == fields.end() || it->first != key)
        return false;
    fields.erase(it);
    return true;
}

bool JsonValue::operator==(const JsonValue& other) const
{
    return valueKind == other.valueKind && number == other.number && text == other.text
        && elements == other.elements && fields == other.fields;
}

// A recursive-descent reader over the bytes; its recursion is bounded by
// limits.maxDepth, checked before each level is entered.
class JsonReader
{
public:
    JsonReader(std::string_view bytes, const JsonLimits& limits)
        : data(bytes)
        , limits(limits)
    {
    }

    bool parseDocument(JsonValue* out, std::string* error)
    {
        if (data.size() > limits.maxBytes)
            return fail(error, 0, "the document is larger than " + std::to_string(limits.maxBytes) + " bytes");
        skipSpace();
        if (!parseValue(*out, 0))
            return fail(error, failedAt, reason);
        skipSpace();
        if (pos != data.size())
            return fail(error, pos, "content after the document");
        return true;
    }

private:
    static bool fail(std::string* error, size_t at, const std::string& why)
    {
        if (error)
            *error = "at byte " + std::to_string(at) + ": " + why;
        return false;
    }

    bool refuse(const char* why)
    {
        failedAt = pos;
        reason = why;
        return false;
    }

    bool atEnd() const { return pos >= data.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(data[pos]); }

    void skipSpace()
    {
        while (!atEnd()) {
            const unsigned char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++pos;
        }
    }

    bool expectWord(const char* word)
    {
        for (const char* w = word; *w; ++w) {
            if (atEnd() || data[pos] != *w)
                return refuse("not a JSON value");
            ++pos;
        }
        return true;
    }

    bool countValue()
    {
        if (++values > limits.maxValues)
            return refuse("the document holds too many values");
        return true;
    }

    bool parseValue(JsonValue& out, int depth)
    {
        if (!countValue())
            return false;
        if (atEnd())
            return refuse("the document ends where a value should be");
        switch (peek()) {
        case '{':
            return parseObject(out, depth + 1);
        case '[':
            return parseArray(out, depth + 1);
        case '"':
            out.valueKind = JsonValue::Kind::String;
            return parseString(out.text);
        case 't':
            out.valueKind = JsonValue::Kind::Bool;
            out.number = 1;
            return expectWord("true");
        case 'f':
            out.valueKind = JsonValue::Kind::Bool;
            out.number = 0;
            return expectWord("false");
        case 'n':
            out.valueKind = JsonValue::Kind::Null;
            return expectWord("null");
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return parseInteger(out);
            return refuse("not a JSON value");
        }
    }

    bool parseInteger(JsonValue& out)
    {
        const size_t start = pos;
        const bool negative = peek() == '-';
        if (negative)
            ++pos;
        if (atEnd() || peek() < '0' || peek() > '9')
            return refuse("a minus sign without digits");
        if (peek() == '0' && pos + 1 < data.size() && data[pos + 1] >= '0' && data[pos + 1] <= '9')
            return refuse("a number with a leading zero");
        // Accumulated as a negative number, whose range is the larger.
        int64_t value = 0;
        while (!atEnd() && peek() >= '0' && peek() <= '9') {
            const int digit = peek() - '0';
            if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
                return refuse("a number outside the 64-bit integers");
            value = value * 10 - digit;
            ++pos;
        }
        if (!atEnd() && (peek() == '.' || peek() == 'e' || peek() == 'E'))
            return refuse("a number that is not an integer");
        if (negative && value == 0) {
            pos = start;
            return refuse("the number -0");
        }
        if (!negative) {
            if (value == std::numeric_limits<int64_t>::min())
                return refuse("a number outside the 64-bit integers");
            value = -value;
        }
        out.valueKind = JsonValue::Kind::Integer;
        out.number = value;
        return true;
    }

    static void appendUtf8(std::string& out, uint32_t c)
    {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }

    bool readHex4(uint32_t* value)
    {
        if (data.size() - pos < 4)
            return refuse("a \\u escape cut short");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = peek();
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= uint32_t(c - 'A' + 10);
            else
                return refuse("a \\u escape with a character that is not hexadecimal");
            ++pos;
        }
        *value = v;
        return true;
    }

    bool parseEscape(std::string& out)
    {
        ++pos; // the backslash
        if (atEnd())
            return refuse("a string cut short");
        const char c = data[pos++];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            --pos;
            return refuse("an unknown escape");
        }
        uint32_t unit = 0;
        if (!readHex4(&unit))
            return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return refuse("a \\u escape of a lone low surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (data.size() - pos < 2 || data[pos] != '\\' || data[pos + 1] != 'u')
                return refuse("a \\u escape of a high surrogate without its low surrogate");
            pos += 2;
            uint32_t low = 0;
            if (!readHex4(&low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return refuse("a \\u escape of a high surrogate without its low surrogate");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, unit);
        return true;
    }

    // One UTF-8 sequence (RFC 3629: shortest form, no surrogates, at most
    // U+10FFFF), copied to out.
    bool copyUtf8(std::string& out)
    {
        const unsigned char lead = peek();
        size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            return refuse("bytes that are not UTF-8");
        }
        if (data.size() - pos < length)
            return refuse("bytes that are not UTF-8");
        const unsigned char second = static_cast<unsigned char>(data[pos + 1]);
        if (second < low || second > high)
            return refuse("bytes that are not UTF-8");
        for (size_t i = 2; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(data[pos + i]);
            if (c < 0x80 || c > 0xBF)
                return refuse("bytes that are not UTF-8");
        }
        out.append(data.data() + pos, length);
        pos += length;
        return true;
    }

    bool parseString(std::string& out)
    {
        ++pos; // the opening quote
        for (;;) {
            if (atEnd())
                return refuse("a string cut short");
            const unsigned char c = peek();
            if (c == '"') {
                ++pos;
                return true;
            }
            if (c == '\\') {
                if (!parseEscape(out))
                    return false;
            } else if (c < 0x20) {
                return refuse("a control character in a string");
            } else if (c < 0x80) {
                // A run of plain ASCII at once.
                const size_t start = pos;
                while (!atEnd()) {
                    const unsigned char d = peek();
                    if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\')
                        break;
                    ++pos;
                }
                out.append(data.data() + start, pos - start);
            } else if (!copyUtf8(out)) {
                return false;
            }
        }
    }

    bool enter(int depth)
    {
        if (depth > limits.maxDepth)
            return refuse("arrays and objects nested too deep");
        return true;
    }

    bool parseArray(JsonValue& out, int depth)
    {
        if (!enter(depth))
            return false;
        out.valueKind = JsonValue::Kind::Array;
        ++pos;
        skipSpace();
        if (!atEnd() && peek() == ']') {
            ++pos;
            return true;
        }
        for (;;) {
            out.elements.emplace_back();
            if (!parseValue(out.elements.back(), depth))
                return false;
            skipSpace();
            if (atEnd())
                return refuse("an array cut short");
            if (peek() == ']') {
                ++pos;
                return true;
            }
            if (peek() != ',')
                return refuse("an array element not followed by ',' or ']'");
            ++pos;
            skipSpace();
        }
    }

    bool parseObject(JsonValue& out, int depth)
    {
        if (!enter(depth))
            return false;
        out.valueKind = JsonValue::Kind::Object;
        const size_t start = pos;
        ++pos;
        skipSpace();
        if (!atEnd() && peek() == '}') {
            ++pos;
            return true;
        }
        for (;;) {
            if (atEnd() || peek() != '"')
                return refuse("an object member without a string key");
            JsonValue::Member member;
            if (!parseString(member.first))
                return false;
            skipSpace();
            if (atEnd() || peek() != ':')
                return refuse("an object key not followed by ':'");
            ++pos;
            skipSpace();
            if (!parseValue(member.second, depth))
                return false;
            out.fields.push_back(std::move(member));
            skipSpace();
            if (atEnd())
                return refuse("an object cut short");
            if (peek() == '}') {
                ++pos;
                break;
            }
            if (peek() != ',')
                return refuse("an object member not followed by ',' or '}'");
            ++pos;
            skipSpace();
        }
        std::stable_sort(out.fields.begin(), out.fields.end(),
            [](const JsonValue::Member& a, const JsonValue::Member& b) { return a.first < b.first; });
        for (size_t i = 1; i < out.fields.size(); ++i) {
            if (out.fields[i - 1].first == out.fields[i].first) {
                pos = start;
                return refuse("an object that repeats a key");
            }
        }
        return true;
    }

    std::string_view data;
    const JsonLimits& limits;
    size_t pos = 0;
    size_t values = 0;
    size_t failedAt = 0;
    std::string reason;
};

bool parseStrictJson(std::string_view bytes, JsonValue* out, std::string* error, const JsonLimits& limits)
{
    JsonValue value;
    JsonReader reader(bytes, limits);
    if (!reader.parseDocument(&value, error))
        return false;
    *out = std::move(value);
    return true;
}

namespace {

void writeCanonicalString(std::string& out, const std::string& text)
{
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

void writeCanonical(std::string& out, const JsonValue& value)
{
    switch (value.kind()) {
    case JsonValue::Kind::Null:
        out += "null";
        return;
    case JsonValue::Kind::Bool:
        out += value.asBool() ? "true" : "false";
        return;
    case JsonValue::Kind::Integer:
        out += std::to_string(value.asInteger());
        return;
    case JsonValue::Kind::String:
        writeCanonicalString(out, value.asString());
        return;
    case JsonValue::Kind::Array: {
        out += '[';
        bool first = true;
        for (const JsonValue& item : value.items()) {
            if (!first)
                out += ',';
            first = false;
            writeCanonical(out, item);
        }
        out += ']';
        return;
    }
    case JsonValue::Kind::Object: {
        out += '{';
        bool first = true;
        for (const JsonValue::Member& member : value.members()) {
            if (!first)
                out += ',';
            first = false;
            writeCanonicalString(out, member.first);
            out += ':';
            writeCanonical(out, member.second);
        }
        out += '}';
        return;
    }
    }
}

void writePrettyString(std::string& out, const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void writePretty(std::string& out, const JsonValue& value, int indent)
{
    const std::string inner(size_t(indent + 2), ' ');
    const std::string outer(size_t(indent), ' ');
    switch (value.kind()) {
    case JsonValue::Kind::String:
        writePrettyString(out, value.asString());
        return;
    case JsonValue::Kind::Array:
        if (value.items().empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (size_t i = 0; i < value.items().size(); ++i) {
            out += inner;
            writePretty(out, value.items()[i], indent + 2);
            out += i + 1 < value.items().size() ? ",\n" : "\n";
        }
        out += outer + "]";
        return;
    case JsonValue::Kind::Object:
        if (value.members().empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (size_t i = 0; i < value.members().size(); ++i) {
            out += inner;
            writePrettyString(out, value.members()[i].first);
            out += ": ";
            writePretty(out, value.members()[i].second, indent + 2);
            out += i + 1 < value.members().size() ? ",\n" : "\n";
        }
        out += outer + "}";
        return;
    default:
        writeCanonical(out, value);
    }
}

} // namespace

std::string canonicalJson(const JsonValue& value)
{
    std::string out;
    writeCanonical(out, value);
    return out;
}

std::string prettyJson(const JsonValue& value)
{
    std::string out;
    writePretty(out, value, 0);
    out += '\n';
    return out;
}

} // namespace trust
