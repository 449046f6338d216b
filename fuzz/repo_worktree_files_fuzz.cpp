// The repository guard's reads of a linked worktree's files: the ".git" file
// of a worktree and the "gitdir" file it names inside the main checkout's
// ".git/worktrees/", each through its first line. The input up to its first
// NUL byte is the ".git" file, the rest the "gitdir" file; without a NUL the
// "gitdir" file names the worktree's ".git" file back, so that a sound
// ".git" text reaches the main checkout. The tree lives in a private
// temporary folder made once.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_input.h"
#include "repogate/guard/repo_skips.h"

namespace {

const std::filesystem::path& root() {
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return std::filesystem::path(pattern) / "tree";
    }();
    return path;
}

void write(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view input = fuzz::text(data, size);
    const auto nul = input.find('\0');
    const std::string_view git = input.substr(0, nul);
    const std::string_view back = nul == std::string_view::npos ? "../../../../wt/.git\n" : input.substr(nul + 1);
    std::filesystem::remove_all(root());
    const std::filesystem::path worktree = root() / "wt";
    const std::filesystem::path gitdir = root() / "main/.git/worktrees/wt/gitdir";
    write(worktree / ".git", git);
    write(gitdir, back);
    (void)RepoSkips::firstLine((worktree / ".git").string(), "gitdir:");
    (void)RepoSkips::firstLine(gitdir.string(), std::nullopt);
    if (const auto main = RepoSkips::mainCheckout(worktree.string())) {
        // A main checkout is always a folder above a ".git/worktrees/" path.
        if (main->empty() || main->front() != '/') __builtin_trap();
    }
    return 0;
}
