/*
 * Compares two notices by the findings they list and tells whether they fold, hold the same
 * findings, or nest one project's list inside another's. Each finding is first reduced to an
 * identity, and a notice without listed findings stands for one finding of its own. The fold and
 * the sameness test compare sets of identities, so order and repeats do not count. The nested test
 * uses richer entries that also carry risk and two doubt flags, and rewrites the inner file paths
 * to start at the outer root before looking them up. No state is kept between calls.
 */
#include "core/repo-notices/repo_waiting_fold.h"

#include <functional>

#include "core/findings/hash_mix.h"
#include "core/guard/guard_id.h"
#include "core/repo-notices/repo_notice_pending_copy.h"

namespace tarnu {

namespace {

using Identity = RepoWaitingFold::Identity;
using Listed = RepoWaitingFold::Listed;
using Identities = RepoWaitingFold::Identities;

// Mixes in whether the value is present before the value itself. A text "x" in the first of two
// fields feeds 1, x, 0, and in the second 0, 1, x, so the same text in another field gives another
// sequence.
template <typename T>
void mixOptional(HashMix& h, const std::optional<T>& value) {
    h.add(value ? 1 : 0);
    if (value)
        h.of(*value);
}

// Both sources of an identity, a listed finding and the notice itself, go through here, so they
// are comparable field by field. Missing evidence leaves rule, snippet and release absent.
Identity identityOf(FindingKind kind, const std::optional<RepoFindingEvidence>& evidence,
                    const std::optional<std::string>& file,
                    const std::optional<std::string>& package,
                    const std::optional<std::string>& version,
                    const std::optional<std::string>& advisory,
                    const std::optional<std::string>& host,
                    const std::optional<std::int64_t>& count) {
    Identity out;
    out.kind = kind;
    if (evidence) {
        out.rule = evidence->ruleID;
        out.snippet = evidence->snippet;
        out.release = evidence->release;
    }
    out.file = file;
    out.package = package;
    out.version = version;
    out.advisory = advisory;
    out.host = host;
    out.count = count;
    return out;
}

Identity identityOf(const RepoNoticeFinding& finding) {
    return identityOf(finding.kind, finding.evidence, finding.file, finding.package,
                      finding.version, finding.advisory, finding.host, finding.count);
}

bool isRepo(const GuardNotice& notice) {
    return notice.guardID == GuardID::repo();
}

// The pointer leads into the notice and is valid only as long as the notice lives; it is null for
// any subject other than a project.
const FileURL* projectOf(const GuardNotice& notice) {
    const auto* project = std::get_if<NoticeSubject::Project>(&notice.subject.value);
    return project ? &project->root : nullptr;
}

// True when outer holds every identity of inner; extras in outer do not matter.
bool includes(const Identities& outer, const Identities& inner) {
    for (const Identity& identity : inner) {
        if (!outer.count(identity))
            return false;
    }
    return true;
}

// The path with "." and empty pieces dropped and ".." taken back, as a
// standardised URL has it; links are not resolved.
std::string standardPath(const FileURL& url) {
    return url.standardized().path();
}

bool hasFindings(const GuardNotice& notice) {
    return notice.facts.repoFindings && !notice.facts.repoFindings->empty();
}

}  // namespace

// Covers the same fields as the defaulted equality, so equal identities hash alike as the
// unordered set requires. A field left out of equality must not be mixed in here.
std::size_t Identity::hashValue() const {
    HashMix h;
    h.of(kind);
    mixOptional(h, rule);
    mixOptional(h, file);
    mixOptional(h, package);
    mixOptional(h, version);
    mixOptional(h, advisory);
    mixOptional(h, host);
    mixOptional(h, snippet);
    mixOptional(h, count);
    mixOptional(h, release);
    return h.value();
}

OrderedJson Identity::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["kind"] = std::string(toString(kind));
    const auto text = [&out](const char* key, const std::optional<std::string>& value) {
        if (value)
            out[key] = *value;
    };
    text("rule", rule);
    text("file", file);
    text("package", package);
    text("version", version);
    text("advisory", advisory);
    text("host", host);
    text("snippet", snippet);
    if (count)
        out["count"] = *count;
    if (release)
        out["release"] = release->toJson();
    return out;
}

std::size_t Listed::hashValue() const {
    HashMix h;
    h.add(identity.hashValue()).add(static_cast<std::size_t>(risk));
    mixOptional(h, incomplete);
    mixOptional(h, unconfirmed);
    return h.value();
}

Identity RepoWaitingFold::identity(const GuardNotice& notice) {
    const FindingFacts& f = notice.facts;
    return identityOf(notice.kind, f.repoEvidence, f.file, f.package, f.version, f.advisory, f.host,
                      f.count);
}

// The result is never empty: an absent or empty list yields the notice's own identity. Findings
// that differ only in risk collapse into one entry.
Identities RepoWaitingFold::identities(const GuardNotice& notice) {
    Identities out;
    if (hasFindings(notice)) {
        for (const RepoNoticeFinding& finding : *notice.facts.repoFindings)
            out.insert(identityOf(finding));
    } else {
        out.insert(identity(notice));
    }
    return out;
}

// Unlike identities(), keeps list order, repeats and the risk of each finding.
std::vector<Listed> RepoWaitingFold::listed(const GuardNotice& notice) {
    std::vector<Listed> out;
    if (hasFindings(notice)) {
        for (const RepoNoticeFinding& finding : *notice.facts.repoFindings) {
            out.push_back({identityOf(finding), finding.risk, finding.analysisIncomplete,
                           finding.versionUnconfirmed});
        }
    } else {
        out.push_back({identity(notice), notice.risk, notice.analysisIncomplete,
                       notice.facts.versionUnconfirmed});
    }
    return out;
}

// The order of the checks matters: guard and subject must match before keys are compared, and
// equal keys settle the matter before scope, risk or findings are looked at.
std::optional<RepoWaitingFold> RepoWaitingFold::of(const GuardNotice& waiting,
                                                   const GuardNotice& copy) {
    if (!waiting.contentKey || !copy.contentKey)
        return std::nullopt;
    if (!(waiting.guardID == copy.guardID) || !(waiting.subject == copy.subject))
        return std::nullopt;
    if (*waiting.contentKey == *copy.contentKey)
        return replace();
    // Guard and subject are already known to be equal, so testing one notice for each is enough.
    if (!isRepo(waiting) || !projectOf(copy))
        return std::nullopt;
    // The sets are built on first use and at most once per call; two full checks that are not cut
    // short return without building either. The lambdas hand out references into these optionals.
    std::optional<Identities> waitingIDs;
    std::optional<Identities> copyIDs;
    const auto ofWaiting = [&]() -> const Identities& {
        if (!waitingIDs)
            waitingIDs = identities(waiting);
        return *waitingIDs;
    };
    const auto ofCopy = [&]() -> const Identities& {
        if (!copyIDs)
            copyIDs = identities(copy);
        return *copyIDs;
    };
    // A copy whose scan was cut short goes on only if it is at least as risky as the waiting
    // notice and lists all of its findings.
    if (copy.scanCutShort && !(copy.risk >= waiting.risk && includes(ofCopy(), ofWaiting())))
        return std::nullopt;
    // Only the presence of a scope is compared, not its value. Past this line exactly one of the
    // two notices has one.
    if (waiting.checkScope.has_value() == copy.checkScope.has_value())
        return replace();
    if (waiting.checkScope) {
        if (includes(ofCopy(), ofWaiting()))
            return replace();
        return std::nullopt;
    }
    // Here the copy has the scope. Dropping it must lose nothing, so the waiting notice needs at
    // least its risk and all its findings.
    if (waiting.risk >= copy.risk && includes(ofWaiting(), ofCopy()))
        return absorb();
    return std::nullopt;
}

// Both keys are tested for presence before they are dereferenced, and the sets, the costliest
// part, are built last.
bool RepoWaitingFold::sameFindings(const GuardNotice& a, const GuardNotice& b) {
    return isRepo(a) && isRepo(b) && a.subject == b.subject && a.kind == b.kind &&
           a.risk == b.risk && a.checkScope == b.checkScope && a.contentKey && b.contentKey &&
           *a.contentKey == *b.contentKey && identities(a) == identities(b);
}

bool RepoWaitingFold::listsNested(const GuardNotice& inner, const GuardNotice& outer) {
    if (!isRepo(inner) || !isRepo(outer))
        return false;
    if (!inner.subjectID || !outer.subjectID)
        return false;
    if (inner.checkScope != outer.checkScope)
        return false;
    if (outer.risk < inner.risk)
        return false;
    if (inner.scanCutShort)
        return false;
    // Either mark on the total refuses the inner notice, whatever number it holds.
    if (inner.facts.repoFindingsTotal || inner.facts.repoFindingsTotalIsLowerBound.value_or(false))
        return false;
    const FileURL* innerRoot = projectOf(inner);
    const FileURL* outerRoot = projectOf(outer);
    if (!innerRoot || !outerRoot)
        return false;
    const auto prefix = nestedPath(*innerRoot, *outerRoot);
    if (!prefix)
        return false;
    struct ListedHash {
        std::size_t operator()(const Listed& l) const noexcept { return l.hashValue(); }
    };
    const std::vector<Listed> outerListed = listed(outer);
    const std::unordered_set<Listed, ListedHash> shown(outerListed.begin(), outerListed.end());
    // Taken by value because the file is rewritten: with prefix "sub", "src/x.js" becomes
    // "sub/src/x.js". Equality then also asks for the same risk and flags.
    for (Listed entry : listed(inner)) {
        if (!entry.identity.file)
            return false;
        // An absent count or a count of 1 passes, but stays part of the identity, so the outer
        // entry must carry the same.
        if (entry.identity.count && *entry.identity.count > 1)
            return false;
        entry.identity.file = *prefix + "/" + *entry.identity.file;
        if (!shown.count(entry))
            return false;
    }
    return true;
}

std::optional<std::string> RepoWaitingFold::nestedPath(const FileURL& inner, const FileURL& outer) {
    // Paths are bytes: a look-alike spelling of a folder (another Unicode
    // normal form) is another folder, so it never nests.
    const std::string innerPath = standardPath(inner);
    std::string outerPath = standardPath(outer);
    // The closing slash makes the prefix end at a folder boundary: "/w/app/" is no prefix of
    // "/w/apple".
    if (!outerPath.ends_with('/'))
        outerPath += '/';
    if (outerPath.size() >= innerPath.size() || !innerPath.starts_with(outerPath))
        return std::nullopt;
    std::string rest = innerPath.substr(outerPath.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = rest.find('/', start);
        const std::string_view piece = std::string_view(rest).substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        // Refuses a doubled or trailing slash, which leaves an empty piece, and any dot piece
        // still in the path.
        if (piece.empty() || piece == "." || piece == "..")
            return std::nullopt;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return rest;
}

}  // namespace tarnu
