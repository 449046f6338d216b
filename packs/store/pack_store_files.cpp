/*
 * Builds a folder path part by part from the top, so that missing parents exist before their
 * children, then checks the finished path once.
 */
#include "packs/store/pack_store_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tarnu::pack_store_files {

void makePrivateFolders(const std::filesystem::path& path) {
    std::filesystem::path built;
    for (const auto& part : path) {
        built /= part;
        // An existing entry of whatever kind passes here; a plain file at the last part is caught
        // below.
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "mkdir");
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), "stat");
    if (!S_ISDIR(st.st_mode)) throw std::system_error(ENOTDIR, std::generic_category(), "mkdir");
}

}  // namespace tarnu::pack_store_files
