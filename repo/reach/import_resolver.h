#pragma once
// Turns a module specifier of a JavaScript or TypeScript file that does not
// start with "." into a project file, the way the common JavaScript tools
// look it up: the "paths" and "baseUrl" of the nearest tsconfig.json or
// jsconfig.json (with relative "extends" chains), the "imports" map of the
// nearest package.json for "#" specifiers, the "@/" and "~/" source-folder
// prefixes, and packages under node_modules when the project commits its
// dependency tree. Every read and existence question goes through the
// snapshot. One resolver lives for one walk and carries its module budget.
#include <cstdint>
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
    using Patterns = std::vector<std::pair<std::string, std::vector<std::string>>>;
    struct Match {
        std::string matched;
        const std::vector<std::string>* targets;
    };

    static constexpr std::int64_t initialModuleBudget = 32;

    explicit ImportResolver(RepoSnapshot& snapshot) : s(snapshot) {}

    std::optional<std::string> resolve(const std::string& specifier, const std::string& importer);
    std::optional<Mapping> config(const std::string& folder);
    std::string packageFolder(const std::string& folder);
    std::optional<Mapping> parseConfig(const std::string& path, int depth);
    std::optional<Mapping> parseConfigUncached(const std::string& path, int depth);
    static std::optional<Match> match(std::string_view specifier, const Patterns& patterns);
    static std::optional<std::string> conditionTarget(const JSONValue& value, int depth);
    static const JSONValue& exportsRoot(const JSONValue& exports);
    std::optional<std::string> nodeModule(const std::string& specifier);
    bool nodeModulesShipped();

    RepoSnapshot& s;
    std::unordered_map<std::string, std::optional<Mapping>> configs{};
    std::unordered_map<std::string, std::string> homes{};
    std::int64_t moduleBudget = initialModuleBudget;
    std::optional<bool> shipped{};
    // Parsed configurations by path and depth: a file that several extends
    // chains name is parsed once per depth, not once per chain.
    std::unordered_map<std::string, std::optional<Mapping>> parsedConfigs{};
};

}  // namespace tarnu
