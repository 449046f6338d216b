#pragma once
// Files set aside beside a damaged one, so that what it held can still be
// recovered by hand, without letting them pile up: a copy is named by the
// SHA-256 of its bytes, so the same damaged bytes are never kept twice, and
// only the newest few set aside under one stem are kept.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu::AsideFiles {

// How many files set aside under one stem are kept.
inline constexpr std::size_t kept = 3;

// `stem` followed by the lower-case hexadecimal SHA-256 of `bytes`.
std::string digestName(std::string_view stem, std::string_view bytes);
// `stem` followed by the digest of what the open regular file `fd` holds,
// read from its start in small pieces (whatever its size); absent when it
// cannot be read.
std::optional<std::string> digestNameOfFile(std::string_view stem, int fd);
// `stem` followed by a fresh upper-case UUID, for what has no bytes to name
// it by (a link, a folder). Throws std::system_error when no random bytes
// can be had.
std::string uniqueName(std::string_view stem);

// Whether the entry at `path` keeps the bytes its name says: a regular
// file (never through a link) whose digest under `stem` is its own name.
// False for anything else there, or nothing.
bool keepsItsBytes(const std::filesystem::path& path, std::string_view stem);

// Removes from `folder` the oldest entries (by change time: setting a file
// aside changes it) named `stem` + a digest or a UUID, as the two functions
// above name them, until at most `keep` remain; `newest`, the name just set aside, is always kept. Never follows a
// link, removes only what is no folder or an empty folder; failures are
// ignored, the removal only tidies.
void prune(const std::filesystem::path& folder, std::string_view stem, std::string_view newest,
           std::size_t keep = kept);

// What moving a judged file aside did.
struct Move {
    // 0 when something moved, else the errno of the rename (EEXIST: an
    // entry holds the name); nothing moved then.
    int error = 0;
    // What moved was not the judged file (a writer that takes no lock put
    // another in its place): it went back, or, when yet another had come in
    // meanwhile, it is kept under `keptAs`, a fresh name under the stem.
    bool changed = false;
    std::optional<std::string> keptAs;
};

// Moves the entry at `from` to `to`, never over an entry there nor through
// a link, and checks that what moved is the file open at `judgedFd`; when
// it is not, it goes back to `from` (again never over an entry), or under
// a fresh name of `stem` beside `to`. The judged file, if it was not the
// one moved, stays where it is.
Move moveJudged(const std::filesystem::path& from, const std::filesystem::path& to, int judgedFd,
                std::string_view stem);

// Publishes `bytes` (0600, flushed) as `folder`/digestName(stem, bytes)
// unless a copy of the same bytes is there already, then prunes; when the
// entry under that name holds anything else (also one made meanwhile: the
// copy never replaces an entry), the copy goes under a fresh UUID name
// instead. False when the copy could not be made.
bool keepCopy(const std::filesystem::path& folder, std::string_view stem, std::string_view bytes,
              std::size_t keep = kept);

}  // namespace tarnu::AsideFiles
