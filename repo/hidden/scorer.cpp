/*
 * Turns raw hits into a bounded, ordered set of findings, plus a risk summary, a list of high rows
 * and project evidence. score drives the rest: it raises some risks by comparing hits, merges hits
 * that share a slot, sorts them, fits them to maxFindings and folds the overflow into the last
 * shown hit of its kind. The summary, high rows and evidence are built from the list before
 * merging, so the limit on findings does not shrink them. Text taken from hits passes through the
 * display helpers, which rewrite hosts and URLs or drop paths that cannot be shown unchanged. The
 * functions keep no state between calls.
 */
#include "repo/hidden/scorer.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"
#include "repo/hidden/finding_evidence_builder.h"

namespace tarnu::Scorer {
namespace {

bool isAdvisoryKind(FindingKind kind) {
    return kind == FindingKind::repoCompromisedVersion || kind == FindingKind::repoMaliciousDependency;
}

// Without a slot function in the policy, the kind alone is the slot, so merging leaves one hit per
// kind.
std::string slotOf(const RepoHit& hit, const ScoringPolicy& policy) {
    return policy.slot ? policy.slot(hit) : std::string(toString(hit.kind));
}

// With no isQuietGap in the policy no hit is a quiet gap, which turns off that tie rule in the
// merge.
bool quietGap(const RepoHit& hit, const ScoringPolicy& policy) {
    return policy.isQuietGap && policy.isQuietGap(hit.kind, hit.reason, momentName(hit));
}

// True for a high git hook hit with a stated reason other than core.hooksPath. Such a hit wins
// ties in its slot and is the one sort that can push another high hit out of a full list.
bool isHookSpecific(const RepoHit& hit) {
    return hit.kind == FindingKind::repoGitHook && hit.risk == RiskLevel::high && hit.reason &&
           *hit.reason != "core.hooksPath";
}

// Kinds that may take the place of another kind once the list is full, and that cannot be pushed
// out themselves.
bool isProtected(const RepoHit& hit) {
    return hit.kind == FindingKind::repoCompromisedVersion || hit.kind == FindingKind::repoMaliciousDependency ||
           hit.kind == FindingKind::repoMaliciousPackage || isHookSpecific(hit);
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// matched again: "a.b" becomes "a[.]b" and the next search starts at index 4, the "b". An empty
// pattern would match forever, so callers must pass a non-empty one.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string defangedHost(const std::string& host) { return replaceAll(host, ".", "[.]"); }

// Identity used to count what was left out. Advisory kinds count per slot, other kinds per file.
std::string key(const RepoHit& hit, const ScoringPolicy& policy) {
    if (isAdvisoryKind(hit.kind)) return slotOf(hit, policy);
    // The NUL is built with a count because a "\0" literal would append nothing. It keeps kind and
    // path apart, as a path cannot contain one.
    return std::string(toString(hit.kind)) + std::string(1, '\0') + hit.file;
}

// Normalising first makes composed and decomposed spellings of one name sort as equal.
std::string nfcKey(const std::optional<std::string>& s) { return unicode::nfc(s.value_or("")); }

}  // namespace

// A hit of this sort gets the milder title and cannot help raise a risk through independent
// families in score.
bool isSharedName(const RepoHit& hit) { return hit.kind == FindingKind::repoMaliciousPackage && hit.reason == "private"; }

std::string_view defaultMoment(FindingKind kind) {
    switch (kind) {
        case FindingKind::repoRunsOnOpen: return "folderOpen";
        case FindingKind::repoGitHook: return "gitHook";
        case FindingKind::repoMaliciousDependency:
        case FindingKind::repoMaliciousPackage:
        case FindingKind::repoCompromisedVersion:
        case FindingKind::repoUntrustedSource:
        case FindingKind::repoUncheckedRunPath: return "install";
        case FindingKind::repoAgentRedirect:
        case FindingKind::repoAgentInstruction: return "agentSession";
        default: return "runScript";
    }
}

// A moment recorded on the hit wins over the default for its kind.
std::string momentName(const RepoHit& hit) {
    return std::string(hit.moment ? toString(*hit.moment) : defaultMoment(hit.kind));
}

// Each flag matters for one kind only: versionUnconfirmed for repoCompromisedVersion, sharedName
// for repoMaliciousPackage.
std::string title(FindingKind kind, bool versionUnconfirmed, bool sharedName) {
    switch (kind) {
        case FindingKind::repoRunsOnOpen: return "Project runs a command when the folder is opened";
        case FindingKind::repoInstallScript: return "Project runs a suspicious command when installed or started";
        case FindingKind::repoRemoteLoader: return "Project downloads code and runs it";
        case FindingKind::repoHiddenCode: return "Project hides code";
        case FindingKind::repoGitHook: return "Project runs code on git commands";
        case FindingKind::repoMaliciousDependency: return "Project depends on a known malicious package";
        case FindingKind::repoMaliciousPackage:
            return sharedName ? "Shares a name with a known malicious package" : "Project is a known malicious package";
        case FindingKind::repoCompromisedVersion:
            return versionUnconfirmed ? "Project uses a package with releases reported as malicious"
                                      : "Project uses a package version reported as malicious";
        case FindingKind::repoUntrustedSource: return "Project installs code from outside the package registry";
        case FindingKind::repoAgentRedirect: return "Project sends its AI agent's traffic to another server";
        case FindingKind::repoAgentInstruction: return "Project's notes tell AI agents to run a command";
        case FindingKind::repoUncheckedRunPath: return "Project runs code the scan could not fully read";
        default: return "Project looks suspicious";
    }
}

// Higher risk comes first, then rule, package and advisory in rising order. Hits equal in all of
// these keep their earlier order, because score uses a stable sort.
bool precedes(const RepoHit& a, const RepoHit& b) {
    if (a.risk != b.risk) return a.risk > b.risk;
    if (a.rule != b.rule) return unicode::nfc(a.rule) < unicode::nfc(b.rule);
    if (const auto pa = nfcKey(a.package), pb = nfcKey(b.package); pa != pb) return pa < pb;
    return nfcKey(a.advisory) < nfcKey(b.advisory);
}

// Folds rest into last and returns one hit that stands for all of them. With three hits in rest
// and no count on the representative, the texts gain " +3" and the count becomes 1 + 3 = 4.
RepoHit absorb(std::vector<RepoHit> rest, RepoHit last) {
    RepoHit rep = std::move(last);
    if (rep.versionUnconfirmed) {
        const auto confirmed = std::find_if(rest.begin(), rest.end(), [](const RepoHit& h) { return !h.versionUnconfirmed; });
        // A confirmed hit is the better representative. The swap puts the unconfirmed one into
        // rest, so its IDs and targets are still merged below and the size stays the same.
        if (confirmed != rest.end()) std::swap(rep, *confirmed);
    }
    const std::string n = std::to_string(rest.size());
    for (const RepoHit& h : rest) {
        // A confirmed hit swapped in from further down the order may have a lower risk than the
        // one it replaced, so the group's highest is restored here.
        rep.risk = std::max(rep.risk, h.risk);
        rep.badIDs.insert(h.badIDs.begin(), h.badIDs.end());
        rep.highIDs.insert(h.highIDs.begin(), h.highIDs.end());
        rep.targets.insert(rep.targets.end(), h.targets.begin(), h.targets.end());
    }
    rep.why += " +" + n;
    if (rep.trigger) *rep.trigger += " +" + n;
    rep.count = rep.count.value_or(1) + static_cast<std::int64_t>(rest.size());
    rep.configRow = false;
    // projectEvidence works on the unmerged hits, so clearing these here takes nothing from it.
    rep.evidenceFiles.clear();
    rep.evidenceIncomplete = false;
    return rep;
}

std::optional<std::string> displayForm(std::string_view text) {
    // Cleaned without a limit first, so that URLs are rewritten before the cut to 120. Rewriting
    // after the cut could make the text longer than the limit again.
    std::string shown = SafeText::clean(text, SafeText::noLimit);
    // Dots change only in text that contains "://", so this step leaves a version such as "1.2.3"
    // alone.
    if (shown.find("://") != std::string::npos) shown = replaceAll(replaceAll(shown, "://", "[://]"), ".", "[.]");
    shown = SafeText::clean(shown, 120);
    if (shown.empty()) return std::nullopt;
    return shown;
}

// Gives the path exactly as it is or not at all. A path that cleaning, the limit or URL rewriting
// would alter is dropped, since an altered path would name a different file; so are absolute paths
// and those with a "." or ".." part.
std::optional<std::string> displayPath(std::string_view path) {
    const auto shown = displayForm(path);
    if (!shown || *shown != path || path.starts_with('/')) return std::nullopt;
    std::size_t start = 0;
    // Uses <= so that the part after the last slash is checked too: in "a/.." the second round
    // starts at 2 and finds "..".
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        if (part == "." || part == "..") return std::nullopt;
        start = slash + 1;
    }
    return std::string(path);
}

// Gives the file's path below root, or nothing if it lies elsewhere. With root "/p/x/../app/" the
// normal form is "/p/app", and "/p/app/src/a.js" gives "src/a.js". A file that is already relative
// is taken as relative to root.
std::optional<std::string> relativePath(std::string_view file, const std::string& root) {
    namespace fs = std::filesystem;
    std::string standard = fs::path(root).lexically_normal().string();
    while (standard.size() > 1 && standard.back() == '/') standard.pop_back();
    std::string_view rest = file;
    if (file.starts_with('/')) {
        // The added slash keeps a sibling such as "/p/app2" from matching the root "/p/app".
        if (file.starts_with(standard + "/")) {
            rest = file.substr(standard.size() + 1);
        } else {
            // The root's own real path is the one resolution asked for; the
            // hit's path below it is taken as recorded, never followed, so a
            // link out of the project or a loop still names its project path.
            std::error_code ec;
            const fs::path real = fs::weakly_canonical(fs::path(root), ec);
            if (ec || !file.starts_with(real.string() + "/")) return std::nullopt;
            rest = file.substr(real.string().size() + 1);
        }
    }
    std::string joined;
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t slash = std::min(rest.find('/', start), rest.size());
        const std::string_view part = rest.substr(start, slash - start);
        start = slash + 1;
        // Empty and "." parts are dropped, so "src//./a.js" becomes "src/a.js". A ".." part
        // rejects the whole path, even where it would stay inside the root.
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        if (!joined.empty()) joined.push_back('/');
        joined += part;
    }
    // Nothing is left when the file is the root itself.
    if (joined.empty()) return std::nullopt;
    return joined;
}

// Without a root, or when the path cannot be made relative or shown unchanged, the finding simply
// carries no file.
Finding finding(const RepoHit& hit, const std::optional<std::string>& root) {
    FindingFactsFields facts;
    facts.concept_ = momentName(hit);
    if (hit.host) facts.host = defangedHost(*hit.host);
    facts.count = hit.count;
    facts.reason = hit.reason;
    if (hit.package) facts.package = displayForm(*hit.package);
    if (hit.version) facts.version = displayForm(*hit.version);
    if (hit.advisory) facts.advisory = displayForm(*hit.advisory);
    if (root)
        if (const auto relative = relativePath(hit.file, *root)) facts.file = displayPath(*relative);
    facts.repoEvidence = RepoFindingEvidenceBuilder::evidence(hit);
    if (hit.versionUnconfirmed) facts.versionUnconfirmed = true;
    return Finding{.kind = hit.kind,
                   .risk = hit.risk,
                   .title = title(hit.kind, hit.versionUnconfirmed, isSharedName(hit)),
                   .facts = FindingFacts(std::move(facts))};
}

// Lists distinct high hits in the order given. The flag passed to make is true only when a further
// distinct row did not fit; exactly maxRows rows leave it false.
RepoHighDisplay highDisplay(const std::vector<RepoHit>& hits) {
    std::vector<RepoNoticeFinding> rows;
    std::set<std::vector<std::string>> seen;
    for (const RepoHit& h : hits) {
        if (h.risk != RiskLevel::high) continue;
        std::vector<std::string> identity = {std::string(toString(h.kind)), h.rule, h.file, h.package.value_or(""),
                                             h.version.value_or(""), h.advisory.value_or("")};
        // Duplicates are skipped before the limit is tested, so a repeat of a listed row does not
        // mark the list as cut.
        if (!seen.insert(std::move(identity)).second) continue;
        if (rows.size() >= RepoHighDisplay::maxRows) return RepoHighDisplay::make(std::move(rows), true);
        RepoNoticeFinding row;
        row.kind = h.kind;
        row.risk = RiskLevel::high;
        row.concept_ = momentName(h);
        if (h.host) row.host = defangedHost(*h.host);
        row.reason = h.reason;
        if (h.package) row.package = displayForm(*h.package);
        if (h.version) row.version = displayForm(*h.version);
        if (h.advisory) row.advisory = displayForm(*h.advisory);
        // The recorded path is used without a root here, so a hit with an absolute path gets a row
        // with no file.
        row.file = displayPath(h.file);
        row.evidence = RepoFindingEvidenceBuilder::evidence(h);
        rows.push_back(RepoNoticeFinding::make(std::move(row)));
    }
    return RepoHighDisplay::make(std::move(rows), false);
}

// All or nothing: one medium or high hit with incomplete evidence, or more than maxItems distinct
// items, gives no evidence instead of a partial list.
std::optional<RepoProjectEvidence> projectEvidence(const std::vector<RepoHit>& hits) {
    const auto counts = [](const RepoHit& h) { return h.risk == RiskLevel::medium || h.risk == RiskLevel::high; };
    if (std::any_of(hits.begin(), hits.end(), [&](const RepoHit& h) { return counts(h) && h.evidenceIncomplete; }))
        return std::nullopt;
    struct Counted {
        Identity id;
        RiskLevel risk;
        std::optional<std::vector<std::string>> hooks;
    };
    std::vector<Counted> items;
    for (const RepoHit& h : hits) {
        if (!counts(h)) continue;
        // A hook manager's command tells the hooks that run it; any other
        // hit may run at any.
        const std::optional<std::vector<std::string>> hooks =
            h.hooks.empty() ? std::nullopt : std::optional<std::vector<std::string>>(h.hooks);
        std::vector<std::string> paths = {h.file};
        paths.insert(paths.end(), h.evidenceFiles.begin(), h.evidenceFiles.end());
        for (const std::string& path : paths) {
            Identity id{h.kind, h.rule, path, h.package};
            // A linear search is enough because items never grows past maxItems before the
            // function returns. A repeated identity keeps the higher risk and joins the hooks.
            const auto found = std::find_if(items.begin(), items.end(), [&](const Counted& e) { return e.id == id; });
            if (found != items.end()) {
                found->risk = std::max(found->risk, h.risk);
                found->hooks = RepoProjectEvidence::Item::joinedHooks(found->hooks, hooks);
                continue;
            }
            items.push_back({std::move(id), h.risk, hooks});
            if (items.size() > RepoProjectEvidence::maxItems) return std::nullopt;
        }
    }
    std::vector<RepoProjectEvidence::Item> made;
    for (const auto& [id, risk, hooks] : items) {
        made.push_back(RepoProjectEvidence::Item::of(id.kind, id.rule, id.file, id.package, risk));
        made.back().hooks = hooks;
    }
    return RepoProjectEvidence::make(made);
}

// The order of steps matters: risks are raised before the combined list is copied, and the merge,
// sort and limit all depend on the final risks.
Outcome score(const std::vector<RepoHit>& input, const std::optional<std::string>& root, const ScoringPolicy& policy) {
    // 1. Partition.
    std::vector<RepoHit> others;
    std::vector<RepoHit> corroborating;
    for (const RepoHit& h : input) (h.family == RepoHit::Family::corroboration ? corroborating : others).push_back(h);
    std::set<std::string> corroboratedFiles;
    // A corroborating hit in the same file raises a medium loader hit to high.
    for (const RepoHit& h : corroborating) corroboratedFiles.insert(h.file);
    // 2. Loader corroboration.
    for (RepoHit& h : others)
        if (h.family == RepoHit::Family::loader && h.risk == RiskLevel::medium && corroboratedFiles.contains(h.file))
            h.risk = RiskLevel::high;
    // 3. Independent families.
    const auto strongCandidate = [](const RepoHit& h) {
        // Unchecked hits, unconfirmed versions and shared names are too weak to count as
        // independent signs, and are not raised by them.
        return h.family != RepoHit::Family::unchecked && !h.versionUnconfirmed && !isSharedName(h);
    };
    std::set<RepoHit::Family> families;
    for (const RepoHit& h : others)
        if (h.risk >= RiskLevel::medium && strongCandidate(h)) families.insert(h.family);
    const bool anyHigh = std::any_of(others.begin(), others.end(), [](const RepoHit& h) { return h.risk == RiskLevel::high; });
    // Two medium hits from different families, with no high hit present, make the first of them in
    // input order high. Two from the same family change nothing.
    if (families.size() > 1 && !anyHigh) {
        const auto first = std::find_if(others.begin(), others.end(), [&](const RepoHit& h) {
            return h.risk == RiskLevel::medium && strongCandidate(h);
        });
        if (first != others.end()) first->risk = RiskLevel::high;
    }
    // 4. Lone corroboration.
    std::set<std::string> otherFiles;
    for (const RepoHit& h : others) otherFiles.insert(h.file);
    // Copied after both raises so that everything below sees the new risks.
    std::vector<RepoHit> combined = others;
    // Corroboration stands on its own only at medium or above and in a file with no other hit.
    // Otherwise it is left out of the combined list, and its one effect is the raise above.
    for (const RepoHit& h : corroborating)
        if (h.risk >= RiskLevel::medium && !otherFiles.contains(h.file)) combined.push_back(h);

    Outcome out;
    // 5. Risk summary.
    for (const RepoHit& h : combined) {
        out.riskSummary.risk = std::max(out.riskSummary.risk, h.risk);
        if (h.risk == RiskLevel::high) out.riskSummary.high.insert(std::string(toString(h.kind)) + "/" + h.rule);
        out.riskSummary.high.insert(h.highIDs.begin(), h.highIDs.end());
        out.riskSummary.bad.insert(h.badIDs.begin(), h.badIDs.end());
    }
    // 6. Merge by slot.
    std::vector<RepoHit> merged;
    // Maps each slot to its index in merged. A winner is written over the old entry, so it keeps
    // the slot's first position, which decides ties in the stable sort.
    std::unordered_map<std::string, std::size_t> slots;
    for (const RepoHit& h : combined) {
        const std::string slot = slotOf(h, policy);
        const auto entry = slots.find(slot);
        if (entry == slots.end()) {
            slots.emplace(slot, merged.size());
            merged.push_back(h);
            continue;
        }
        RepoHit& e = merged[entry->second];
        if (e.risk > h.risk) continue;
        if (e.risk < h.risk) {
            e = h;
            continue;
        }
        // At equal risk the first hit stays, except that a hit that is not a quiet gap replaces
        // one that is, and a specific hook replaces a general one.
        const bool quietOverLoud = quietGap(e, policy) && !quietGap(h, policy);
        const bool hookOverGeneral = isHookSpecific(h) && (!e.reason || *e.reason == "core.hooksPath");
        if (quietOverLoud || hookOverGeneral) e = h;
    }
    // 7. Order.
    std::stable_sort(merged.begin(), merged.end(), precedes);
    // 8. Limit.
    std::vector<RepoHit> leading;
    // The first hit of each kind in sorted order leads; the others wait here until every kind has
    // had its chance at a place.
    std::map<FindingKind, std::vector<RepoHit>> extras;
    std::set<FindingKind> seenKinds;
    for (const RepoHit& h : merged) {
        if (seenKinds.insert(h.kind).second) {
            leading.push_back(h);
        } else {
            extras[h.kind].push_back(h);
        }
    }
    std::vector<RepoHit> kept;
    for (std::size_t i = 0; i < leading.size(); ++i) {
        const RepoHit& candidate = leading[i];
        if (i < maxFindings) {
            kept.push_back(candidate);
            continue;
        }
        if (!isProtected(candidate)) continue;
        // Searches from the back, where the lowest ranked entries start out. If none may be
        // replaced, the candidate is not shown.
        for (std::size_t j = kept.size(); j-- > 0;) {
            const RepoHit& entry = kept[j];
            if (isProtected(entry) || entry.kind == FindingKind::repoUncheckedRunPath) continue;
            // Leads are sorted by risk, so a kept entry is never below the candidate and this in
            // effect asks for equal risk. A medium malicious package can replace a medium entry,
            // but a high entry gives way only to a specific hook.
            const bool passes = entry.risk <= candidate.risk &&
                                (entry.risk < RiskLevel::high || isHookSpecific(candidate));
            if (!passes) continue;
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(j));
            kept.push_back(candidate);
            break;
        }
    }
    std::vector<RepoHit> absorbed;
    // Places left after one lead per kind. Earlier leads use them first.
    std::size_t room = maxFindings - std::min(maxFindings, kept.size());
    for (const RepoHit& lead : kept) {
        std::vector<RepoHit> group = {lead};
        const std::vector<RepoHit>& more = extras[lead.kind];
        const std::size_t take = std::min(more.size(), room);
        group.insert(group.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(take));
        // With room for 2 and 5 extras, the lead and 2 extras are shown, and the second of those
        // absorbs the other 3. With no room the lead itself absorbs them all.
        if (take < more.size()) {
            std::vector<RepoHit> rest(more.begin() + static_cast<std::ptrdiff_t>(take), more.end());
            // Recorded before absorb, which may swap in another representative; without this the
            // replaced hit could be counted as left out.
            absorbed.push_back(group.back());
            absorbed.insert(absorbed.end(), rest.begin(), rest.end());
            group.back() = absorb(std::move(rest), group.back());
        }
        room -= take;
        out.hits.insert(out.hits.end(), group.begin(), group.end());
    }
    // 10. Uncounted.
    std::set<std::string> shownKeys;
    for (const RepoHit& h : out.hits) shownKeys.insert(key(h, policy));
    for (const RepoHit& h : absorbed) shownKeys.insert(key(h, policy));
    // Counts distinct keys, not hits. For a kind outside the advisories, a slot shared by three
    // files that shows one of them adds 2 here, unless the other files appear under the same kind.
    std::set<std::string> left;
    for (const RepoHit& h : combined)
        if (std::string k = key(h, policy); !shownKeys.contains(k)) left.insert(std::move(k));
    out.uncounted = static_cast<std::int64_t>(left.size());
    // 11. Findings.
    for (const RepoHit& h : out.hits) out.findings.push_back(finding(h, root));
    // Taken from the first shown hit, and clean when there is none, as when the input held only
    // corroboration below medium.
    out.risk = out.hits.empty() ? RiskLevel::clean : out.hits.front().risk;
    // 12, 13.
    out.highDisplay = highDisplay(combined);
    out.projectEvidence = projectEvidence(combined);
    return out;
}

}  // namespace tarnu::Scorer
