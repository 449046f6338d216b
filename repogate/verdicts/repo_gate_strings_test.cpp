/*
 * Pins the exact wording the repo gate shows in English and Vietnamese, and the rules for when a
 * flagged project is announced. Small builders make a finding, wrap it in a verdict and wrap that
 * in an outcome; the tests then change a few fields on a copy and compare the whole result. Whole
 * lines come first, then the named pieces, kind phrases, reasons and places, followed by the
 * approval tag, the notification rules and the notification's payload. Expected wording is spelled
 * out by hand, so a change of text has to be made here as well.
 */
#include "repogate/verdicts/repo_gate_strings.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using Level = PasteVerdict::Level;
constexpr auto en = Language::en;
constexpr auto vi = Language::vi;

// Facts stay at their defaults, so no place, count or rule shapes the wording until a test sets
// one. The title "t" appears in none of the texts expected from such a finding, because those are
// built from its kind and facts.
Finding finding(FindingKind kind, RiskLevel risk) {
    Finding out;
    out.kind = kind;
    out.risk = risk;
    out.title = "t";
    return out;
}

// The last piece of the root path is the “proj” quoted in the expected texts. The risk passed here
// belongs to the verdict as a whole and is set apart from the risk of each finding, which lets a
// test build a clean verdict that has only skipped labels.
RepoVerdict verdict(std::vector<Finding> findings, std::vector<std::string> skipped = {}, RiskLevel risk = RiskLevel::high) {
    RepoVerdict::Parts parts{.root = *FileURL::fromPath("/work/proj", true)};
    parts.risk = risk;
    parts.findings = std::move(findings);
    parts.skipped = std::move(skipped);
    return RepoVerdict::make(std::move(parts));
}

// The command is the word the headlines name, npm unless a test passes another. The outcome is
// marked as freshly scanned, which matters to the notification tests: a cached result has to clear
// that flag itself.
RepoCheckOutcome outcome(Level level, std::optional<RepoVerdict> v, std::string command = "npm") {
    RepoCheckOutcome out;
    out.level = level;
    out.trigger = RepoTrigger{RepoTrigger::Kind::install, std::move(command), std::nullopt};
    out.verdict = std::move(v);
    out.scanned = true;
    return out;
}

// Both texts are computed while the table is being built, so the loop only compares them. The name
// is printed on a mismatch, since the line number alone would be the same for every row.
struct TextCase {
    std::string name;
    std::string got;
    std::string want;
};

// A full line has four fields split by tabs: the level, the approval tag, the headline and the
// advice. An outcome that is ok or has no verdict collapses to the single word "ok" instead.
TEST(RepoGateStrings, EveryTextInBothLanguages) {
    const auto hook = finding(FindingKind::repoGitHook, RiskLevel::high);
    const auto caution = outcome(Level::caution, verdict({hook}));
    const auto hold = outcome(Level::hold, verdict({hook}));
    // Both variants start from the same hold and differ in one flag, so their lines share the
    // hold's headline. What changes is the tag, which becomes "run-once", and the advice that goes
    // with it.
    auto timedOut = hold;
    timedOut.timedOut = true;
    auto runOnce = hold;
    runOnce.verdict->stable = false;

    // There are four advice texts: the first for a check that ran out of time, the second for a
    // hold that can only be let through once, the third for a hold whose version can be trusted,
    // and the fourth for a caution. Only the third promises that running also trusts the project,
    // so mixing them up would mislead the user about what Enter does.
    const std::string a1en = "Not run. Esc then Enter (or Alt-Enter) runs it anyway; Tarnu finishes checking in the background.";
    const std::string a1vi = "Chưa chạy. Nhấn Esc rồi Enter (hoặc Alt-Enter) để vẫn chạy; Tarnu sẽ kiểm tra nốt ở chế độ nền.";
    const std::string a2en = "Not run. Esc then Enter (or Alt-Enter) runs it anyway, this time only.";
    const std::string a2vi = "Chưa chạy. Esc rồi Enter (hoặc Alt-Enter) để vẫn chạy, chỉ lần này.";
    const std::string a3en =
        "Not run. Esc then Enter (or Alt-Enter) runs it once and trusts this version: Tarnu holds it again if a project file it "
        "watches changes, or if an update to its checks finds something more serious.";
    const std::string a3vi =
        "Chưa chạy. Esc rồi Enter (hoặc Alt-Enter) để chạy một lần và tin phiên bản này: Tarnu sẽ giữ lại lần nữa nếu một tệp nó theo "
        "dõi trong dự án thay đổi, hoặc nếu bản cập nhật của các bước kiểm tra phát hiện điều nghiêm trọng hơn.";
    const std::string a4en = "Press Enter if you still want to run it.";
    const std::string a4vi = "Nhấn Enter nếu bạn vẫn muốn chạy.";
    // The pointer to the review screen starts with a space because it is glued to the end of other
    // text. It shows up only when the last argument is true, and even then a caution and a timed
    // out hold leave it off.
    const std::string pEn = " Details in Tarnu ▸ Review.";
    const std::string pVi = " Chi tiết trong Tarnu ▸ Xem lại.";
    const std::string hEn = "Tarnu held npm in “proj”: it runs code when you use git.";
    const std::string hVi = "Tarnu đã giữ lại npm trong “proj”: nó chạy mã khi bạn dùng lệnh git.";
    const std::string cEn = "Tarnu: look at “proj” before you run npm: it runs code when you use git.";
    const std::string cVi = "Tarnu: xem kỹ “proj” trước khi chạy npm: nó chạy mã khi bạn dùng lệnh git.";

    // Earlier findings are added after the advice and before the review pointer, one sentence each
    // in list order. The first has a file and gets it in brackets, the second has none and gets no
    // brackets. The headline still speaks only of the current finding.
    auto earlier = hold;
    auto e1 = finding(FindingKind::repoRemoteLoader, RiskLevel::high);
    e1.facts.file = "install.sh";
    earlier.earlierFindings = {e1, finding(FindingKind::repoHiddenCode, RiskLevel::high)};

    // A verdict with no findings whose only content is a skipped "dependency-projection:" label.
    // The part after the colon is the file to name, so the label yields a sentence about
    // package-lock.json in place of a reason.
    auto projection = verdict({}, {"dependency-projection:package-lock.json"}, RiskLevel::clean);
    auto projectionCaution = outcome(Level::caution, projection);

    // The scoped line is assembled from a head, the setting names, a middle and an ending. Its
    // flags stand for fsmonitor, filter and withheld trust, in that order; the last one swaps the
    // ending that offers to trust the project for the one explaining why it was not trusted.
    const FileURL folder = *FileURL::fromPath("/work/proj", true);
    const std::string scopedEnHead = "Tarnu turned off git's ";
    const std::string scopedEnMid = " for “proj” in this terminal because it runs the project's own code. ";
    const std::string scopedViHead = "Tarnu đã tắt ";
    const std::string scopedViMid = " của git trong “proj” ở terminal này vì nó chạy mã của chính dự án. ";
    const std::string trustEn = "Choose “Trust This Project” in Tarnu to turn it back on.";
    const std::string trustVi = "Chọn “Tin dự án này” trong Tarnu để bật lại.";
    const std::string withheldEn =
        "Tarnu couldn't list every folder in this project, so it didn't trust it. Check again, or dismiss this warning.";
    const std::string withheldVi =
        "Tarnu không liệt kê được mọi thư mục trong dự án này nên chưa tin dự án. Hãy kiểm tra lại hoặc bỏ qua cảnh báo "
        "này.";

    // Taken from the verdict rather than written out, because it is an identifier derived from the
    // verdict's content. The copies made from this hold keep the same verdict content unless they
    // change it, so one value serves every trusted hold in the table.
    const std::string tag = hold.verdict->gitApprovalID();

    // The caution rows have two tabs in a row because their tag field is empty but still present;
    // dropping it would shift the headline into the wrong field. The row "scoped neither en" shows
    // that with both setting flags off the text falls back to fsmonitor.
    const std::vector<TextCase> cases = {
        {"ok", RepoGateStrings::line(outcome(Level::ok, verdict({hook})), en, true), "ok"},
        {"no verdict", RepoGateStrings::line(outcome(Level::hold, std::nullopt), en, true), "ok"},
        {"caution en, review gives no P", RepoGateStrings::line(caution, en, true), "caution\t\t" + cEn + "\t" + a4en},
        {"caution vi", RepoGateStrings::line(caution, vi, false), "caution\t\t" + cVi + "\t" + a4vi},
        {"timed out en, no P", RepoGateStrings::line(timedOut, en, true), "hold\trun-once\t" + hEn + "\t" + a1en},
        {"timed out vi", RepoGateStrings::line(timedOut, vi, false), "hold\trun-once\t" + hVi + "\t" + a1vi},
        {"run-once en", RepoGateStrings::line(runOnce, en, false), "hold\trun-once\t" + hEn + "\t" + a2en},
        {"run-once vi, P", RepoGateStrings::line(runOnce, vi, true), "hold\trun-once\t" + hVi + "\t" + a2vi + pVi},
        {"hold en, P", RepoGateStrings::line(hold, en, true), "hold\t" + tag + "\t" + hEn + "\t" + a3en + pEn},
        {"hold vi", RepoGateStrings::line(hold, vi, false), "hold\t" + tag + "\t" + hVi + "\t" + a3vi},
        {"earlier en", RepoGateStrings::line(earlier, en, true),
         "hold\t" + tag + "\t" + hEn + "\t" + a3en +
             " Earlier finding, not rechecked: it downloads code and runs it (install.sh). Earlier finding, not "
             "rechecked: it hides code." +
             pEn},
        {"earlier vi", RepoGateStrings::line(earlier, vi, false),
         "hold\t" + tag + "\t" + hVi + "\t" + a3vi +
             " Phát hiện trước đó, chưa kiểm tra lại: nó tải mã từ internet rồi chạy (tại install.sh). Phát hiện trước "
             "đó, chưa kiểm tra lại: nó giấu mã."},
        {"hold with no findings", RepoGateStrings::headline(outcome(Level::hold, verdict({})), verdict({}), en),
         "Tarnu held npm in “proj”: ."},
        {"clone note en", RepoGateStrings::cloneNote(*hold.verdict, en, false),
         "Tarnu: “proj” looks risky: it runs code when you use git.\nLook before you install it or open it in an editor."},
        {"clone note vi, P", RepoGateStrings::cloneNote(*hold.verdict, vi, true),
         "Tarnu: “proj” có dấu hiệu rủi ro: nó chạy mã khi bạn dùng lệnh git.\nXem kỹ trước khi cài đặt hoặc mở bằng "
         "trình soạn thảo." +
             pVi},
        {"clone note of projection en", RepoGateStrings::cloneNote(projection, en, true),
         "Tarnu could not compare all dependencies in package-lock.json"},
        {"clone note of projection vi", RepoGateStrings::cloneNote(projection, vi, true),
         "Tarnu chưa đối chiếu được hết các gói phụ thuộc trong package-lock.json"},
        {"projection caution line", RepoGateStrings::line(projectionCaution, en, false),
         "caution\t\tTarnu: look at “proj” before you run npm: Tarnu could not compare all dependencies in "
         "package-lock.json.\t" +
             a4en},
        {"scoped fsmonitor en", RepoGateStrings::scopedLine(folder, true, false, false, en),
         scopedEnHead + "fsmonitor" + scopedEnMid + trustEn},
        {"scoped neither en", RepoGateStrings::scopedLine(folder, false, false, false, en),
         scopedEnHead + "fsmonitor" + scopedEnMid + trustEn},
        {"scoped filter en", RepoGateStrings::scopedLine(folder, false, true, false, en),
         scopedEnHead + "filter" + scopedEnMid + trustEn},
        {"scoped both en, withheld", RepoGateStrings::scopedLine(folder, true, true, true, en),
         scopedEnHead + "fsmonitor and filter" + scopedEnMid + withheldEn},
        {"scoped fsmonitor vi", RepoGateStrings::scopedLine(folder, true, false, false, vi),
         scopedViHead + "fsmonitor" + scopedViMid + trustVi},
        {"scoped filter vi", RepoGateStrings::scopedLine(folder, false, true, true, vi),
         scopedViHead + "bộ lọc (filter)" + scopedViMid + withheldVi},
        {"scoped both vi", RepoGateStrings::scopedLine(folder, true, true, false, vi),
         scopedViHead + "fsmonitor và bộ lọc (filter)" + scopedViMid + trustVi},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Calls each text builder directly with plain arguments, so a wrong word shows up here without a
// verdict around it. The argument values are short stand-alone pieces such as "t" and "p/l", which
// makes the fixed wording around them easy to see.
TEST(RepoGateStrings, NamedPiecesInBothLanguages) {
    using namespace RepoGateStrings;
    // A name holding the closing quotation mark goes in unchanged.
    const std::string name = "a”b";
    // The singular and plural forms are separate builders in English, "1 other issue" against "12
    // other issues", while the Vietnamese noun stays the same. Counts reach the plural builders as
    // text, already formatted by the caller.
    const std::vector<TextCase> cases = {
        {"headline en", riskyHeadline(name, "x", en), "Tarnu: “a”b” looks risky: x."},
        {"headline vi", riskyHeadline(name, "x", vi), "Tarnu: “a”b” có dấu hiệu rủi ro: x."},
        {"uncompared en", uncomparedDependencies("p/l", en), "Tarnu could not compare all dependencies in p/l"},
        {"uncompared vi", uncomparedDependencies("p/l", vi), "Tarnu chưa đối chiếu được hết các gói phụ thuộc trong p/l"},
        {"at least one en", atLeastOneMoreIssue("t", en), "t, and at least 1 other issue"},
        {"at least one vi", atLeastOneMoreIssue("t", vi), "t, và ít nhất 1 vấn đề khác"},
        {"at least n en", atLeastMoreIssues("t", "3", en), "t, and at least 3 other issues"},
        {"at least n vi", atLeastMoreIssues("t", "3", vi), "t, và ít nhất 3 vấn đề khác"},
        {"one en", oneMoreIssue("t", en), "t, and 1 other issue"},
        {"one vi", oneMoreIssue("t", vi), "t, và 1 vấn đề khác"},
        {"n en", moreIssues("t", "12", en), "t, and 12 other issues"},
        {"n vi", moreIssues("t", "12", vi), "t, và 12 vấn đề khác"},
        {"located en", located("t", "a.sh:2", en), "t (a.sh:2)"},
        {"located vi", located("t", "a.sh:2", vi), "t (tại a.sh:2)"},
        {"turned off en", settingTurnedOff("fsmonitor", name, en),
         "Tarnu turned off git's fsmonitor for “a”b” in this terminal because it runs the project's own code. Choose "
         "“Trust This Project” in Tarnu to turn it back on."},
        {"turned off vi", settingTurnedOff("fsmonitor", name, vi),
         "Tarnu đã tắt fsmonitor của git trong “a”b” ở terminal này vì nó chạy mã của chính dự án. Chọn “Tin dự án "
         "này” trong Tarnu để bật lại."},
        {"unlisted en", settingTurnedOffUnlisted("filter", name, en),
         "Tarnu turned off git's filter for “a”b” in this terminal because it runs the project's own code. Tarnu "
         "couldn't list every folder in this project, so it didn't trust it. Check again, or dismiss this warning."},
        {"unlisted vi", settingTurnedOffUnlisted("filter", name, vi),
         "Tarnu đã tắt filter của git trong “a”b” ở terminal này vì nó chạy mã của chính dự án. Tarnu không liệt kê "
         "được mọi thư mục trong dự án này nên chưa tin dự án. Hãy kiểm tra lại hoặc bỏ qua cảnh báo này."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Checks the phrase for each listed kind, then the cases where a fact on the finding replaces that
// phrase with a more exact one.
TEST(RepoGateStrings, KindAndSpecialPhrases) {
    struct Case {
        FindingKind kind;
        std::string en;
        std::string vi;
    };
    // Each phrase is a clause without a capital or a full stop, since it is placed after a colon
    // in a headline or after “Earlier finding, not rechecked:”. A new phrase has to read well in
    // both positions.
    const std::vector<Case> cases = {
        {FindingKind::repoRunsOnOpen, "it runs a command when the folder is opened", "nó chạy lệnh ngay khi mở thư mục"},
        {FindingKind::repoInstallScript, "it runs a suspicious command when installed or started",
         "nó chạy lệnh đáng ngờ khi cài đặt hoặc khởi chạy"},
        {FindingKind::repoRemoteLoader, "it downloads code and runs it", "nó tải mã từ internet rồi chạy"},
        {FindingKind::repoHiddenCode, "it hides code", "nó giấu mã"},
        {FindingKind::repoGitHook, "it runs code when you use git", "nó chạy mã khi bạn dùng lệnh git"},
        {FindingKind::repoMaliciousDependency, "it depends on a known malicious package",
         "nó dùng một gói đã biết là độc hại"},
        {FindingKind::repoMaliciousPackage, "it is itself a known malicious package",
         "bản thân nó là một gói độc hại đã biết"},
        {FindingKind::repoCompromisedVersion, "it uses a release of a package that was compromised",
         "nó dùng một bản phát hành bị chèn mã độc của một gói"},
        {FindingKind::repoUntrustedSource, "it installs code from outside the package registry",
         "nó cài mã từ ngoài kho gói chính thức"},
        {FindingKind::repoAgentRedirect, "it sends your AI agent's traffic to another server",
         "nó chuyển dữ liệu của trợ lý AI sang máy chủ khác"},
        {FindingKind::repoAgentInstruction, "its notes tell AI agents to run a command",
         "ghi chú của nó bảo trợ lý AI chạy một lệnh"},
        {FindingKind::repoUncheckedRunPath, "it runs code Tarnu could not finish checking",
         "nó chạy mã mà Tarnu chưa kiểm tra hết"},
        {FindingKind::scriptSuspicious, "it looks suspicious", "nó có dấu hiệu đáng ngờ"},
    };
    // Here the bare names en and vi are the language constants from the top of the file, while
    // c.en and c.vi are the expected texts that happen to share those names.
    for (const auto& c : cases) {
        EXPECT_EQ(RepoGateStrings::kindPhrase(c.kind, en), c.en);
        EXPECT_EQ(RepoGateStrings::kindPhrase(c.kind, vi), c.vi);
    }

    // A hidden code finding normally reads "it hides code". The long line rule in its evidence
    // changes that to the very long line wording, so the evidence object must exist before the
    // rule can be set on it.
    auto longLine = finding(FindingKind::repoHiddenCode, RiskLevel::high);
    longLine.facts.repoEvidence = RepoFindingEvidence{};
    longLine.facts.repoEvidence->ruleID = std::string(RepoFindingEvidence::longLineRule);
    // The reason "private" turns "it is itself a known malicious package" into the weaker claim
    // that only the name matches. In the same way, an unconfirmed version below turns a
    // compromised release into a package with reported releases.
    auto named = finding(FindingKind::repoMaliciousPackage, RiskLevel::high);
    named.facts.reason = "private";
    auto reported = finding(FindingKind::repoCompromisedVersion, RiskLevel::high);
    reported.facts.versionUnconfirmed = true;
    const std::vector<std::tuple<Finding, std::string, std::string>> special = {
        {longLine, "it has a very long line where code can hide", "nó có một dòng rất dài, nơi mã có thể bị giấu"},
        {named, "its name matches a known malicious package", "tên của nó trùng với một gói độc hại đã biết"},
        {reported, "it uses a package with releases reported as malicious",
         "nó dùng một gói có bản phát hành bị báo là độc hại"},
    };
    // These go through reason rather than kindPhrase, because the kind alone cannot tell the
    // special cases apart; the facts of the finding are needed.
    for (const auto& [f, wantEn, wantVi] : special) {
        EXPECT_EQ(RepoGateStrings::reason(verdict({f}), en), wantEn);
        EXPECT_EQ(RepoGateStrings::reason(verdict({f}), vi), wantVi);
    }
}

// The reason names one finding and folds the rest into a number. That number is the weight of all
// findings plus the uncounted ones, less one for the finding that is named.
TEST(RepoGateStrings, ReasonPicksTopFindingAndCountsTheRest) {
    // The medium finding comes first on purpose: position alone must not make it the top one. With
    // three findings of weight 1, one is named and "2 other issues" remain.
    auto low = finding(FindingKind::repoHiddenCode, RiskLevel::medium);
    auto top = finding(FindingKind::repoRemoteLoader, RiskLevel::high);
    top.facts.file = "a.sh";
    auto sameRisk = finding(FindingKind::repoGitHook, RiskLevel::high);
    // A later finding of the same risk does not replace the top one.
    EXPECT_EQ(RepoGateStrings::reason(verdict({low, top, sameRisk}), en),
              "it downloads code and runs it (a.sh), and 2 other issues");
    EXPECT_EQ(RepoGateStrings::reason(verdict({low, top, sameRisk}), vi),
              "nó tải mã từ internet rồi chạy (tại a.sh), và 2 vấn đề khác");

    // One finding with a count of 2 leaves 1 after it is named, and the 3 uncounted ones bring the
    // remainder to 4. Because the uncounted number is a lower bound, the text has to say "at least
    // 4".
    auto counted = finding(FindingKind::repoHiddenCode, RiskLevel::high);
    counted.facts.count = 2;
    auto v = verdict({counted});
    v.uncounted = 3;
    v.uncountedIsLowerBound = true;
    EXPECT_EQ(RepoGateStrings::reason(v, en), "it hides code, and at least 4 other issues");
    EXPECT_EQ(RepoGateStrings::reason(v, vi), "nó giấu mã, và ít nhất 4 vấn đề khác");

    struct CountCase {
        std::int64_t uncounted;
        bool lowerBound;
        std::string en;
        std::string vi;
    };
    // The single finding is used up by being named, so the remainder equals the uncounted number.
    // The rows cover the singular form, exact and as a lower bound, and the step to the plural at
    // 2.
    for (const auto& c : std::vector<CountCase>{{1, false, ", and 1 other issue", ", và 1 vấn đề khác"},
                                                {1, true, ", and at least 1 other issue", ", và ít nhất 1 vấn đề khác"},
                                                {2, false, ", and 2 other issues", ", và 2 vấn đề khác"}}) {
        auto w = verdict({finding(FindingKind::repoHiddenCode, RiskLevel::high)});
        w.uncounted = c.uncounted;
        w.uncountedIsLowerBound = c.lowerBound;
        EXPECT_EQ(RepoGateStrings::reason(w, en), "it hides code" + c.en);
        EXPECT_EQ(RepoGateStrings::reason(w, vi), "nó giấu mã" + c.vi);
    }

    // A count below 1 weighs 1; an unchecked run path always weighs 1.
    auto zero = finding(FindingKind::repoHiddenCode, RiskLevel::high);
    // Taken at face value the counts 0 and 9 would give a remainder of 8. With both weighing 1 the
    // total is 2, and after the named finding 1 is left.
    zero.facts.count = 0;
    auto unchecked = finding(FindingKind::repoUncheckedRunPath, RiskLevel::medium);
    unchecked.facts.count = 9;
    EXPECT_EQ(RepoGateStrings::reason(verdict({zero, unchecked}), en), "it hides code, and 1 other issue");

    // The unchecked input label stands in for a missing place; the first
    // required-cap label follows.
    auto path = finding(FindingKind::repoUncheckedRunPath, RiskLevel::high);
    // The first label gives the place after its "run-input:" prefix. The second splits at its
    // colons into a limit name and two numbers, "importDepth", 16 and 16, which are shown as
    // "[importDepth 16/16]".
    EXPECT_EQ(RepoGateStrings::reason(verdict({path}, {"run-input:scripts/x.js", "required-cap:importDepth:16:16"}), en),
              "it runs code Tarnu could not finish checking (scripts/x.js) [importDepth 16/16]");
    // Only required-cap labels are named: a workspace limit adds none, in
    // either language.
    const auto workspaceCut = verdict({path}, {"run-input:package.json", "workspaces", "workspace-cap:members:2000:2000"});
    // The Vietnamese check looks only for the opening square bracket, as that character appears
    // solely when a limit is named; the rest of the sentence is covered elsewhere.
    EXPECT_EQ(RepoGateStrings::reason(workspaceCut, en), "it runs code Tarnu could not finish checking (package.json)");
    EXPECT_EQ(RepoGateStrings::reason(workspaceCut, vi).find('['), std::string::npos);
    // The same workspace labels now have a required limit behind them, so the search must pass
    // over them to reach it. The fanOut limit is also shown with the thing it counts,
    // reachableFiles, in front of 200/200.
    EXPECT_EQ(RepoGateStrings::reason(verdict({path}, {"run-input:package.json", "workspaces",
                                                       "workspace-cap:members:2000:2000",
                                                       "required-cap:fanOut:200:200"}),
                                      en),
              "it runs code Tarnu could not finish checking (package.json) [fanOut: reachableFiles 200/200]");

    // Files that kept changing while they were read say so.
    auto changed = finding(FindingKind::repoUncheckedRunPath, RiskLevel::medium);
    // The reason has to equal the shared constant to trigger this wording. It replaces the usual
    // phrase for an unchecked run path, which would otherwise say only that the check did not
    // finish.
    changed.facts.reason = std::string(RepoGateStrings::changedWhileCheckedReason);
    EXPECT_EQ(RepoGateStrings::reason(verdict({changed}), en), "its files changed while Tarnu was checking them");
    EXPECT_EQ(RepoGateStrings::reason(verdict({changed}), vi),
              "các tệp của nó thay đổi trong lúc Tarnu đang kiểm tra");
}

// A text of up to 48 characters is kept whole; a longer one loses its middle so that its start and
// its end, where a file name sits, both stay readable.
TEST(RepoGateStrings, PlacesAndMiddleCut) {
    const std::string of48(48, 'a');
    // These are 23 + 1 + 25 = 49 characters, one over the limit. The cut keeps the first 23 and
    // the last 24 with the ellipsis between them, 48 in all, so the X and one c disappear.
    const std::string of49 = std::string(23, 'b') + "X" + std::string(25, 'c');
    EXPECT_EQ(RepoGateStrings::middleCut(of48), of48);
    EXPECT_EQ(RepoGateStrings::middleCut(of49), std::string(23, 'b') + "…" + std::string(24, 'c'));
    // Characters, not bytes: 49 two-byte letters are cut, 48 are not.
    std::string accented;
    // The 48 letters take 96 bytes in UTF-8, so a limit that counted bytes would cut this text.
    for (int i = 0; i < 48; ++i) accented += "é";
    EXPECT_EQ(RepoGateStrings::middleCut(accented), accented);

    // One finding gains facts step by step, and the place grows with it: nothing at first, then
    // file and line, then the package in front. The order of the steps matters because each check
    // relies on the facts set before it.
    auto f = finding(FindingKind::repoMaliciousDependency, RiskLevel::high);
    EXPECT_EQ(RepoGateStrings::place(f, en), std::nullopt);
    f.facts.file = "package.json";
    f.facts.repoEvidence = RepoFindingEvidence{};
    f.facts.repoEvidence->line = 12;
    EXPECT_EQ(RepoGateStrings::place(f, en), "package.json:12");
    f.facts.package = "evil";
    f.facts.version = "1.0.0";
    EXPECT_EQ(RepoGateStrings::place(f, en), "evil@1.0.0 in package.json:12");
    EXPECT_EQ(RepoGateStrings::place(f, vi), "evil@1.0.0 trong package.json:12");
    // The version is joined on with "@" only when it is a single one. A list such as "1.0.0,
    // 1.0.1" would read as one odd version, so just the package name stays.
    f.facts.version = "1.0.0, 1.0.1";
    EXPECT_EQ(RepoGateStrings::place(f, en), "evil in package.json:12");
    f.facts.version = "1.0.0";
    // An unconfirmed version is left out even when it is a single one, since the text must not
    // state it as fact. With the file gone too, only the bare package name remains.
    f.facts.versionUnconfirmed = true;
    f.facts.file.reset();
    EXPECT_EQ(RepoGateStrings::place(f, en), "evil");
}

// The command and the file name come from outside the gate and end up in a line split by tabs. A
// tab inside the command must not add a field, so the count stays at the three separators of a
// caution line.
TEST(RepoGateStrings, FieldsAreSanitized) {
    auto o = outcome(Level::caution, verdict({finding(FindingKind::repoHiddenCode, RiskLevel::high)}), "np\tm");
    // The literal is split in two because a hex escape takes every hex digit that follows it;
    // written together, the "b" would become part of the escape instead of a letter after it.
    o.verdict->findings[0].facts.file = std::string("a\x7f") + "b";
    const auto line = RepoGateStrings::line(o, en, false);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3);
    EXPECT_EQ(line.find('\x7f'), std::string::npos);
}

// A hold's tag is either the verdict's approval identifier, which lets this version be trusted, or
// "run-once" when trust must not be recorded.
TEST(RepoGateStrings, SourceTag) {
    auto gitHold = outcome(Level::hold, verdict({finding(FindingKind::repoGitHook, RiskLevel::high)}));
    gitHold.trigger->kind = RepoTrigger::Kind::git;
    EXPECT_EQ(gitHold.sourceTag(), gitHold.verdict->gitApprovalID());
    EXPECT_EQ(gitHold.sourceTag().size(), 64u);
    // Every trusted hold names the version shown, whatever the trigger.
    for (auto kind : {RepoTrigger::Kind::gitConfig, RepoTrigger::Kind::install, RepoTrigger::Kind::editor}) {
        auto other = gitHold;
        other.trigger->kind = kind;
        EXPECT_EQ(other.sourceTag(), gitHold.verdict->gitApprovalID());
    }
    auto untriggered = gitHold;
    untriggered.trigger.reset();
    EXPECT_EQ(untriggered.sourceTag(), gitHold.verdict->gitApprovalID());
    // Each change is enough by itself to turn the tag into "run-once": no verdict, an unstable
    // one, a terminal-only, timed out or unread outcome, or a skipped label saying that a link or
    // a workspace listing was refused. The last row lists two labels together.
    for (auto change : std::vector<std::function<void(RepoCheckOutcome&)>>{
             [](auto& o) { o.verdict.reset(); }, [](auto& o) { o.verdict->stable = false; },
             [](auto& o) { o.terminalOnly = true; }, [](auto& o) { o.timedOut = true; },
             [](auto& o) { o.unread = true; },
             [](auto& o) { o.verdict->skipped = {"refused-external-git-link"}; },
             [](auto& o) { o.verdict->skipped = {"refused-external-stamped-link"}; },
             [](auto& o) { o.verdict->skipped = {"required-no-retry:workspaces", "workspace-listing-refused"}; }}) {
        // A fresh copy for each change keeps the cases apart; otherwise the first change would
        // hide whether the later ones have an effect.
        auto o = gitHold;
        change(o);
        EXPECT_EQ(o.sourceTag(), "run-once");
    }
    // A caution has no approval to record, so its tag is empty rather than "run-once", even for an
    // unstable verdict that would have made a hold run once.
    auto cautionOutcome = gitHold;
    cautionOutcome.level = Level::caution;
    cautionOutcome.verdict->stable = false;
    EXPECT_EQ(cautionOutcome.sourceTag(), "");
    EXPECT_EQ(RepoCheckOutcome::nothingToCheck(), RepoCheckOutcome{});
}

// A value blocks notifications only if the whole text is a signed 64-bit integer, with one
// optional sign. Both ends of that range block, while 9223372036854775808, one past the top, does
// not count as a number and leaves them allowed.
TEST(RepoCheckNotify, AllowedOnlyWithoutANumericTestSeam) {
    const std::vector<std::pair<std::string, bool>> values = {
        {"+5", false}, {"-0", false}, {"123", false}, {"9223372036854775807", false}, {"-9223372036854775808", false},
        {"", true},    {"+", true},   {"-", true},    {"12a", true},               {" 12", true},
        {"9223372036854775808", true}, {"+-1", true}, {"1.5", true}};
    for (const auto& [value, allowed] : values) {
        const std::map<std::string, std::string> env = {{"TARNU_CHECK_TEST_STALL_MS", value}};
        EXPECT_EQ(RepoCheckNotify::allowed(env, true), allowed) << "'" << value << "'";
        // With the second argument false the variable has no effect, whatever its value.
        EXPECT_TRUE(RepoCheckNotify::allowed(env, false)) << value;
    }
    EXPECT_TRUE(RepoCheckNotify::allowed({}, true));
    EXPECT_TRUE(RepoCheckNotify::allowed({{"OTHER", "1"}}, true));
}

// Covers two linked decisions: whether an outcome posts a notification, and whether its text may
// point at the review screen. The second needs the first and more besides.
TEST(RepoCheckNotify, PostsAndPointsAtReview) {
    const FileURL home = *FileURL::fromPath("/home/u", true);
    // The guard is a pair of functions, so each condition can be made to fail alone. The two
    // failing guards borrow the other half from this one, which leaves a single cause for each
    // false result below.
    const RepoReviewGuard yes{[](const RepoVerdict&) { return true; },
                              [](const FileURL& root, const FileURL&) { return std::optional<FileURL>(root); }};
    const RepoReviewGuard noRaise{[](const RepoVerdict&) { return false; }, yes.displayFolder};
    const RepoReviewGuard noFolder{yes.wouldRaise, [](const FileURL&, const FileURL&) { return std::optional<FileURL>(); }};

    const auto hold = outcome(Level::hold, verdict({finding(FindingKind::repoGitHook, RiskLevel::high)}));
    // A cached result was not scanned just now, so posting it again would repeat a notification;
    // only a run from the hook still posts it.
    auto cached = hold;
    cached.scanned = false;
    auto projection = outcome(Level::caution, verdict({}, {"dependency-projection:package-lock.json"}, RiskLevel::clean));
    auto projectionHold = projection;
    // Only the level differs from the caution above, which shows that a projection verdict is kept
    // quiet because it is a caution and not because of its label.
    projectionHold.level = Level::hold;

    struct Case {
        std::string name;
        RepoCheckOutcome outcome;
        bool hook;
        bool posts;
    };
    const std::vector<Case> cases = {
        {"scanned hold", hold, false, true},
        {"cached hold", cached, false, false},
        {"cached hold from the hook", cached, true, true},
        {"ok", outcome(Level::ok, verdict({})), true, false},
        {"no verdict", outcome(Level::hold, std::nullopt), true, false},
        {"projection caution", projection, true, false},
        {"projection hold", projectionHold, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RepoCheckNotify::posts(c.outcome, c.hook), c.posts) << c.name;
        // With notifications allowed and a guard that agrees to everything, pointing at the review
        // must match posting exactly. Otherwise the text could send the user to a screen with
        // nothing new on it.
        EXPECT_EQ(RepoCheckNotify::pointsAtReview(c.outcome, c.hook, true, home, yes), c.posts) << c.name;
    }
    // This hold passes in the table above, so each of these three lines fails for one reason:
    // notifications not allowed, the verdict not raised, or no folder to display.
    EXPECT_FALSE(RepoCheckNotify::pointsAtReview(hold, false, false, home, yes));
    EXPECT_FALSE(RepoCheckNotify::pointsAtReview(hold, false, true, home, noRaise));
    EXPECT_FALSE(RepoCheckNotify::pointsAtReview(hold, false, true, home, noFolder));
}

// The name and the key are spelled out as literals because sender and receiver must agree on them;
// changing either constant alone would otherwise pass unnoticed.
TEST(RepoGateProtocol, FlaggedNotificationCarriesTheRoot) {
    EXPECT_EQ(RepoGateProtocol::flaggedNotification(), "com.korvanel.tarnu.repo.flagged");
    EXPECT_EQ(RepoGateProtocol::rootKey, "root");
    EXPECT_EQ(RepoCheckNotify::testSeam, "TARNU_CHECK_TEST_STALL_MS");
    // Records what is posted instead of delivering it, so the test can inspect the payload and
    // then feed the same notification to the reading side for a round trip.
    RecordingNotifications centre;
    RepoGateProtocol::postFlagged(centre, verdict({}));
    ASSERT_EQ(centre.posted().size(), 1u);
    const auto posted = centre.posted().front();
    EXPECT_EQ(posted.name, "com.korvanel.tarnu.repo.flagged");
    EXPECT_EQ(posted.userInfo, (NotificationInfo{{"root", std::string("/work/proj")}}));
    EXPECT_EQ(RepoGateProtocol::flaggedRoot(posted), "/work/proj");

    // The reader accepts a root only if it is text, holds an absolute path and arrives under the
    // expected name. Each line breaks one of these, and each gives no root rather than an error.
    EXPECT_EQ(RepoGateProtocol::flaggedRoot({posted.name, {{"root", std::string("relative")}}}), std::nullopt);
    EXPECT_EQ(RepoGateProtocol::flaggedRoot({posted.name, {{"root", std::int64_t{1}}}}), std::nullopt);
    EXPECT_EQ(RepoGateProtocol::flaggedRoot({"other", {{"root", std::string("/a")}}}), std::nullopt);
}

}  // namespace
}  // namespace tarnu
