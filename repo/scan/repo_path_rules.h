#pragma once
// The small rules every part of a repository check applies to
// project-relative paths ("/"-separated components, no leading "/", the
// empty text for the root, compared byte for byte), the stamp line of a file
// or folder, the content digest that stands in for untrusted change times,
// and the built-in read hook of the snapshot.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/repo-state/repo_parts_digest.h"

namespace tarnu {

namespace RepoPathRules {

// Split at every "/", empty pieces kept: "a//b/" gives a, "", b, "".
std::vector<std::string_view> splitPath(std::string_view path);
// Empty and "." pieces dropped, ".." taking back the last kept piece unless
// that is ".." itself (so leading ".." pieces stay), joined with "/".
std::string normalize(std::string_view path);
// No empty, "." or ".." piece (or the empty text), so `normalize` gives the
// path back as it is; the other paths `normalize` gives back ("..") are not
// told.
bool isNormal(std::string_view path);
// `folder` + "/" + `name`, or `name` alone below the root (an empty
// `folder`), made in one allocation; nothing is normalised.
std::string joined(std::string_view folder, std::string_view name);
// False for a leading "/", a NUL byte, or any ".." piece.
bool isContained(std::string_view path);
// The text after the last "/".
std::string_view lastComponent(std::string_view path);
// A folder on the way (not the file's own name) is a fixture folder.
bool isFixturePath(std::string_view path);
// Some piece, the last included, is a folder name the walk skips.
bool isInSkippedFolder(std::string_view path);

// The 8 fixture folder names.
const std::unordered_set<std::string_view>& fixtureFolderNames();

// True when the change times of the volume that holds the absolute path are
// not trusted, and when that cannot be found out.
bool hasWeakTimes(const std::string& absolutePath);
// The same of the volume that holds the object open at `fd`.
bool hasWeakTimes(int fd);

// "path|-\n" without a status; otherwise "path|", for a folder "dir:" and the
// device number and "|", the size, "|", the modification time's seconds "."
// nanoseconds, "|", the status-change time likewise, "|", the inode, then
// "|" and the digest when one is given, and "\n".
std::string stampLine(std::string_view path, const std::optional<struct ::stat>& status,
                      const std::optional<std::string>& digest);
// The same line appended to `out`.
void appendStampLine(std::string& out, std::string_view path, const struct ::stat* status,
                     const std::string* digest = nullptr);

// The status of a real folder, opened without following a link in any
// component; none otherwise.
std::optional<struct ::stat> folderStat(const std::string& absolutePath);

// The first 8 bytes of the SHA-256 of the first 1 MiB of a regular file,
// opened without following a link in any component, as 16 lower-case
// hexadecimal characters; none for anything else or on a read error.
std::optional<std::string> contentDigest(const std::string& absolutePath);
// The same for a file already open; nothing is read from a placeholder whose
// data is not on the disk.
std::optional<std::string> contentDigest(int fd);

// Feeds one part, framed as its decimal UTF-8 byte count, ":" and its bytes.
inline void feedPart(std::string_view part, PartsDigest& into) { into.feedPart(part); }

// Fills `buffer` from file offset 0 with positioned reads until it is full or
// a read gives 0 bytes; a read interrupted by a signal is repeated. The count
// read, or none on any other error.
std::optional<std::size_t> defaultRead(int fd, std::span<std::uint8_t> buffer);

// Opens an absolute path refusing a symbolic link in any component; the
// descriptor, or the negated error number (-EIO when errno reads 0).
int openRefusingLinks(const std::string& absolutePath, int flags);
// The same for a relative path below the folder open at `folder`: no
// component of `path` may be a link.
int openBelowRefusingLinks(int folder, const char* path, int flags);

}  // namespace RepoPathRules

namespace RepoScanner {

// The 28 folder names the snapshot walk does not enter.
const std::unordered_set<std::string_view>& walkSkippedFolders();

// 64 lower-case hexadecimal characters: the SHA-256 of the parts, each
// framed as its decimal UTF-8 byte count, ":" and its bytes.
inline std::string partsDigest(std::span<const std::string> parts) { return PartsDigest::of(parts); }

}  // namespace RepoScanner

}  // namespace tarnu
