// The cost of the feed statement's check on a reply of 1,000 modules: the
// parse (which the updater does anyway), the canonical form alone, the
// signature check alone, and the whole check (the form hashed as it is written
// and the Ed25519ph verification).
#include "feedsigning.h"
#include "feedstatement.h"
#include "packagesigningkey.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kModules = 1000;
constexpr int64_t kIssued = 1797624000; // 2026-12-18T20:00:00Z

// A reply as korvane-pack writes it: every module with the attributes of the
// reply format, a description of about 200 characters with some UTF-8, and a
// package signature.
std::string unsignedReply()
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<addons>\n";
    for (int i = 0; i < kModules; ++i) {
        const std::string n = std::to_string(i);
        std::string description;
        while (description.size() < 200)
            description += "Faster rendering, caf\xC3\xA9 na\xC3\xAFve \xE4\xB8\xAD\xE6\x96\x87 &amp; fixes "
                + n + ' ';
        xml += "  <addon name=\"Module " + n + "\" title=\"Module " + n + "\" version=\"12.1." + n
            + ".1200\" size=\"" + std::to_string(100000 + i) + "\" description=\"" + description
            + "\" url=\"http://updates.example/p/module-" + n + ".fzip\" result=\"true\" signature=\""
            + std::string(86, 'A') + "==\" regkey=\"k" + n
            + "\" level=\"1\" module_type=\"plugin\" plugin=\"true\" isnew=\"false\" iscommon=\"false\" "
              "parent=\"\" "
              "update_mode=\"1\" isInternalService=\"FALSE\" forcedUpgrade=\"false\" "
              "SilentInstall=\"false\"/>\n";
    }
    return xml + "</addons>\n";
}

struct Fixture
{
    std::string reply;
    std::vector<std::string> keys;

    Fixture()
    {
        std::unique_ptr<PackageSigningKey> key(PackageSigningKey::generate());
        std::string error;
        if (!key || !signFeedReply(unsignedReply(), *key, {kIssued, kIssued + 7 * 86400}, &reply, &error)) {
            std::fprintf(stderr, "cannot sign the reply: %s\n", error.c_str());
            std::exit(1);
        }
        keys.push_back(key->publicKeyBase64().toStdString());
    }
};

const Fixture& fixture()
{
    static const Fixture made;
    return made;
}

CXML_Element* parse(const std::string& xml)
{
    return CXML_Element::Parse(xml.data(), uint32_t(xml.size()), false, nullptr, nullptr, false);
}

void BM_Feed_Parse(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        CXML_Element* root = parse(f.reply);
        benchmark::DoNotOptimize(root);
        delete root;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.reply.size()));
}

void BM_Feed_CanonicalForm(benchmark::State& state)
{
    const Fixture& f = fixture();
    std::unique_ptr<CXML_Element> root(parse(f.reply));
    for (auto _ : state)
        benchmark::DoNotOptimize(feedCanonicalForm(*root, {kIssued, kIssued + 7 * 86400}));
}

// A signature over a canonical form made beforehand, with a key of its own.
struct SignedForm
{
    std::string form;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    unsigned char signature[crypto_sign_BYTES];

    SignedForm()
    {
        const Fixture& f = fixture();
        std::unique_ptr<CXML_Element> root(parse(f.reply));
        form = feedCanonicalForm(*root, {kIssued, kIssued + 7 * 86400});
        crypto_sign_keypair(publicKey, secretKey);
    }
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(form.data()); }
};

// The signature check alone, Ed25519ph as the feed uses it, over the form held
// whole.
void BM_Feed_Ed25519ph(benchmark::State& state)
{
    SignedForm s;
    crypto_sign_state signing;
    crypto_sign_init(&signing);
    crypto_sign_update(&signing, s.bytes(), s.form.size());
    crypto_sign_final_create(&signing, s.signature, nullptr, s.secretKey);
    for (auto _ : state) {
        crypto_sign_state hashed;
        crypto_sign_init(&hashed);
        crypto_sign_update(&hashed, s.bytes(), s.form.size());
        benchmark::DoNotOptimize(crypto_sign_final_verify(&hashed, s.signature, s.publicKey));
    }
    state.counters["bytes"] = double(s.form.size());
}

// For comparison: pure Ed25519 over the same form, which needs it held whole.
void BM_Feed_Ed25519(benchmark::State& state)
{
    SignedForm s;
    crypto_sign_detached(s.signature, nullptr, s.bytes(), s.form.size(), s.secretKey);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            crypto_sign_verify_detached(s.signature, s.bytes(), s.form.size(), s.publicKey));
    state.counters["bytes"] = double(s.form.size());
}

void BM_Feed_Unambiguous(benchmark::State& state)
{
    const Fixture& f = fixture();
    std::unique_ptr<CXML_Element> root(parse(f.reply));
    for (auto _ : state)
        benchmark::DoNotOptimize(feedAttributesUnambiguous(*root));
}

void BM_Feed_Verify(benchmark::State& state)
{
    const Fixture& f = fixture();
    std::unique_ptr<CXML_Element> root(parse(f.reply));
    for (auto _ : state) {
        const FeedCheck check = verifyFeed(*root, f.keys, kIssued, 0, nullptr);
        if (check != FeedCheck::Valid)
            state.SkipWithError(feedCheckMeaning(check));
        benchmark::DoNotOptimize(check);
    }
    state.counters["modules"] = kModules;
}

} // namespace

BENCHMARK(BM_Feed_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Feed_CanonicalForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Feed_Ed25519ph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Feed_Ed25519)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Feed_Unambiguous)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Feed_Verify)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
