#pragma once
// Where the programs find their helpers and shipped packs: the build tree
// and an installed tree share one layout, the install folders the build was
// configured with (cmake/install_layout.cmake), each relative to the tree's
// root: programs in the bin folder, helpers in "<libexec>/tarnu", shipped
// packs in "<data>/tarnu/Packs".
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnu::InstallLayout {

// The three folders relative to the root of a tree ("bin", "libexec",
// "share" unless the build was configured otherwise).
std::string_view binFolder();
std::string_view libexecFolder();
std::string_view dataFolder();

// The root of the tree that holds a program in its bin folder: the
// program's folder with the bin folder's components taken off (as many
// folders up as the bin folder has components, for a program elsewhere in
// the tree, such as a test).
std::filesystem::path rootOf(const std::filesystem::path& programFolder);

// The tree named by TARNU_BUNDLE_DIR, else the root of the tree that holds
// the running program (/proc/self/exe); absent when neither is known.
std::optional<std::filesystem::path> root();

// "<root>/<libexec>/tarnu" and "<root>/<data>/tarnu/Packs".
std::filesystem::path helpersFolder(const std::filesystem::path& root);
std::filesystem::path packsFolder(const std::filesystem::path& root);

}  // namespace tarnu::InstallLayout
