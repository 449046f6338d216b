// The read-only predicates of a verdict over its gap tokens, and the one
// change a verdict takes in place. The token list is short (each token once,
// listing failures stop at 64 and one), so each predicate scans it.
#include <algorithm>
#include <unordered_set>

#include "core/foundation/safe_text.h"
#include "repo/scan/repo_verdict.h"

namespace tarnu {
namespace {

namespace T = RepoGapTokens;

bool has(const std::vector<std::string>& tokens, std::string_view token) {
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// The views handed in by callers are constants with their colon included, so "run-input:" cannot
// match a longer fixed word that merely begins the same way.
bool anyStartsWith(const std::vector<std::string>& tokens, std::string_view prefix) {
    return std::any_of(tokens.begin(), tokens.end(), [&](const std::string& t) { return t.starts_with(prefix); });
}

// A non-empty run of ASCII digits as a number; absent otherwise or on
// overflow.
std::optional<std::uint64_t> decimalNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX and passes; a 6
        // lowers the bound to 1844674407370955160 and the number is rejected.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// One left-to-right pass into a new string, so inserted text is not searched again: "[://]"
// contains "://" and rescanning it would never finish. `from` must not be empty, because an empty
// match would not advance `i`.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, from.size(), from) == 0) {
            out.append(to);
            i += from.size();
        } else {
            out += text[i++];
        }
    }
    text = std::move(out);
}

}  // namespace

bool RepoVerdict::cancelled() const { return has(skipped, T::cancelled); }

bool RepoVerdict::hasRefusedGitLink() const { return has(skipped, T::refusedExternalGitLink); }

bool RepoVerdict::hasRefusedStampedLink() const { return has(skipped, T::refusedExternalStampedLink); }

bool RepoVerdict::hasUntrustableLink() const { return hasRefusedGitLink() || hasRefusedStampedLink(); }

bool RepoVerdict::hasUncheckedRunInput() const { return anyStartsWith(skipped, T::runInputPrefix); }

bool RepoVerdict::hasFixedRequiredGap() const { return anyStartsWith(skipped, T::requiredNoRetryPrefix); }

bool RepoVerdict::hasListingCut() const { return has(skipped, T::walk) || has(skipped, T::directoryListingCut); }

// A trailing slash marks a directory: "unreadable:src/" counts, while "unreadable:src/a.js" hides
// one file's content and does not.
bool RepoVerdict::hasMembershipGapBeyondDiscoveryCut() const {
    return std::any_of(skipped.begin(), skipped.end(), [](const std::string& t) {
        if (t == T::workspaceDirectoryWitness || t == T::walkDirectoryWitness || t == T::weakLinkWitness) return true;
        return t.ends_with('/') && (t.starts_with(T::unreadablePrefix) || t.starts_with(T::datalessPrefix));
    });
}

bool RepoVerdict::needsMembershipReread() const { return hasListingCut() || hasMembershipGapBeyondDiscoveryCut(); }

// The refusal token alone is not enough; some required-no-retry token, for whatever path, must
// stand beside it.
bool RepoVerdict::hasWorkspaceRefusal() const {
    return hasFixedRequiredGap() && has(skipped, T::workspaceListingRefused);
}

// True once consumeWorkspaceRetry has left its mark on a refused verdict, wherever the three
// tokens stand in the list.
bool RepoVerdict::heldWorkspaceHistory() const {
    return hasFixedRequiredGap() && has(skipped, T::workspaceListingRefused) && has(skipped, T::workspaceListingRetried);
}

// The first match in recorded order wins. A token that is just the prefix yields an empty string,
// which still counts as present.
std::optional<std::string> RepoVerdict::incompleteProjection() const {
    for (const auto& token : skipped)
        if (token.starts_with(T::dependencyProjectionPrefix)) return token.substr(T::dependencyProjectionPrefix.size());
    return std::nullopt;
}

// Tests that a projection token exists, not what it names. Besides the risk, only run-input tokens
// count against it: a deadline token next to the projection leaves the answer true.
bool RepoVerdict::projectionOnly() const {
    return incompleteProjection() && (risk == RiskLevel::clean || risk == RiskLevel::low) && !hasUncheckedRunInput();
}

std::vector<std::string> RepoVerdict::fixedGapTokens() const {
    // Filled in a pass of its own because a run-input token may come before the required-no-retry
    // token for the same path. The views point into the strings of `skipped`, which must stay
    // unchanged while the set is in use.
    std::unordered_set<std::string_view> noRetry;
    for (const auto& token : skipped)
        if (token.starts_with(T::requiredNoRetryPrefix))
            noRetry.insert(std::string_view(token).substr(T::requiredNoRetryPrefix.size()));
    std::vector<std::string> out;
    for (const auto& token : skipped) {
        // A run-input token stays only if its exact bytes after the prefix also follow a
        // required-no-retry prefix. With "run-input:a", "required-no-retry:a" and "run-input:b",
        // the first two are kept, in their original order.
        const bool keep = token == T::refusedExternalGitLink || token == T::refusedExternalStampedLink ||
                          token.starts_with(T::requiredNoRetryPrefix) ||
                          (token.starts_with(T::runInputPrefix) &&
                           noRetry.contains(std::string_view(token).substr(T::runInputPrefix.size())));
        if (keep) out.push_back(token);
    }
    return out;
}

// Turns "required-cap:fanOut:1000:1000" into "fanOut: reachableFiles 1000/1000". A token that does
// not parse, or whose limit was not reached, is skipped without affecting the others.
std::vector<std::string> RepoVerdict::requiredCapLabels() const {
    std::vector<std::string> labels;
    for (const auto& token : skipped) {
        if (!token.starts_with(T::requiredCapPrefix)) continue;
        std::vector<std::string_view> pieces;
        for (std::size_t start = 0;;) {
            const std::size_t colon = token.find(':', start);
            // At the last piece `colon` is npos, which as a length means the rest of the token.
            // Empty pieces are kept, so the count below sees every colon.
            pieces.push_back(std::string_view(token).substr(start, colon == std::string::npos ? colon : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        // The prefix's own word is the first piece, then name, reached and limit. A missing or an
        // extra field drops the token.
        if (pieces.size() != 4) continue;
        const std::string_view limitName = pieces[1];
        if (limitName != "fanOut" && limitName != "importDepth") continue;
        const auto reached = decimalNumber(pieces[2]);
        const auto limit = decimalNumber(pieces[3]);
        // Reached may exceed the limit, as in 12/3, but 15/16 stopped nothing and gets no label.
        if (!reached || !limit || *limit == 0 || *reached < *limit) continue;
        labels.push_back(std::string(limitName == "fanOut" ? "fanOut: reachableFiles" : "importDepth") + " " +
                         std::to_string(*reached) + "/" + std::to_string(*limit));
    }
    return labels;
}

// A time cut only replaces an existing cap label: without one the result is absent, even when a
// deadline token is there.
std::optional<std::string> RepoVerdict::heldCapLabel() const {
    const auto labels = requiredCapLabels();
    if (labels.empty()) return std::nullopt;
    const bool timeCut = has(skipped, T::deadline) || std::any_of(findings.begin(), findings.end(), [](const Finding& f) {
                             return f.kind == FindingKind::repoUncheckedRunPath &&
                                    (f.facts.reason == "deadline" || f.facts.reason == "budget");
                         });
    if (timeCut) return std::string(T::deadline);
    return labels.front();
}

// Gives the first run-input path that can be shown, passing over empty and absolute ones.
std::optional<std::string> RepoVerdict::uncheckedInputLabel() const {
    for (const auto& token : skipped) {
        if (!token.starts_with(T::runInputPrefix)) continue;
        const std::string_view rest = std::string_view(token).substr(T::runInputPrefix.size());
        if (rest.empty() || rest.starts_with('/')) continue;
        std::string label = SafeText::clean(rest, SafeText::noLimit);
        if (label.find("://") != std::string::npos) {
            replaceAll(label, "://", "[://]");
            replaceAll(label, ".", "[.]");
        }
        // The length cut comes last because the brackets lengthen the text; the first cleaning has
        // no limit so that the replacements see all of it.
        label = SafeText::clean(label, 120);
        // Checked again since cleaning can remove leading characters and bring a "/" to the front.
        if (!label.empty() && !label.starts_with('/')) return label;
    }
    return std::nullopt;
}

// Adds the mark at most once, and only to a refused verdict, so repeated calls change nothing.
// From then on heldWorkspaceHistory holds.
void RepoVerdict::consumeWorkspaceRetry() {
    if (!hasWorkspaceRefusal() || has(skipped, T::workspaceListingRetried)) return;
    skipped.push_back(std::string(T::workspaceListingRetried));
}

}  // namespace tarnu
