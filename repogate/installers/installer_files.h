#pragma once
// File reads and writes the installers share: reads that never follow a
// final link and never pull more than a cap into memory, and the atomic
// publication of a user's file with exact permission bits.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu::InstallerFiles {

// Reading a file: its bytes, nothing there, or something that cannot be read
// (not a regular file, a final link, over the cap, a failed read).
struct Read {
    enum class Kind { bytes, missing, unreadable };
    Kind kind = Kind::missing;
    std::string bytes;
};

inline constexpr std::size_t defaultCap = 16u << 20;

Read readFile(const std::filesystem::path& path, std::size_t cap = defaultCap, bool noFollow = true);
// Reads a path the checkup folder scope admitted, as its callers must: its
// status first (no link followed), then an open that refuses a link in any
// component (`CheckupFolderScope::openAdmitted`) of the very node that
// status saw, so a link or another file swapped in after the check is
// refused. Unreadable for anything but a regular file within the cap.
Read readAdmitted(const std::string& path, std::size_t cap = defaultCap);
// The bytes of a regular file, or nothing.
std::optional<std::string> readBytes(const std::filesystem::path& path, std::size_t cap = defaultCap,
                                     bool noFollow = true);
// Whether anything (a link too) exists at the path.
bool exists(const std::filesystem::path& path);
// Publishes `bytes` atomically with the given final bits; throws what the
// publisher throws.
void publish(std::string_view bytes, const std::filesystem::path& to, std::uint16_t mode, bool flush = false);
// "." and ".." taken out as text, no trailing "/".
std::string standardized(std::string_view path);

}  // namespace tarnu::InstallerFiles
