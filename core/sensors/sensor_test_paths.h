#pragma once
// Test support: canonical paths of real folders made under a temporary
// folder, so that tests can speak of /a, /a/b and /a/bc as roots.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/canonical_path.h"
#include "tests/support/temp_dir.h"

namespace tarnu::testing {

class SensorPaths {
public:
    // The canonical path of `relative` below the temporary folder, made as a
    // folder first; "" is the temporary folder itself.
    CanonicalPath at(std::string_view relative) const {
        const std::filesystem::path p = relative.empty() ? dir_.path() : dir_ / relative;
        std::filesystem::create_directories(p);
        return *CanonicalPath::make(p.string());
    }
    CanonicalPath operator()(std::string_view relative) const { return at(relative); }

private:
    TempDir dir_;
};

}  // namespace tarnu::testing
