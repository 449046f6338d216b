#pragma once
// The judgement of one command line that a project makes a developer's
// tools run by themselves: what the line does, as an ordered list of
// verdicts, and the one verdict to report. A plain https fetch of a known
// vendor's install script piped into a shell, in a command made only of
// such fetches and a few harmless steps, is still reported, but at low risk.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/findings/risk_level.h"
#include "rules/analysis/paste_verdict.h"
#include "rules/engine/deadline_regex.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::TriggerRules {

struct Verdict {
    RiskLevel risk = RiskLevel::clean;
    std::string rule{};
    std::string why{};
    std::optional<std::string> host{};
    bool vendorEligible = false;
    bool unread = false;
    bool commentOnly = false;
    // Where in the command (a UTF-8 byte offset) the text that decided the
    // verdict starts, when one place did; takes no part in equality.
    std::optional<std::size_t> at{};

    // The verdict to report: vendor-eligible verdicts are passed over unless
    // there is nothing else; the highest risk wins, a fully read verdict
    // beats an unread one of the same risk, otherwise the earlier stays.
    static std::optional<Verdict> strongest(const std::vector<Verdict>& verdicts);

    bool operator==(const Verdict& other) const;
};

// All verdicts of `command`, given the paste analysis of that same text
// (made with `script` true). Its searches stop at the regular-expression
// deadline bound to the running thread (`RegexDeadline::ScopedDeadline`);
// one cut short gives its rule's "too long to check" verdict.
std::vector<Verdict> verdict(std::string_view command, const PasteVerdict& analysis);

struct FirstMatch {
    std::optional<RegexMatch> match{};
    // The engine gave up, or the bound deadline passed, without a match.
    bool failed = false;
};
FirstMatch firstMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& text);

const icu::RegexPattern& dataFileRunPattern();
const icu::RegexPattern& inlineFetchPattern();
const std::unordered_set<std::string>& scriptConcepts();
// Host (lower case) to the paths on it that serve its install script.
const std::unordered_map<std::string, std::unordered_set<std::string>>& installerScripts();
const std::unordered_set<std::string>& installerHosts();

bool isPlainInstallerFetch(std::string_view text);
bool onlyInstallerSteps(const ShellScan& scan, const std::vector<std::string>& concepts);
// The snippets (as bytes) of every download-and-run of the command, when all
// are plain installer fetches in a command of installer steps only.
std::optional<std::unordered_set<std::string>> vendorDownloads(std::string_view command,
                                                               const std::vector<std::string>& concepts);
bool isVendorDownload(const std::optional<std::string>& text, const std::optional<std::unordered_set<std::string>>& set);

}  // namespace tarnu::TriggerRules
