/*
 * Builds the English and Vietnamese texts for a gate check's answer, and decides when a verdict is
 * posted or pointed at for review. The path runs from a verdict's findings through reason(), which
 * picks the riskiest one and adds its place and the number of others, into headline(), line() and
 * cloneNote(), which wrap it in sentences. Names and paths are cleaned and shortened before they
 * enter a sentence, and finished fields are sanitized before tabs or a line feed join them. The
 * notification functions at the end send and read back a verdict's root path.
 */
#include "repogate/verdicts/repo_gate_strings.h"

#include <charconv>
#include <cstdint>
#include <initializer_list>

#include "core/base/identity.h"
#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"
#include "core/repo-state/repo_finding_evidence.h"
#include "rules/analysis/paste_protocol.h"

namespace tarnu {

namespace {

bool vi(Language language) { return language == Language::vi; }
// English comes first and Vietnamese second. Both have the same type, so swapped arguments would
// compile and show the wrong language. A language other than vi gets the English text.
std::string pick(Language language, std::string_view en, std::string_view viText) {
    return std::string(vi(language) ? viText : en);
}

std::string lastComponent(const FileURL& url) {
    // Trailing slashes go first, or "/work/app/" would give an empty name instead of "app". The
    // size check keeps the single slash of the root path, for which the result is an empty string.
    std::string path = url.path();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderText(const FileURL& url) { return SafeText::clean(lastComponent(url), 60); }

// Only a caution counts: a hold whose verdict rests on the projection alone is still worth
// posting.
bool projectionCaution(const RepoCheckOutcome& outcome) {
    return outcome.level == PasteVerdict::Level::caution && outcome.verdict && outcome.verdict->projectionOnly();
}

// The shared head of the posting and review decisions.
bool worthPosting(const RepoCheckOutcome& outcome, bool hook) {
    // pointsAtReview() dereferences the verdict after this returns true, so the test for its
    // presence must stay. An answer that this call did not scan itself passes only for a hook.
    return outcome.verdict && outcome.level != PasteVerdict::Level::ok && (outcome.scanned || hook) &&
           !projectionCaution(outcome);
}

std::string joined(std::initializer_list<std::string_view> parts) {
    // The sizes are added up first so that one allocation holds the whole text.
    std::size_t size = 0;
    for (const std::string_view part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (const std::string_view part : parts) out += part;
    return out;
}

// The opening sentence both turned-off-setting texts share.
std::string turnedOffOpening(std::string_view setting, std::string_view project, Language language) {
    if (vi(language)) {
        return joined({"Tarnu đã tắt ", setting, " của git trong “", project,
                       "” ở terminal này vì nó chạy mã của chính dự án."});
    }
    return joined({"Tarnu turned off git's ", setting, " for “", project,
                   "” in this terminal because it runs the project's own code."});
}

}  // namespace

std::string RepoGateStrings::riskyHeadline(std::string_view name, std::string_view issue, Language language) {
    return joined({"Tarnu: “", name, vi(language) ? "” có dấu hiệu rủi ro: " : "” looks risky: ", issue, "."});
}

std::string RepoGateStrings::uncomparedDependencies(std::string_view place, Language language) {
    return joined({vi(language) ? "Tarnu chưa đối chiếu được hết các gói phụ thuộc trong "
                                : "Tarnu could not compare all dependencies in ",
                   place});
}

std::string RepoGateStrings::atLeastOneMoreIssue(std::string_view text, Language language) {
    return joined({text, vi(language) ? ", và ít nhất 1 vấn đề khác" : ", and at least 1 other issue"});
}

std::string RepoGateStrings::atLeastMoreIssues(std::string_view text, std::string_view count, Language language) {
    if (vi(language)) return joined({text, ", và ít nhất ", count, " vấn đề khác"});
    return joined({text, ", and at least ", count, " other issues"});
}

std::string RepoGateStrings::oneMoreIssue(std::string_view text, Language language) {
    return joined({text, vi(language) ? ", và 1 vấn đề khác" : ", and 1 other issue"});
}

std::string RepoGateStrings::moreIssues(std::string_view text, std::string_view count, Language language) {
    if (vi(language)) return joined({text, ", và ", count, " vấn đề khác"});
    return joined({text, ", and ", count, " other issues"});
}

std::string RepoGateStrings::located(std::string_view text, std::string_view place, Language language) {
    return joined({text, vi(language) ? " (tại " : " (", place, ")"});
}

std::string RepoGateStrings::settingTurnedOff(std::string_view setting, std::string_view project, Language language) {
    return turnedOffOpening(setting, project, language) +
           (vi(language) ? " Chọn “Tin dự án này” trong Tarnu để bật lại."
                         : " Choose “Trust This Project” in Tarnu to turn it back on.");
}

std::string RepoGateStrings::settingTurnedOffUnlisted(std::string_view setting, std::string_view project,
                                                      Language language) {
    return turnedOffOpening(setting, project, language) +
           (vi(language) ? " Tarnu không liệt kê được mọi thư mục trong dự án này nên chưa tin dự án. Hãy kiểm tra "
                           "lại hoặc bỏ qua cảnh báo này."
                         : " Tarnu couldn't list every folder in this project, so it didn't trust it. Check again, "
                           "or dismiss this warning.");
}

std::string RepoGateStrings::middleCut(std::string_view text) {
    // Cleaning runs before the count, so the length is measured on the text that will be shown.
    // The cut itself works on characters and not bytes, so a multi-byte letter is never split.
    std::string cleaned = SafeText::clean(text, SafeText::noLimit);
    const auto characters = unicode::characters(cleaned);
    // A text of 48 characters is returned whole, and one of 49 or more becomes 23 + 1 + 24 = 48.
    // The limit also keeps the head and tail from overlapping and the subtraction of 24 below from
    // wrapping around.
    if (characters.size() < 49) return cleaned;
    std::string out;
    for (std::size_t index = 0; index < 23; ++index) out += characters[index];
    out += "…";
    for (std::size_t index = characters.size() - 24; index < characters.size(); ++index) out += characters[index];
    return out;
}

// The phrases start in lower case and have no full stop, because they follow a colon and the
// caller may still add a place or a count before ending the sentence.
std::string RepoGateStrings::kindPhrase(FindingKind kind, Language language) {
    switch (kind) {
        case FindingKind::repoRunsOnOpen:
            return pick(language, "it runs a command when the folder is opened", "nó chạy lệnh ngay khi mở thư mục");
        case FindingKind::repoInstallScript:
            return pick(language, "it runs a suspicious command when installed or started",
                        "nó chạy lệnh đáng ngờ khi cài đặt hoặc khởi chạy");
        case FindingKind::repoRemoteLoader:
            return pick(language, "it downloads code and runs it", "nó tải mã từ internet rồi chạy");
        case FindingKind::repoHiddenCode: return pick(language, "it hides code", "nó giấu mã");
        case FindingKind::repoGitHook:
            return pick(language, "it runs code when you use git", "nó chạy mã khi bạn dùng lệnh git");
        case FindingKind::repoMaliciousDependency:
            return pick(language, "it depends on a known malicious package", "nó dùng một gói đã biết là độc hại");
        case FindingKind::repoMaliciousPackage:
            return pick(language, "it is itself a known malicious package", "bản thân nó là một gói độc hại đã biết");
        case FindingKind::repoCompromisedVersion:
            return pick(language, "it uses a release of a package that was compromised",
                        "nó dùng một bản phát hành bị chèn mã độc của một gói");
        case FindingKind::repoUntrustedSource:
            return pick(language, "it installs code from outside the package registry",
                        "nó cài mã từ ngoài kho gói chính thức");
        case FindingKind::repoAgentRedirect:
            return pick(language, "it sends your AI agent's traffic to another server",
                        "nó chuyển dữ liệu của trợ lý AI sang máy chủ khác");
        case FindingKind::repoAgentInstruction:
            return pick(language, "its notes tell AI agents to run a command", "ghi chú của nó bảo trợ lý AI chạy một lệnh");
        case FindingKind::repoUncheckedRunPath:
            return pick(language, "it runs code Tarnu could not finish checking", "nó chạy mã mà Tarnu chưa kiểm tra hết");
        // A kind without its own case gets this general phrase, so adding a kind to the enum
        // raises no error here and shows this text until a case is added.
        default: return pick(language, "it looks suspicious", "nó có dấu hiệu đáng ngờ");
    }
}

std::optional<std::string> RepoGateStrings::place(const Finding& finding, Language language) {
    const auto& facts = finding.facts;
    std::optional<std::string> file;
    if (facts.file) {
        std::string cut = middleCut(*facts.file);
        if (!cut.empty()) {
            // The line number is added after the cut, so shortening a long path cannot remove it.
            if (facts.repoEvidence && facts.repoEvidence->line) cut += ":" + std::to_string(*facts.repoEvidence->line);
            file = std::move(cut);
        }
    }
    std::optional<std::string> package;
    if (facts.package) {
        std::string cleaned = SafeText::clean(*facts.package, 60);
        if (!cleaned.empty()) package = std::move(cleaned);
    }
    std::optional<std::string> version;
    if (facts.versionUnconfirmed != true && facts.version) {
        std::string cleaned = SafeText::clean(*facts.version, 30);
        // A text with a comma, such as "1.0.1,1.0.2", is left out, since after the "@" it would
        // read as one version. The package is then named alone.
        if (!cleaned.empty() && cleaned.find(',') == std::string::npos) version = std::move(cleaned);
    }
    if (package) {
        std::string out = *package;
        if (version) out += "@" + *version;
        if (file) out += (vi(language) ? " trong " : " in ") + *file;
        return out;
    }
    return file;
}

std::string RepoGateStrings::reason(const RepoVerdict& verdict, Language language) {
    if (verdict.projectionOnly()) {
        // If the projection has no label, control falls through and the findings are described in
        // the ordinary way.
        if (const auto projection = verdict.incompleteProjection()) {
            return uncomparedDependencies(middleCut(*projection), language);
        }
    }
    // Guards the call to front() below. The uncounted number is not reported either when there is
    // no finding to lead with.
    if (verdict.findings.empty()) return {};
    const Finding* top = &verdict.findings.front();
    // Counts every issue including the leading one, which is taken off after the loop. With 2
    // uncounted, one finding without a count and one with a count of 3, the total is 2 + 1 + 3 - 1
    // = 5 others.
    std::int64_t others = verdict.uncounted;
    for (const Finding& finding : verdict.findings) {
        // The strict comparison keeps the earliest of several findings with equal risk, so the
        // order of the findings decides which one leads.
        if (finding.risk > top->risk) top = &finding;
        const auto count = finding.facts.count;
        // An unchecked run path is one issue whatever its count says.
        if (finding.kind == FindingKind::repoUncheckedRunPath || !count) {
            others += 1;
        } else {
            // A count below 1 still adds 1, so a finding cannot lower the total. A leading finding
            // with a count of 3 leaves 2 of its own among the others.
            others += *count < 1 ? 1 : *count;
        }
    }
    others -= 1;

    const auto& facts = top->facts;
    std::string out;
    // These special cases must come before kindPhrase(), which sees only the kind and would give
    // the general wording. The long-line rule is tested first and wins whatever the finding's kind
    // is.
    if (facts.repoEvidence && facts.repoEvidence->ruleID == RepoFindingEvidence::longLineRule) {
        out = pick(language, "it has a very long line where code can hide", "nó có một dòng rất dài, nơi mã có thể bị giấu");
    } else if (top->kind == FindingKind::repoMaliciousPackage && facts.reason == "private") {
        out = pick(language, "its name matches a known malicious package", "tên của nó trùng với một gói độc hại đã biết");
    } else if (top->kind == FindingKind::repoUncheckedRunPath && facts.reason == changedWhileCheckedReason) {
        out = pick(language, "its files changed while Tarnu was checking them",
                   "các tệp của nó thay đổi trong lúc Tarnu đang kiểm tra");
    } else if (top->kind == FindingKind::repoCompromisedVersion && facts.versionUnconfirmed == true) {
        out = pick(language, "it uses a package with releases reported as malicious",
                   "nó dùng một gói có bản phát hành bị báo là độc hại");
    } else {
        out = kindPhrase(top->kind, language);
    }

    auto detail = place(*top, language);
    // An unchecked run path may carry no file or package, so the verdict's own label stands in as
    // the place. It goes through middleCut() here because located() inserts its argument
    // unchanged.
    if (!detail && top->kind == FindingKind::repoUncheckedRunPath) {
        if (const auto label = verdict.uncheckedInputLabel()) detail = middleCut(*label);
    }
    if (detail) out = located(out, *detail, language);

    // The cap label goes between the place and the count, as in "it hides code (a.js:3) [label],
    // and 2 other issues".
    if (const auto cap = verdict.heldCapLabel()) out += " [" + *cap + "]";

    // One other issue has its own wording for the English singular, and zero adds nothing. When
    // the uncounted number is only a lower bound, the text says "at least".
    if (others == 1) {
        return verdict.uncountedIsLowerBound ? atLeastOneMoreIssue(out, language) : oneMoreIssue(out, language);
    }
    if (others > 1) {
        const std::string count = std::to_string(others);
        return verdict.uncountedIsLowerBound ? atLeastMoreIssues(out, count, language)
                                             : moreIssues(out, count, language);
    }
    return out;
}

namespace {

std::string commandText(const RepoCheckOutcome& outcome) {
    // Without a trigger the command is an empty string, and the sentences around it are built all
    // the same.
    return outcome.trigger ? SafeText::clean(outcome.trigger->command, 40) : std::string();
}

std::string cautionHeadline(const std::string& folder, const std::string& command, const std::string& why,
                            Language language) {
    return vi(language) ? "Tarnu: xem kỹ “" + folder + "” trước khi chạy " + command + ": " + why + "."
                        : "Tarnu: look at “" + folder + "” before you run " + command + ": " + why + ".";
}

// Index 0 is English and index 1 Vietnamese, the order pick() takes them in.
const std::string_view stillRunAdvice[] = {"Press Enter if you still want to run it.",
                                           "Nhấn Enter nếu bạn vẫn muốn chạy."};

}  // namespace

// The verdict is its own argument, so the outcome's optional one is not read here. The outcome
// supplies only the level and the command, while the folder and the reason come from the verdict
// passed in.
std::string RepoGateStrings::headline(const RepoCheckOutcome& outcome, const RepoVerdict& verdict,
                                      Language language) {
    if (outcome.level == PasteVerdict::Level::ok) return {};
    const std::string folder = folderText(verdict.root);
    const std::string command = commandText(outcome);
    const std::string why = reason(verdict, language);
    if (outcome.level == PasteVerdict::Level::caution) return cautionHeadline(folder, command, why, language);
    return vi(language) ? "Tarnu đã giữ lại " + command + " trong “" + folder + "”: " + why + "."
                        : "Tarnu held " + command + " in “" + folder + "”: " + why + ".";
}

std::string RepoGateStrings::line(const RepoCheckOutcome& outcome, Language language, bool review) {
    // The check for a verdict also covers the dereference in the return statement, so it must stay
    // ahead of everything else.
    if (outcome.level == PasteVerdict::Level::ok || !outcome.verdict) return "ok";
    const std::string tag = outcome.sourceTag();
    const bool hold = outcome.level == PasteVerdict::Level::hold;
    std::string advice;
    // Tested before the tag, because a timed-out hold is also tagged run-once by sourceTag() and
    // would otherwise get the "this time only" advice, without word of the check going on in the
    // background.
    if (outcome.timedOut) {
        advice = pick(language, "Not run. Esc then Enter (or Alt-Enter) runs it anyway; Tarnu finishes checking in the background.",
                      "Chưa chạy. Nhấn Esc rồi Enter (hoặc Alt-Enter) để vẫn chạy; Tarnu sẽ kiểm tra nốt ở chế độ nền.");
    } else if (tag == runOnceTag) {
        advice = pick(language, "Not run. Esc then Enter (or Alt-Enter) runs it anyway, this time only.",
                      "Chưa chạy. Esc rồi Enter (hoặc Alt-Enter) để vẫn chạy, chỉ lần này.");
    } else if (hold) {
        // Reached only by a hold whose tag is the verdict's approval identifier. The promise to
        // trust this version must stay tied to that tag: a run-once hold has been dealt with above
        // and must not be offered it.
        advice = pick(language,
                      "Not run. Esc then Enter (or Alt-Enter) runs it once and trusts this version: Tarnu holds it again if a project "
                      "file it watches changes, or if an update to its checks finds something more serious.",
                      "Chưa chạy. Esc rồi Enter (hoặc Alt-Enter) để chạy một lần và tin phiên bản này: Tarnu sẽ giữ lại lần nữa nếu "
                      "một tệp nó theo dõi trong dự án thay đổi, hoặc nếu bản cập nhật của các bước kiểm tra phát "
                      "hiện điều nghiêm trọng hơn.");
    } else {
        advice = pick(language, stillRunAdvice[0], stillRunAdvice[1]);
    }
    for (const Finding& finding : outcome.earlierFindings) {
        advice += " ";
        advice += pick(language, "Earlier finding, not rechecked: ", "Phát hiện trước đó, chưa kiểm tra lại: ");
        advice += kindPhrase(finding.kind, language);
        // located() gets the whole advice built so far and appends the place at its end, so the
        // brackets land right after this finding's phrase and before its full stop.
        if (const auto where = place(finding, language)) advice = located(advice, *where, language);
        advice += ".";
    }
    if (review && hold && !outcome.timedOut) {
        advice += " " + pick(language, "Details in Tarnu ▸ Review.", "Chi tiết trong Tarnu ▸ Xem lại.");
    }
    const std::string levelWord = hold ? "hold" : "caution";
    // Each field is sanitized by itself before joining. A tab inside a folder name would otherwise
    // shift the fields, and sanitizing the joined line would destroy the separators. A caution has
    // an empty tag, so its line begins with the level word and two tabs.
    return PasteProtocol::sanitize(levelWord) + "\t" + PasteProtocol::sanitize(tag) + "\t" +
           PasteProtocol::sanitize(headline(outcome, *outcome.verdict, language)) + "\t" +
           PasteProtocol::sanitize(advice);
}

std::string RepoGateStrings::uncheckedDependenciesLine(const RepoCheckOutcome& outcome, std::string_view missing,
                                                       Language language) {
    // This text can be asked for without a verdict, in which case the folder name between the
    // quotes is empty.
    const std::string folder = outcome.verdict ? folderText(outcome.verdict->root) : std::string();
    const std::string why = pick(language, "its dependencies were not compared with the known-bad package list (",
                                 "chưa đối chiếu các gói phụ thuộc với danh sách gói độc hại đã biết (") +
                            std::string(missing) + ")";
    // The two tabs enclose the empty source tag, so the headline stays the third field as in
    // line().
    return "caution\t\t" + PasteProtocol::sanitize(cautionHeadline(folder, commandText(outcome), why, language)) +
           "\t" + PasteProtocol::sanitize(pick(language, stillRunAdvice[0], stillRunAdvice[1]));
}

std::string RepoGateStrings::cloneNote(const RepoVerdict& verdict, Language language, bool review) {
    const std::string why = reason(verdict, language);
    // For a named projection the reason is already a full sentence that opens with "Tarnu", so it
    // is returned alone and not wrapped in riskyHeadline().
    if (verdict.projectionOnly()) return PasteProtocol::sanitize(why);
    const std::string folder = folderText(verdict.root);
    const std::string first = riskyHeadline(folder, why, language);
    std::string second = pick(language, "Look before you install it or open it in an editor.",
                              "Xem kỹ trước khi cài đặt hoặc mở bằng trình soạn thảo.");
    if (review) second += " " + pick(language, "Details in Tarnu ▸ Review.", "Chi tiết trong Tarnu ▸ Xem lại.");
    // The halves are sanitized apart so that the line feed between them survives.
    return PasteProtocol::sanitize(first) + "\n" + PasteProtocol::sanitize(second);
}

std::string RepoGateStrings::scopedLine(const FileURL& folder, bool fsmonitor, bool filter, bool trustWithheld,
                                        Language language) {
    const std::string name = folderText(folder);
    std::string what;
    if (fsmonitor && filter) {
        what = pick(language, "fsmonitor and filter", "fsmonitor và bộ lọc (filter)");
    } else if (filter) {
        what = pick(language, "filter", "bộ lọc (filter)");
    } else {
        // Also reached when neither flag is set, so a caller should have at least one of them
        // true.
        what = "fsmonitor";
    }
    // When trust was withheld, the text must not tell the user to choose "Trust This Project", so
    // the wording that suggests checking again is used.
    return PasteProtocol::sanitize(trustWithheld ? settingTurnedOffUnlisted(what, name, language)
                                                 : settingTurnedOff(what, name, language));
}

const std::string& RepoGateProtocol::flaggedNotification() {
    // Built on first use and kept for the rest of the run, so the returned reference stays valid.
    // The sender and the receiver below both take the name from here.
    static const std::string name = std::string(TarnuIdentity::bundleID) + ".repo.flagged";
    return name;
}

void RepoGateProtocol::postFlagged(DistributedNotifications& centre, const RepoVerdict& verdict) {
    const std::string path = verdict.root.path();
    // The same rule as in flaggedRoot(), so a root that the receiver would discard is not sent.
    // The empty test protects front().
    if (path.empty() || path.front() != '/') return;
    centre.post(flaggedNotification(), NotificationInfo{{std::string(rootKey), path}});
}

std::optional<std::string> RepoGateProtocol::flaggedRoot(const Notification& notification) {
    if (notification.name != flaggedNotification()) return std::nullopt;
    const auto found = notification.userInfo.find(std::string(rootKey));
    if (found == notification.userInfo.end()) return std::nullopt;
    // get_if gives a null pointer when the value is of another type, where std::get would throw.
    const auto* text = std::get_if<std::string>(&found->second);
    if (!text || text->empty() || text->front() != '/') return std::nullopt;
    return *text;
}

// In debug, "250", "+250" and "-5" give false, while an unset variable, "", "+" and "12ms" give
// true.
bool RepoCheckNotify::allowed(const std::map<std::string, std::string>& env, bool debug) {
    if (!debug) return true;
    const auto found = env.find(std::string(testSeam));
    if (found == env.end()) return true;
    std::string_view value = found->second;
    std::string text;
    // from_chars reads a minus sign but not a plus, so the sign is taken off here and only a minus
    // is put back. A second sign, as in "+-5", then fails the digit check below.
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        if (value.front() == '-') text = "-";
        value.remove_prefix(1);
    }
    if (value.empty()) return true;
    for (const char c : value) {
        if (c < '0' || c > '9') return true;
    }
    text += value;
    std::int64_t parsed = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // A number too large for 64 bits makes from_chars report an error, so it does not count as an
    // integer and the result is true.
    return !(result.ec == std::errc() && result.ptr == text.data() + text.size());
}

bool RepoCheckNotify::posts(const RepoCheckOutcome& outcome, bool hook) { return worthPosting(outcome, hook); }

bool RepoCheckNotify::pointsAtReview(const RepoCheckOutcome& outcome, bool hook, bool notify, const FileURL& home,
                                     const RepoReviewGuard& guard) {
    // worthPosting() must come first, as it proves that the verdict dereferenced below is there.
    if (!notify || !worthPosting(outcome, hook)) return false;
    // Calling an empty std::function throws, so each callback is tested before use, and a guard
    // without one gives false.
    if (!guard.wouldRaise || !guard.wouldRaise(*outcome.verdict)) return false;
    // A verdict that would raise a notice is still not pointed at unless there is a folder to show
    // its root under.
    return guard.displayFolder && guard.displayFolder(outcome.verdict->root, home).has_value();
}

}  // namespace tarnu
