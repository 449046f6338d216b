/*
 * Turns raw gap tokens into a small fixed vocabulary and then into coarser reasons. Tokens pass
 * through category one by one, categories gathers the words, and unreadReasons folds those words
 * further, so its input must be category words and not raw tokens. The remaining functions count
 * file gaps and format tallies as one line. No state is kept beyond constant tables.
 */
#include "repogate/check/repo_gap_summary.h"

namespace tarnu {

namespace RepoGapSummary {

const std::set<std::string>& categoryWords() {
    static const std::set<std::string> words = {"walk",     "deadline",   "bytes",     "reachable", "runPath",
                                                "dataless", "workspaces", "cancelled", "unknown"};
    return words;
}

// Prefixed tokens carry a path, which is dropped here: "file:big.js" becomes "file". A token that
// matches no rule becomes "other", so unfamiliar text never reaches the result.
std::string category(std::string_view token) {
    if (token.starts_with(RepoGapTokens::datalessPrefix)) return "dataless";
    if (token.starts_with(RepoGapTokens::unreadablePrefix)) return "unreadable";
    if (token.starts_with(RepoGapTokens::filePrefix)) return "file";
    if (token == RepoGapTokens::fontAndImageFiles) return "fontsAndImages";
    if (token == RepoGapTokens::directoryListingCut) return "walk";
    if (categoryWords().contains(std::string(token))) return std::string(token);
    return "other";
}

std::vector<std::string> categories(const std::vector<std::string>& tokens, bool unknownWhenEmpty, bool commands) {
    std::set<std::string> out;
    for (const std::string& token : tokens) out.insert(category(token));
    if (commands) out.insert("commands");
    // Tested after "commands" is added, so "unknown" stands only when nothing else does.
    if (out.empty() && unknownWhenEmpty) out.insert("unknown");
    return {out.begin(), out.end()};
}

CheckupUnreadReason unreadReason(std::string_view category) {
    static const std::set<std::string_view> recent = {"deadline",       "walk",       "bytes",   "reachable", "runPath",
                                                      "fontsAndImages", "workspaces", "commands"};
    if (recent.contains(category)) return CheckupUnreadReason::recentPartOnly;
    if (category == "file") return CheckupUnreadReason::sizeCap;
    if (category == "cancelled") return CheckupUnreadReason::stopped;
    // The fallback takes in "dataless", "unreadable", "other", "unknown" and any new word not
    // listed above.
    return CheckupUnreadReason::unreadable;
}

std::set<CheckupUnreadReason> unreadReasons(const std::vector<std::string>& categories, bool unknownWhenEmpty) {
    if (categories.empty()) {
        if (unknownWhenEmpty) return {CheckupUnreadReason::unreadable};
        return {};
    }
    std::set<CheckupUnreadReason> out;
    // Several words can share a reason, so the result may be smaller than the input: "walk" and
    // "deadline" give one entry.
    for (const std::string& word : categories) out.insert(unreadReason(word));
    return out;
}

std::size_t fileGapCount(const std::vector<std::string>& tokens) {
    // The views point into the caller's tokens, which outlive this set.
    std::set<std::string_view> files;
    for (const std::string& token : tokens) {
        if (token.starts_with(RepoGapTokens::filePrefix)) files.insert(token);
    }
    return files.size();
}

std::string countText(const std::map<std::string, std::int64_t>& counts) {
    if (counts.empty()) return "none";
    std::string out;
    for (const auto& [word, count] : counts) {
        if (!out.empty()) out += ',';
        out += word + "=" + std::to_string(count);
    }
    return out;
}

std::string scanReasonText(const std::map<RepoScanReason, std::int64_t>& counts) {
    if (counts.empty()) return "none";
    std::string out;
    // Walks the list of reasons, not the map, so the list sets the order. A reason missing from
    // that list would not be printed.
    for (const RepoScanReason reason : allRepoScanReasons()) {
        const auto found = counts.find(reason);
        if (found == counts.end()) continue;
        if (!out.empty()) out += ' ';
        out += std::string(toString(reason)) + "=" + std::to_string(found->second);
    }
    return out;
}

}  // namespace RepoGapSummary

}  // namespace tarnu
