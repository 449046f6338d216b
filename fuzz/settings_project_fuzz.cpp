// The settings and agent rules over a project of one settings file: the
// first byte picks the file, the rest is its text. The project lives in a
// private temporary folder made once.
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/base/clock.h"
#include "core/foundation/file_url.h"
#include "fuzz/fuzz_input.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/scan/scan_limits.h"
#include "repo/settings/agent_rules.h"
#include "repo/settings/package_manager_rules.h"

namespace {

// Each input becomes the sole file of a fresh project tree, which is walked into a snapshot that
// four groups of rules then read; their hits are discarded. The tree on disk is the state that
// runs share, so it is wiped before each write, and the last one stays behind. The walk comes
// before the rules.
constexpr std::array<const char*, 18> files{
    ".npmrc",
    ".yarnrc.yml",
    "pnpm-workspace.yaml",
    "package.json",
    ".cargo/config.toml",
    ".vscode/settings.json",
    "gradle/wrapper/gradle-wrapper.properties",
    "rust-toolchain.toml",
    "AGENTS.md",
    "README.md",
    ".claude/settings.json",
    ".cursor/rules/style.mdc",
    "packages/a/package.json",
    ".cargo/config",
    "app/.cargo/config.toml",
    ".yarnrc",
    "app/.yarnrc.yml",
    "app/.yarnrc",
};

const std::filesystem::path& root() {
    static const std::filesystem::path path = [] {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a mutable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        // The project is a subfolder, so wiping it leaves the unique parent in place for the next
        // input.
        return std::filesystem::path(pattern) / "project";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const auto [pick, rest] = fuzz::split(data, size);
    std::filesystem::remove_all(root());
    // With 18 names, a first byte of 20 picks index 2, pnpm-workspace.yaml; changing the list's
    // order or length changes which file a saved input stands for.
    const std::filesystem::path file = root() / files[pick % files.size()];
    std::filesystem::create_directories(file.parent_path());
    {
        // The inner scope closes the stream, so the text is on disk before the walk.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    }
    const auto caps = RepoSnapshotCaps::standard([] { return false; });
    const Instant start = ContinuousClock::now();
    auto creation = RepoSnapshot::creationFor(*FileURL::fromPath(root().string(), true), caps, start, start + seconds(10));
    // These must be set before the move below hands the settings to the snapshot.
    creation.weakTimes = false;
    creation.caseInsensitiveVolume = false;
    RepoSnapshot snapshot(std::move(creation));
    snapshot.walk(start + seconds(5));
    TriggerRules::packageManagerHits(snapshot);
    TriggerRules::binShadowHits(snapshot);
    TriggerRules::agentInstructionHits(snapshot);
    TriggerRules::agentSettingsHits(snapshot);
    return 0;
}
