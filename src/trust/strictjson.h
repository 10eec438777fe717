#ifndef TRUST_STRICTJSON_H
#define TRUST_STRICTJSON_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// JSON as the trust metadata is read: one strict reading, so that this
// updater and any other reader of the same bytes see the same document or
// none. Refused, besides what JSON itself forbids: an object that repeats a
// key, a number that is not an integer (no fraction, no exponent, no -0) or
// lies outside int64, bytes that are not UTF-8 (overlong forms and encoded
// surrogates included), a \u escape that leaves a surrogate unpaired, a byte
// order mark, anything after the document. Every document is bounded in
// size, nesting depth and number of values before it is read; the nesting
// bound is also what bounds the reader's recursion.
namespace trust {

class JsonValue
{
public:
    enum class Kind { Null, Bool, Integer, String, Array, Object };
    using Member = std::pair<std::string, JsonValue>;

    JsonValue() = default;
    static JsonValue boolean(bool value);
    static JsonValue integer(int64_t value);
    static JsonValue string(std::string value);
    static JsonValue array();
    static JsonValue object();

    Kind kind() const { return valueKind; }
    bool isNull() const { return valueKind == Kind::Null; }
    bool isBool() const { return valueKind == Kind::Bool; }
    bool isInteger() const { return valueKind == Kind::Integer; }
    bool isString() const { return valueKind == Kind::String; }
    bool isArray() const { return valueKind == Kind::Array; }
    bool isObject() const { return valueKind == Kind::Object; }

    bool asBool() const { return number != 0; }
    int64_t asInteger() const { return number; }
    const std::string& asString() const { return text; }
    // The elements of an array.
    const std::vector<JsonValue>& items() const { return elements; }
    // The members of an object, sorted by key (bytewise), each key once.
    const std::vector<Member>& members() const { return fields; }
    // The member of an object with this key; null when absent or not an object.
    const JsonValue* find(std::string_view key) const;

    // Building values (korvane-pack, tests). append() adds to an array; set()
    // adds or replaces a member of an object and keeps the members sorted.
    JsonValue& append(JsonValue value);
    JsonValue& set(std::string key, JsonValue value);
    bool remove(std::string_view key);

    bool operator==(const JsonValue& other) const;
    bool operator!=(const JsonValue& other) const { return !(*this == other); }

private:
    friend class JsonReader;
    Kind valueKind = Kind::Null;
    int64_t number = 0; // Bool and Integer
    std::string text;
    std::vector<JsonValue> elements;
    std::vector<Member> fields;
};

struct JsonLimits
{
    size_t maxBytes = 16 * 1024 * 1024;
    // Arrays and objects inside one another; the metadata needs six.
    int maxDepth = 32;
    // Every value counts, members' values and array elements alike.
    size_t maxValues = 256 * 1024;
};

// Parses bytes into out. False with a short English reason (and the byte
// offset where it applies) in error.
bool parseStrictJson(std::string_view bytes, JsonValue* out, std::string* error, const JsonLimits& limits = {});

// The canonical form that signatures are made over (OLPC canonical JSON, as
// TUF's implementations write it): no white space, members sorted by key,
// integers in decimal, strings as their UTF-8 bytes with only '"' and '\'
// escaped (by a backslash).
std::string canonicalJson(const JsonValue& value);

// The same document for people to read: two-space indentation, members sorted,
// control characters escaped. What korvane-pack writes to metadata files.
std::string prettyJson(const JsonValue& value);

} // namespace trust

#endif
