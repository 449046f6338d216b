/*
 * Pins the text contract of the paste check: headlines and hints in English and Vietnamese, the
 * TAB-separated reply line, the exit statuses, the spans field and the control-character filter.
 * Several tests copy one shared hold verdict and change a field or two, so a difference in the
 * output comes from that change alone. Expected texts are written out in full instead of being
 * built from the code's own constants, so a change of wording or format has to be made here too.
 */
#include "rules/analysis/paste_protocol.h"

#include <gtest/gtest.h>

#include "core/base/unicode.h"

namespace tarnu {
namespace {

using L = PasteVerdict::Level;

PasteHit ranged(RuleConcept concept_, RiskLevel risk, std::int64_t lo, std::int64_t hi) {
    return PasteHit{.concept_ = concept_, .risk = risk, .range = PasteHit::Range{lo, hi}};
}
// Leaves the range unset; when no hit has a range, the spans field falls back to the whole paste.
PasteHit unranged(RuleConcept concept_, RiskLevel risk) { return PasteHit{.concept_ = concept_, .risk = risk}; }

// The shared base verdict is const, so each test changes its own copy and none can disturb
// another.
const PasteVerdict kHeldDownload{.level = L::hold,
                                 .hits = {ranged(RuleConcept::downloadAndRun, RiskLevel::high, 0, 30)},
                                 .hosts = {"get.example.com"}};
// Has a reason but no hits, so its headline can come only from the reason and its spans field only
// from the paste length.
const PasteVerdict kTooLong{.level = L::hold, .incompleteReason = AnalysisIncomplete::Reason::inputSize};

// Every user-facing text of the paste answer, in both languages, as one table.
TEST(PasteStrings, EveryTextInBothLanguages) {
    PasteVerdict caution = kHeldDownload;
    caution.level = L::caution;
    // The staging host is second in the list, yet the row that uses it expects that name in both
    // sentences: it wins over the order of the hosts.
    PasteVerdict staged = kHeldDownload;
    staged.hosts = {"a.example.com", "drop.stage.example"};
    staged.stagingHost = "drop.stage.example";

    struct Row {
        const char* what;
        std::string en;
        std::string vi;
        // Takes the language so that one row renders both texts.
        std::function<std::string(Language)> make;
    };
    // Two rows pass true for the window flag: a hold keeps its frame regardless, while a caution
    // switches to the allowed-in-window frame. The input-size row passes length 0, which leaves
    // two TABs in a row after the level. The caution line passes 40 but expects 0-30, since a
    // hit's range takes precedence over the length.
    const std::vector<Row> rows = {
        {"caution hint", "Press Enter if you still want to run it.", "Nhấn Enter nếu bạn vẫn muốn chạy.",
         [](Language l) { return std::string(PasteStrings::hint(L::caution, l)); }},
        {"hold hint", "Not run. Edit it and press Enter to check again, Esc then Enter (or Alt-Enter) to run anyway, Ctrl-C to clear.",
         "Chưa chạy. Sửa lệnh rồi nhấn Enter để kiểm tra lại, Esc rồi Enter (hoặc Alt-Enter) để vẫn chạy, Ctrl-C để xoá.",
         [](Language l) { return std::string(PasteStrings::hint(L::hold, l)); }},
        {"ok hint", "", "", [](Language l) { return std::string(PasteStrings::hint(L::ok, l)); }},
        {"timeout headline", "Tarnu held this paste: the check did not finish in time.",
         "Tarnu đã giữ lại lệnh vừa dán: việc kiểm tra chưa hoàn tất trong thời gian cho phép.",
         [](Language l) { return std::string(PasteStrings::timeoutHeadline(l)); }},
        {"checking project", "Tarnu: checking this project\u2026", "Tarnu: đang kiểm tra dự án này\u2026",
         [](Language l) { return std::string(PasteStrings::checkingProject(l)); }},
        {"allowed in window", "Tarnu: pastes like this one, from the same site, won't be held again in this window.",
         "Tarnu: lệnh dán giống lệnh này, từ cùng trang, sẽ không bị giữ lại nữa trong cửa sổ này.",
         [](Language l) { return std::string(PasteStrings::allowedInWindow(l)); }},
        {"hold frame", "Tarnu held this paste: it downloads code from get[.]example[.]com and runs it.",
         "Tarnu đã giữ lại lệnh vừa dán: lệnh này tải mã từ get[.]example[.]com về và chạy nó.",
         [](Language l) { return PasteStrings::headline(kHeldDownload, l, false); }},
        {"hold frame ignores the window", "Tarnu held this paste: it downloads code from get[.]example[.]com and runs it.",
         "Tarnu đã giữ lại lệnh vừa dán: lệnh này tải mã từ get[.]example[.]com về và chạy nó.",
         [](Language l) { return PasteStrings::headline(kHeldDownload, l, true); }},
        {"caution frame", "Tarnu: look before you run this paste, it downloads code from get[.]example[.]com and runs it.",
         "Tarnu: xem kỹ lệnh vừa dán trước khi chạy, lệnh này tải mã từ get[.]example[.]com về và chạy nó.",
         [caution](Language l) { return PasteStrings::headline(caution, l, false); }},
        {"allowed-in-window frame",
         "Tarnu: allowed in this window, like the paste you ran: it downloads code from get[.]example[.]com and runs it.",
         "Tarnu: đã cho phép trong cửa sổ này, giống lệnh bạn đã chạy: lệnh này tải mã từ get[.]example[.]com về và "
         "chạy nó.",
         [caution](Language l) { return PasteStrings::headline(caution, l, true); }},
        {"too long", "Tarnu held this paste: it is too long or complex for Tarnu to check completely.",
         "Tarnu đã giữ lại lệnh vừa dán: lệnh này quá dài hoặc quá phức tạp để Tarnu kiểm tra hết.",
         [](Language l) { return PasteStrings::headline(kTooLong, l, false); }},
        {"staging sentence",
         "Tarnu held this paste: it downloads code from drop[.]stage[.]example and runs it. The code is hosted on "
         "drop[.]stage[.]example, a site often used to spread malware.",
         "Tarnu đã giữ lại lệnh vừa dán: lệnh này tải mã từ drop[.]stage[.]example về và chạy nó. Mã nằm trên "
         "drop[.]stage[.]example, nơi thường bị dùng để phát tán mã độc.",
         [staged](Language l) { return PasteStrings::headline(staged, l, false); }},
        {"timeout line",
         "hold\t\tTarnu held this paste: the check did not finish in time.\tNot run. Edit it and press Enter to check "
         "again, Esc then Enter (or Alt-Enter) to run anyway, Ctrl-C to clear.",
         "hold\t\tTarnu đã giữ lại lệnh vừa dán: việc kiểm tra chưa hoàn tất trong thời gian cho phép.\tChưa chạy. Sửa "
         "lệnh rồi nhấn Enter để kiểm tra lại, Esc rồi Enter (hoặc Alt-Enter) để vẫn chạy, Ctrl-C để xoá.",
         [](Language l) { return PasteProtocol::timeoutLine(l); }},
        {"input-size line",
         "hold\t\tTarnu held this paste: it is too long or complex for Tarnu to check completely.\tNot run. Edit it and "
         "press Enter to check again, Esc then Enter (or Alt-Enter) to run anyway, Ctrl-C to clear.",
         "hold\t\tTarnu đã giữ lại lệnh vừa dán: lệnh này quá dài hoặc quá phức tạp để Tarnu kiểm tra hết.\tChưa chạy. "
         "Sửa lệnh rồi nhấn Enter để kiểm tra lại, Esc rồi Enter (hoặc Alt-Enter) để vẫn chạy, Ctrl-C để xoá.",
         [](Language l) { return PasteProtocol::line(kTooLong, Scalars(0), l, false); }},
        {"caution line",
         "caution\t0-30\tTarnu: look before you run this paste, it downloads code from get[.]example[.]com and runs "
         "it.\tPress Enter if you still want to run it.",
         "caution\t0-30\tTarnu: xem kỹ lệnh vừa dán trước khi chạy, lệnh này tải mã từ get[.]example[.]com về và chạy "
         "nó.\tNhấn Enter nếu bạn vẫn muốn chạy.",
         [caution](Language l) { return PasteProtocol::line(caution, Scalars(40), l, false); }},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.make(Language::en), row.en) << row.what;
        EXPECT_EQ(row.make(Language::vi), row.vi) << row.what;
        // Composed and decomposed Vietnamese letters look alike but differ in bytes. The
        // comparison above is by bytes, so this keeps decomposed letters out of the expected text
        // and, through it, out of the produced one.
        EXPECT_TRUE(unicode::isNfc(row.vi)) << row.what;
    }
}

// Shell scripts read these values, so they are spelled out as literals: comparing a constant with
// itself would let a changed number pass.
TEST(PasteProtocol, Constants) {
    EXPECT_EQ(PasteProtocol::heldNotification(), "com.korvanel.tarnu.paste.held");
    EXPECT_EQ(PasteProtocol::conceptKey, "concept");
    EXPECT_EQ(PasteProtocol::exitStatus(L::ok), 0);
    EXPECT_EQ(PasteProtocol::exitStatus(L::caution), 3);
    EXPECT_EQ(PasteProtocol::exitStatus(L::hold), 4);
    EXPECT_EQ(PasteProtocol::exitNotChecked, 5);
    EXPECT_EQ(PasteProtocol::maxInputBytes, 1048576);
    ManualClock clock;
    EXPECT_EQ(PasteProtocol::inProcessDeadline(clock) - clock.now(), milliseconds(400));
}

TEST(PasteProtocol, OkLineIsJustOk) {
    PasteVerdict ok = kHeldDownload;
    // The hit and the host stay in the verdict, so the level alone must suppress the other fields
    // and their TABs.
    ok.level = L::ok;
    EXPECT_EQ(PasteProtocol::line(ok, Scalars(30), Language::en, false), "ok");
    EXPECT_EQ(PasteProtocol::line(PasteVerdict::ok, Scalars(0), Language::vi, true), "ok");
}

// The field lists up to four non-empty ranges in hit order. With none to list it becomes 0-length,
// or stays empty when the length is not positive.
TEST(PasteProtocol, SpansField) {
    using RC = RuleConcept;
    struct Case {
        const char* name;
        std::vector<PasteHit> hits;
        std::int64_t pasteLength;
        std::string expected;
    };
    // In the first row the fifth range, 51-60, is dropped, and 12-40 appears twice because nothing
    // is sorted or merged. In the row with 7-7, the empty range and the hit without one are passed
    // over, so 51-60 is the only span and the length 90 goes unused. A lone 4-4 counts as no range
    // and gives 0-9.
    const std::vector<Case> cases = {
        {"first four in hit order, overlaps and repeats kept",
         {ranged(RC::reverseShell, RiskLevel::high, 12, 40), ranged(RC::background, RiskLevel::high, 0, 5),
          ranged(RC::obfuscated, RiskLevel::high, 12, 40), ranged(RC::appleScript, RiskLevel::high, 3, 20),
          ranged(RC::persistence, RiskLevel::high, 51, 60)},
         100, "12-40,0-5,12-40,3-20"},
        {"no ranges: the whole paste", {unranged(RC::reverseShell, RiskLevel::high)}, 17, "0-17"},
        {"no ranges and no length: empty", {unranged(RC::reverseShell, RiskLevel::high)}, 0, ""},
        {"no hits, negative length: empty", {}, -3, ""},
        {"empty range skipped for a later one",
         {ranged(RC::reverseShell, RiskLevel::high, 7, 7), unranged(RC::background, RiskLevel::medium),
          ranged(RC::obfuscated, RiskLevel::medium, 51, 60)},
         90, "51-60"},
        {"only empty ranges: the whole paste", {ranged(RC::reverseShell, RiskLevel::high, 4, 4)}, 9, "0-9"},
    };
    for (const Case& c : cases) {
        const PasteVerdict v{.level = L::hold, .hits = c.hits};
        EXPECT_EQ(PasteProtocol::spans(v, Scalars(c.pasteLength)), c.expected) << c.name;
        // The field is the second of the line.
        const std::string line = PasteProtocol::line(v, Scalars(c.pasteLength), Language::en, false);
        // The level and its TAB fill the first five characters, so the search from index 5 finds
        // the TAB that ends the spans field. When the field is empty, that TAB is at index 5
        // itself.
        EXPECT_EQ(line.substr(0, line.find('\t', 5)), "hold\t" + c.expected) << c.name;
    }
}

TEST(PasteProtocol, HoldWithoutHitsOrReasonHasAnEmptyHeadline) {
    const PasteVerdict v{.level = L::hold};
    // The empty headline keeps its TABs, so the hint stays the fourth field for a reader that
    // splits the line.
    EXPECT_EQ(PasteProtocol::line(v, Scalars(5), Language::en, false),
              "hold\t0-5\t\tNot run. Edit it and press Enter to check again, Esc then Enter (or Alt-Enter) to run anyway, Ctrl-C to "
              "clear.");
}

TEST(PasteStrings, HostChoiceAndDefanging) {
    // The staging host is named even when other hosts come first.
    PasteVerdict v = kHeldDownload;
    v.hosts = {"first.example", "x.bad.example"};
    v.stagingHost = "x.bad.example";
    // Comparing the position with the length of the opening words, 26 characters, checks both that
    // the phrase is there and that it follows them directly.
    EXPECT_EQ(PasteStrings::headline(v, Language::en, false).find("downloads code from x[.]bad[.]example and runs it."),
              std::string("Tarnu held this paste: it ").size());
    // Without a hit there is no staging sentence.
    v.hits.clear();
    // `stagingHost` is still set, so the missing second sentence is due to the missing hit. An
    // exhausted work budget gives the same words as an oversized input.
    v.incompleteReason = AnalysisIncomplete::Reason::workBudget;
    EXPECT_EQ(PasteStrings::headline(v, Language::en, false),
              "Tarnu held this paste: it is too long or complex for Tarnu to check completely.");
    // Ok is always empty.
    v.level = L::ok;
    EXPECT_EQ(PasteStrings::headline(v, Language::en, false), "");
}

TEST(PasteStrings, HostsFromThePasteAreCleanedBeforeTheyAreShown) {
    // A right-to-left override and a zero-width space in a host would reach
    // the user's terminal through the reply line.
    PasteVerdict v = kHeldDownload;
    // Removing the three hidden characters leaves evil.example.com, and defanging then brackets
    // each dot.
    v.hosts = {"evil\u202E.exa\u200Bmple.com\u2066"};
    const std::string headline = PasteStrings::headline(v, Language::en, false);
    EXPECT_EQ(headline, "Tarnu held this paste: it downloads code from evil[.]example[.]com and runs it.");
    v.stagingHost = "st\u200Fage.example";
    v.hosts.push_back(*v.stagingHost);
    const std::string staged = PasteStrings::headline(v, Language::en, false);
    // In UTF-8 these characters all begin with the byte E2, and nothing else in the English text
    // does, so one byte search covers them.
    EXPECT_EQ(staged.find('\xE2'), std::string::npos) << staged;  // no U+200F, U+202E or U+2066 left
    EXPECT_NE(staged.find("The code is hosted on stage[.]example,"), std::string::npos) << staged;
}

TEST(PasteProtocol, SanitizeReplacesControlsOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The explicit length 3 keeps the zero byte, which would otherwise end the literal. U+0085 and
    // U+009F each become a space, while U+00A0 is the first scalar past the replaced range.
    // Direction marks pass through, because removing them is the job of the host cleaning in the
    // headline, not of this function.
    const std::vector<Case> cases = {
        {"a\tb\nc\rd", "a b c d"},
        {std::string("x\0y", 3), "x y"},
        {"del\x7F", "del "},
        {"c1\u0085\u009F|\u00A0", "c1  |\u00A0"},
        {"keep\u2028\u2029\u200B\u202E", "keep\u2028\u2029\u200B\u202E"},
        {"  trimmed? no  ", "  trimmed? no  "},
        {"bad\xC3", "bad\uFFFD"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PasteProtocol::sanitize(c.in), c.out);
    // A host with a TAB or line feed cannot split the line.
    PasteVerdict v = kHeldDownload;
    v.hosts = {"a\tb\nc"};
    const std::string line = PasteProtocol::line(v, Scalars(3), Language::en, false);
    // Four fields need exactly three TABs; one more would push the hint out of its place.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3);
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace tarnu
