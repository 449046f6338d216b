#pragma once
// Test support: the hook files the managers wrote, kept as the fixtures they
// were generated as (repo/git/testdata/wrappers).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tarnu::testing {

inline std::string wrapperFixture(const std::string& name) {
    std::ifstream in(std::string(TARNU_SOURCE_DIR) + "/repo/git/testdata/wrappers/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    EXPECT_FALSE(out.str().empty()) << name;
    return out.str();
}

}  // namespace tarnu::testing
