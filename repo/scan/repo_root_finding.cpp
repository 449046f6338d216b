#include "repo/scan/repo_root_finding.h"

#include <sys/stat.h>

#include <array>

#include "repo/scan/repo_outside_reads.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot_support.h"

namespace tarnu {

using namespace snapshot_support;

namespace {

constexpr std::array<std::string_view, 15> markers = {
    ".git",   "package.json",  "pyproject.toml", "setup.py", "requirements.txt",
    "Cargo.toml", "go.mod",    "build.gradle",   "build.gradle.kts", "pom.xml",
    "Gemfile", "composer.json", "Package.swift", ".vscode", ".devcontainer"};

struct Marks {
    bool git = false;
    bool marked = false;
};

// In strict mode a link counts without being followed (a broken one too);
// otherwise links are followed and a broken one does not count.
bool present(const std::string& path, bool strict) {
    struct ::stat st {};
    return strict ? ::lstat(path.c_str(), &st) == 0 : ::stat(path.c_str(), &st) == 0;
}

Marks plainMarks(const std::string& folder, bool strict) {
    Marks m;
    m.git = present(joinPath(folder, ".git"), strict);
    for (std::string_view name : markers) {
        if (present(joinPath(folder, name), strict)) {
            m.marked = true;
            break;
        }
    }
    return m;
}

Marks probedMarks(const std::string& folder, bool strict, RootProbe& probe) {
    if (const auto cached = probe.answers.find(folder);
        cached != probe.answers.end() && cached->second.batch == probe.batch)
        return {cached->second.git, cached->second.marked};
    struct ::stat st {};
    if (::stat(folder.c_str(), &st) != 0) return plainMarks(folder, strict);
    const auto device = static_cast<std::uint64_t>(st.st_dev);
    auto weak = probe.weakDevices.find(device);
    if (weak == probe.weakDevices.end()) weak = probe.weakDevices.emplace(device, RepoPathRules::hasWeakTimes(folder)).first;
    if (!weak->second) {
        if (const auto cached = probe.answers.find(folder); cached != probe.answers.end() &&
                                                           cached->second.ino == st.st_ino &&
                                                           cached->second.ctimeSec == st.st_ctim.tv_sec &&
                                                           cached->second.ctimeNsec == st.st_ctim.tv_nsec) {
            cached->second.batch = probe.batch;
            return {cached->second.git, cached->second.marked};
        }
    }
    const Marks m = plainMarks(folder, strict);
    probe.answers[folder] = RootProbe::Answer{.git = m.git, .marked = m.marked, .ino = st.st_ino,
                                              .ctimeSec = st.st_ctim.tv_sec, .ctimeNsec = st.st_ctim.tv_nsec,
                                              .batch = probe.batch};
    return m;
}

std::string parentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

void RootProbe::nextBatch() {
    ++batch;
    roots.clear();
    weakDevices.clear();
    if (static_cast<std::int64_t>(answers.size()) > limit) answers.clear();
}

std::span<const std::string_view> RepoScanner::projectMarkers() { return markers; }

std::optional<FileURL> RepoScanner::root(const FileURL& containing, const FileURL& home, RootProbe* probe) {
    const std::string key = containing.path();
    if (probe) {
        if (const auto known = probe->roots.find(key); known != probe->roots.end()) return known->second;
    }
    std::string current = containing.standardized().path();
    {
        struct ::stat st {};
        if (::stat(current.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) current = parentFolder(current);
    }
    const std::string homePath = home.standardized().path();
    const bool strict = RepoOutsideReads::admissionBound();

    std::optional<std::string> found;
    std::optional<std::string> candidate;
    for (;;) {
        if (current == homePath || current == "/") break;
        const Marks m = probe ? probedMarks(current, strict, *probe) : plainMarks(current, strict);
        if (m.git) {
            found = current;
            break;
        }
        if (m.marked) {
            candidate = current;
        } else if (candidate) {
            break;
        }
        current = parentFolder(current);
    }
    if (!found) found = candidate;
    std::optional<FileURL> result = found ? FileURL::fromPath(*found, true) : std::nullopt;
    if (probe) probe->roots[key] = result;
    return result;
}

}  // namespace tarnu
