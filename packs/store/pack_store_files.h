#pragma once
// What the pack store's files share: the "packs" log category and the
// making of its private folders.
#include <filesystem>

#include "platform/log.h"

namespace tarnu::pack_store_files {

// The "packs" category of the log.
const log::Logger& logger();

// Creates `path` and its missing parents with mode 0700; throws
// `std::system_error` ("mkdir") when one cannot be made or `path` ends up
// not a folder.
void makePrivateFolders(const std::filesystem::path& path);

}  // namespace tarnu::pack_store_files
