#pragma once
// Test support for the scanner's tests: a project folder in a temporary
// folder, with files written into it.
#include <filesystem>
#include <fstream>
#include <string>

#include "core/foundation/file_url.h"
#include "tests/support/temp_dir.h"

namespace tarnu::RepoScanner::testing_support {

struct Project {
    ::tarnu::testing::TempDir dir;
    std::filesystem::path root = dir / "project";

    Project() { std::filesystem::create_directories(root); }
    void file(const std::string& path, const std::string& text) const {
        std::filesystem::create_directories((root / path).parent_path());
        std::ofstream(root / path, std::ios::binary) << text;
    }
    FileURL url() const { return FileURL::fromPath(root.string(), true)->standardized(); }
};

}  // namespace tarnu::RepoScanner::testing_support
