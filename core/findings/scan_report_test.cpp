/*
 * Exercises scan reports from construction through derived answers, setters, JSON, equality and
 * hashing. Most tests are tables: a row names a situation, a loop builds or edits a report from
 * it, and the row's name is printed on failure. The small builders at the top fix the values a
 * test does not care about, and `fullReport` supplies the one with the optional JSON keys filled
 * in, which the decoding and equality tests then alter field by field. The last test covers
 * related vocabulary: ask names, the indicator setting, package matches and scan limits.
 */
#include "core/findings/scan_report.h"

#include <unordered_set>

#include <gtest/gtest.h>

#include "core/findings/finding_fixtures.h"
#include "core/findings/scan_vocabulary.h"
#include "core/foundation/ordered_document.h"

namespace tarnu {
namespace {

using Reason = AnalysisIncomplete::Reason;

const DateCoding kStandard = DateCoding::standard();

// Sets only what the ranking and the asks look at; the other members keep their defaults.
Finding finding(RiskLevel risk, std::string title, FindingKind kind = FindingKind::other) {
    return Finding{.kind = kind, .risk = risk, .title = std::move(title)};
}

// The defaults describe a complete scan of an ad hoc signed file without quarantine. The quarter
// second in the date and the half second of duration are exact in binary, which lets tests compare
// whole reports after a JSON round trip.
ScanReport reportAt(std::string path, std::vector<Finding> findings = {}, bool incomplete = false,
                    std::optional<Reason> reason = std::nullopt, bool evicted = false) {
    return ScanReport(std::move(path), fixtures::dateAt1970(1700000000.25), 0.5,
                      FileIdentity{.declaredExtension = "pkg", .isBundle = false, .sizeBytes = 10}, FileProvenance{},
                      SignatureInfo{SignatureStatus::adhoc(), std::nullopt}, std::nullopt, std::nullopt,
                      std::move(findings), incomplete, reason, evicted);
}

// The `.pkg` path matters: with no quarantine and an ad hoc signature, a complete report from here
// has a `signer` ask.
ScanReport report(std::vector<Finding> findings = {}, bool incomplete = false, std::optional<Reason> reason = std::nullopt,
                  bool evicted = false) {
    return reportAt("/Users/me/Downloads/a.pkg", std::move(findings), incomplete, reason, evicted);
}

const ShownFile::ID kShown{.device = 0, .inode = 77, .content = ShownFile::ID::Content{10, 1700000000, 5}, .volume = ""};
// The parsed identifier is dereferenced unchecked during static initialization, so the text must
// stay a valid UUID. The empty second member means that no occurrence is given.
const SeedsReportNoticeIdentity kSeeds{*Uuid::parse("0A1B2C3D-4E5F-6789-ABCD-EF0123456789"), {}};

TEST(ScanReport, RiskAndTopFinding) {
    struct Case {
        const char* what;
        std::vector<Finding> findings;
        std::optional<std::size_t> top;  // index into findings
        RiskLevel risk;
    };
    // The two "a" and "b" rows are mirror images, showing that the greater title wins wherever it
    // stands. The "same title" row uses two kinds so that the winner can be told from the loser.
    const Case cases[] = {
        {"none", {}, std::nullopt, RiskLevel::clean},
        {"b then a", {finding(RiskLevel::high, "b"), finding(RiskLevel::high, "a")}, 0, RiskLevel::high},
        {"a then b", {finding(RiskLevel::high, "a"), finding(RiskLevel::high, "b")}, 1, RiskLevel::high},
        {"same title: first",
         {finding(RiskLevel::high, "t", FindingKind::unsigned_), finding(RiskLevel::high, "t", FindingKind::posture)},
         0,
         RiskLevel::high},
        {"medium beats low with a greater title", {finding(RiskLevel::low, "z"), finding(RiskLevel::medium, "a")}, 1,
         RiskLevel::medium},
        {"later higher risk", {finding(RiskLevel::medium, "z"), finding(RiskLevel::low, "zz"), finding(RiskLevel::high, "a")},
         2, RiskLevel::high},
        // "é" composed and decomposed are the same title: the first wins.
        {"canonically equal titles", {finding(RiskLevel::low, "caf\u00e9"), finding(RiskLevel::low, "cafe\u0301")}, 0,
         RiskLevel::low},
        // Scalar order of the composed forms: U+00E9 sorts after "f".
        {"scalar order of composed forms", {finding(RiskLevel::low, "cafe\u0301"), finding(RiskLevel::low, "caff")}, 0,
         RiskLevel::low},
    };
    for (const auto& c : cases) {
        const auto r = report(c.findings);
        EXPECT_EQ(r.risk(), c.risk) << c.what;
        const auto top = r.topFinding();
        // Ends the test on a mismatch, so that `*c.top` below is not read when the row expects no
        // finding.
        ASSERT_EQ(top.has_value(), c.top.has_value()) << c.what;
        if (top) {
            EXPECT_EQ(*top, c.findings[*c.top]) << c.what;
        }
    }
}

TEST(ScanReport, ConstructorSettlesIncompleteness) {
    struct Case {
        bool incomplete;
        std::optional<Reason> reason;
        bool evicted;
        bool storedIncomplete;
        std::optional<Reason> storedReason;
    };
    // The third and fourth rows carry the rule for eviction: it drops a given reason in both, and
    // in the fourth it also turns a false `incomplete` into true.
    const Case cases[] = {
        {false, Reason::workBudget, false, false, std::nullopt},
        {true, Reason::workBudget, false, true, Reason::workBudget},
        {true, Reason::workBudget, true, true, std::nullopt},
        {false, Reason::partial, true, true, std::nullopt},
        {false, std::nullopt, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = report({}, c.incomplete, c.reason, c.evicted);
        EXPECT_EQ(r.incomplete, c.storedIncomplete);
        EXPECT_EQ(r.incompleteReason, c.storedReason);
        EXPECT_EQ(r.evicted, c.evicted);
    }
}

TEST(ScanReport, PanelAndIncompleteDisplay) {
    struct Case {
        const char* what;
        std::vector<Finding> findings;
        bool incomplete;
        std::optional<Reason> reason;
        bool evicted;
        bool panel, shown, notInspectedOnly;
    };
    // Two rows separate answers that could be taken for one. "Not inspected but high" gets its
    // panel from the risk alone, while the scan still counts as not inspected only. "Evicted" is
    // shown as incomplete, since the constructor sets that flag, but gets no panel.
    const Case cases[] = {
        {"complete, no findings", {}, false, std::nullopt, false, false, false, false},
        {"complete, low", {finding(RiskLevel::low, "x")}, false, std::nullopt, false, false, false, false},
        {"complete, medium", {finding(RiskLevel::medium, "x")}, false, std::nullopt, false, true, false, false},
        {"incomplete without reason", {}, true, std::nullopt, false, true, true, false},
        {"incomplete, work budget", {}, true, Reason::workBudget, false, true, true, false},
        {"not inspected", {}, true, Reason::notInspected, false, false, false, true},
        {"not inspected but high", {finding(RiskLevel::high, "x")}, true, Reason::notInspected, false, true, false, true},
        {"evicted", {}, false, std::nullopt, true, false, true, false},
    };
    for (const auto& c : cases) {
        const auto r = report(c.findings, c.incomplete, c.reason, c.evicted);
        EXPECT_EQ(r.warrantsPanel(), c.panel) << c.what;
        EXPECT_EQ(r.incompleteShown(), c.shown) << c.what;
        EXPECT_EQ(r.notInspectedOnly(), c.notInspectedOnly) << c.what;
    }
}

TEST(ScanReport, UngatedAskAndArrivalCard) {
    struct Case {
        const char* what;
        std::string path;
        bool quarantined;
        SignatureStatus status;
        std::vector<Finding> findings;
        bool incomplete;
        std::optional<UngatedAsk> ask;
    };
    const std::string pkg = "/Users/me/Downloads/Tool.pkg";
    // Most rows change one thing from an unquarantined package. The "incomplete" and "type
    // mismatch" rows use a developer signature, which would otherwise end the question, to prove
    // that those two checks run before the signature is looked at. The "dmg never" row has a
    // mismatch and an unfinished scan, yet its path ends the question first.
    const Case cases[] = {
        {"quarantined pkg", pkg, true, SignatureStatus::adhoc(), {}, false, std::nullopt},
        {"unquarantined adhoc pkg", pkg, false, SignatureStatus::adhoc(), {}, false, UngatedAsk::signer},
        {"upper-case extension", "/Users/me/Downloads/Tool.PKG", false, SignatureStatus::adhoc(), {}, false,
         UngatedAsk::signer},
        {"developer id", pkg, false, SignatureStatus::developerID("T", "N"), {}, false, std::nullopt},
        {"upper-case, developer id", "/Users/me/Downloads/Tool.PKG", false, SignatureStatus::developerID("T", "N"), {},
         false, std::nullopt},
        {"apple", pkg, false, SignatureStatus::apple(), {}, false, std::nullopt},
        {"app store", "/Applications/X.app", false, SignatureStatus::appStore(), {}, false, std::nullopt},
        {"mpkg unsigned", "/tmp/x.mpkg", false, SignatureStatus::unsigned_(), {}, false, UngatedAsk::signer},
        {"invalid", pkg, false, SignatureStatus::invalid("malformed"), {}, false, UngatedAsk::signer},
        {"not applicable", pkg, false, SignatureStatus::notApplicable(), {}, false, UngatedAsk::signer},
        {"unknown", pkg, false, SignatureStatus::unknown(), {}, false, UngatedAsk::signer},
        {"uncheckable", pkg, false, SignatureStatus::uncheckable(), {}, false, UngatedAsk::signer},
        {"incomplete", pkg, false, SignatureStatus::developerID("T", "N"), {}, true, UngatedAsk::unfinished},
        {"type mismatch", pkg, false, SignatureStatus::developerID("T", "N"),
         {finding(RiskLevel::low, "m", FindingKind::typeMismatch)}, false, UngatedAsk::typeMismatch},
        {"dmg never", "/Users/me/Downloads/a.dmg", false, SignatureStatus::unsigned_(),
         {finding(RiskLevel::low, "m", FindingKind::typeMismatch)}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = reportAt(c.path, c.findings, c.incomplete);
        // Quarantine and signature are plain public fields, so they can be set after construction
        // without going through the constructor's rule.
        r.provenance.hasQuarantine = c.quarantined;
        r.signature.status = c.status;
        EXPECT_EQ(r.ungatedAsk(), c.ask) << c.what;
        // Holds only because no row has a high finding; the card then depends on the ask alone. A
        // new row with high risk would need its own expected value.
        EXPECT_EQ(r.drawsArrivalCard(), c.ask.has_value()) << c.what;
    }
    // Evicted counts as unfinished even when decoded with `incomplete` false.
    auto evicted = ScanReport::fromJson(reportAt(pkg).toJson(kStandard), kStandard);
    // Assigning the field directly leaves `incomplete` false, a state the constructor cannot
    // produce but decoding can.
    evicted.evicted = true;
    EXPECT_EQ(evicted.ungatedAsk(), UngatedAsk::unfinished);

    // The path is not one that leads to an ask, so the card here comes from the high risk only.
    auto high = reportAt("/Users/me/Downloads/a.dmg", {finding(RiskLevel::high, "x")});
    EXPECT_FALSE(high.ungatedAsk());
    EXPECT_TRUE(high.drawsArrivalCard());
}

TEST(ScanReport, NamesAndShownFile) {
    // U+202E is the right-to-left override, which makes the text after it display reversed, so
    // this name would appear to end in other letters. `fileName` must keep it and `displayName`
    // must not.
    auto r = reportAt("/Users/me/Downloads/Telegram Desktop/a\u202Egpj.pkg");
    EXPECT_EQ(r.fileName(), "a\u202Egpj.pkg");
    EXPECT_EQ(r.displayName().find("\u202E"), std::string::npos);
    EXPECT_EQ(r.id(), r.url());
    r.setShownID(kShown);
    EXPECT_EQ(r.shown(), (ShownFile{r.url(), kShown}));
    EXPECT_FALSE(r.comparedPackage());
    r.packageEpoch = "e1";
    EXPECT_TRUE(r.comparedPackage());
    // The limit counts the ellipsis: 300 characters are cut to 254 and the mark makes 255.
    EXPECT_EQ(reportAt(std::string("/d/") + std::string(300, 'n')).displayName(), std::string(254, 'n') + "\u2026");
}

TEST(ScanReport, ReceiptDropsOnlyWhenAnIdentityChanges) {
    auto withReceipt = [] {
        auto r = report();
        r.setShownID(kShown);
        r.setSeedsNoticeIdentity(kSeeds);
        // The receipt goes in last. The report starts without a shown ID or a notice identity, so
        // either setter above would drop a receipt that was already there.
        r.setNativePreviewReceipt(NativePreviewReceipt::make());
        return r;
    };
    struct Case {
        const char* what;
        std::function<void(ScanReport&)> change;
        bool kept;
    };
    ShownFile::ID otherVolume = kShown;
    // Only `volume` differs, and the row that uses this ID expects the receipt to stay, which pins
    // that ID equality leaves the volume out.
    otherVolume.volume = "ABCD";
    ShownFile::ID otherInode = kShown;
    otherInode.inode = 78;
    SeedsReportNoticeIdentity otherOccurrence = kSeeds;
    // Any identifier would do here; the notice's own is at hand, and having an occurrence at all
    // already differs from `kSeeds`.
    otherOccurrence.occurrence.value = kSeeds.noticeID;
    // Some lambdas capture the altered identities above by reference, so those must outlive this
    // table. The last row edits a public field, which has no setter and so cannot touch the
    // receipt.
    const Case cases[] = {
        {"same url", [](ScanReport& r) { r.setUrl("/Users/me/Downloads/a.pkg"); }, true},
        {"other url", [](ScanReport& r) { r.setUrl("/Users/me/Downloads/b.pkg"); }, false},
        {"equal shown id, other volume", [&](ScanReport& r) { r.setShownID(otherVolume); }, true},
        {"other inode", [&](ScanReport& r) { r.setShownID(otherInode); }, false},
        {"shown id removed", [](ScanReport& r) { r.setShownID(std::nullopt); }, false},
        {"same seeds", [](ScanReport& r) { r.setSeedsNoticeIdentity(kSeeds); }, true},
        {"other occurrence", [&](ScanReport& r) { r.setSeedsNoticeIdentity(otherOccurrence); }, false},
        {"seeds removed", [](ScanReport& r) { r.setSeedsNoticeIdentity(std::nullopt); }, false},
        {"other field", [](ScanReport& r) { r.findings.push_back(finding(RiskLevel::low, "x")); }, true},
    };
    for (const auto& c : cases) {
        auto r = withReceipt();
        // Without this check a report that never had a receipt would pass the rows that expect it
        // to be dropped.
        ASSERT_TRUE(r.nativePreviewReceipt());
        c.change(r);
        EXPECT_EQ(r.nativePreviewReceipt() != nullptr, c.kept) << c.what;
    }
}

// Fills the five optional JSON keys as well as the nine required ones. The incompleteness
// arguments agree with the constructor's rule, so the reason survives, and the space in the path
// exercises percent-encoding of the URL.
ScanReport fullReport() {
    auto r = ScanReport("/Users/me/Downloads/Telegram Desktop/Invoice.zip", fixtures::dateAt1970(1700000000.25), 0.125,
                        FileIdentity{.declaredExtension = "zip", .detectedType = "public.zip-archive", .sizeBytes = 2048},
                        FileProvenance{.hasQuarantine = true, .agentName = "Chat"},
                        SignatureInfo{SignatureStatus::notApplicable(), std::nullopt}, "ab12",
                        std::vector<ArchiveEntry>{{"a.command", 10, true, true}},
                        {finding(RiskLevel::high, "Archive hides a program", FindingKind::archiveContainsExecutable)},
                        true, Reason::partial, false, kShown, kSeeds);
    return r;
}

TEST(ScanReport, GoldenJsonRoundTrips) {
    const auto r = fullReport();
    const std::string encoded = r.toJson(kStandard).dump();
    // Compares text, not parsed values, so a change in key order or number format also fails.
    EXPECT_EQ(encoded, fixtures::golden("scan_report.json", encoded));
    const auto read = ScanReport::fromJson(OrderedJson::parse(encoded), kStandard);
    EXPECT_EQ(read, r);
    // Needs its own check, since report equality ignores the reason.
    EXPECT_EQ(read.incompleteReason, Reason::partial);
    EXPECT_EQ(read.hashValue(), r.hashValue());
    // Encoding again catches a loss in fields that equality does not see.
    EXPECT_EQ(read.toJson(kStandard).dump(), encoded);
    EXPECT_EQ(read.url(), "/Users/me/Downloads/Telegram Desktop/Invoice.zip");
}

TEST(ScanReport, MinimalJsonLeavesOutOptionalsAndUncodedFields) {
    auto r = report();
    // From here to the receipt, fields that are not coded get values other than their defaults, so
    // that a leak into the JSON or a wrong carry-over would show.
    r.unhashed = ScanReport::Unhashed::oversize;
    r.archiveJudged = r.packageIndependent = r.rechecksOnOpen = r.keepsRecoveryFinding = true;
    r.packageEpoch = "2026-01";
    r.unfinishedChecks = {"hash"};
    r.setNativePreviewReceipt(NativePreviewReceipt::make());
    const auto json = r.toJson(kStandard);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    // The list checks order as well as presence, because `items()` walks an ordered object in the
    // order the keys were written.
    EXPECT_EQ(keys, (std::vector<std::string>{"url", "scannedAt", "duration", "identity", "provenance", "signature",
                                              "findings", "incomplete", "evicted"}));
    EXPECT_EQ(json["url"], "file:///Users/me/Downloads/a.pkg");
    const auto read = ScanReport::fromJson(json, kStandard);
    EXPECT_EQ(read, r);
    // Equality ignores these fields, so the comparison above says nothing about them; they are
    // checked one by one for their defaults.
    EXPECT_FALSE(read.unhashed || read.packageEpoch || read.nativePreviewReceipt());
    EXPECT_FALSE(read.archiveJudged || read.packageIndependent || read.rechecksOnOpen || read.keepsRecoveryFinding);
    EXPECT_TRUE(read.unfinishedChecks.empty());
}

TEST(ScanReport, DecodingLeniencyAndFailures) {
    // The base is incomplete with the reason `partial`, so a row that edits only the reason still
    // reaches the code that reads it.
    const auto base = fullReport().toJson(kStandard);
    struct Case {
        const char* what;
        std::function<void(OrderedJson&)> edit;
        bool decodes;
        std::function<void(const ScanReport&)> check;
    };
    const Case cases[] = {
        {"reason ignored when complete",
         [](OrderedJson& j) {
             j["incomplete"] = false;
             // This is a valid reason on purpose: it can be absent afterwards only because the
             // report is complete and the key is not read.
             j["incompleteReason"] = "workBudget";
         },
         true, [](const ScanReport& r) { EXPECT_FALSE(r.incompleteReason); }},
        {"unknown reason is absent", [](OrderedJson& j) { j["incompleteReason"] = "bored"; }, true,
         [](const ScanReport& r) {
             EXPECT_TRUE(r.incomplete);
             EXPECT_FALSE(r.incompleteReason);
         }},
        {"reason of the wrong type is absent", [](OrderedJson& j) { j["incompleteReason"] = 3; }, true,
         [](const ScanReport& r) { EXPECT_FALSE(r.incompleteReason); }},
        {"malformed seeds identity is absent", [](OrderedJson& j) { j["seedsNoticeIdentity"] = {{"noticeID", "x"}}; },
         true, [](const ScanReport& r) { EXPECT_FALSE(r.seedsNoticeIdentity()); }},
        {"evicted without incomplete is kept as read",
         [](OrderedJson& j) {
             // The constructor would turn this pair into an incomplete report; decoding has to
             // keep both flags as they stand.
             j["incomplete"] = false;
             j["evicted"] = true;
         },
         true,
         [](const ScanReport& r) {
             EXPECT_FALSE(r.incomplete);
             EXPECT_TRUE(r.evicted);
         }},
        {"null optionals are absent",
         [](OrderedJson& j) {
             // Null and a missing key mean the same for an optional field, whereas a number here
             // fails, as the "malformed sha256" row shows.
             j["sha256"] = nullptr;
             j["shownID"] = nullptr;
         },
         true,
         [](const ScanReport& r) {
             EXPECT_FALSE(r.sha256);
             EXPECT_FALSE(r.shownID());
         }},
        {"malformed shown id", [](OrderedJson& j) { j["shownID"] = {{"device", "x"}, {"inode", 1}}; }, false, nullptr},
        {"malformed sha256", [](OrderedJson& j) { j["sha256"] = 5; }, false, nullptr},
        {"malformed archive entry", [](OrderedJson& j) { j["archiveEntries"] = {{{"path", "a"}}}; }, false, nullptr},
        {"archive entries not a list", [](OrderedJson& j) { j["archiveEntries"] = "a"; }, false, nullptr},
        {"missing url", [](OrderedJson& j) { j.erase("url"); }, false, nullptr},
        {"web url", [](OrderedJson& j) { j["url"] = "https://example.com/a.zip"; }, false, nullptr},
        {"missing evicted", [](OrderedJson& j) { j.erase("evicted"); }, false, nullptr},
        {"missing findings", [](OrderedJson& j) { j.erase("findings"); }, false, nullptr},
        {"bad finding", [](OrderedJson& j) { j["findings"][0]["risk"] = 9; }, false, nullptr},
        {"bad signature", [](OrderedJson& j) { j["signature"]["status"] = OrderedJson::object(); }, false, nullptr},
        {"duration as text", [](OrderedJson& j) { j["duration"] = "1"; }, false, nullptr},
    };
    for (const auto& c : cases) {
        // Each row edits its own copy, so one edit cannot carry over into the next row.
        auto json = base;
        c.edit(json);
        if (c.decodes) {
            // Catching the exception reports the name of the row and lets the remaining rows run;
            // thrown out of the loop, it would end the test.
            try {
                c.check(ScanReport::fromJson(json, kStandard));
            } catch (const nlohmann::json::exception& e) {
                ADD_FAILURE() << c.what << ": " << e.what();
            }
        } else {
            // Rows that must fail have a null `check`, which is not called on this path.
            EXPECT_THROW(ScanReport::fromJson(json, kStandard), nlohmann::json::exception) << c.what;
        }
    }
}

TEST(ScanReport, EqualityUsesTheThirteenFields) {
    const auto base = fullReport();
    // Each entry changes one thing that equality must overlook. The hash is checked as well,
    // because equal reports with different hashes would break unordered containers.
    const std::function<void(ScanReport&)> ignored[] = {
        [](ScanReport& r) { r.incompleteReason = Reason::workBudget; },
        [](ScanReport& r) { r.unhashed = ScanReport::Unhashed::held; },
        [](ScanReport& r) { r.packageEpoch = "x"; },
        [](ScanReport& r) { r.archiveJudged = true; },
        [](ScanReport& r) { r.packageIndependent = true; },
        [](ScanReport& r) { r.rechecksOnOpen = true; },
        [](ScanReport& r) { r.keepsRecoveryFinding = true; },
        [](ScanReport& r) { r.unfinishedChecks = {"a"}; },
        [](ScanReport& r) { r.setNativePreviewReceipt(NativePreviewReceipt::make()); },
    };
    for (const auto& change : ignored) {
        auto r = base;
        change(r);
        EXPECT_EQ(r, base);
        EXPECT_EQ(r.hashValue(), base.hashValue());
    }
    // One entry for each compared field, in the order `operator==` tests them. A field added to
    // the comparison needs an entry here, and one in `hashValue` too.
    const std::function<void(ScanReport&)> compared[] = {
        [](ScanReport& r) { r.setUrl("/other"); },
        [](ScanReport& r) { r.scannedAt += std::chrono::seconds(1); },
        [](ScanReport& r) { r.duration = 9; },
        [](ScanReport& r) { r.identity.sizeBytes = 1; },
        [](ScanReport& r) { r.provenance.agentName.reset(); },
        [](ScanReport& r) { r.signature.notarized = false; },
        [](ScanReport& r) { r.sha256.reset(); },
        [](ScanReport& r) { r.archiveEntries->front().execBit = false; },
        [](ScanReport& r) { r.findings.clear(); },
        [](ScanReport& r) { r.incomplete = false; },
        [](ScanReport& r) { r.evicted = true; },
        [](ScanReport& r) { r.setShownID(std::nullopt); },
        [](ScanReport& r) { r.setSeedsNoticeIdentity(std::nullopt); },
    };
    for (std::size_t i = 0; i < std::size(compared); ++i) {
        auto r = base;
        compared[i](r);
        EXPECT_NE(r, base) << i;
        // A hash is allowed to collide, so this is stricter than the container contract; it shows
        // that each of these changes reaches the mix.
        EXPECT_NE(r.hashValue(), base.hashValue()) << i;
    }

    // Durations compare as numbers: 0 and -0 are one duration.
    auto zero = base;
    zero.duration = 0.0;
    auto negativeZero = base;
    // The two zeros differ in their sign bit, so a hash taken over the raw bytes would tell them
    // apart although they compare equal.
    negativeZero.duration = -0.0;
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(zero.hashValue(), negativeZero.hashValue());
    // One element remains only if hash and equality both agree. The outer parentheses keep the
    // macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ((std::unordered_set<ScanReport>{zero, negativeZero}.size()), 1u);
}

TEST(ScanVocabulary, UngatedAskIndicatorsAndSnapshot) {
    EXPECT_EQ(parseUngatedAsk("signer"), UngatedAsk::signer);
    // Names are matched exactly, including case.
    EXPECT_FALSE(parseUngatedAsk("Signer"));
    // Goes through names and back, which catches a name table whose order has drifted from the
    // enum.
    for (auto ask : kAllUngatedAsks) EXPECT_EQ(parseUngatedAsk(toString(ask)), ask);
    EXPECT_EQ(toString(kAllUngatedAsks.front()), "unfinished");

    MemoryUserDefaults defaults;
    // With nothing stored, the indicators count as on.
    EXPECT_TRUE(ScanIndicators::isOn(defaults));
    defaults.set(ScanIndicators::key, false);
    EXPECT_FALSE(ScanIndicators::isOn(defaults));
    defaults.set(ScanIndicators::key, true);
    EXPECT_TRUE(ScanIndicators::isOn(defaults));
    defaults.set(ScanIndicators::key, "yes");  // not a Boolean: off
    EXPECT_FALSE(ScanIndicators::isOn(defaults));
    EXPECT_EQ(ScanIndicators::key, "tarnu.scan.indicators");

    // The matcher covers three outcomes: "evil" matches whatever the version, even with none
    // given; "pad" matches in release 1.0.1 only; anything else does not match.
    const NpmPackageSnapshot snapshot("e7", [](std::string_view name, std::optional<std::string_view> version) {
        if (name == "evil") return NpmPackageMatch::wholeName();
        if (name == "pad" && version == "1.0.1") return NpmPackageMatch::release("ADV-1");
        return NpmPackageMatch::noMatch();
    });
    EXPECT_TRUE(snapshot.complete());
    EXPECT_EQ(snapshot.epoch(), "e7");
    EXPECT_EQ(snapshot.match("evil", std::nullopt), NpmPackageMatch::wholeName());
    EXPECT_EQ(snapshot.match("pad", "1.0.1"), NpmPackageMatch::release("ADV-1"));
    // The same advisory name under another kind of match must not compare equal.
    EXPECT_NE(snapshot.match("pad", "1.0.1"), NpmPackageMatch::unconfirmed("ADV-1"));
    EXPECT_EQ(snapshot.match("pad", "1.0.0"), NpmPackageMatch::noMatch());
    // The null matcher is acceptable here because only the completeness flag is read.
    EXPECT_FALSE(NpmPackageSnapshot("e", false, nullptr).complete());
    EXPECT_EQ(NpmPackageMatch::concept_, "archive-npm-manifest");
    EXPECT_EQ(ScanLimits::hashMaxBytes, 256 * 1024 * 1024);
    // The `LL` is needed: 2 * 1024 * 1024 * 1024 is 2147483648, one more than a 32-bit `int` can
    // hold. The 256 MiB product above, 268435456, fits.
    EXPECT_EQ(ScanLimits::archiveListMaxBytes, 2LL * 1024 * 1024 * 1024);
}

}  // namespace
}  // namespace tarnu
