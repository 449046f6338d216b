#pragma once
// The readers of dependency files. Each takes the file's text and its
// project-relative path, appends what it reads to the caller's lists, never
// throws and never stops at the first problem: odd input lowers the answer
// (whether the read was complete) and every record already read stays.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "repo/deps/dependency_records.h"
#include "rules/formats/config_tree.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::DependencyRules {

// --- shared by the JSON readers ---
// False when the parse was malformed or met a lone surrogate at the top
// level or inside one of the given top-level keys.
bool sectionClean(const JSONC::Parsed& parsed, const std::set<std::string, std::less<>>& sections);
// False when one of the keys holds a value that is not a string.
bool stringFields(const JSONObject& object, const std::vector<std::string_view>& keys);
// A download address that, when it names no outside source, still stands for
// a registry package: an http or https address, or a text without a scheme.
// Plain http counts like https: a registry tarball over http is the same
// package, and dropping it would hide the package from the known-bad check.
bool isRegistryFetch(std::string_view resolved);

// --- npm ---
bool readNpmLock(std::string_view text, std::string_view file, std::vector<Package>& packages,
                 std::vector<Remote>& remotes);
bool readNpmTree(const JSONObject& tree, std::string_view file, std::vector<Package>& packages,
                 std::vector<Remote>& remotes, int depth);

// --- package.json ---
const std::vector<std::string_view>& rootFiles();
void readRootPackage(std::string_view text, std::string_view file, std::vector<RootPackage>& into);
void readManifest(std::string_view text, std::string_view file, std::vector<Package>& packages,
                  std::vector<Remote>& remotes);

// --- yarn.lock ---
struct YarnField {
    std::string_view key;
    std::string_view rest;
};
YarnField yarnField(std::string_view line);
struct YarnSpecifier {
    std::string name;
    std::string range;
    bool operator==(const YarnSpecifier&) const = default;
};
std::optional<YarnSpecifier> yarnSpecifier(std::string_view text);
bool isPackageName(std::string_view name);
bool readYarnLock(std::string_view text, std::string_view file, std::vector<Package>& packages,
                  std::vector<Remote>& remotes);

// --- pnpm-lock.yaml ---
struct PnpmKey {
    enum class Kind { registry, source, unknown, unrecognized };
    Kind kind = Kind::unknown;
    std::optional<std::string> name;
    std::string version;
    bool operator==(const PnpmKey&) const = default;
};
const std::vector<std::string_view>& pnpmLockVersions();
// The parsed entry key under the lockfile's major version (absent: unknown).
PnpmKey pnpmKey(std::string_view key, std::optional<int> major);
std::optional<int> pnpmLockMajor(std::string_view version);
std::string_view pnpmStripComment(std::string_view line);
bool readPnpmLock(std::string_view text, std::string_view file, std::vector<Package>& packages,
                  std::vector<Remote>& remotes);

// --- bun.lock, Pipfile.lock ---
bool readBunLock(std::string_view text, std::string_view file, std::vector<Package>& packages);
bool readPipfileLock(std::string_view text, std::string_view file, std::vector<Package>& packages,
                     std::vector<Remote>& remotes);

// --- Python ---
const std::set<std::string, std::less<>>& pythonIndexHosts();
std::string_view stripTomlComment(std::string_view line);
bool isRegistryFileURL(std::string_view address, std::string_view name);
bool readPythonLock(std::string_view text, std::string_view file, std::vector<Package>& packages,
                    std::vector<Remote>& remotes);
void readRequirements(std::string_view text, std::string_view file, std::vector<Package>& packages,
                      std::vector<Remote>& remotes);

// --- Cargo ---
const std::vector<std::string_view>& cratesRegistrySources();
bool readCargoLock(std::string_view text, std::string_view file, std::vector<Package>& packages,
                   std::vector<Remote>& remotes);
// Cargo.toml through the TOML tree; false, with nothing read, for a text the
// tree cannot read.
bool readCargoManifest(std::string_view text, std::string_view file, std::vector<Package>& packages,
                       std::vector<Remote>& remotes);
// The same, from the text's tree (parsed once per scan and shared with the
// build-script collector).
bool readCargoManifest(const ConfigTree::Tree& tree, std::string_view text, std::string_view file,
                       std::vector<Package>& packages, std::vector<Remote>& remotes);
// Ties each Cargo remote to the unique source location of its declaration.
void attachCargoSources(const std::vector<DependencySourceLocations::CargoSource>& cargoSources,
                        std::vector<Remote>& remotes);

// --- Go ---
const std::set<std::string, std::less<>>& goModDirectives();
std::optional<std::string> goToken(std::string_view token);
bool readGoModules(std::string_view text, std::string_view file, std::vector<Package>& packages);

}  // namespace tarnu::DependencyRules
