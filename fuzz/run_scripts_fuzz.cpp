// The package-script follower over one script text: the words it resolves,
// read as the separator split and as the shell reads them (quotes, escapes,
// substitutions, what a shell is fed, the PATH it is given), against a small
// fixed project, as the text of a husky hook. Every file it names must lie
// in the project, every file marked as run through a shell must be one it
// named, and every file it records unchecked must be one it could not
// place: outside the project, or built while the text runs. The same text
// is read for the names it joins from string literals.
#include <filesystem>
#include <fstream>
#include <set>

#include "core/base/clock.h"
#include "fuzz/fuzz_input.h"
#include "repo/reach/reachability.h"
#include "repo/scan/repo_snapshot.h"

namespace {

using namespace tarnu;

const std::filesystem::path& project() {
    static const std::filesystem::path root = [] {
        char pattern[] = "/tmp/tarnu-fuzz-run-scripts-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) __builtin_trap();
        const std::filesystem::path r = std::filesystem::canonical(made);
        const auto put = [&](const std::string& relative, const std::string& text) {
            std::filesystem::create_directories((r / relative).parent_path());
            std::ofstream(r / relative) << text;
        };
        put("package.json", R"({"main": "lib/main"})");
        put("lib/main.js", "");
        put("index.js", "");
        put("scripts/payload.txt", "echo hi\n");
        put("dir with space/setup.js", "");
        put("tools/index.js", "");
        put("tools/x.sh", "");
        put("node_modules/.bin/prettier", "");
        return r;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view script = fuzz::text(data, size);
    ManualClock clock;
    auto caps = RepoSnapshotCaps::standard([] { return false; });
    const Instant start = clock.now();
    auto creation = RepoSnapshot::creationFor(*FileURL::fromPath(project().string(), true), caps, start,
                                              start + std::chrono::seconds(10));
    creation.weakTimes = false;
    creation.caseInsensitiveVolume = false;
    creation.clock = &clock;
    RepoSnapshot snapshot(std::move(creation));
    std::vector<std::string> files;
    Reachability::VisitedScripts visited;
    Reachability::CutScripts cut;
    std::set<std::string, std::less<>> shellRun;
    std::int64_t budget = 4096;
    const Trigger hook{.action = Trigger::Action::test, .source = Trigger::Source::gitHook, .file = ".husky/pre-commit",
                       .label = "pre-commit"};
    Reachability::followRunScripts(script, 0, "", snapshot, files, nullptr, 3, &hook, visited, cut, &budget, &shellRun);
    // The texts joined from literals: bounded, each at a quote.
    const auto joined = Reachability::joinedLiterals(script);
    if (joined.size() > Reachability::joinedKept) __builtin_trap();
    for (const auto& j : joined) {
        if (j.text.size() > Reachability::joinedBytes || j.offset >= script.size()) __builtin_trap();
        const char q = script[j.offset];
        if (q != '"' && q != '\'' && q != '`') __builtin_trap();
    }
    for (const auto& entry : snapshot.unchecked)
        if (!entry.file.starts_with('/') && !entry.file.starts_with("..") &&
            entry.file.find_first_of("$`") == std::string::npos)
            __builtin_trap();
    const std::set<std::string, std::less<>> named(files.begin(), files.end());
    for (const auto& file : files)
        if (file.empty() || file.starts_with('/') || file.starts_with("../")) __builtin_trap();
    for (const auto& file : shellRun)
        if (!named.contains(file)) __builtin_trap();
    return 0;
}
