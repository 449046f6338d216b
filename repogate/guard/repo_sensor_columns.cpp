/*
 * Reduces a project verdict to one flat sensor row. The watched names pass through two exact-name
 * tables and give the ecosystem word and the lockfile flag; the findings then set three flags and
 * the known-bad counter. Column ids are made at first use and shared from then on, so the keys of
 * a row and the set from all() come from the same accessors. A new column therefore needs an
 * accessor, a place in all() and an entry in the returned row.
 */
#include "repogate/guard/repo_sensor_columns.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/sensors/sensor_columns.h"

namespace tarnu {

namespace {

// Several names share one ecosystem word, so the Python manifests together still count as a single
// ecosystem. The lookup tells letter case apart.
const std::unordered_map<std::string, std::string>& manifestEcosystems() {
    static const std::unordered_map<std::string, std::string> table{
        {"package.json", "npm"},        {"pyproject.toml", "pypi"}, {"setup.py", "pypi"},
        {"requirements.txt", "pypi"},   {"Cargo.toml", "cargo"},    {"go.mod", "go"},
        {"Gemfile", "rubygems"},        {"composer.json", "packagist"},
    };
    return table;
}

// Not tied to an ecosystem: a go.sum beside a package.json sets the flag too.
const std::unordered_set<std::string>& lockfileNames() {
    static const std::unordered_set<std::string> names{
        "package-lock.json", "npm-shrinkwrap.json", "yarn.lock",   "pnpm-lock.yaml", "bun.lockb",
        "bun.lock",          "Cargo.lock",          "go.sum",      "poetry.lock",    "uv.lock",
        "Pipfile.lock",      "Gemfile.lock",        "composer.lock",
    };
    return names;
}

}  // namespace

// The static inside the function makes each id once, at the first call, and the returned reference
// stays valid for later callers.
#define TARNU_REPO_COLUMN(function, name)                            \
    const ColumnID& RepoColumns::function() {                        \
        static const ColumnID id = SensorColumns::id(name);          \
        return id;                                                   \
    }
TARNU_REPO_COLUMN(risk, "risk")
TARNU_REPO_COLUMN(ecosystem, "ecosystem")
TARNU_REPO_COLUMN(lockfilePresent, "lockfile_present")
TARNU_REPO_COLUMN(hasInstallScript, "has_install_script")
TARNU_REPO_COLUMN(runsOnOpen, "runs_on_open")
TARNU_REPO_COLUMN(gitHook, "git_hook")
TARNU_REPO_COLUMN(knownBadHits, "known_bad_hits")
TARNU_REPO_COLUMN(findingCount, "finding_count")
TARNU_REPO_COLUMN(incomplete, "incomplete")
#undef TARNU_REPO_COLUMN

const std::set<ColumnID>& RepoColumns::all() {
    // Calls the accessors instead of naming the ids again, which also makes them exist before the
    // set is built.
    static const std::set<ColumnID> ids{risk(),       ecosystem(),    lockfilePresent(),
                                        hasInstallScript(), runsOnOpen(), gitHook(),
                                        knownBadHits(), findingCount(), incomplete()};
    return ids;
}

SensorColumnMap RepoColumns::columns(const RepoVerdict& verdict) {
    // A set, so pyproject.toml with setup.py leaves one entry, "pypi", and does not read as mixed.
    std::set<std::string> ecosystems;
    bool lockfile = false;
    for (const std::string& entry : verdict.watched) {
        // Only files directly in the project root.
        if (entry.find('/') != std::string::npos) continue;
        if (const auto found = manifestEcosystems().find(entry); found != manifestEcosystems().end())
            ecosystems.insert(found->second);
        if (lockfileNames().contains(entry)) lockfile = true;
    }
    bool installScript = false;
    bool opens = false;
    bool hook = false;
    std::int64_t knownBad = 0;
    for (const Finding& finding : verdict.findings) {
        // Kinds without a case here change no flag and still add to finding_count, which is the
        // size of the list.
        switch (finding.kind) {
            case FindingKind::repoInstallScript: installScript = true; break;
            case FindingKind::repoRunsOnOpen: opens = true; break;
            case FindingKind::repoGitHook: hook = true; break;
            case FindingKind::repoMaliciousDependency:
            case FindingKind::repoCompromisedVersion:
                // Anything but true counts, so a hit stays out only when its version is marked
                // unconfirmed.
                if (finding.facts.versionUnconfirmed != true) ++knownBad;
                break;
            case FindingKind::repoMaliciousPackage:
                // Compared as an optional: a finding without a reason differs from "private" and
                // counts, and so does "Private".
                if (finding.facts.reason != std::optional<std::string>("private")) ++knownBad;
                break;
            default: break;
        }
    }
    // package.json with requirements.txt gives npm and pypi, size 2, hence "mixed"; one entry
    // gives its own word, and no known manifest leaves "none".
    std::string ecosystemWord = "none";
    if (ecosystems.size() >= 2) {
        ecosystemWord = "mixed";
    } else if (ecosystems.size() == 1) {
        ecosystemWord = *ecosystems.begin();
    }
    return {
        {risk(), SensorColumns::risk(verdict.risk)},
        {ecosystem(), SensorValue::code(std::move(ecosystemWord))},
        {lockfilePresent(), SensorValue::boolean(lockfile)},
        {hasInstallScript(), SensorValue::boolean(installScript)},
        {runsOnOpen(), SensorValue::boolean(opens)},
        {gitHook(), SensorValue::boolean(hook)},
        {knownBadHits(), SensorValue::integer(knownBad)},
        {findingCount(), SensorValue::integer(static_cast<std::int64_t>(verdict.findings.size()))},
        {incomplete(), SensorValue::boolean(verdict.incomplete)},
    };
}

}  // namespace tarnu
