/*
 * Turns a project's verdict into the notice shown for it. The nested-project filter first decides
 * which findings are displayed, then a comparison with what was allowed earlier picks the kinds
 * that may lead the notice, and the notice is filled in from the displayed verdict. A notice that
 * is not for open time also gets a stored trust context, filed under the notice's id. No notice
 * results when the filter removes every finding of a verdict that had some.
 */
#include <algorithm>
#include <chrono>

#include "core/base/canonical_path.h"
#include "core/foundation/safe_text.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

// The value is dereferenced unchecked, so issue() must supply one. The notice's occurrence field
// gets an occurrence of its own from a separate call.
Uuid freshID() { return *GuardNoticeOccurrence::issue().value; }

// The first finding of the highest risk among `candidates`.
const Finding* topOf(const std::vector<const Finding*>& candidates) {
    const Finding* top = nullptr;
    for (const Finding* finding : candidates) {
        // Strictly greater, so a tie goes to the earlier finding: medium, high, high picks the
        // second. An empty list gives null.
        if (!top || rawValue(finding->risk) > rawValue(top->risk)) top = finding;
    }
    return top;
}

}  // namespace

GuardNotice RepoGuard::riskyProjectNotice(const RepoVerdict& verdict, const std::optional<ShownFile::ID>& rootID,
                                          const std::optional<std::set<FindingKind>>& kinds, bool openTime,
                                          bool skipped) {
    // Both lists point into verdict.findings and are valid only as long as the verdict is.
    std::vector<const Finding*> all;
    std::vector<const Finding*> candidates;
    for (const Finding& finding : verdict.findings) {
        all.push_back(&finding);
        if (!kinds || kinds->contains(finding.kind)) candidates.push_back(&finding);
    }
    const Finding* top = topOf(candidates);
    // When no finding is of the wanted kinds, the riskiest of all leads instead; top stays null
    // only for a verdict without findings.
    if (!top) top = topOf(all);

    FindingFacts facts = top ? top->facts : FindingFacts{};
    // The facts start as a copy of the leading finding's; this and the next fields then replace
    // its values with ones for the whole project.
    facts.repoFindings = noticeFindingRows(verdict);
    const std::int64_t counted = static_cast<std::int64_t>(verdict.findings.size());
    // Three listed findings and two uncounted give 5. With none uncounted the total stays absent,
    // and so does the lower-bound mark below.
    facts.repoFindingsTotal = verdict.uncounted > 0 ? std::optional<std::int64_t>(counted + verdict.uncounted)
                                                    : std::nullopt;
    facts.repoFindingsTotalIsLowerBound =
        verdict.uncounted > 0 && verdict.uncountedIsLowerBound ? std::optional<bool>(true) : std::nullopt;
    facts.contentChangedAt = latestContentChange(verdict.findings);

    // Open-time notices offer no trustProject, in step with makeNotice, which stores no trust
    // context for them.
    std::vector<GuardAction> actions =
        openTime ? std::vector<GuardAction>{GuardAction::moveToTrash, GuardAction::dismiss, GuardAction::revealInFinder}
                 : std::vector<GuardAction>{GuardAction::moveToTrash, GuardAction::trustProject, GuardAction::dismiss,
                                            GuardAction::revealInFinder};
    std::optional<std::string> trigger;
    if (top && top->detail) trigger = SafeText::clean(*top->detail, 200);
    std::optional<AnalysisIncomplete> analysis;
    if (top && verdict.commandCompleteness) analysis = verdict.commandCompleteness->analysis(top->kind);
    std::optional<CheckScope> scope;
    // The skipped flag matters only at open time. Otherwise the scope stays absent, and makeNotice
    // tests that absence when it attaches project evidence.
    if (openTime) scope = skipped ? CheckScope::openTimeSkipped : CheckScope::openTime;

    // The risk is the verdict's, not the leading finding's: with the kinds narrowed, a medium
    // finding can lead a high notice. Without any finding the kind falls back to
    // repoInstallScript.
    return GuardNotice(GuardNotice::Init{
        .id = freshID(),
        .guardID = GuardID::repo(),
        .kind = top ? top->kind : FindingKind::repoInstallScript,
        .risk = verdict.risk,
        .title = "Risky project",
        .detail = std::nullopt,
        .subject = NoticeSubject::project(verdict.root),
        .actions = std::move(actions),
        .createdAt = std::chrono::system_clock::now(),
        .facts = std::move(facts),
        .trigger = std::move(trigger),
        .excerpt = top ? top->excerpt : std::nullopt,
        .subjectID = rootID,
        .ai = AIInfluence::none,
        .reviewed = false,
        .packDigest = std::nullopt,
        .budgetLane = verdict.risk == RiskLevel::high ? BudgetLane::exactIndicator : BudgetLane::standard,
        .evidenceWithheldOnSave = false,
        .analysisIncomplete = analysis,
        .occurrence = GuardNoticeOccurrence::issue(),
        .checkScope = scope,
        .nativePreviewReceipt = nullptr,
        .noticeEvidence = std::nullopt,
        .contentKey = contentKey(verdict, scope),
        .scanCutShort = verdict.incomplete,
        .scanComplete = std::nullopt,
        .captureMissingSubject = true,
    });
}

ChangeTime RepoGuard::latestContentChange(const std::vector<Finding>& findings) {
    if (findings.empty()) return {};
    ChangeTime latest;
    for (const Finding& finding : findings) {
        const auto& at = finding.facts.contentChangedAt.at;
        // One finding without a time makes the whole answer unknown, since that file might be the
        // latest: 10 and 30 give 30, but 10 and an unknown give nothing.
        if (!at) return {};
        if (!latest.at || *at > *latest.at) latest.at = at;
    }
    return latest;
}

std::optional<RepoRiskSummary> RepoGuard::escalationAboveAllowance(const RepoVerdictCache::Entry& entry,
                                                                   const RepoVerdict& verdict) {
    // The allowance counts only while it was given for the very verdict the entry holds; a
    // different fingerprint means there is nothing to compare with.
    if (!entry.allowedFingerprint || *entry.allowedFingerprint != entry.verdict.fingerprint) return std::nullopt;
    const auto allowed = entry.allowedSummary();
    if (!allowed) return std::nullopt;
    // The verdict passed in is the one measured, and it need not be the entry's own.
    return RepoRiskSummary::storedVerdict(verdict).escalation(*allowed);
}

std::optional<GuardNotice> RepoGuard::makeNotice(const RepoVerdict& verdict, const std::optional<ShownFile::ID>& rootID,
                                                 const std::optional<ShownFile::ID>& targetID, const RepoCheck& check,
                                                 bool openTime, const std::optional<RepoVerdictCache::Entry>& entry,
                                                 bool readMembership,
                                                 const std::function<void(const std::string&)>& onNestedFolder,
                                                 bool raisedOnly) {
    std::set<std::string> raisedRoots;
    if (raisedOnly) {
        // Standardized here because nestedVerdict looks folders up in standardized form; a raw
        // path could miss its match.
        for (const auto& [root, _] : state_.raised) raisedRoots.insert(standardized(root));
    }
    // Filled by the lookup while the filter runs, so it is complete only after
    // withoutNestedFindings returns.
    std::vector<std::string> noted;
    RepoVerdict display = withoutNestedFindings(
        verdict,
        [&](const std::string& folder) { return nestedVerdict(folder, raisedOnly, raisedRoots, check, noted); },
        [](const std::string& file) { return lastChange(file); },
        [&](const std::string& folder) { return isProjectRoot(folder, check); });

    std::optional<RepoWorktreeMembership> membership;
    // Without a root ID membership is not asked for, and then no high rows are offered either.
    if (readMembership && rootID) membership = worktreeMembership(verdict.root.path(), rootID);
    const std::optional<RepoHighDisplay> offered = membership ? verdict.highDisplay : std::nullopt;

    // A worktree's high notice is not lowered by the filter, unless the
    // offered high rows say outright that there are none.
    if (membership && verdict.risk == RiskLevel::high && rawValue(display.risk) < rawValue(RiskLevel::high) &&
        !(offered && !offered->clipped && offered->rows.empty())) {
        // Puts all findings back, for instance when a nested project took the only high one and
        // left medium. Missing or clipped rows are no proof that there are no high ones.
        display = verdict;
    }
    // Runs after the step above because it compares against the final display, and before the
    // return below so that the folders are passed on even when no notice is made.
    if (onNestedFolder) {
        for (const std::string& folder : foldersWithNewFindings(verdict, display, noted)) onNestedFolder(folder);
    }
    // A verdict that had no findings to begin with still goes on to a notice.
    if (display.findings.empty() && !verdict.findings.empty()) return std::nullopt;

    std::optional<RepoVerdictCache::Entry> working = entry;
    // The cache is read only if the caller brought no entry; if the path does not resolve, working
    // stays empty.
    if (!working) {
        if (const auto real = CanonicalPath::real(verdict.root.path())) working = check.cache.load(*real);
    }

    std::optional<RepoRiskSummary> escalation;
    const RepoRiskSummary displaySummary = RepoRiskSummary::storedVerdict(display);
    // The caller's entry is tried first, and its allowance must belong to the verdict stored in
    // it.
    if (entry && entry->allowedFingerprint && *entry->allowedFingerprint == entry->verdict.fingerprint) {
        if (const auto allowed = entry->allowedSummary()) escalation = displaySummary.escalation(*allowed);
    }
    std::optional<RiskLevel> allowedRisk;
    if (working) {
        const auto allowed = working->allowedSummary();
        // Second chance: an allowance given for the displayed fingerprint counts even if the entry
        // has since come to hold another verdict. The filter keeps the fingerprint, so a filtered
        // display can still match.
        if (!escalation && allowed && working->allowedFingerprint == display.fingerprint)
            escalation = displaySummary.escalation(*allowed);
        // Taken whether or not the fingerprints match, so it can be set while escalation is empty.
        if (allowed) allowedRisk = allowed->risk;
    }
    const auto kinds = escalatedKinds(display, escalation, allowedRisk);
    const bool skipped = openTime && state_.skipIDs.covers(display.root.path());

    GuardNotice notice = riskyProjectNotice(display, rootID, kinds, openTime, skipped);
    notice.repoWorktree = membership;
    notice.repoHighDisplay = offered;
    // The presentation state and the project evidence are read from the unfiltered verdict, since
    // the filter's rebuild does not pass the evidence on.
    notice.repoPresentationVersion = presentationVersion(display, verdict.presentationRead(), notice.checkScope);
    notice.repoProjectEvidence = notice.checkScope ? std::nullopt : verdict.projectEvidence;
    // Open-time notices end here, with neither a trust limit nor a stored context.
    if (openTime) return notice;

    // One shared object goes to both the notice and the trust context, so a limit set later
    // through either is seen by both.
    auto limit = std::make_shared<RepoLiveTrustLimit>(
        verdict.needsMembershipReread() ? std::optional<RepoTrustLimit>(RepoTrustLimit::membershipUnread) : std::nullopt);
    notice.repoTrustLimit = limit;
    // Keeps the full verdict rather than the filtered display, with its evidence stripped, along
    // with the generation in force when the notice was made.
    storeTrustContext(notice.id, TrustContext{
                                     .verdict = RepoVerdictCache::stripEvidence(verdict),
                                     .rootID = rootID,
                                     .targetID = targetID,
                                     .activation = state_.generation,
                                     .check = check,
                                     .limit = std::move(limit),
                                 });
    return notice;
}

}  // namespace tarnu
