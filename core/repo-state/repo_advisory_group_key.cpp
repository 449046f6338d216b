/*
 * Reduces a repository notice to a sorted list of parts without repeats, so two notices can be
 * compared by what they report. make checks the notice, then takes each finding in turn: its file
 * name gives the ecosystem, the ecosystem picks the rule for the package name, and one unfit
 * finding ends the work with no key. Equality, ordering and hashing all work on NFC texts and must
 * change together, because removing repeats and hashed lookup rely on their agreement.
 */
#include "core/repo-state/repo_advisory_group_key.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "core/findings/hash_mix.h"
#include "core/base/identity.h"
#include "core/base/unicode.h"

namespace tarnu {
namespace {

constexpr std::string_view repoGuardID = "repo";

// The fields that order a part, in their order, texts in NFC (whose UTF-8
// byte order is the order of their scalar values); an absent advisory orders
// as empty text. Last, only to tell apart parts that order alike but differ
// (an absent and an empty advisory), absent before empty: the sorted list of
// a key is then one list, whatever the order of its findings.
auto orderKey(const RepoAdvisoryGroupKey::Part& p) {
    // The kind sorts by the text toString gives, not by its enumerator's position, so renaming a
    // kind can reorder keys.
    return std::make_tuple(std::string(toString(p.kind)), unicode::nfc(p.ecosystem), unicode::nfc(p.package),
                           p.advisory ? unicode::nfc(*p.advisory) : std::string(), p.unconfirmed,
                           p.advisory.has_value());
}

}  // namespace

bool RepoAdvisoryGroupKey::Part::operator==(const Part& o) const {
    const auto same = [](const std::string& a, const std::string& b) {
        // Equal bytes have equal NFC forms, so the cheap test spares normalising in the common
        // case.
        return a == b || unicode::nfc(a) == unicode::nfc(b);
    };
    if (kind != o.kind || unconfirmed != o.unconfirmed || !same(ecosystem, o.ecosystem) || !same(package, o.package)) {
        return false;
    }
    // Once presence matches, the next line can dereference both sides after testing one.
    if (advisory.has_value() != o.advisory.has_value()) return false;
    return !advisory || same(*advisory, *o.advisory);
}

bool RepoAdvisoryGroupKey::Part::operator<(const Part& o) const { return orderKey(*this) < orderKey(o); }

const std::set<FindingKind>& RepoAdvisoryGroupKey::kinds() {
    static const std::set<FindingKind> grouped{FindingKind::repoMaliciousDependency, FindingKind::repoCompromisedVersion};
    return grouped;
}

std::optional<RepoAdvisoryGroupKey> RepoAdvisoryGroupKey::make(
    std::string_view guardID, bool aboutProject, const std::optional<std::vector<RepoNoticeFinding>>& repoFindings) {
    // The guard id must match exactly.
    if (guardID != repoGuardID || !aboutProject) return std::nullopt;
    if (!repoFindings || repoFindings->empty()) return std::nullopt;
    RepoAdvisoryGroupKey key;
    for (const RepoNoticeFinding& finding : *repoFindings) {
        if (!kinds().contains(finding.kind)) return std::nullopt;
        // An absent count also differs from 1, so it is refused here as well.
        if (finding.count != 1) return std::nullopt;
        if (!finding.package || finding.package->empty()) return std::nullopt;
        // Must come before canonical, whose rule depends on the ecosystem.
        const auto eco = ecosystem(finding.file);
        if (!eco) return std::nullopt;
        // The file path is not kept, so the same package in two folders gives equal parts. An
        // absent versionUnconfirmed counts as false.
        key.parts.push_back(Part{.kind = finding.kind,
                                 .ecosystem = *eco,
                                 .package = canonical(*finding.package, *eco),
                                 .advisory = finding.advisory,
                                 .unconfirmed = finding.versionUnconfirmed.value_or(false)});
    }
    // unique drops only neighbouring repeats, so the sort has to come first.
    std::sort(key.parts.begin(), key.parts.end());
    key.parts.erase(std::unique(key.parts.begin(), key.parts.end()), key.parts.end());
    return key;
}

std::optional<std::string> RepoAdvisoryGroupKey::ecosystem(const std::optional<std::string>& manifest) {
    if (!manifest) return std::nullopt;
    const std::string_view path = *manifest;
    // Skips trailing slashes. For "mod/go.mod/" end is 9 and slash is 3, so the name is the 6
    // bytes from index 4, "go.mod". An empty or all-slash path has no such end.
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return std::nullopt;
    const std::size_t slash = path.rfind('/', end);
    const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1,
                                              slash == std::string_view::npos ? end + 1 : end - slash);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> names{{
        {"package.json", "npm"},
        {"package-lock.json", "npm"},
        {"npm-shrinkwrap.json", "npm"},
        {"yarn.lock", "npm"},
        {"pnpm-lock.yaml", "npm"},
        {"bun.lock", "npm"},
        {"Pipfile.lock", "pypi"},
        {"poetry.lock", "pypi"},
        {"uv.lock", "pypi"},
        {"Cargo.lock", "crates"},
        {"Cargo.toml", "crates"},
        {"go.sum", "go"},
        {"go.mod", "go"},
    }};
    for (const auto& [file, eco] : names) {
        if (name == file) return std::string(eco);
    }
    // Both ends must match: "requirements-test.txt" does, "requirements.txt.bak" does not.
    if (name.starts_with("requirements") && name.ends_with(".txt")) return "pypi";
    return std::nullopt;
}

std::string RepoAdvisoryGroupKey::canonical(std::string_view name, std::string_view ecosystem) {
    if (ecosystem == "pypi") {
        const std::string lower = lowercased(name);
        std::string out;
        out.reserve(lower.size());
        // The loop has no step of its own; each branch moves i. In "my__.package-name" the run
        // "__." gives one dash, making "my-package-name".
        for (std::size_t i = 0; i < lower.size();) {
            if (lower[i] == '-' || lower[i] == '_' || lower[i] == '.') {
                out.push_back('-');
                while (i < lower.size() && (lower[i] == '-' || lower[i] == '_' || lower[i] == '.')) ++i;
            } else {
                out.push_back(lower[i++]);
            }
        }
        return out;
    }
    // Runs are not shortened here: "a__b" becomes "a--b".
    if (ecosystem == "crates") {
        std::string out = lowercased(name);
        std::replace(out.begin(), out.end(), '_', '-');
        return out;
    }
    return std::string(name);
}

}  // namespace tarnu

std::size_t std::hash<tarnu::RepoAdvisoryGroupKey::Part>::operator()(const tarnu::RepoAdvisoryGroupKey::Part& p) const {
    using tarnu::unicode::nfc;
    tarnu::HashMix mix;
    // Parts that compare equal must hash equal, hence the NFC forms. Presence goes in before the
    // text, which sets an absent advisory apart from an empty one.
    mix.of(static_cast<int>(p.kind)).of(nfc(p.ecosystem)).of(nfc(p.package)).of(p.advisory.has_value());
    if (p.advisory) mix.of(nfc(*p.advisory));
    return mix.of(p.unconfirmed).value();
}

std::size_t std::hash<tarnu::RepoAdvisoryGroupKey>::operator()(const tarnu::RepoAdvisoryGroupKey& key) const {
    tarnu::HashMix mix;
    // Parts are hashed in list order, which for keys from make is the sorted one.
    mix.of(key.parts.size());
    for (const auto& part : key.parts) mix.add(std::hash<tarnu::RepoAdvisoryGroupKey::Part>{}(part));
    return mix.value();
}
