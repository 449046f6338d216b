#pragma once
// Turns a module specifier of a JavaScript or TypeScript file that does not
// start with "." into a project file, the way the common JavaScript tools
// look it up: the "paths" and "baseUrl" of the nearest tsconfig.json or
// jsconfig.json (with relative "extends" chains), the "imports" map of the
// nearest package.json for "#" specifiers, the "@/" and "~/" source-folder
// prefixes, packages that the nearest package.json files declare as local
// ("file:", "link:" and "workspace:" dependencies), and packages under
// node_modules when the project commits its dependency tree. Every read and existence question goes through the
// snapshot. One resolver lives for one walk and carries its module budget.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "repo/scan/repo_snapshot.h"
#include "rules/project-files/json_value.h"

namespace tarnu {

class ImportResolver {
public:
    struct Mapping {
        std::optional<std::string> base{};
        // Patterns in ascending order, targets joined with their folder.
        std::vector<std::pair<std::string, std::vector<std::string>>> paths{};
        bool operator==(const Mapping&) const = default;
    };
    // Mappings are shared between the folders they answer for: a project's
    // root configuration may hold hundreds of patterns, and every import
    // below it asks for them.
    using SharedMapping = std::shared_ptr<const Mapping>;
    using Patterns = std::vector<std::pair<std::string, std::vector<std::string>>>;
    struct Match {
        std::string matched;
        const std::vector<std::string>* targets;
    };

    static constexpr std::int64_t initialModuleBudget = 32;

    explicit ImportResolver(RepoSnapshot& snapshot) : s(snapshot) {}

    std::optional<std::string> resolve(const std::string& specifier, const std::string& importer);
    // The mapping of the nearest configuration at or above `folder`, or null;
    // it lives as long as the resolver.
    const Mapping* config(const std::string& folder);
    std::string packageFolder(const std::string& folder);
    SharedMapping parseConfig(const std::string& path, int depth);
    SharedMapping parseConfigUncached(const std::string& path, int depth);
    static std::optional<Match> match(std::string_view specifier, const Patterns& patterns);
    static std::optional<std::string> conditionTarget(const JSONValue& value, int depth);
    static const JSONValue& exportsRoot(const JSONValue& exports);
    std::optional<std::string> nodeModule(const std::string& specifier);
    // The file a package folder's require() of the bare package gives: its
    // "exports" or "main" target, else its index file.
    std::optional<std::string> packageEntry(const std::string& folder);
    // A bare specifier whose package the nearest package.json at or above
    // `folder` declares as a local dependency, resolved inside that
    // package's folder.
    std::optional<std::string> localDependency(const std::string& specifier, const std::string& folder);
    // The project folder a local dependency value names, relative to the
    // folder of the package file that declares it, or none.
    std::optional<std::string> localFolder(const std::string& name, const std::string& value, const std::string& home);
    bool nodeModulesShipped();

    RepoSnapshot& s;
    std::unordered_map<std::string, SharedMapping> configs{};
    std::unordered_map<std::string, std::string> homes{};
    std::int64_t moduleBudget = initialModuleBudget;
    std::optional<bool> shipped{};
    // Parsed configurations by path and depth: a file that several extends
    // chains name is parsed once per depth, not once per chain.
    std::unordered_map<std::string, SharedMapping> parsedConfigs{};
    // The local dependencies (name to value) of each package file read.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> localDependencies{};
    // The declared workspace folders by package name, read on first need.
    std::optional<std::unordered_map<std::string, std::string>> workspaceNames{};
};

}  // namespace tarnu
