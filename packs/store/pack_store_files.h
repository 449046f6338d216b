#pragma once
// What the pack store's files share: the making of its private folders.
#include <filesystem>

namespace tarnu::pack_store_files {

// Creates `path` and its missing parents with mode 0700; throws
// `std::system_error` ("mkdir") when one cannot be made or `path` ends up
// not a folder.
void makePrivateFolders(const std::filesystem::path& path);

}  // namespace tarnu::pack_store_files
