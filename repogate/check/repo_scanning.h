#pragma once
// The seam between the gate check and the repository scanner: one record of
// thread-safe closures for every scanner question the check asks. Copies
// share the closures; every field can be replaced, so a host (or a test)
// builds its own record.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/foundation/file_url.h"
#include "repo/scan/repo_git_config_read.h"
#include "repo/scanner/repo_scanner.h"
#include "repo/scan/repo_root_finding.h"
#include "repo/scan/repo_verdict.h"
#include "repo/scan/scan_limits.h"

namespace tarnu {

struct RepoScanning {
    // Composes the fingerprint of any subset of the paths observed.
    using Observed = std::function<std::optional<std::string>(const std::vector<std::string>&)>;
    // One run of the scan, as the required-graph proof repeats it.
    using ScanOnce = std::function<RepoVerdict()>;

    // The rules version both ready-made records carry.
    static constexpr std::int64_t currentRulesVersion = RepoScanner::rulesVersion;

    // Over the tables shipped with the product; rebuilt on each call.
    static RepoScanning live();
    // Over the shipped tables and the known-bad delta file the desktop
    // application keeps up to date; made once, on first use.
    static const RepoScanning& installed();

    std::int64_t rulesVersion = currentRulesVersion;
    std::function<std::optional<std::string>()> knowledgeEpoch;
    std::function<std::optional<FileURL>(const FileURL&)> root;
    // The same through a caching root probe; absent by default.
    std::optional<std::function<std::optional<FileURL>(const FileURL&, RootProbe&)>> probedRoot{};
    std::function<std::string(const FileURL&, const std::vector<std::string>&)> fingerprint;
    // Takes the stamps of the stamped manifests and the given paths now.
    std::function<Observed(const FileURL&, const std::vector<std::string>&)> observe;
    std::function<RepoVerdict(const FileURL&, Duration, RepoScanner::Budget)> scan;
    std::function<RepoGitConfigRead(const FileURL&)> rereadGitConfig;
    std::function<std::optional<RepoVerdict>(const FileURL&)> openTime;
    std::function<bool(const FileURL&)> stampsHold;

    // Two further scanner entry points the passes and the git fast path
    // call. The required-graph proof runs the scan (again for the run inputs
    // an earlier verdict left unread) and tells whether it proved them;
    // absent, the scan runs once and proves nothing. The hook-prefix scoring
    // judges listed hook files before a deadline; absent, it judges none.
    std::optional<std::function<std::pair<RepoVerdict, bool>(const std::optional<RepoVerdict>&, const ScanOnce&)>>
        provingRequiredGraph{};
    std::optional<std::function<std::optional<RepoVerdict>(const FileURL& root, const std::vector<FileURL>& files,
                                                           bool configured, Instant until)>>
        scoreTerminalHookPrefix{};
    // Judges a file a typed command names (a project path) before a
    // deadline; absent, such a file is held as one that could not be checked.
    using NamedFileJudge = std::function<RepoVerdict(const FileURL& root, const std::string& path, Instant until)>;
    // The pre-commit configuration a typed command names.
    std::optional<NamedFileJudge> judgePreCommitConfiguration{};
    // The lefthook configuration LEFTHOOK_CONFIG names.
    std::optional<NamedFileJudge> judgeLefthookConfiguration{};
    // The ".pre-commit-hooks.yaml" `pre-commit try-repo` runs.
    std::optional<NamedFileJudge> judgePreCommitHooks{};
    // The git aliases the repository at `top` defines in its own settings
    // (name lower-cased, value), in the order git reads them; none when a
    // file of them could not be read whole. Absent: no alias is resolved.
    std::optional<std::function<std::optional<std::vector<std::pair<std::string, std::string>>>(const FileURL& top)>>
        gitAliases{};
};

}  // namespace tarnu
