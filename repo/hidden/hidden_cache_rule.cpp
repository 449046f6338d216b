#include "repo/hidden/hidden_cache_rule.h"

#include <string>
#include <unordered_set>

#include "core/base/ascii_case.h"
#include "core/base/unicode.h"
#include "repo/scan/repo_path_rules.h"

namespace tarnu::TriggerMap {

namespace {

bool isHexDigit(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F') ||
           (c >= U'\uFF10' && c <= U'\uFF19') || (c >= U'\uFF21' && c <= U'\uFF26') || (c >= U'\uFF41' && c <= U'\uFF46');
}

bool isCodeFile(std::string_view name) {
    static const std::unordered_set<std::string> extensions{"js", "cjs", "mjs", "jsx", "ts", "cts", "mts", "tsx"};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return extensions.contains(asciiLower(name.substr(dot + 1)));
}

}  // namespace

bool isHiddenHexFolderName(std::string_view name) {
    if (!name.starts_with('.')) return false;
    std::size_t characters = 1;
    for (std::size_t at = 1; at < name.size();) {
        const unicode::DecodedScalar decoded = unicode::decodeAt(name, at);
        if (!isHexDigit(decoded.scalar)) return false;
        at += decoded.length;
        ++characters;
    }
    return characters > 6;
}

std::vector<RepoHit> hiddenCacheCode(RepoSnapshot& snapshot) {
    if (!snapshot.isDirectory("node_modules")) return {};
    for (const std::string& folder : snapshot.folderContents(RepoPathRules::normalize("node_modules/.cache")).folders) {
        if (!isHiddenHexFolderName(RepoPathRules::lastComponent(folder))) continue;
        for (const std::string& file : snapshot.folderContents(folder).files) {
            if (!isCodeFile(RepoPathRules::lastComponent(file))) continue;
            RepoHit hit;
            hit.rule = "L12/cache";
            hit.kind = FindingKind::repoHiddenCode;
            hit.family = RepoHit::Family::loader;
            hit.risk = RiskLevel::medium;
            hit.file = folder;
            hit.why = "node_modules/.cache holds a hidden folder of code";
            return {std::move(hit)};
        }
    }
    return {};
}

}  // namespace tarnu::TriggerMap
