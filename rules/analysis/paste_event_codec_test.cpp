/*
 * Checks the paste event codec at three points: picking an event from a verdict, writing an event
 * as a text payload, and reading a notification back into an event. Encoding and decoding are
 * compared with literal maps on their own and then joined in a round trip. The helpers turn a
 * payload into user information and decode it under the v2 name, so rejections can be written as
 * small changes to a payload already shown to decode. The last test covers the older held-paste
 * name, where the decoder follows looser rules.
 */
#include "rules/analysis/paste_event_codec.h"

#include <gtest/gtest.h>

#include "rules/analysis/paste_protocol.h"

namespace tarnu {
namespace {

using Reason = AnalysisIncomplete::Reason;
using Payload = PasteEventCodec::Payload;

// Both texts have the accepted shape, 32 lowercase hexadecimal digits. They differ from each
// other, so swapping reference and proof anywhere in the codec would break an equality check.
const std::string kRef = "0123456789abcdef0123456789abcdef";
const std::string kProof = "fedcba9876543210fedcba9876543210";

// Range and command stay empty because an event has no field for either.
PasteHit hit(RuleConcept concept_, RiskLevel risk) { return PasteHit{.concept_ = concept_, .risk = risk}; }

// Takes user information rather than a payload, since a payload holds only texts and some cases
// need a number or a boolean as a value.
std::optional<PasteEvent> decodeV2(const NotificationInfo& info) {
    return PasteEventCodec::decode(PasteEventCodec::notificationName(), info);
}
// Passing through userInfo makes the payload tests cover that conversion as well.
std::optional<PasteEvent> decodePayload(const Payload& payload) {
    return decodeV2(PasteEventCodec::userInfo(payload));
}

TEST(PasteEventCompletion, FromVerdicts) {
    using L = PasteVerdict::Level;
    struct Case {
        const char* name;
        PasteVerdict verdict;
        std::optional<PasteEvent> expected;
    };
    // In the first row the work-limit hit is high but skipped, so the next high hit, reverseShell,
    // becomes the finding and takes the verdict's workBudget reason with it. Where no hit
    // qualifies, the reason alone decides: nestingDepth gives an incomplete event, and no reason
    // gives no event. The caution rows show that a high hit counts only under a hold.
    const std::vector<Case> cases = {
        {"first high hit that is not a work limit",
         {.level = L::hold,
          .hits = {hit(RuleConcept::tooLongToCheck, RiskLevel::high), hit(RuleConcept::reverseShell, RiskLevel::high),
                   hit(RuleConcept::downloadAndRun, RiskLevel::medium)},
          .incompleteReason = Reason::workBudget},
         PasteEvent{PasteEvent::Finding{RuleConcept::reverseShell, RiskLevel::high, Reason::workBudget, std::nullopt}}},
        {"only work-limit highs, with a reason",
         {.level = L::hold,
          .hits = {hit(RuleConcept::nestedTooDeep, RiskLevel::high)},
          .incompleteReason = Reason::nestingDepth},
         PasteEvent{PasteEvent::Incomplete{Reason::nestingDepth}}},
        {"only work-limit highs, no reason",
         {.level = L::hold, .hits = {hit(RuleConcept::tooLongToCheck, RiskLevel::high)}}, std::nullopt},
        {"caution with a reason", {.level = L::caution, .incompleteReason = Reason::inputSize},
         PasteEvent{PasteEvent::Incomplete{Reason::inputSize}}},
        {"caution with a high hit is no finding",
         {.level = L::caution, .hits = {hit(RuleConcept::reverseShell, RiskLevel::high)}}, std::nullopt},
        {"hold of medium hits only", {.level = L::hold, .hits = {hit(RuleConcept::background, RiskLevel::medium)}},
         std::nullopt},
        {"ok", PasteVerdict::ok, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(PasteEvent::completion(c.verdict), c.expected) << c.name;
}

TEST(PasteEventCodec, Names) {
    // The name is spelled out rather than built from the bundle identifier, so a change to either
    // part of it fails here instead of silently cutting off listeners on the old name.
    EXPECT_EQ(PasteEventCodec::notificationName(), "com.korvanel.tarnu.paste.event.v2");
    // Comparing vectors fixes the order of the reasons as well as their set.
    EXPECT_EQ(PasteEventCodec::reasons(),
              (std::vector<Reason>{Reason::workBudget, Reason::nestingDepth, Reason::inputSize}));
}

TEST(PasteEventCodec, EncodesPayloads) {
    struct Case {
        const char* name;
        PasteEvent event;
        Payload expected;
    };
    // An empty expected map means the event cannot be represented. The rows separate two
    // treatments of a bad reference: a finding's is optional, so only that key is left out, while
    // a run or cleared event needs both reference and proof, so one bad text empties the whole
    // payload. A time must be at least 1, and a finding's risk must be medium or high.
    const std::vector<Case> cases = {
        {"finding",
         {PasteEvent::Finding{RuleConcept::reverseShell, RiskLevel::high, Reason::partial, kRef}},
         {{"kind", "finding"}, {"concept", "reverseShell"}, {"risk", "high"}, {"reason", "partial"}, {"ref", kRef}}},
        {"medium finding without extras",
         {PasteEvent::Finding{RuleConcept::background, RiskLevel::medium, std::nullopt, std::nullopt}},
         {{"kind", "finding"}, {"concept", "background"}, {"risk", "medium"}}},
        {"bad reference left out",
         {PasteEvent::Finding{RuleConcept::background, RiskLevel::high, std::nullopt,
                              "0123456789ABCDEF0123456789abcdef"}},
         {{"kind", "finding"}, {"concept", "background"}, {"risk", "high"}}},
        {"work-limit concept", {PasteEvent::Finding{RuleConcept::nestedTooDeep, RiskLevel::high}}, {}},
        {"low risk", {PasteEvent::Finding{RuleConcept::background, RiskLevel::low}}, {}},
        {"clean risk", {PasteEvent::Finding{RuleConcept::background, RiskLevel::clean}}, {}},
        {"incomplete partial", {PasteEvent::Incomplete{Reason::partial}}, {{"kind", "incomplete"}, {"reason", "partial"}}},
        {"ran", {PasteEvent::Ran{kRef, 1700000000, kProof}},
         {{"kind", "ran"}, {"ref", kRef}, {"at", "1700000000"}, {"proof", kProof}}},
        {"cleared", {PasteEvent::Cleared{kRef, 1, kProof}},
         {{"kind", "cleared"}, {"ref", kRef}, {"at", "1"}, {"proof", kProof}}},
        {"ran at 0", {PasteEvent::Ran{kRef, 0, kProof}}, {}},
        {"ran before 1970", {PasteEvent::Ran{kRef, -5, kProof}}, {}},
        {"short reference", {PasteEvent::Ran{kRef.substr(1), 5, kProof}}, {}},
        {"bad proof", {PasteEvent::Cleared{kRef, 5, kProof + "0"}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(PasteEventCodec::encode(c.event), c.expected) << c.name;
}

// Every event the encoder can write and the decoder is meant to read comes
// back equal.
TEST(PasteEventCodec, RoundTrips) {
    std::vector<PasteEvent> events;
    for (RuleConcept concept_ : kAllRuleConcepts) {
        // Work-limit concepts encode to the empty payload, which would trip the assertion in the
        // loop below.
        if (concept_ == RuleConcept::tooLongToCheck || concept_ == RuleConcept::nestedTooDeep) continue;
        for (RiskLevel risk : {RiskLevel::medium, RiskLevel::high}) {
            events.emplace_back(PasteEvent::Finding{concept_, risk, std::nullopt, std::nullopt});
            events.emplace_back(PasteEvent::Finding{concept_, risk, std::nullopt, kRef});
        }
    }
    for (Reason reason : AnalysisIncomplete::allReasons) {
        // Findings keep every reason; incomplete events only the decoded three.
        events.emplace_back(PasteEvent::Finding{RuleConcept::reverseShell, RiskLevel::high, reason, kRef});
        // A reason without a reference, beside the reference without a reason above, shows that
        // the two optional keys do not depend on each other.
        events.emplace_back(PasteEvent::Finding{RuleConcept::background, RiskLevel::medium, reason, std::nullopt});
    }
    for (Reason reason : PasteEventCodec::reasons()) events.emplace_back(PasteEvent::Incomplete{reason});
    // 1 and 999999999999 are the smallest and largest times the decoder accepts.
    for (std::int64_t at : {std::int64_t{1}, std::int64_t{1700000000}, std::int64_t{999999999999}}) {
        events.emplace_back(PasteEvent::Ran{kRef, at, kProof});
        // Reference and proof trade places here, so neither field can depend on one particular
        // text.
        events.emplace_back(PasteEvent::Cleared{kProof, at, kRef});
    }
    for (const PasteEvent& event : events) {
        const Payload payload = PasteEventCodec::encode(event);
        // Stops the test on an empty payload, because at("kind") in the failure message below
        // would throw on one.
        ASSERT_FALSE(payload.empty());
        EXPECT_EQ(decodePayload(payload), event) << payload.at("kind");
    }
    // The decoder rejects incomplete events it was not built to read.
    for (Reason reason : {Reason::unreadable, Reason::partial, Reason::notInspected})
        EXPECT_EQ(decodePayload(PasteEventCodec::encode({PasteEvent::Incomplete{reason}})), std::nullopt);
    // A bad reference is dropped on the way out, so the finding comes back without it.
    const PasteEvent upper{PasteEvent::Finding{RuleConcept::background, RiskLevel::high, std::nullopt,
                                               "0123456789abcdef0123456789ABCDEF"}};
    EXPECT_EQ(decodePayload(PasteEventCodec::encode(upper)),
              (PasteEvent{PasteEvent::Finding{RuleConcept::background, RiskLevel::high, std::nullopt, std::nullopt}}));
}

TEST(PasteEventCodec, DecodesTimes) {
    struct Case {
        // Kept as text so that forms no integer can express, such as signs, blanks and leading
        // zeros, can be tried.
        std::string at;
        std::optional<std::int64_t> expected;
    };
    // A time is one to twelve ASCII digits with a value above zero. Length is judged on the text
    // and not the value: "000000000017" has twelve digits and gives 17, while "0000000000017" has
    // thirteen and is rejected though its value is the same. The last row writes 17 in
    // Arabic-Indic digits, which do not count as digits here.
    const std::vector<Case> cases = {
        {"000000000017", 17}, {"1", 1},          {"999999999999", 999999999999},
        {"0", std::nullopt},  {"000", std::nullopt}, {"+17", std::nullopt}, {" 17", std::nullopt},
        {"17 ", std::nullopt}, {"", std::nullopt}, {"1000000000000", std::nullopt}, {"0000000000017", std::nullopt},
        {"-1", std::nullopt}, {"1e3", std::nullopt}, {"\u0661\u0667", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto event = decodePayload({{"kind", "ran"}, {"ref", kRef}, {"at", c.at}, {"proof", kProof}});
        if (c.expected)
            EXPECT_EQ(event, (PasteEvent{PasteEvent::Ran{kRef, *c.expected, kProof}})) << c.at;
        else
            EXPECT_EQ(event, std::nullopt) << c.at;
    }
}

TEST(PasteEventCodec, RejectsMalformedPayloads) {
    const Payload finding{{"kind", "finding"}, {"concept", "downloadAndRun"}, {"risk", "high"}};
    const Payload ran{{"kind", "ran"}, {"ref", kRef}, {"at", "17"}, {"proof", kProof}};
    // Both helpers take the payload by value, so the two base payloads stay unchanged from row to
    // row. This one replaces a key that exists, such as "risk", and adds one that does not, such
    // as "host".
    auto with = [](Payload p, const std::string& key, const std::string& value) {
        p[key] = value;
        return p;
    };
    auto without = [](Payload p, const std::string& key) {
        p.erase(key);
        return p;
    };
    // The unchanged payloads must decode first; otherwise the rows derived from them could be
    // rejected for an unrelated reason and still pass.
    ASSERT_NE(decodePayload(finding), std::nullopt);
    ASSERT_NE(decodePayload(ran), std::nullopt);
    // Decoding is stricter than encoding. An unexpected key rejects the payload, and a finding's
    // malformed reference, which the encoder would just leave out, rejects it too. Names are
    // compared exactly, so "Finding", "High" and "downloadandrun" all fail.
    const std::vector<std::pair<const char*, Payload>> cases = {
        {"empty", {}},
        {"no kind", without(finding, "kind")},
        {"unknown kind", with(finding, "kind", "held")},
        {"kind in other case", with(finding, "kind", "Finding")},
        {"finding extra key", with(finding, "host", "example.com")},
        {"finding without risk", without(finding, "risk")},
        {"finding without concept", without(finding, "concept")},
        {"finding low risk", with(finding, "risk", "low")},
        {"finding clean risk", with(finding, "risk", "clean")},
        {"finding risk in other case", with(finding, "risk", "High")},
        {"finding unknown concept", with(finding, "concept", "downloadandrun")},
        {"finding work-limit concept", with(finding, "concept", "tooLongToCheck")},
        {"finding unknown reason", with(finding, "reason", "timeout")},
        {"finding bad ref", with(finding, "ref", kRef.substr(2))},
        {"incomplete extra key", {{"kind", "incomplete"}, {"reason", "workBudget"}, {"ref", kRef}}},
        {"incomplete without reason", {{"kind", "incomplete"}}},
        {"incomplete notInspected", {{"kind", "incomplete"}, {"reason", "notInspected"}}},
        {"ran extra key", with(ran, "concept", "downloadAndRun")},
        {"ran missing proof", without(ran, "proof")},
        {"ran missing ref", without(ran, "ref")},
        {"ran bad ref", with(ran, "ref", "0123456789abcdef0123456789abcdeF")},
        {"cleared bad proof", with(with(ran, "kind", "cleared"), "proof", "x")},
    };
    for (const auto& [name, payload] : cases) EXPECT_EQ(decodePayload(payload), std::nullopt) << name;

    // Any value that is not text rejects the whole notification.
    for (const NotificationValue& value :
         {NotificationValue(std::int64_t{3}), NotificationValue(3.0), NotificationValue(true)}) {
        NotificationInfo info = PasteEventCodec::userInfo(finding);
        info["risk"] = value;
        EXPECT_EQ(decodeV2(info), std::nullopt);
        info = PasteEventCodec::userInfo(ran);
        // The integer 3 would be a valid time if written as text, so in that pass only its type
        // can cause the rejection.
        info["at"] = value;
        EXPECT_EQ(decodeV2(info), std::nullopt);
    }
    // Absent user information and foreign names.
    EXPECT_EQ(PasteEventCodec::decode(PasteEventCodec::notificationName(), std::nullopt), std::nullopt);
    // The user information decodes under the v2 name, so the name alone causes this rejection and
    // the next one, which differs only in letter case.
    EXPECT_EQ(PasteEventCodec::decode("com.korvanel.tarnu.paste.event.v1", PasteEventCodec::userInfo(finding)),
              std::nullopt);
    EXPECT_EQ(PasteEventCodec::decode("COM.KORVANEL.TARNU.PASTE.EVENT.V2", PasteEventCodec::userInfo(finding)),
              std::nullopt);
}

TEST(PasteEventCodec, DecodesTheHeldPasteNotification) {
    const std::string& name = PasteProtocol::heldNotification();
    // A held-paste notification tells only the concept, so the expected finding has high risk and
    // neither a reason nor a reference.
    const PasteEvent held{PasteEvent::Finding{RuleConcept::downloadAndRun, RiskLevel::high}};
    EXPECT_EQ(PasteEventCodec::decode(name, NotificationInfo{{"concept", "downloadAndRun"}}), held);
    // Keys other than the concept are ignored under this name: "low" does not lower the risk, and
    // the integer that would reject a v2 notification does no harm.
    EXPECT_EQ(PasteEventCodec::decode(
                  name, NotificationInfo{{"concept", "downloadAndRun"}, {"risk", "low"}, {"n", std::int64_t{4}}}),
              held);
    // The concept must still be present, be text, match exactly and not be a work limit. The last
    // row has keys that suit a v2 finding but no concept, so it gives nothing.
    const std::vector<std::optional<NotificationInfo>> rejected = {
        std::nullopt,
        NotificationInfo{},
        NotificationInfo{{"concept", "tooLongToCheck"}},
        NotificationInfo{{"concept", "nestedTooDeep"}},
        NotificationInfo{{"concept", "DownloadAndRun"}},
        NotificationInfo{{"concept", std::int64_t{0}}},
        NotificationInfo{{"kind", "finding"}, {"risk", "high"}},
    };
    for (const auto& info : rejected) EXPECT_EQ(PasteEventCodec::decode(name, info), std::nullopt);
}

}  // namespace
}  // namespace tarnu
