// Probe operations on the dependency readers.
#include <fstream>
#include <iostream>
#include <sstream>

#include "probe.h"
#include "probe_repo_support.h"
#include <cstdlib>
#include "repo/deps/dependency_pass.h"
#include "repo/deps/dependency_readers.h"
#include "repo/deps/source_locations.h"
#include "repo/scanner/scanner_driver.h"

namespace tarnu::probe {
namespace {

using namespace tarnu::DependencyRules;

// Prints what the dependency code finds, either in one file picked by name or in a whole folder.
// The read command fills lists of packages, remotes, roots and Cargo sources, joins the sources to
// the remotes, and only then writes its JSON by hand, record by record. The scan command walks a
// snapshot under a deadline, runs the pass over it and prints one finished document. Both share
// the small helpers that turn a missing value into null.
nlohmann::json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// An absent point becomes null, so "manifest" and "lockfile" are present in each Cargo source even
// when one of them is unknown.
nlohmann::json pointJson(const std::optional<DependencySourceLocations::Point>& point) {
    if (!point) return nullptr;
    return {{"file", point->file}, {"line", point->line}, {"column", point->column}};
}

nlohmann::json cargoSourceJson(const DependencySourceLocations::CargoSource& source) {
    nlohmann::json out{{"package", source.package},
                       {"repository", source.repository},
                       {"manifest", pointJson(source.manifest)},
                       {"lockfile", pointJson(source.lockfile)},
                       {"resolvedCommit", optionalText(source.resolvedCommit)}};
    // Both branches set the key, so a reader of the output can tell "no selector" from a misspelt
    // key.
    if (source.selector)
        out["selector"] = {{"kind", DependencySourceLocations::toString(source.selector->kind)},
                           {"value", source.selector->value}};
    else
        out["selector"] = nullptr;
    return out;
}

// Reads one dependency file with the reader its name picks; `complete` is
// null for the readers that give no answer.
const Command readCommand{
    "deps", "read", "FILE [--as NAME]   (FILE - or no FILE with --as: standard input)", [](Args& args) {
        // Taken out before the positional argument, so that NAME cannot be mistaken for FILE.
        const std::optional<std::string> as = args.option("--as");
        std::optional<std::string> path = args.positional();
        args.done();
        if (!path && !as) throw UsageError("missing FILE");
        std::string text;
        if (!path || *path == "-") {
            text = readInput();
        } else {
            std::ifstream in(*path, std::ios::binary);
            if (!in) throw UsageError("cannot read " + *path);
            std::ostringstream buffer;
            buffer << in.rdbuf();
            text = buffer.str();
        }
        // A path loses its folders but --as keeps them: FILE web/package.json gives
        // "package.json", while --as web/package.json stays whole. Without --as there is a path to
        // dereference, because the check above refused the case with neither.
        const std::string file = as ? *as : std::string(lastComponent(*path));
        // A view into `file`, which therefore has to outlive it unchanged.
        const std::string_view name = lastComponent(file);
        std::vector<RootPackage> roots;
        std::vector<Package> packages;
        std::vector<Remote> remotes;
        std::vector<DependencySourceLocations::CargoSource> sources;
        std::optional<bool> complete;
        // Equal only when `file` has no folder part, so --as web/package.json yields no root
        // package.
        if (file == name) readRootPackage(text, file, roots);
        if (name == "package.json") {
            readManifest(text, file, packages, remotes);
        } else if (name == "package-lock.json" || name == "npm-shrinkwrap.json") {
            complete = readNpmLock(text, file, packages, remotes);
        } else if (name == "yarn.lock") {
            complete = readYarnLock(text, file, packages, remotes);
        } else if (name == "pnpm-lock.yaml") {
            complete = readPnpmLock(text, file, packages, remotes);
        } else if (name == "bun.lock") {
            // No remotes list is handed over here, nor to `readGoModules` below, so these two
            // readers add packages alone.
            complete = readBunLock(text, file, packages);
        } else if (name == "Pipfile.lock") {
            complete = readPipfileLock(text, file, packages, remotes);
        } else if (name == "poetry.lock" || name == "uv.lock") {
            complete = readPythonLock(text, file, packages, remotes);
        } else if (name == "Cargo.lock") {
            complete = readCargoLock(text, file, packages, remotes);
            sources = DependencySourceLocations::lockfileSources(text, file);
        } else if (name == "Cargo.toml") {
            readCargoManifest(text, file, packages, remotes);
            sources = DependencySourceLocations::manifestSources(text, file);
        } else if (name == "go.mod" || name == "go.sum") {
            complete = readGoModules(text, file, packages);
        } else if (isRequirementList(name)) {
            // Requirement lists are recognised by a rule instead of one exact name, so they are
            // tried after the fixed names.
            readRequirements(text, file, packages, remotes);
        } else {
            // Thrown before anything is written, so an unknown name leaves no half-finished JSON
            // on standard output.
            throw UsageError("not a dependency file name: " + std::string(name));
        }
        // Must run before the remotes are printed, since their "cargoSource" is read in that loop.
        // For files other than Cargo's the list of sources is empty.
        attachCargoSources(sources, remotes);
        // Written record by record, so that a file of many records costs no
        // more than the records themselves.
        auto dump = [](const nlohmann::json& value) {
            // Compact, with UTF-8 left unescaped. Invalid bytes are replaced because the strict
            // default would throw, here in the middle of a line already partly written.
            return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        };
        // The keys come in a fixed order that is not sorted. Moving this to `JsonStream` would
        // need them reordered, as it throws when "complete" follows "file".
        std::cout << "{\"file\":" << dump(file)
                  << ",\"complete\":" << (complete ? (*complete ? "true" : "false") : "null") << ",\"packages\":[";
        for (std::size_t i = 0; i < packages.size(); ++i) {
            const Package& p = packages[i];
            // The comma goes before each record except the first, so no records give [] and two
            // give [a,b].
            std::cout << (i ? "," : "")
                      << dump({{"eco", toString(p.eco)}, {"name", p.name}, {"version", optionalText(p.version)}});
        }
        std::cout << "],\"remotes\":[";
        for (std::size_t i = 0; i < remotes.size(); ++i) {
            const Remote& r = remotes[i];
            nlohmann::json remote{{"source", toString(r.source)}, {"what", r.what},
                                  {"host", optionalText(r.host)}, {"owner", optionalText(r.owner())},
                                  {"imitates", optionalText(r.imitates())}, {"url", optionalText(r.url)},
                                  {"installs", r.installs}, {"integrity", r.integrity}};
            // These three keys are left out when there is no value, unlike the ones above, which
            // print null.
            if (r.cargoLine) remote["cargoLine"] = *r.cargoLine;
            if (const auto repository = r.cargoRepository()) remote["cargoRepository"] = *repository;
            if (r.cargoSource) remote["cargoSource"] = cargoSourceJson(*r.cargoSource);
            std::cout << (i ? "," : "") << dump(remote);
        }
        std::cout << "]";
        if (!sources.empty()) {
            std::cout << ",\"cargoSources\":[";
            for (std::size_t i = 0; i < sources.size(); ++i) std::cout << (i ? "," : "") << dump(cargoSourceJson(sources[i]));
            std::cout << "]";
        }
        // Only the first root is printed, and the key is missing when there is none.
        if (!roots.empty())
            std::cout << ",\"root\":"
                      << dump({{"name", roots[0].name}, {"version", optionalText(roots[0].version)},
                               {"isPrivate", roots[0].isPrivate}});
        std::cout << "}\n";
        return 0;
    }};



// Prints a hit field by field without judging it. Missing texts become null, and the two ID
// collections are copied to vectors so that they print as arrays.
nlohmann::json hitJson(const RepoHit& hit) {
    nlohmann::json out{{"rule", hit.rule},
                       {"kind", std::string(toString(hit.kind))},
                       {"risk", rawValue(hit.risk)},
                       {"file", hit.file},
                       {"why", hit.why},
                       {"trigger", optionalText(hit.trigger)},
                       {"host", optionalText(hit.host)},
                       {"reason", optionalText(hit.reason)},
                       {"package", optionalText(hit.package)},
                       {"version", optionalText(hit.version)},
                       {"advisory", optionalText(hit.advisory)},
                       {"versionUnconfirmed", hit.versionUnconfirmed},
                       {"badIDs", std::vector<std::string>(hit.badIDs.begin(), hit.badIDs.end())},
                       {"highIDs", std::vector<std::string>(hit.highIDs.begin(), hit.highIDs.end())},
                       {"evidenceFiles", hit.evidenceFiles},
                       {"evidenceIncomplete", hit.evidenceIncomplete}};
    // Set apart from the list above because `optionalText` takes only strings and these are
    // numbers.
    out["line"] = hit.line ? nlohmann::json(*hit.line) : nlohmann::json(nullptr);
    out["column"] = hit.column ? nlohmann::json(*hit.column) : nlohmann::json(nullptr);
    // Without a release the key is absent, not null.
    if (hit.release)
        out["release"] = {{"owner", hit.release->owner}, {"repo", hit.release->repo}, {"tag", hit.release->tag},
                          {"pinned", hit.release->pinned}, {"sameOwner", hit.release->sameOwner},
                          {"installs", hit.release->installs}};
    return out;
}

// Walks DIR as a scan does and runs the dependency pass over it with the
// shipped known-bad tables; prints the raw hits, `uncompared` and the gaps.
const Command scanCommand{"deps", "scan", "DIR [--deadline-ms N]", [](Args& args) {
    const long long deadlineMs = parseInteger(args.option("--deadline-ms").value_or("10000"), "--deadline-ms");
    const FileURL root = folderURL(args.requiredPositional("DIR"));
    args.done();
    const auto caps = RepoSnapshotCaps::forBudget(RepoScanner::Budget::standard, [] { return false; });
    const Instant start = ContinuousClock::now();
    // The default of 10000 puts the deadline 10 seconds after `start`; 0 would make the two equal.
    const Instant deadline = start + milliseconds(deadlineMs);
    RepoSnapshot snapshot(RepoSnapshot::creationFor(root, caps, start, deadline));
    // The walk gets its own limit, worked out from the run's deadline and the walk share. The
    // clock is read again here, so time spent creating the snapshot is counted.
    snapshot.walk(RepoScanner::walkDeadline(ContinuousClock::now(), snapshot.runDeadline, caps.walkShare));
    std::int64_t uncompared = 0;
    bool loaded = false;
    // The pass calls this function when it wants the tables, so `loaded` stays false if it never
    // asks. It also fills `uncompared` by reference; both must be read after it returns.
    const auto hits = findings(snapshot, uncompared, [&] {
        loaded = true;
        return KnownBadPackages::bundled();
    });
    nlohmann::json list = nlohmann::json::array();
    for (const RepoHit& hit : hits) list.push_back(hitJson(hit));
    // The gaps are read last, so that whatever the pass adds to the snapshot's list is printed
    // along with those of the walk.
    printJson({{"hits", list}, {"uncompared", uncompared}, {"tablesLoaded", loaded}, {"gaps", snapshot.skipped}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
