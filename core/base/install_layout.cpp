/*
 * Locates the tree the running program belongs to and the helper and pack folders in it. The
 * folder names are fixed at build time, while `root` finds the tree at run time; the last two
 * functions join the names onto whatever root they are given.
 */
#include "core/base/install_layout.h"

#include <cstdlib>

// The build defines these from its install folders (core/base/CMakeLists.txt).
#if !defined(TARNU_LAYOUT_BINDIR) || !defined(TARNU_LAYOUT_LIBEXECDIR) || !defined(TARNU_LAYOUT_DATADIR)
#error "the install folders come from the build (cmake/install_layout.cmake)"
#endif

namespace tarnu::InstallLayout {

std::string_view binFolder() { return TARNU_LAYOUT_BINDIR; }
std::string_view libexecFolder() { return TARNU_LAYOUT_LIBEXECDIR; }
std::string_view dataFolder() { return TARNU_LAYOUT_DATADIR; }

std::filesystem::path rootOf(const std::filesystem::path& programFolder) {
    std::filesystem::path root = programFolder;
    for (const auto& component : std::filesystem::path(binFolder())) {
        // A trailing slash in the folder gives an empty last component, which must not cost a
        // step. With "usr/bin", "/opt/tree/usr/bin" takes two steps to "/opt/tree".
        if (component.empty()) continue;
        root = root.parent_path();
    }
    return root;
}

std::optional<std::filesystem::path> root() {
    // An empty variable counts as unset.
    if (const char* dir = std::getenv("TARNU_BUNDLE_DIR"); dir != nullptr && *dir != '\0')
        return std::filesystem::path(dir);
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return rootOf(self.parent_path());
}

std::filesystem::path helpersFolder(const std::filesystem::path& root) {
    return root / libexecFolder() / "tarnu";
}

std::filesystem::path packsFolder(const std::filesystem::path& root) {
    return root / dataFolder() / "tarnu" / "Packs";
}

}  // namespace tarnu::InstallLayout
