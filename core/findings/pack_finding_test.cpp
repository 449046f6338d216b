/*
 * Tests the limits, error order, JSON form, equality and hashing of the pack finding types.
 * Failures are turned into strings by identityError(), so tables of cases can list the expected
 * field name, "<other>" for errors of another type, or an empty string for success. Golden
 * comparisons fix the encoded text, and decoding that text again must give back an equal object.
 * Several inputs break more than one rule on purpose, because which error is reported first is
 * part of the contract.
 */
#include "core/findings/pack_finding.h"

#include <unordered_set>

#include <gtest/gtest.h>

#include "core/findings/finding_fixtures.h"
#include "core/foundation/ordered_document.h"

namespace tarnu {
namespace {

using Codes = std::map<std::string, std::string>;

// A well-formed digest for tests whose subject is something else, so that the constructors do not
// refuse it.
const std::string kDigest(64, 'a');

// The specific handler must stand before the catch-all, or each failure would come back as
// "<other>" and the field would be lost.
std::string identityError(const std::function<void()>& run) {
    try {
        run();
    } catch (const PackIdentityError& e) {
        return e.field();
    } catch (...) {
        return "<other>";
    }
    return "";
}

// The keys differ by their number, so the map really holds n entries; equal keys would collapse
// and the limit would not be reached.
Codes codesOf(int n) {
    Codes codes;
    for (int i = 0; i < n; ++i) codes["k" + std::to_string(i)] = "v" + std::to_string(i);
    return codes;
}

std::vector<EvidenceToken> tokens(int n) {
    std::vector<EvidenceToken> out;
    for (int i = 0; i < n; ++i) out.push_back({static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i) * 7});
    return out;
}

// The results of make() are dereferenced unchecked, so callers must pass names that it accepts.
PackKey key(const char* catalog = "public", const char* pack = "org.example.pack") {
    return *PackKey::make(*CatalogID::make(catalog), *PackID::make(pack));
}

TEST(PackFinding, ValidationOrderAndLimits) {
    struct Case {
        const char* what;
        std::string rule;
        Codes codes;
        int evidence;
        const char* error;  // "" : accepted
    };
    // The limits are tried from both sides: six codes pass and seven fail, 40 bytes pass and 41
    // fail. "Rule" with seven codes and five tokens breaks all three checks and must name the
    // rule, the first one made.
    const Case cases[] = {
        {"six codes and four tokens", "rule-a", codesOf(6), 4, ""},
        {"seventh code", "rule-a", codesOf(7), 0, "codes"},
        {"fifth token", "rule-a", {}, 5, "evidence"},
        {"bad rule before seven codes", "Rule", codesOf(7), 5, "rule"},
        {"empty rule", "", {}, 0, "rule"},
        {"bad code before five tokens", "r", {{"k", "V"}}, 5, "codes"},
        {"40-byte key and value", "r", {{std::string(40, 'k'), std::string(40, 'v')}}, 0, ""},
        {"41-byte key", "r", {{std::string(41, 'k'), "v"}}, 0, "codes"},
        {"41-byte value", "r", {{"k", std::string(41, 'v')}}, 0, "codes"},
        {"empty key", "r", {{"", "v"}}, 0, "codes"},
        {"empty value", "r", {{"k", ""}}, 0, "codes"},
        {"value with a dot", "r", {{"k", "a.b"}}, 0, "codes"},
        {"value ending in a hyphen", "r", {{"k", "a-"}}, 0, "codes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(identityError([&] { PackFinding(c.rule, RiskLevel::low, std::nullopt, c.codes, tokens(c.evidence)); }),
                  c.error)
            << c.what;
    }
}

TEST(PackFinding, GoldenAndDefaultsOnDecoding) {
    // The token with all 64 bits set would lose its value if it passed through a signed integer or
    // a double on the way.
    const PackFinding full("curl-pipe", RiskLevel::high, 3, {{"shell", "bash"}, {"source", "remote"}},
                           {{1, 2}, {0xFFFFFFFFFFFFFFFFULL, 0}});
    const std::string encoded = full.toJson().dump();
    EXPECT_EQ(encoded, fixtures::golden("pack_finding.json", encoded));
    EXPECT_EQ(PackFinding::fromJson(OrderedJson::parse(encoded)), full);

    const auto bare = PackFinding::fromJson(OrderedJson::parse(R"({"rule":"r","risk":0})"));
    EXPECT_TRUE(bare.codes().empty());
    EXPECT_TRUE(bare.evidence().empty());
    EXPECT_FALSE(bare.count());
    // Encoding the defaults is not symmetric: codes and evidence, missing in the input, appear as
    // empty containers, while the missing count stays out.
    EXPECT_EQ(bare.toJson().dump(), R"({"rule":"r","risk":0,"codes":{},"evidence":[]})");
}

TEST(PackFinding, DecodingValidatesAndFailsWithReaderErrors) {
    struct Case {
        const char* json;
        const char* error;  // a field, or "<other>" for the JSON reader's own error
    };
    // The first four documents are well formed and fail in the constructor, which names a field.
    // The others fail while being read: a missing key, a wrong type, or a number out of range such
    // as risk 4 or count 70000, which is above 65535.
    const Case cases[] = {
        {R"({"rule":"R","risk":1})", "rule"},
        {R"({"rule":"r","risk":1,"codes":{"a":"b","c":"d","e":"f","g":"h","i":"j","k":"l","m":"n"}})", "codes"},
        {R"({"rule":"r","risk":1,"codes":{"a":"B"}})", "codes"},
        {R"({"rule":"r","risk":1,"evidence":[{"high":0,"low":0},{"high":0,"low":0},{"high":0,"low":0},{"high":0,"low":0},{"high":0,"low":0}]})",
         "evidence"},
        {R"({"risk":1})", "<other>"},
        {R"({"rule":"r"})", "<other>"},
        {R"({"rule":"r","risk":4})", "<other>"},
        {R"({"rule":"r","risk":1,"count":70000})", "<other>"},
        {R"({"rule":"r","risk":1,"count":-1})", "<other>"},
        {R"({"rule":"r","risk":1,"codes":{"a":1}})", "<other>"},
        {R"({"rule":"r","risk":1,"codes":[]})", "<other>"},
        {R"({"rule":"r","risk":1,"evidence":[{"high":1}]})", "<other>"},
        {R"({"rule":"r","risk":1,"evidence":[{"high":-1,"low":0}]})", "<other>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(identityError([&] { PackFinding::fromJson(OrderedJson::parse(c.json)); }), c.error) << c.json;
}

TEST(EvidenceToken, JsonAndRandom) {
    // 2^64 - 1 cannot be held exactly by a double, so the text matches only if the number stays an
    // unsigned integer.
    const EvidenceToken token{0xFFFFFFFFFFFFFFFFULL, 5};
    EXPECT_EQ(token.toJson().dump(), R"({"high":18446744073709551615,"low":5})");
    EXPECT_EQ(EvidenceToken::fromJson(token.toJson()), token);
    EXPECT_THROW(EvidenceToken::fromJson(OrderedJson::parse(R"({"low":5})")), nlohmann::json::exception);
    // A number given as a string is refused, not converted.
    EXPECT_THROW(EvidenceToken::fromJson(OrderedJson::parse(R"({"high":"1","low":5})")), nlohmann::json::exception);
    std::unordered_set<EvidenceToken> seen;
    // With 128 random bits a repeat among 16 tokens is practically impossible, so a smaller set
    // means the source is not random. The set also exercises the token's hash and equality.
    for (int i = 0; i < 16; ++i) seen.insert(EvidenceToken::random());
    EXPECT_EQ(seen.size(), 16u);
}

TEST(PackDigest, ShapeAndConstructors) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The lengths 63 and 65 enclose the only valid one. "A" checks that upper case is refused, and
    // "g" is the first letter after the allowed range.
    const Case cases[] = {
        {std::string(64, 'f'), true},
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {std::string(63, 'a') + "A", false},
        {std::string(63, 'a') + "g", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PackDigest::isValid(c.text), c.valid) << c.text;
        // Both constructors have to agree with isValid() on each text, so neither can drift
        // towards a looser rule of its own.
        const char* expected = c.valid ? "" : "digest";
        EXPECT_EQ(identityError([&] { PackResult(key(), c.text, 1, false, {}); }), expected) << c.text;
        EXPECT_EQ(identityError([&] { PackAttribution(key(), c.text, 1); }), expected) << c.text;
    }
}

TEST(PackAdvisory, RiskIsTheHighestOfAllResults) {
    const auto subject = AdvisorySubject::deviceCheck(*CheckID::posture("firewall"));
    // Results that report no findings count the same as having no results at all: the risk is
    // clean.
    PackAdvisory advisory{subject, Uuid{}, 1, {PackResult(key(), kDigest, 1, false, {}), PackResult(key(), kDigest, 1, true, {})}};
    EXPECT_EQ(advisory.risk(), RiskLevel::clean);
    PackAdvisory none{subject, Uuid{}, 1, {}};
    EXPECT_EQ(none.risk(), RiskLevel::clean);

    const PackFinding low("a", RiskLevel::low, std::nullopt, {}, {});
    const PackFinding high("b", RiskLevel::high, std::nullopt, {}, {});
    const PackFinding medium("c", RiskLevel::medium, std::nullopt, {}, {});
    // The high finding is neither the first nor the last, so taking either end, or looking at the
    // first result alone, would give the wrong answer.
    advisory.results = {PackResult(key(), kDigest, 1, false, {low}), PackResult(key(), kDigest, 2, false, {high, medium})};
    EXPECT_EQ(advisory.risk(), RiskLevel::high);
}

TEST(AdvisorySubject, FileSubjectsIgnoreTheVolume) {
    // The two ids differ in nothing but the volume, so the equality below can only hold if the
    // volume is ignored.
    const ShownFile::ID onA{.device = 5, .inode = 9, .content = ShownFile::ID::Content{10, 20, 30}, .volume = "A"};
    ShownFile::ID onB = onA;
    onB.volume = "B";
    EXPECT_EQ(AdvisorySubject::file(onA), AdvisorySubject::file(onB));
    // Equal subjects must hash equally, or a hashed container could keep the same file twice.
    EXPECT_EQ(std::hash<AdvisorySubject>{}(AdvisorySubject::file(onA)),
              std::hash<AdvisorySubject>{}(AdvisorySubject::file(onB)));
    ShownFile::ID other = onA;
    other.inode = 10;
    EXPECT_NE(AdvisorySubject::file(onA), AdvisorySubject::file(other));
    // Subjects of different kinds are unequal whatever they contain, because a variant compares
    // its active alternative first.
    EXPECT_NE(AdvisorySubject::file(onA), AdvisorySubject::deviceCheck(*CheckID::wallet("seed")));
}

TEST(PackAttribution, GoldenJsonAndErrors) {
    const PackAttribution attribution(key("bundled", "tarnu.core"), kDigest, 42);
    const std::string encoded = attribution.toJson().dump();
    EXPECT_EQ(encoded, fixtures::golden("pack_attribution.json", encoded));
    EXPECT_EQ(PackAttribution::fromJson(OrderedJson::parse(encoded)), attribution);
    // The hash must depend on values alone, so an attribution that went through JSON is still
    // found under the original.
    EXPECT_EQ(std::hash<PackAttribution>{}(PackAttribution::fromJson(OrderedJson::parse(encoded))),
              std::hash<PackAttribution>{}(attribution));

    struct Case {
        std::string json;
        const char* error;
    };
    const std::string digest = "\"" + kDigest + "\"";
    // The first error comes from decoding the key, which precedes the digest, and carries its own
    // text instead of a field name. "ABC" gets through reading and is refused by the constructor,
    // while a missing key or a generation of -2 already fails during reading.
    const Case cases[] = {
        {R"({"key":{"catalog":"local","pack":"tarnu.x"},"digest":)" + digest + R"(,"generation":1})",
         "reserved pack namespace"},
        {R"({"key":{"catalog":"local","pack":"a.b"},"digest":"ABC","generation":1})", "digest"},
        {R"({"key":{"catalog":"local","pack":"a.b"},"digest":)" + digest + "}", "<other>"},
        {R"({"digest":)" + digest + R"(,"generation":1})", "<other>"},
        {R"({"key":{"catalog":"local","pack":"a.b"},"digest":)" + digest + R"(,"generation":-2})", "<other>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(identityError([&] { PackAttribution::fromJson(OrderedJson::parse(c.json)); }), c.error) << c.json;
}

}  // namespace
}  // namespace tarnu
