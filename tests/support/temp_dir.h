#pragma once
// Test support: a temporary folder removed with everything in it, and what
// the running process may do to files regardless of their permissions.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace tarnu::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes `bytes` to `name` (below the folder) with `mode`; returns the path.
    std::filesystem::path write(std::string_view name, std::string_view bytes, unsigned mode = 0600) const;

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& p);

// The permission bits of a path itself (links not followed); all ones when
// it cannot be examined, so a comparison with a mode fails visibly.
unsigned modeOf(const std::filesystem::path& p);

// The names of the entries of a folder.
std::set<std::string> namesIn(const std::filesystem::path& folder);

// True when this process can read or write files whatever their permission
// bits say (root with its DAC capabilities). Tests of unreadable files skip
// then: `make test` runs them as root with those capabilities dropped.
bool bypassesFilePermissions();

// True when this process can give a file to another owner (CAP_CHOWN).
bool canChown();

// A user id that is not ours, for files of "another owner".
unsigned otherUid();

}  // namespace tarnu::testing
