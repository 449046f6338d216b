#pragma once
// The record file in which the fish side of the shell integration notes
// where it put its loader, so that a later status check or removal finds the
// loader again, trusting only a path that looks like one of its own.
//
// The record is UTF-8 text: the loader's absolute path and one line feed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu::FishLoaderRecord {

// The ending that every loader path must have.
inline constexpr std::string_view loaderSuffix = "/fish/conf.d/tarnu.fish";
// The largest record read; a larger file reads as nothing.
inline constexpr std::size_t readCap = 64 * 1024;

// The record file relative to the home folder, in the shell folder of the
// product's support folder.
const std::string& relativePath();
// home + relativePath().
std::filesystem::path url(const std::filesystem::path& home);
// The loader's path and one line feed.
std::string encode(const std::filesystem::path& loader);
// The first non-empty line of the record, when `isAllowed` accepts it as
// written (no trimming). A missing, unreadable, linked, non-regular or
// oversized record file gives nothing.
std::optional<std::filesystem::path> read(const std::filesystem::path& home);
// The same rule over record bytes already read.
std::optional<std::filesystem::path> decode(std::string_view bytes, const std::filesystem::path& home);
// Below the home folder, ending in the loader suffix, without "/../" or
// "/./".
bool isAllowed(std::string_view path, const std::filesystem::path& home);

}  // namespace tarnu::FishLoaderRecord
