#include "packs/consent/consent_fingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "packs/format/pack_limits.h"

namespace tarnu {
namespace {

std::string readSource(const std::string& path) {
    std::ifstream in(std::string(TARNU_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ValidatedPack fullPack() {
    ValidatedPack pack{
        .manifest = PackManifest::decode(readSource("packs/format/testdata/full_manifest.json"), PackLimits::standard()),
        .digest = std::string(64, 'a'),
        .contributions = {},
        .strings = {},
        .derivedRegex = {},
        .detector = {},
        .sealed = {},
        .querySQL = {},
        .baseline = {},
    };
    pack.strings = {{"vi", {{"pack.name", "Gác"}}}, {"en", {{"pack.name", "Guard"}, {"a.key", "A"}}}};
    return pack;
}

const CatalogID& publicCatalog() { return CatalogID::public_(); }

TEST(ConsentFingerprint, SummaryOfAFullPackIsFixedByteForByte) {
    const std::string common =
        "caps=evidence.mint,query,query,sensor:fileSettled\n"
        "sensors=fileSettled:path,sha256;sshKey:\n"
        "tables=file_settled\n"
        "queries=keys:::event:sshKey:failures:key-check:rotate;recent:file_settled:path:interval:3600:true:findings:"
        "recent-file\n"
        "profile=derived\n"
        "rules=key-check,recent-file\n"
        "codes=empty:;kinds:a,b\n"
        "symbols=2:mild,15:worst\n"
        "corroboration=knownBadOverlayHit,quarantineMissing\n"
        "ui=headline|rule|;unknown:banner|evidence:2|ui.banner;table|code:|\n"
        "strings=en:a.key=A\x1Fpack.name=Guard\x1Evi:pack.name=Gác\n"
        "maxRisk=2\n"
        "actions=dismiss,revealInFinder\n"
        "regex=path";
    const ValidatedPack pack = fullPack();
    EXPECT_EQ(consentSummary(pack, publicCatalog()), common);
    const std::string files =
        "files=rules/hosts.tsv:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef,"
        "strings/en.json:fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210\n";
    EXPECT_EQ(consentSummary(pack, CatalogID::linked()), files + common);
    EXPECT_EQ(consentSummary(pack, CatalogID::local()), files + common);
    // The SHA-256 of the summary above, computed apart from this code.
    EXPECT_EQ(consentFingerprint(pack, publicCatalog()),
              "574962fbe8ae4d2ff08ef792528a9c96fcd257ad604a1fcd2b50195dd07f8842");
}

TEST(ConsentFingerprint, UserAddedCatalogsAloneFingerprintTheFiles) {
    const ValidatedPack pack = fullPack();
    EXPECT_NE(consentFingerprint(pack, publicCatalog()), consentFingerprint(pack, CatalogID::linked()));
    EXPECT_EQ(consentFingerprint(pack, publicCatalog()), consentFingerprint(pack, CatalogID::bundled()));

    ValidatedPack bytes = pack;
    bytes.manifest.files[0].sha256 = std::string(64, 'e');
    EXPECT_EQ(consentFingerprint(bytes, publicCatalog()), consentFingerprint(pack, publicCatalog()));
    EXPECT_NE(consentFingerprint(bytes, CatalogID::linked()), consentFingerprint(pack, CatalogID::linked()));

    ValidatedPack size = pack;
    size.manifest.files[0].size = 9999;
    EXPECT_EQ(consentFingerprint(size, CatalogID::linked()), consentFingerprint(pack, CatalogID::linked()));
    EXPECT_EQ(consentFingerprint(size, publicCatalog()), consentFingerprint(pack, publicCatalog()));
}

TEST(ConsentFingerprint, WhatChangesItAndWhatDoesNot) {
    using Edit = std::function<void(ValidatedPack&)>;
    struct Case {
        const char* name;
        Edit edit;
        bool changes;
    };
    const auto reverse = [](auto& list) { std::reverse(list.begin(), list.end()); };
    const std::vector<Case> cases = {
        {"capabilities reordered", [&](ValidatedPack& p) { reverse(p.manifest.capabilities); }, false},
        {"rules reordered", [&](ValidatedPack& p) { reverse(p.manifest.rules); }, false},
        {"tables reordered",
         [&](ValidatedPack& p) {
             p.manifest.tables.push_back("aaa");
             reverse(p.manifest.tables);
         },
         true},
        {"actions reordered", [&](ValidatedPack& p) { reverse(p.manifest.actions); }, false},
        {"corroboration reordered", [&](ValidatedPack& p) { reverse(p.manifest.corroboration); }, false},
        {"sensor columns reordered", [&](ValidatedPack& p) { reverse(p.manifest.sensors[0].columns); }, false},
        {"queries reordered", [&](ValidatedPack& p) { reverse(p.manifest.queries); }, false},
        {"ui bindings reordered", [&](ValidatedPack& p) { reverse(p.manifest.ui); }, true},
        {"a string text changed", [](ValidatedPack& p) { p.strings["en"]["pack.name"] = "Guard2"; }, true},
        {"a string key added", [](ValidatedPack& p) { p.strings["en"]["b.key"] = "B"; }, true},
        {"version changed", [](ValidatedPack& p) { p.manifest.version = SemVer{9, 9, 9}; }, false},
        {"licence changed", [](ValidatedPack& p) { p.manifest.license = "MIT"; }, false},
        {"minimum core version changed", [](ValidatedPack& p) { p.manifest.minCoreVersion = SemVer{2, 0, 0}; }, false},
        {"manifest strings list changed", [](ValidatedPack& p) { p.manifest.strings.clear(); }, false},
        {"derived regex file changed", [](ValidatedPack& p) { p.manifest.derivedRegex->file = "other.regex"; }, false},
        {"query file and params changed",
         [](ValidatedPack& p) {
             p.manifest.queries[0].file = "queries/other.sql";
             p.manifest.queries[0].params.clear();
         },
         false},
        {"maximum risk raised", [](ValidatedPack& p) { p.manifest.maxRisk = RiskLevel::high; }, true},
        {"a symbol renamed", [](ValidatedPack& p) { p.manifest.symbols[2] = "other"; }, true},
        {"a code value added", [](ValidatedPack& p) { p.manifest.codes[1].values.push_back("c"); }, true},
    };
    const ValidatedPack base = fullPack();
    const std::string before = consentFingerprint(base, publicCatalog());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ValidatedPack edited = base;
        c.edit(edited);
        EXPECT_EQ(consentFingerprint(edited, publicCatalog()) != before, c.changes);
    }
}

TEST(ConsentFingerprint, LinesOfAnAlmostEmptyPack) {
    ValidatedPack pack = fullPack();
    PackManifest& m = pack.manifest;
    m.files.clear();
    m.profile.reset();
    m.capabilities = {*Capability::sensor("fileSettled"), *Capability::make(Capability::Kind::query)};
    m.sensors.clear();
    m.tables.clear();
    m.queries = {QueryDecl{.id = "q",
                           .file = "queries/q.sql",
                           .tables = {"b", "a"},
                           .columns = {},
                           .schedule = QueryDecl::Interval{.seconds = 300, .differential = true},
                           .meaning = QueryDecl::RowsAreFindings{.rule = "r"},
                           .params = {}}};
    m.codes.clear();
    m.symbols = {{10, "ten"}, {2, "two"}};
    m.corroboration.clear();
    m.ui.clear();
    m.actions.clear();
    m.maxRisk = RiskLevel::high;
    m.derivedRegex.reset();
    pack.strings.clear();
    const std::string expected =
        "files=\n"
        "caps=query,sensor:fileSettled\n"
        "sensors=\n"
        "tables=\n"
        "queries=q:a,b::interval:300:true:findings:r\n"
        "profile=-\n"
        "rules=key-check,recent-file\n"
        "codes=\n"
        "symbols=2:two,10:ten\n"
        "corroboration=\n"
        "ui=\n"
        "strings=\n"
        "maxRisk=3\n"
        "actions=\n"
        "regex=-";
    EXPECT_EQ(consentSummary(pack, CatalogID::local()), expected);
    m.derivedRegex = DerivedRegex{.file = "rules/d.regex", .columns = {}};
    const std::string summary = consentSummary(pack, CatalogID::local());
    EXPECT_EQ(summary.substr(summary.rfind('\n') + 1), "regex=");
    const std::string fingerprint = consentFingerprint(pack, CatalogID::local());
    EXPECT_EQ(fingerprint.size(), 64u);
    EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ConsentFingerprint, SortsByScalarValuesOfTheComposedForm) {
    ValidatedPack pack = fullPack();
    // "e" + combining acute composes to U+00E9, which sorts after "z" by
    // scalar value, not before it as its decomposed bytes would.
    pack.manifest.rules = {"e\xCC\x81", "z", "\xC3\xA9x"};
    const std::string summary = consentSummary(pack, publicCatalog());
    EXPECT_NE(summary.find("\nrules=z,e\xCC\x81,\xC3\xA9x\n"), std::string::npos) << summary;
}

}  // namespace
}  // namespace tarnu
