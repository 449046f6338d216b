/*
 * Checks the JSON forms, equality and hashes of provenance, identity and signature values, mostly
 * with tables of cases. The larger tests encode a value, compare the text with a golden file, then
 * decode that text and compare the result with the start value. Others feed malformed JSON and
 * expect an exception from the JSON library. The tests share nothing but the date form and can run
 * in any order.
 */
#include "core/findings/file_provenance.h"

#include <gtest/gtest.h>

#include "core/findings/finding_fixtures.h"
#include "core/findings/signature_info.h"
#include "core/foundation/ordered_document.h"

namespace tarnu {
namespace {

using QuarantineProbe::State;

// Used for both writing and reading, so a date that changes in a round trip points at the coding
// and not at two differing forms.
const DateCoding kStandard = DateCoding::standard();

TEST(FileProvenance, FromProbeState) {
    struct Case {
        State state;
        bool hasQuarantine;
        std::optional<bool> unread;
    };
    // The two present rows differ only in their argument and expect the same result. Absent is the
    // one state that leaves both fields at their defaults.
    const Case cases[] = {
        {State::present(true), true, std::nullopt},    {State::present(false), true, std::nullopt},
        {State::unreadable(13), false, true},          {State::absent(), false, std::nullopt},
        {State::unsupported(), false, true},           {State::gone(), false, true},
    };
    for (const auto& c : cases) {
        const auto p = FileProvenance::fromProbe(c.state);
        EXPECT_EQ(p.hasQuarantine, c.hasQuarantine) << QuarantineProbe::caseName(c.state);
        EXPECT_EQ(p.provenanceUnread, c.unread) << QuarantineProbe::caseName(c.state);
        // The check is on presence: an optional holding false would fail here as well as one
        // holding true.
        EXPECT_FALSE(p.tarnuAddedQuarantine);
        EXPECT_FALSE(p.agentBundleID || p.agentName || p.originURL || p.refererURL || p.downloadDate);
    }
}

TEST(FileProvenance, MacOSChecks) {
    struct Case {
        bool quarantine;
        std::optional<bool> added;
        bool checks;
    };
    // Either flag alone is enough for a true result. An empty "added" has to behave like false,
    // which the first two rows compare.
    const Case cases[] = {
        {false, std::nullopt, false}, {false, false, false}, {false, true, true},
        {true, std::nullopt, true},   {true, false, true},
    };
    for (const auto& c : cases) {
        FileProvenance p;
        p.hasQuarantine = c.quarantine;
        p.tarnuAddedQuarantine = c.added;
        EXPECT_EQ(p.macOSChecks(), c.checks) << c.quarantine << " " << c.added.value_or(false);
    }
}

TEST(FileProvenance, GoldenAndMinimalForms) {
    FileProvenance full;
    full.hasQuarantine = true;
    full.agentBundleID = "com.example.Browser";
    full.agentName = "Browser";
    full.originURL = "https://downloads.example.com/a.dmg";
    full.refererURL = "https://example.com/";
    // The half second shows that fractions are kept. One half is exact in binary floating point,
    // so the decoded date can be compared for plain equality.
    full.downloadDate = fixtures::dateAt1970(1700000000.5);
    // A present false has to be written out; dropping it would read back as empty and break the
    // equality below.
    full.provenanceUnread = false;
    full.tarnuAddedQuarantine = true;
    const std::string encoded = full.toJson(kStandard).dump();
    EXPECT_EQ(encoded, fixtures::golden("file_provenance.json", encoded));
    const auto read = FileProvenance::fromJson(OrderedJson::parse(encoded), kStandard);
    EXPECT_EQ(read, full);
    EXPECT_EQ(read.hashValue(), full.hashValue());

    const FileProvenance minimal{};
    EXPECT_EQ(minimal.toJson(kStandard).dump(), R"({"hasQuarantine":false})");
    const auto decoded = FileProvenance::fromJson(OrderedJson::parse(R"({"hasQuarantine":false})"), kStandard);
    EXPECT_EQ(decoded, minimal);
    EXPECT_FALSE(decoded.macOSChecks());

    // In order: the required key missing, a number for a flag, a number for a text, a text for a
    // date, and an array in place of the object.
    for (const char* bad : {R"({})", R"({"hasQuarantine":1})", R"({"hasQuarantine":true,"originURL":3})",
                            R"({"hasQuarantine":true,"downloadDate":"today"})", R"([])"})
        EXPECT_THROW(FileProvenance::fromJson(OrderedJson::parse(bad), kStandard), nlohmann::json::exception) << bad;
}

TEST(FileIdentity, GoldenAndRequiredKeys) {
    // The size is above 4294967295, so a cut to 32 bits would show. Declared and detected type
    // differ, so a swap of the two would show in the golden text.
    const FileIdentity identity{.declaredExtension = "gz",
                                .declaredType = "org.gnu.gnu-zip-archive",
                                .detectedType = "public.tar-archive",
                                .isBundle = false,
                                .sizeBytes = 9800000000};
    const std::string encoded = identity.toJson().dump();
    EXPECT_EQ(encoded, fixtures::golden("file_identity.json", encoded));
    EXPECT_EQ(FileIdentity::fromJson(OrderedJson::parse(encoded)), identity);

    // An empty extension is a value and keeps its key, while the two absent types leave no key.
    const FileIdentity bare{.declaredExtension = "", .isBundle = true, .sizeBytes = 0};
    EXPECT_EQ(bare.toJson().dump(), R"({"declaredExtension":"","isBundle":true,"sizeBytes":0})");
    // The first three rows each lack one required key. The last has a fractional size, which must
    // be refused and not rounded to 1 or 2.
    for (const char* bad : {R"({"isBundle":true,"sizeBytes":0})", R"({"declaredExtension":"a","sizeBytes":0})",
                            R"({"declaredExtension":"a","isBundle":true})",
                            R"({"declaredExtension":"a","isBundle":true,"sizeBytes":1.5})"})
        EXPECT_THROW(FileIdentity::fromJson(OrderedJson::parse(bad)), nlohmann::json::exception) << bad;
}

TEST(SignatureStatus, EveryCaseRoundTripsWithOneKey) {
    const SignatureStatus all[] = {
        SignatureStatus::notApplicable(), SignatureStatus::unsigned_(), SignatureStatus::adhoc(),
        SignatureStatus::apple(),         SignatureStatus::appStore(),  SignatureStatus::developerID("T1", "Dev"),
        SignatureStatus::invalid("cms-only"), SignatureStatus::unknown(), SignatureStatus::uncheckable(),
    };
    auto list = OrderedJson::array();
    for (const auto& status : all) {
        const auto json = status.toJson();
        // ASSERT and not EXPECT, because the next line reads the first key and an empty object has
        // none.
        ASSERT_EQ(json.size(), 1u);
        EXPECT_EQ(json.begin().key(), status.caseName());
        EXPECT_EQ(SignatureStatus::fromJson(json), status);
        list.push_back(json);
    }
    const std::string encoded = list.dump();
    EXPECT_EQ(encoded, fixtures::golden("signature_status_cases.json", encoded));
    // The underscore exists only in the C++ name, since unsigned is a keyword; the JSON key goes
    // without it.
    EXPECT_EQ(all[1].caseName(), "unsigned");
}

TEST(SignatureStatus, DecodingKeepsOnlyCaseKeys) {
    struct Case {
        const char* json;
        std::optional<SignatureStatus> status;  // absent: fails
    };
    // Exactly one known case name must be present, matched with its letter case. Unknown keys are
    // ignored beside it and inside its payload, but the payload must be an object and must hold
    // the texts that its case needs.
    const Case cases[] = {
        {R"({"unsigned":{},"adhoc":{}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"signedBySomeone":{}})", std::nullopt},
        {R"({"Unsigned":{}})", std::nullopt},
        {R"({"unsigned":{},"extra":1})", SignatureStatus::unsigned_()},
        {R"({"unsigned":{"team":"x"}})", SignatureStatus::unsigned_()},
        {R"({"developerID":{"team":"T","name":"N"}})", SignatureStatus::developerID("T", "N")},
        {R"({"developerID":{"team":"T"}})", std::nullopt},
        {R"({"developerID":{"team":"T","name":5}})", std::nullopt},
        {R"({"invalid":{}})", std::nullopt},
        {R"({"unsigned":[]})", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.status) {
            EXPECT_EQ(SignatureStatus::fromJson(OrderedJson::parse(c.json)), *c.status) << c.json;
        } else {
            EXPECT_THROW(SignatureStatus::fromJson(OrderedJson::parse(c.json)), nlohmann::json::exception) << c.json;
        }
    }
    // Two known names and none give the same error. {"x":{}} counts as none, because only known
    // case names are counted.
    for (const char* wrongCount : {R"({"unsigned":{},"adhoc":{}})", R"({})", R"({"x":{}})"}) {
        try {
            SignatureStatus::fromJson(OrderedJson::parse(wrongCount));
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and fails the test by itself.
            ADD_FAILURE() << wrongCount;
        } catch (const nlohmann::json::type_error& e) {
            EXPECT_STREQ(e.what(), "[json.exception.type_error.302] Invalid number of keys found, expected one.");
        }
    }
}

TEST(SignatureStatus, EqualityAndHashCompareCaseThenPayload) {
    EXPECT_NE(SignatureStatus::developerID("T", "A"), SignatureStatus::developerID("T", "B"));
    EXPECT_NE(SignatureStatus::unknown(), SignatureStatus::uncheckable());
    EXPECT_EQ(SignatureStatus::invalid("x"), SignatureStatus::invalid("x"));
    // Hashes of unequal values may collide in general; this pair shows that the name takes part in
    // the hash, not just the team.
    EXPECT_NE(SignatureStatus::developerID("T", "A").hashValue(), SignatureStatus::developerID("T", "B").hashValue());
    EXPECT_EQ(SignatureStatus::invalid("x").hashValue(), SignatureStatus::invalid("x").hashValue());
}

// Three states have to stay apart: true, false and not known. Only the last leaves the key out, so
// "unknown" and "no" are still unequal after a round trip.
TEST(SignatureInfo, NotarizedWrittenOnlyWhenKnown) {
    const SignatureInfo notarized{SignatureStatus::developerID("T8", "Dev, Inc."), true};
    EXPECT_EQ(notarized.toJson().dump(), R"({"status":{"developerID":{"team":"T8","name":"Dev, Inc."}},"notarized":true})");
    const SignatureInfo unknown{SignatureStatus::unsigned_(), std::nullopt};
    EXPECT_EQ(unknown.toJson().dump(), R"({"status":{"unsigned":{}}})");
    const SignatureInfo no{SignatureStatus::unsigned_(), false};
    EXPECT_EQ(no.toJson().dump(), R"({"status":{"unsigned":{}},"notarized":false})");
    for (const auto& info : {notarized, unknown, no}) EXPECT_EQ(SignatureInfo::fromJson(info.toJson()), info);
    EXPECT_NE(unknown, no);
    // The status is required, and a "notarized" that is present must be a real boolean.
    EXPECT_THROW(SignatureInfo::fromJson(OrderedJson::parse(R"({"notarized":true})")), nlohmann::json::exception);
    EXPECT_THROW(SignatureInfo::fromJson(OrderedJson::parse(R"({"status":{"apple":{}},"notarized":"yes"})")),
                 nlohmann::json::exception);
}

// Parsing accepts the raw text only: neither the enumerator's name nor another letter case will
// do. The fixed size makes a newly added reason fail here until the test is looked at again.
TEST(SignatureReason, RawValuesExactly) {
    EXPECT_EQ(kAllSignatureReasons.size(), 6u);
    for (auto reason : kAllSignatureReasons) EXPECT_EQ(parseSignatureReason(rawValue(reason)), reason);
    EXPECT_EQ(parseSignatureReason("cms-only"), SignatureReason::cmsOnly);
    EXPECT_FALSE(parseSignatureReason("cmsOnly"));
    EXPECT_FALSE(parseSignatureReason("CMS-ONLY"));
    EXPECT_EQ(rawValue(SignatureReason::notForInstallers), "unidentified-not-for-installers");
    // Counted over the whole list, so a new unidentified reason changes the sum even though no
    // line names it.
    int unidentified = 0;
    for (auto reason : kAllSignatureReasons) unidentified += isUnidentified(reason) ? 1 : 0;
    EXPECT_EQ(unidentified, 3);
    EXPECT_TRUE(isUnidentified(SignatureReason::otherIssuer));
    EXPECT_FALSE(isUnidentified(SignatureReason::malformed));
}

}  // namespace
}  // namespace tarnu
