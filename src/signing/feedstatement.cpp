#include "feedstatement.h"

#include <sodium.h>

#include <array>
#include <cstdio>

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's method).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // Years are counted from March, which puts the leap day at the end of a year; January and
    // February belong to the year before.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to
    // 1970-01-01. For 1970-01-01 the year becomes 1969, era 4, year of era 369, day of year 306
    // and day of era 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(int64_t days, int64_t* year, int* month, int* day)
{
    days += 719468;
    // Division truncates toward zero, so negative days are shifted first to round down: -1 gives
    // era -1, not 0.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365, so that the last day of a leap year stays in
    // its year: day 146096 becomes 145999 and gives year 399, not 400.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    *day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    *month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

bool leapYear(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int64_t year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12, as it indexes the table.
    return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// The digits at text[at, at + count) as a number; false for anything else.
bool digits(const std::string& text, size_t at, size_t count, int* value)
{
    // The caller ensures that the range lies inside text; with at most four digits the result
    // cannot overflow.
    int result = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        result = result * 10 + (text[i] - '0');
    }
    *value = result;
    return true;
}

// An attribute value that is plain ASCII, as the three attributes are.
bool asciiAttribute(const CXML_Element& root, const char* name, std::string* text)
{
    CZQ_WideString value;
    if (!root.GetAttrValue(CZQ_ByteStringC(name), value))
        return false;
    text->clear();
    const wchar_t* chars = value.c_str();
    for (int32_t i = 0; i < value.GetLength(); ++i) {
        // Refusing zero and everything above 0x7E makes the cast to char below lossless. On
        // failure text may hold the part already copied.
        if (chars[i] <= 0 || chars[i] > 0x7E)
            return false;
        text->push_back(static_cast<char>(chars[i]));
    }
    return true;
}

// Strict standard base64 of exactly length bytes, nothing around it.
bool decodeBase64(const std::string& text, unsigned char* out, size_t length)
{
    // Given an end pointer, libsodium stops at the first character it cannot use and still reports
    // success, so end is compared with the end of the text. A shorter result is not an error to it
    // either, hence the length check.
    size_t decoded = 0;
    const char* end = nullptr;
    return !text.empty()
        && sodium_base642bin(
               out, length, text.data(), text.size(), nullptr, &decoded, &end, sodium_base64_VARIANT_ORIGINAL)
        == 0
        && decoded == length && end == text.data() + text.size();
}

// The Ed25519ph hash of the canonical form, taken as the form is written.
class HashSink : public FeedFormSink
{
public:
    HashSink() { crypto_sign_init(&m_state); }
    void write(const unsigned char* data, size_t length) override
    {
        crypto_sign_update(&m_state, data, static_cast<unsigned long long>(length));
    }
    const crypto_sign_state& state() const { return m_state; }

private:
    crypto_sign_state m_state;
};

bool anyKeyVerifies(
    const crypto_sign_state& hashed, unsigned char* signature, const std::vector<std::string>& trustedKeys)
{
    for (const std::string& key : trustedKeys) {
        std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey;
        // A key that does not decode is skipped, so one bad entry does not disable the others.
        if (!decodeBase64(key, publicKey.data(), publicKey.size()))
            continue;
        // Finishing the verification changes the state, so each key gets its own copy of the one
        // hash.
        crypto_sign_state state = hashed;
        if (crypto_sign_final_verify(&state, signature, publicKey.data()) == 0)
            return true;
    }
    return false;
}

} // namespace

const char* feedCheckMeaning(FeedCheck check)
{
    switch (check) {
    case FeedCheck::Valid:
        return "the feed statement is valid";
    case FeedCheck::Missing:
        return "the reply carries no feed statement";
    case FeedCheck::Malformed:
        return "the feed statement is incomplete or malformed, or the reply repeats an attribute";
    case FeedCheck::NotSigned:
        return "the feed signature does not match the reply and the trusted keys";
    case FeedCheck::NoTrustedKeys:
        return "no trusted public key is configured";
    case FeedCheck::LifeTooLong:
        static_assert(kFeedLongestLifeSeconds == 366 * 86400, "the text names the longest life");
        return "the feed is valid for longer than 366 days";
    case FeedCheck::Expired:
        return "the feed has expired";
    case FeedCheck::IssuedInFuture:
        return "the feed is issued in the future";
    case FeedCheck::OlderThanAccepted:
        return "the feed is older than one accepted before";
    }
    return "unknown result";
}

std::string formatFeedTime(int64_t utc)
{
    int64_t days = utc / kSecondsPerDay;
    int64_t seconds = utc % kSecondsPerDay;
    // Times before 1970 leave a negative remainder. -1 becomes day -1 and second 86399, which is
    // 1969-12-31T23:59:59Z.
    if (seconds < 0) {
        seconds += kSecondsPerDay;
        --days;
    }
    int64_t year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, &year, &month, &day);
    // Years above 9999 take more than four digits, and parseFeedTime does not read such text back.
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(year), month,
        day, int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    return text;
}

bool parseFeedTime(const std::string& text, int64_t* utc)
{
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != 'Z')
        return false;
    int year, month, day, hour, minute, second;
    // The length test above has to come first, since digits does not check its bounds.
    if (!digits(text, 0, 4, &year) || !digits(text, 5, 2, &month) || !digits(text, 8, 2, &day)
        || !digits(text, 11, 2, &hour) || !digits(text, 14, 2, &minute) || !digits(text, 17, 2, &second))
        return false;
    // The month is tested before daysInMonth uses it. 2023-02-29 is refused, and so is a leap
    // second written as 60.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23
        || minute > 59 || second > 59)
        return false;
    *utc = daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    return true;
}

bool readFeedTimes(const CXML_Element& root, FeedTimes* times)
{
    std::string issued;
    std::string expires;
    // Filled locally, so the caller's times stay unchanged when either attribute fails.
    FeedTimes read;
    if (!asciiAttribute(root, kFeedIssuedAttribute, &issued)
        || !asciiAttribute(root, kFeedExpiresAttribute, &expires) || !parseFeedTime(issued, &read.issuedUtc)
        || !parseFeedTime(expires, &read.expiresUtc))
        return false;
    if (times)
        *times = read;
    return true;
}

FeedCheck verifyFeed(const CXML_Element& root, const std::vector<std::string>& trustedKeys, int64_t nowUtc,
    int64_t lastAcceptedIssuedUtc, FeedTimes* times)
{
    const bool hasIssued = root.HasAttr(CZQ_ByteStringC(kFeedIssuedAttribute));
    const bool hasExpires = root.HasAttr(CZQ_ByteStringC(kFeedExpiresAttribute));
    const bool hasSignature = root.HasAttr(CZQ_ByteStringC(kFeedSignatureAttribute));
    if (!hasIssued && !hasExpires && !hasSignature)
        return FeedCheck::Missing;

    FeedTimes read;
    std::string signatureText;
    unsigned char signature[crypto_sign_BYTES];
    if (!readFeedTimes(root, &read))
        return FeedCheck::Malformed;
    if (times)
        *times = read;
    if (!asciiAttribute(root, kFeedSignatureAttribute, &signatureText) || sodium_init() < 0
        || !decodeBase64(signatureText, signature, sizeof signature) || read.expiresUtc < read.issuedUtc)
        return FeedCheck::Malformed;
    if (trustedKeys.empty())
        return feedAttributesUnambiguous(root) ? FeedCheck::NoTrustedKeys : FeedCheck::Malformed;

    // One walk both hashes the form and looks for repeated names.
    HashSink hash;
    if (!writeFeedCanonicalForm(root, read, hash))
        return FeedCheck::Malformed;
    if (!anyKeyVerifies(hash.state(), signature, trustedKeys))
        return FeedCheck::NotSigned;

    // The times are judged once they are known to be the publisher's.
    if (read.expiresUtc - read.issuedUtc > kFeedLongestLifeSeconds)
        return FeedCheck::LifeTooLong;
    if (nowUtc > read.expiresUtc + kFeedClockToleranceSeconds)
        return FeedCheck::Expired;
    if (read.issuedUtc > nowUtc + kFeedClockToleranceSeconds)
        return FeedCheck::IssuedInFuture;
    if (read.issuedUtc < lastAcceptedIssuedUtc)
        return FeedCheck::OlderThanAccepted;
    return FeedCheck::Valid;
}
