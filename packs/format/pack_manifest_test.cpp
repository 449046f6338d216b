/*
 * Feeds JSON texts to the manifest decoder and compares either the decoded record or the
 * description of the PackError it throws. Most cases start from one small valid manifest, change
 * it through a lambda, dump it to text and decode that, so the strict reader sees real bytes. The
 * full manifest comes from a fixture file instead. The later tests call the small value readers
 * for versions, licences, capabilities, ui fields and vocabularies directly, without a manifest
 * around them. No state passes between tests.
 */
#include "core/foundation/ordered_document.h"
#include "packs/format/pack_manifest.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "packs/format/pack_error.h"

namespace tarnu {
namespace {

using Json = OrderedJson;
using StrictJSON::JSONValue;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened raises nothing
// here: the result is an empty string, and the failure shows up only when the caller decodes it.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TARNU_TESTDATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// These ten keys are enough for a manifest to decode, so the keys left out are optional. The empty
// lists are spelled Json::array() because bare braces would not yield an empty JSON array.
Json minimal() {
    return Json{{"apiVersion", 2},       {"id", "com.example.pack"}, {"version", "1.2.3"},
                {"minCoreVersion", "1.0.0"}, {"catalogVersion", 2},  {"license", "MIT"},
                {"files", Json::array()}, {"rules", Json::array()},   {"maxRisk", "low"},
                {"strings", Json::array()}};
}

// The description of the refusal, or "" when the manifest decoded.
std::string refusal(std::string_view text, const PackLimits& limits = PackLimits::standard()) {
    // Only PackError is turned into text. An exception of another type leaves this function and
    // fails the running test, so a decoder that throws the wrong type cannot pass as a refusal.
    try {
        PackManifest::decode(text, limits);
        return "";
    } catch (const PackError& e) {
        return e.description();
    }
}

// Dumping first matters for number cases: 2.0 is written as "2.0", not "2", so the reader can tell
// it from an integer and refuse it.
std::string refusalOf(const Json& manifest) { return refusal(manifest.dump()); }

TEST(PackManifest, MinimalManifestTakesTheDefaults) {
    const PackManifest m = PackManifest::decode(minimal().dump(), PackLimits::standard());
    EXPECT_EQ(m.id.rawValue(), "com.example.pack");
    EXPECT_EQ(m.version, (SemVer{1, 2, 3}));
    EXPECT_EQ(m.catalogVersion, 2);
    EXPECT_EQ(m.license, "MIT");
    EXPECT_TRUE(m.files.empty());
    // The checks from here on concern keys the minimal manifest lacks. Absent optionals stay empty
    // and absent lists decode as empty containers, so neither is a refusal.
    EXPECT_FALSE(m.profile);
    EXPECT_TRUE(m.capabilities.empty());
    EXPECT_TRUE(m.symbols.empty());
    EXPECT_TRUE(m.contributes.empty());
    EXPECT_FALSE(m.derivedRegex);
    EXPECT_FALSE(m.baseline);
    EXPECT_EQ(m.maxRisk, RiskLevel::low);
}

TEST(PackManifest, FullManifestKeepsEveryFieldInDocumentOrder) {
    const PackManifest m = PackManifest::decode(fixture("full_manifest.json"), PackLimits::standard());
    EXPECT_EQ(m.version, (SemVer{1, 10, 0}));
    ASSERT_EQ(m.files.size(), 2u);
    // A stated size of 0 is accepted, and the entry stays at the position it has in the manifest.
    EXPECT_EQ(m.files[1], (FileEntry{"strings/en.json", 0,
                                     "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"}));
    EXPECT_EQ(m.profile, ExecutionProfile::derived);
    ASSERT_EQ(m.capabilities.size(), 4u);
    EXPECT_EQ(m.capabilities[1].raw(), "sensor:fileSettled");
    // The list repeats its first capability at the end. Both copies survive decoding, so code that
    // counts or prints capabilities must expect duplicates.
    EXPECT_EQ(m.capabilities[0], m.capabilities[3]);
    // A sensor may be granted with no columns; the grant is kept with an empty list.
    EXPECT_EQ(m.sensors[1], (SensorGrant{"sshKey", {}}));
    ASSERT_EQ(m.queries.size(), 2u);
    // The schedule and meaning are compared as whole alternatives, so a query decoded into the
    // wrong form fails even if its inner values look right.
    EXPECT_EQ(m.queries[0].schedule, QueryDecl::Schedule(QueryDecl::Interval{3600, true}));
    EXPECT_EQ(m.queries[0].params[1], (QueryParam{"kind", QueryParam::Kind::code}));
    EXPECT_EQ(m.queries[1].schedule, QueryDecl::Schedule(QueryDecl::Event{"sshKey"}));
    EXPECT_EQ(m.queries[1].meaning, QueryDecl::Meaning(QueryDecl::RowsAreFailures{"key-check", "rotate"}));
    ASSERT_EQ(m.contributes.size(), 2u);
    EXPECT_EQ(m.contributes[0].point, ExtensionPointID::pasteCommand);
    EXPECT_EQ(m.contributes[0].body, JSONValue::object({{"tables", JSONValue::array({})}}));
    // A null body is kept as a null value. Dropping the member would lose the fact that the pack
    // plugs into that point.
    EXPECT_TRUE(m.contributes[1].body.isNull());
    ASSERT_EQ(m.codes.size(), 2u);
    EXPECT_EQ(m.codes[0].name, "kinds");
    EXPECT_EQ(m.codes[1].name, "empty");
    // Keys are the numbers parsed from the member names, and 2 and 15 are the two ends of the
    // allowed range.
    EXPECT_EQ(m.symbols, (std::map<std::int64_t, std::string>{{2, "mild"}, {15, "worst"}}));
    EXPECT_EQ(m.corroboration, (std::vector{Corroboration::quarantineMissing, Corroboration::knownBadOverlayHit}));
    ASSERT_EQ(m.ui.size(), 3u);
    EXPECT_EQ(m.ui[0].summary(), "headline|rule|");
    // A component outside the known set is not refused when its text is well formed. It is kept
    // under its own name and printed with an "unknown:" prefix.
    EXPECT_EQ(m.ui[1].summary(), "unknown:banner|evidence:2|ui.banner");
    EXPECT_EQ(m.ui[2].summary(), "table|code:|");
    EXPECT_EQ(m.actions, (std::vector{PackAction::dismiss, PackAction::revealInFinder}));
    EXPECT_EQ(m.maxRisk, RiskLevel::medium);
    EXPECT_EQ(m.derivedRegex, (DerivedRegex{"rules/derived.regex", {"path"}}));
    ASSERT_TRUE(m.baseline);
    EXPECT_EQ(m.baseline->asNumber(), 1.0);

    // Two separate decodes of the same bytes must compare equal, which covers the defaulted
    // comparison of the nested types as well.
    EXPECT_EQ(m, PackManifest::decode(fixture("full_manifest.json"), PackLimits::standard()));
    PackManifest other = m;
    // Changing one contribution body from null to 0 must break equality, so the comparison reaches
    // into bodies the decoder leaves unread.
    other.contributes[1].body = JSONValue::integer(0);
    EXPECT_NE(other, m);
}

// Applies an edit to the minimal manifest.
template <typename Edit>
Json edited(Edit edit) {
    // Each call starts from a fresh minimal manifest, so an edit in one case cannot leak into
    // another.
    Json m = minimal();
    edit(m);
    return m;
}

// A valid declaration for the cases to spoil in one place. It has no params, which are optional:
// the case that only adds an extra key gets past them and is refused for that key.
Json query() {
    return Json{{"id", "q"},
                {"file", "queries/q.sql"},
                {"tables", Json::array()},
                {"columns", Json::array()},
                {"schedule", {{"event", "e"}}},
                {"meaning", {{"findings", "r"}}}};
}

TEST(PackManifest, RefusalsNameTheFirstFaultInStepOrder) {
    // A valid digest, so that file cases using it fail for their own fault and not for the hash.
    const std::string digest(64, 'a');
    struct Case {
        Json manifest;
        std::string expected;
    };
    // Several cases pin the order of checks. An apiVersion must first be an integer in 0...1000
    // and is then compared with the supported version, so 1001 is wrongType but 3 is
    // unsupportedVersion. With both files and rules erased, only files is reported. In the braces,
    // a list made up solely of pairs that start with a string becomes a JSON object, and other
    // lists become arrays, so the nesting depth decides the shape under test.
    const Case cases[] = {
        {edited([](Json& m) { m["apiVersion"] = 3; }), "apiVersion: unsupportedVersion (3, this Tarnu reads 2)"},
        {edited([](Json& m) { m["apiVersion"] = 1; }), "apiVersion: unsupportedVersion (1, this Tarnu reads 2)"},
        {edited([](Json& m) { m["apiVersion"] = "2"; }), "apiVersion: wrongType (expected an integer in 0...1000)"},
        {edited([](Json& m) { m["apiVersion"] = 2.5; }), "apiVersion: wrongType (expected an integer in 0...1000)"},
        {edited([](Json& m) { m["apiVersion"] = 2.0; }), "apiVersion: wrongType (expected an integer in 0...1000)"},
        {edited([](Json& m) { m["apiVersion"] = 1001; }), "apiVersion: wrongType (expected an integer in 0...1000)"},
        {edited([](Json& m) { m.erase("apiVersion"); }), "apiVersion: missingKey"},
        {edited([](Json& m) { m["id"] = "single"; }), "id: invalidValue (lowercase reverse-DNS, at most 96 bytes)"},
        {edited([](Json& m) { m["id"] = 7; }), "id: wrongType (expected a string)"},
        {edited([](Json& m) { m["version"] = "1.2"; }), "version: invalidValue (1.2 is not MAJOR.MINOR.PATCH)"},
        {edited([](Json& m) { m["minCoreVersion"] = "v1.0.0"; }),
         "minCoreVersion: invalidValue (v1.0.0 is not MAJOR.MINOR.PATCH)"},
        {edited([](Json& m) { m["catalogVersion"] = 0; }), "catalogVersion: wrongType (expected an integer in 1...1000)"},
        {edited([](Json& m) { m["catalogVersion"] = 1; }), "catalogVersion: unsupportedVersion (1, this Tarnu reads 2)"},
        {edited([](Json& m) { m["license"] = "MIT OR"; }),
         "license: invalidValue (an SPDX expression such as MIT or Apache-2.0 OR MIT)"},
        {edited([](Json& m) { m.erase("files"); m.erase("rules"); }), "files: missingKey"},
        {edited([&](Json& m) {
             m["files"] = Json::array();
             // All three entries share the path "a", yet the refusal expected is the digest of the
             // third. Repeating a path therefore draws no refusal before the digests are read.
             for (int i = 0; i < 3; ++i) m["files"].push_back({{"path", "a"}, {"size", 1}, {"sha256", digest}});
             // One digit short of 64. Placing the fault in the last entry also shows that the
             // position in the path is the element's own index.
             m["files"][2]["sha256"] = std::string(63, 'a');
         }),
         "files[2].sha256: invalidValue (64 lowercase hex digits)"},
        {edited([&](Json& m) { m["files"] = {{{"path", "a"}, {"size", 1}, {"sha256", std::string(64, 'A')}}}; }),
         "files[0].sha256: invalidValue (64 lowercase hex digits)"},
        {edited([&](Json& m) { m["files"] = {{{"path", "a"}, {"size", -1}, {"sha256", digest}}}; }),
         "files[0].size: wrongType (expected an integer in 0...16777216)"},
        {edited([&](Json& m) { m["files"] = {{{"path", "a"}, {"size", 1}, {"sha256", digest}, {"mode", 1}}}; }),
         "files[0].mode: unknownKey"},
        {edited([&](Json& m) { m["files"] = {{{"size", 1}}}; }), "files[0].path: missingKey"},
        {edited([](Json& m) { m["files"] = {1}; }), "files[0]: wrongType (expected an object)"},
        {edited([](Json& m) { m["profile"] = "raw"; }), "profile: invalidValue (raw)"},
        {edited([](Json& m) { m["capabilities"] = nullptr; }), "capabilities: wrongType (expected an array)"},
        {edited([](Json& m) { m["capabilities"] = {"nope", 1}; }), "capabilities[1]: wrongType (expected a string)"},
        {edited([](Json& m) { m["capabilities"] = {"query", "Query"}; }), "capabilities[1]: unknownCapability (Query)"},
        {edited([](Json& m) { m["capabilities"] = {"sensor:"}; }), "capabilities[0]: unknownCapability (sensor:)"},
        {edited([](Json& m) { m["capabilities"] = Json(std::vector<std::string>(33, "query")); }),
         "capabilities: tooMany (33 > 32)"},
        {edited([](Json& m) { m["sensors"] = {{{"id", "camera"}}}; }), "sensors[0].id: invalidValue (camera)"},
        {edited([](Json& m) { m["tables"] = Json(std::vector<std::string>(17, "t")); }), "tables: tooMany (17 > 16)"},
        {edited([](Json& m) {
             Json q = query();
             // With event present the schedule is read as an event, so interval is a key nobody
             // asked for and is refused as unknown, not as a conflict.
             q["schedule"] = {{"event", "e"}, {"interval", 60}};
             // Json::array makes the one-element list explicit. Bare braces around a single Json
             // value may be taken as a copy of that value, depending on the compiler.
             m["queries"] = Json::array({q});
         }),
         "queries[0].schedule.interval: unknownKey"},
        {edited([](Json& m) {
             Json q = query();
             // 59 is one below the lower bound. The mode is valid, which leaves the interval as
             // the only fault.
             q["schedule"] = {{"interval", 59}, {"mode", "snapshot"}};
             m["queries"] = Json::array({q});
         }),
         "queries[0].schedule.interval: wrongType (expected an integer in 60...604800)"},
        {edited([](Json& m) {
             Json q = query();
             // 60 is the lower bound itself and passes, so the refusal moves on to the missing
             // mode.
             q["schedule"] = {{"interval", 60}};
             m["queries"] = Json::array({q});
         }),
         "queries[0].schedule.mode: missingKey"},
        {edited([](Json& m) {
             Json q = query();
             q["schedule"] = {{"interval", 60}, {"mode", "live"}};
             m["queries"] = Json::array({q});
         }),
         "queries[0].schedule.mode: invalidValue (live)"},
        {edited([](Json& m) {
             Json q = query();
             // The failures form needs a resolution beside it, unlike the findings form in the
             // base query, which stands alone.
             q["meaning"] = {{"failures", "c"}};
             m["queries"] = Json::array({q});
         }),
         "queries[0].meaning.resolution: missingKey"},
        {edited([](Json& m) {
             Json q = query();
             // This refusal lists the accepted spellings, while an unknown mode or profile is
             // echoed back instead.
             q["params"] = {{{"name", "n"}, {"type", "text"}}};
             m["queries"] = Json::array({q});
         }),
         "queries[0].params[0].type: invalidValue (int, bool or code)"},
        {edited([](Json& m) {
             Json q = query();
             // The other keys of the query are valid, so what remains is the check for members
             // nobody read, made per query object and not just at the top level.
             q["extra"] = true;
             m["queries"] = Json::array({q});
         }),
         "queries[0].extra: unknownKey"},
        {edited([](Json& m) { m["queries"] = Json(std::vector<Json>(9, query())); }), "queries: tooMany (9 > 8)"},
        {edited([](Json& m) { m["contributes"] = {{"nowhere", 1}}; }), "contributes.nowhere: unknownPoint"},
        {edited([](Json& m) { m["contributes"] = Json::array(); }), "contributes: wrongType (expected an object)"},
        {edited([](Json& m) { m["rules"] = {"a", 2}; }), "rules[1]: wrongType (expected a string)"},
        {edited([](Json& m) { m["codes"] = {{"kinds", {"a", 1}}}; }), "codes.kinds[1]: wrongType (expected a string)"},
        {edited([](Json& m) { m["codes"] = {{"kinds", Json(std::vector<std::string>(17, "v"))}}; }),
         "codes.kinds: tooMany (17 > 16)"},
        {edited([](Json& m) { m["symbols"] = {{"1", "x"}}; }),
         "symbols.1: invalidValue (symbols are 2...15; 0 and 1 are the host's)"},
        {edited([](Json& m) { m["symbols"] = {{"16", "x"}}; }),
         "symbols.16: invalidValue (symbols are 2...15; 0 and 1 are the host's)"},
        {edited([](Json& m) { m["symbols"] = {{"02", "x"}}; }),
         "symbols.02: invalidValue (symbols are 2...15; 0 and 1 are the host's)"},
        {edited([](Json& m) { m["symbols"] = {{"+3", "x"}}; }),
         "symbols.+3: invalidValue (symbols are 2...15; 0 and 1 are the host's)"},
        {edited([](Json& m) { m["symbols"] = {{"x", "x"}}; }),
         "symbols.x: invalidValue (symbols are 2...15; 0 and 1 are the host's)"},
        {edited([](Json& m) { m["symbols"] = {{"3", 3}}; }), "symbols.3: wrongType (expected a string)"},
        {edited([](Json& m) { m["corroboration"] = {"hunch"}; }), "corroboration[0]: invalidValue (hunch)"},
        {edited([](Json& m) { m["ui"] = {{{"component", "headline"}, {"field", "evidence:4"}}}; }),
         "ui[0].field: invalidValue (evidence:4)"},
        {edited([](Json& m) { m["ui"] = {{{"component", "headline"}, {"field", "evidence:"}}}; }),
         "ui[0].field: invalidValue (evidence:)"},
        {edited([](Json& m) { m["ui"] = {{{"component", "headline"}, {"field", "evidence:x"}}}; }),
         "ui[0].field: invalidValue (evidence:x)"},
        // Texts that could make one binding list print as another in the consent summary.
        {edited([](Json& m) { m["ui"] = {{{"component", "a|rule|;headline"}, {"field", "rule"}}}; }),
         "ui[0].component: invalidValue (a|rule|;headline)"},
        {edited([](Json& m) { m["ui"] = {{{"component", "ban-ner"}, {"field", "rule"}}}; }),
         "ui[0].component: invalidValue (ban-ner)"},
        {edited([](Json& m) { m["ui"] = {{{"component", std::string(41, 'b')}, {"field", "rule"}}}; }),
         "ui[0].component: invalidValue (" + std::string(41, 'b') + ")"},
        {edited([](Json& m) { m["ui"] = {{{"component", "headline"}, {"field", "code:x;table|rule"}}}; }),
         "ui[0].field: invalidValue (code:x;table|rule)"},
        {edited([](Json& m) {
             // If this were accepted, the summary would print headline|rule|k;table|count| and
             // seem to hold a second binding, table|count|. The separators are therefore refused
             // in the label key as well as in the component and field.
             m["ui"] = {{{"component", "headline"}, {"field", "rule"}, {"labelKey", "k;table|count|"}}};
         }),
         "ui[0].labelKey: invalidValue (k;table|count|)"},
        {edited([](Json& m) { m["actions"] = {"explode"}; }), "actions[0]: invalidValue (explode)"},
        {edited([](Json& m) { m["maxRisk"] = "clean"; }), "maxRisk: invalidValue (clean)"},
        {edited([](Json& m) { m.erase("maxRisk"); m["zzz"] = 1; }), "maxRisk: missingKey"},
        {edited([](Json& m) { m["strings"] = {"en", "vi", "fr"}; }), "strings: tooMany (3 > 2)"},
        {edited([](Json& m) { m["regex"] = Json::object(); }), "regex.derived: missingKey"},
        {edited([](Json& m) {
             // Both objects hold an unknown key. The inner one is reported, because derived is
             // read and finished before the outer object is checked for leftovers; the next case
             // drops x and gets the outer y.
             m["regex"] = {{"derived", {{"file", "f"}, {"columns", Json::array()}, {"x", 1}}}, {"y", 1}};
         }),
         "regex.derived.x: unknownKey"},
        {edited([](Json& m) { m["regex"] = {{"derived", {{"file", "f"}, {"columns", Json::array()}}}, {"y", 1}}; }),
         "regex.y: unknownKey"},
        {edited([](Json& m) { m["name"] = "Pack"; }), "name: unknownKey"},
        {Json::array(), ": wrongType (expected an object)"},
    };
    // EXPECT keeps the loop going after a mismatch, and the dumped manifest identifies the failing
    // case. In the last case the root itself is an array, so the path is empty and the description
    // starts with the colon.
    for (const auto& c : cases) EXPECT_EQ(refusalOf(c.manifest), c.expected) << c.manifest.dump();
}

TEST(PackManifest, AcceptedEdgeValues) {
    // A null value counts as present, so the contribution is accepted and not treated as a missing
    // key.
    EXPECT_EQ(refusalOf(edited([](Json& m) { m["contributes"] = {{"file.settled", nullptr}}; })), "");
    // The baseline is held as a raw JSON value, so a bare number is accepted as well as a
    // container.
    EXPECT_EQ(refusalOf(edited([](Json& m) { m["baseline"] = 3; })), "");
    EXPECT_EQ(refusalOf(edited([](Json& m) { m["capabilities"] = Json::array(); })), "");
    EXPECT_EQ(refusalOf(edited([](Json& m) {
                  // 16777216 is the default aggregateBytes cap. Caps are inclusive, so a single
                  // entry may state exactly that size.
                  m["files"] = {{{"path", "a"}, {"size", 16777216}, {"sha256", std::string(64, 'f')}}};
              })),
              "");
    const PackManifest m = PackManifest::decode(edited([](Json& j) { j["symbols"] = {{"2", "a"}, {"15", "b"}}; }).dump(),
                                                PackLimits::standard());
    EXPECT_EQ(m.symbols.size(), 2u);
}

TEST(PackManifest, SizeCapAndSyntaxComeFirst) {
    PackLimits limits;
    std::string text = minimal().dump();
    // The cap is set ten bytes above the text, and the ten spaces added next bring it exactly to
    // the cap. Trailing spaces count towards the size but are legal JSON, so the manifest still
    // decodes.
    limits.manifestBytes = static_cast<std::int64_t>(text.size()) + 10;
    text.append(10, ' ');
    EXPECT_EQ(refusal(text, limits), "");
    // One more byte breaks the cap and the syntax together. The expected refusal is the size,
    // which proves that the length is checked before parsing starts.
    text.push_back('x');
    EXPECT_EQ(refusal(text, limits),
              "manifest.json: oversized (" + std::to_string(text.size()) + " > " +
                  std::to_string(limits.manifestBytes) + ")");
    // Offsets count from zero: the second "a" key occupies bytes 7 to 9, so the fault is reported
    // at byte 10, just after its closing quote.
    EXPECT_EQ(refusal(std::string_view("{\"a\":1,\"a\":2}")), "manifest.json: malformedJSON (JSON at byte 10: duplicate key \"a\")");
    // Nesting beyond the manifest depth is a syntax fault; eight levels pass
    // the syntax step.
    EXPECT_EQ(refusal(std::string_view("{\"baseline\":[[[[[[[1]]]]]]]}")), "apiVersion: missingKey");
    // The object is level one and the eight brackets make nine. The first bracket is at byte 12,
    // so the eighth, which goes too deep, is at byte 19. The text above has seven brackets,
    // parses, and fails only on its missing apiVersion.
    EXPECT_EQ(refusal(std::string_view("{\"baseline\":[[[[[[[[1]]]]]]]]}")),
              "manifest.json: malformedJSON (JSON at byte 19: nested deeper than 8)");
}

TEST(ManifestModel, SemVer) {
    struct Case {
        std::string text;
        std::optional<SemVer> expected;
    };
    // Each part has at most five digits, so 99999 passes and 100000 does not. A lone 0 is fine,
    // but 01 and 00 are refused for the leading zero. Refused texts give an empty optional, not an
    // exception.
    const Case cases[] = {
        {"1.2.3", SemVer{1, 2, 3}}, {"0.10.0", SemVer{0, 10, 0}}, {"99999.0.0", SemVer{99999, 0, 0}},
        {"0.0.0", SemVer{0, 0, 0}}, {"1.2", {}},  {"1.2.3.4", {}}, {"01.2.3", {}}, {"00.0.0", {}},
        {"1.2.3-beta", {}},         {"v1.2.3", {}}, {"1..3", {}},  {"100000.0.0", {}}, {"", {}}, {"1.2.", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SemVer::make(c.text), c.expected) << c.text;
    // Parts compare as numbers: 10 is above 9, although plain text order would put "1.10.0" before
    // "1.9.99".
    EXPECT_LT(*SemVer::make("1.9.99"), *SemVer::make("1.10.0"));
    EXPECT_EQ(SemVer::make("1.10.0")->description(), "1.10.0");
}

TEST(ManifestModel, LicenseExpressions) {
    // The lowercase "or" inside GPL-2.0-or-later belongs to an identifier, because pieces are
    // split only at spaces. Mixed operators need no grouping, since the grammar checks alternation
    // and not precedence.
    for (const char* ok : {"MIT", "Apache-2.0 OR MIT", "GPL-2.0-or-later WITH Classpath-exception-2.0", "A AND B OR C"})
        EXPECT_TRUE(isLicenseExpression(ok)) << ok;
    // A lowercase "or" standing alone reads as an identifier where an operator is due. Doubled,
    // leading and trailing spaces each produce an empty piece, and parentheses lie outside the
    // identifier alphabet.
    for (const char* bad : {"", "MIT OR", "MIT or Apache-2.0", "(MIT)", "MIT  OR Apache-2.0", " MIT", "MIT ", "MIT OR OR MIT"})
        EXPECT_FALSE(isLicenseExpression(bad)) << bad;
    // Both texts are single valid identifiers, so length alone separates them: 64 bytes pass, 65
    // do not.
    EXPECT_TRUE(isLicenseExpression(std::string(64, 'a')));
    EXPECT_FALSE(isLicenseExpression(std::string(65, 'a')));
}

TEST(ManifestModel, Capabilities) {
    const auto sensor = Capability::read("sensor:fileSettled");
    // ASSERT ends the test when the optional is empty, which the dereferences below rely on.
    ASSERT_TRUE(sensor);
    EXPECT_EQ(sensor->kind(), Capability::Kind::sensor);
    EXPECT_EQ(sensor->sensorID(), "fileSettled");
    EXPECT_FALSE(sensor->hostImport());
    // The match is exact in case and spacing. After "sensor:" the rest must be a known sensor, so
    // an empty or unlisted name is refused.
    for (const char* bad : {"sensor:", "sensor:camera", "Query", "query ", ""}) EXPECT_FALSE(Capability::read(bad)) << bad;
    struct Case {
        const char* text;
        std::optional<std::string> import;
    };
    const Case cases[] = {{"query", "tarnu.query"},         {"evidence.mint", "tarnu.evidence_mint"},
                          {"ai.classify", "tarnu.ai_classify"}, {"regex.derived", {}},
                          {"regex.bytes", {}},                  {"yara.bytes", {}},
                          {"sealed", {}}};
    for (const auto& c : cases) {
        const auto capability = Capability::read(c.text);
        ASSERT_TRUE(capability) << c.text;
        EXPECT_EQ(capability->raw(), c.text);
        const auto import = capability->hostImport();
        // The import is turned into optional text so that a capability without one compares equal
        // to the empty entry in the table.
        EXPECT_EQ(import ? std::optional(import->description()) : std::nullopt, c.import) << c.text;
    }
    // Pins the size of the sensor vocabulary; adding or removing a sensor means changing this
    // number too.
    EXPECT_EQ(PackVocabulary::sensors().size(), 21u);
    // Both are of the sensor kind, so equality has to include the sensor's name.
    EXPECT_NE(*Capability::read("sensor:sshKey"), *Capability::read("sensor:listener"));
}

TEST(ManifestModel, UIFields) {
    struct Case {
        const char* text;
        std::optional<UIBinding::Field> expected;
    };
    // Evidence positions run from 0 to 3 and are read by value, so "+2", "03" and "-0" pass while
    // 4, 10 and -1 do not. This is looser than the symbol keys of a manifest, where "02" and "+3"
    // are refused. "code:" with nothing after it is accepted and yields an empty name.
    const Case cases[] = {
        {"rule", UIBinding::Rule{}},         {"count", UIBinding::Count{}},
        {"code:", UIBinding::Code{""}},      {"code:kinds", UIBinding::Code{"kinds"}},
        {"evidence:3", UIBinding::Evidence{3}}, {"evidence:+2", UIBinding::Evidence{2}},
        {"evidence:03", UIBinding::Evidence{3}}, {"evidence:-0", UIBinding::Evidence{0}},
        {"evidence:0000", UIBinding::Evidence{0}}, {"evidence:4", {}},
        {"evidence:", {}},                   {"evidence:x", {}},
        {"evidence:-1", {}},                 {"evidence:+", {}},
        {"evidence:10", {}},                 {"Rule", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(UIBinding::readField(c.text), c.expected) << c.text;
    EXPECT_EQ(UIBinding::readComponent("banner"), UIBinding::Component(UIBinding::Unknown{"banner"}));
    EXPECT_EQ(UIBinding::readComponent("timeline"), UIBinding::Component(UIBinding::Timeline{}));
}

TEST(ManifestModel, Vocabularies) {
    // Writing a value and parsing it back must return the same value, which fails if two
    // enumerators share a spelling or the two directions disagree.
    for (auto p : allExtensionPointIDs()) EXPECT_EQ(parseExtensionPointID(toString(p)), p);
    // The spelling in a manifest differs from the enumerator name, and the parser accepts only the
    // dotted form.
    EXPECT_EQ(toString(ExtensionPointID::fileSettled), "file.settled");
    EXPECT_FALSE(parseExtensionPointID("fileSettled"));
    for (auto c : allCorroborations()) EXPECT_EQ(parseCorroboration(toString(c)), c);
    for (auto a : allPackActions()) EXPECT_EQ(parsePackAction(toString(a)), a);
    EXPECT_EQ(allPackActions().size(), 5u);
    EXPECT_EQ(parseQueryParamKind("int"), QueryParam::Kind::int_);
    EXPECT_FALSE(parseQueryParamKind("Int"));
    EXPECT_TRUE(QueryParam::isName("a"));
    // A name has at most 32 characters: one letter plus 31 underscores just fits, while one letter
    // plus 32 more is refused. The last two checks refuse a leading digit and an uppercase letter.
    EXPECT_TRUE(QueryParam::isName("a" + std::string(31, '_')));
    EXPECT_FALSE(QueryParam::isName("a" + std::string(32, 'b')));
    EXPECT_FALSE(QueryParam::isName("1a"));
    EXPECT_FALSE(QueryParam::isName("aB"));
}

}  // namespace
}  // namespace tarnu
