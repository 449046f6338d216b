#pragma once
// A test double of the checkup folder scope: every path under one of the
// omitted folders is omitted with that folder's label; every other path is
// admitted as itself, "." and ".." taken out, when something exists there
// (links not resolved, so a test sees the path it gave), else absent. Roots are given by
// folder prefix too.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "repogate/installers/checkup_folder_scope.h"

namespace tarnu::testing {

class FakeFolderScope final : public CheckupFolderScope {
public:
    std::map<std::string, std::optional<CheckupLocationLabel>> omittedFolders;
    std::map<std::string, CheckupLocationLabel> roots;

    Item item(const std::string& given, bool) const override {
        const std::string path = std::filesystem::path(given).lexically_normal().string();
        for (const auto& [folder, label] : omittedFolders)
            if (under(path, folder)) return Item::omitted(label);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return Item::absent();
        return Item::admitted(path);
    }

    std::optional<CheckupLocationLabel> root(const std::string& path) const override {
        for (const auto& [folder, label] : roots)
            if (under(path, folder)) return label;
        return std::nullopt;
    }

private:
    static bool under(const std::string& path, const std::string& folder) {
        return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
    }
};

}  // namespace tarnu::testing
