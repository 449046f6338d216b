// Every reader over real-shaped files of every format version it supports.
#include <gtest/gtest.h>

#include "repo/deps/deps_test_support.h"

namespace tarnu::DependencyRules {
namespace {

using testing::fixture;
using testing::lines;
using testing::readAs;

// One row: a file on disk, the path it pretends to have, and what the read must give.
struct FixtureCase {
    std::string fixture;
    // Chooses the reader by its last component and is the path expected in each record. It may
    // differ from the fixture's name: "npm_v2_package-lock.json" is read as
    // "sub/npm-shrinkwrap.json", so `readAs` picks the npm lock reader by "npm-shrinkwrap.json"
    // while the records must keep the "sub/" part.
    std::string readAs;
    // No value for "requirements-dev.txt" and "Cargo.toml", whose branches in `readAs` store no
    // result; the other rows expect true.
    std::optional<bool> complete;
    std::vector<std::string> expected;  // sorted
};

// Has no state of its own, so each row runs as an independent test.
class FixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTest, ReadsEveryRecord) {
    const FixtureCase& c = GetParam();
    const std::string text = fixture(c.fixture);
    // `fixture` gives an empty string for a file it cannot open; stopping here names that file
    // instead of leaving a confusing list of missing records.
    ASSERT_FALSE(text.empty()) << c.fixture;
    const testing::Read read = readAs(text, c.readAs);
    // Compares the optionals themselves, so an absent result does not pass for false.
    EXPECT_EQ(read.complete, c.complete);
    // The parameter is const, so a copy is sorted. The rows may then list their lines in any
    // order, while `lines` already returns its own sorted.
    std::vector<std::string> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    // The whole lists must agree, so an extra, missing or doubled record fails as much as a wrong
    // one.
    EXPECT_EQ(lines(read), expected);
    // The line form leaves out the file, so the path has to be checked on the records themselves.
    for (const Package& p : read.packages) EXPECT_EQ(p.file, c.readAs);
    for (const Remote& r : read.remotes) EXPECT_EQ(r.file, c.readAs);
}

// The table is a function-local static, built the first time it is asked for, so it is ready
// whenever the test framework collects the parameters.
const std::vector<FixtureCase>& cases() {
    // The formats differ in what one dependency yields. In Pipfile.lock, "internal-tool" gives a
    // package line without a version and a git line; in the Cargo and uv locks a git dependency
    // gives only the remote line. go.mod gives versions where go.sum gives "-", and go.sum lists
    // one module twice because both records are kept. "a dependency", "a requirement" and "pip's
    // package index" stand where no package name is known. An insecure source is either a plain
    // http address or, as with "ip-dl", an https one whose host is a bare IP number.
    static const std::vector<FixtureCase> table{
        {"npm_v1_package-lock.json", "package-lock.json", true,
         {"package npm debug 2.6.9", "package npm express 4.18.2", "package npm left-pad 1.3.0",
          "package npm old-http 2.0.0", "package npm target-lib 2.0.0",
          "remote git forked host=- owner=expessjs imitates=expressjs url=github:expessjs/forked#5f1c2a0"}},
        {"npm_v2_package-lock.json", "sub/npm-shrinkwrap.json", true,
         {"package npm @babel/core 7.22.0", "package npm left-pad 1.3.0", "package npm semver 6.3.1",
          "remote git native-addon host=github.com owner=Faceb0ok imitates=facebook "
          "url=git+ssh://git@github.com/Faceb0ok/native-addon.git#0123456789abcdef0123456789abcdef01234567 installs",
          "remote release prebuilt host=github.com owner=acme "
          "url=https://github.com/acme/prebuilt/releases/download/v3.1.0/prebuilt-3.1.0.tgz integrity"}},
        {"npm_v3_package-lock.json", "package-lock.json", true,
         {"package npm ms 2.1.3", "package npm old-mirror 5.0.0",
          "remote insecure http-dl host=downloads.example.net owner=- url=http://downloads.example.net/http-dl-1.0.0.tgz",
          "remote insecure ip-dl host=192.168.4.20 owner=- url=https://192.168.4.20/ip-dl-1.0.0.tgz",
          "remote url plain-dl host=cdn.example.com owner=- url=https://cdn.example.com/plain-dl-1.0.0.tgz integrity"}},
        {"yarn_classic_yarn.lock", "yarn.lock", true,
         {"package npm @babel/code-frame 7.22.5", "package npm a 1.2.0", "package npm old-http 1.0.1",
          "remote git forked-lib host=github.com owner=lodash url=git+https://github.com/lodash/forked-lib.git",
          "remote url direct host=files.example.org owner=- url=https://files.example.org/direct-1.0.0.tgz"}},
        {"yarn_berry_yarn.lock", "yarn.lock", true,
         {"package npm b 2.1.0", "package npm target 1.4.0",
          "remote git from-git host=github.com owner=chalk url=https://github.com/chalk/from-git.git#commit=abc123"}},
        {"pnpm_v5_pnpm-lock.yaml", "pnpm-lock.yaml", true,
         {"package npm @babel/core 7.22.0", "package npm lodash 4.17.21",
          "remote url a dependency host=cdn.example.com owner=- url=https://cdn.example.com/remote-tar-1.0.0.tgz"}},
        {"pnpm_v6_pnpm-lock.yaml", "pnpm-lock.yaml", true,
         {"package npm @babel/core 7.22.0", "package npm react-dom 18.2.0",
          "remote git a dependency host=codeload.github.com owner=tailwlndlabs "
          "url=https://codeload.github.com/tailwlndlabs/plugin/tar.gz/0a1b2c3d",
          "remote git from-git host=github.com owner=inspect-js url=https://github.com/inspect-js/from-git.git"}},
        {"pnpm_v9_pnpm-lock.yaml", "pnpm-lock.yaml", true,
         {"package npm lodash 4.17.21", "package npm react 18.2.0", "package npm react-dom 18.2.0",
          "remote git forked host=codeload.github.com owner=owner url=https://codeload.github.com/owner/forked/tar.gz/abc123",
          "remote url shim host=files.example.org owner=- url=https://files.example.org/shim-2.0.0.tgz"}},
        {"bun.lock", "bun.lock", true,
         {"package npm @scope/pkg -", "package npm @types/node 20.11.5", "package npm react 18.2.0",
          "package npm tarred https://registry.npmjs.org/tarred/-/tarred-1.0.0.tgz"}},
        {"Pipfile.lock", "Pipfile.lock", true,
         {"package pypi internal-tool -", "package pypi pytest 7.4.0", "package pypi requests 2.31.0",
          "package pypi wheel-dl -",
          "remote git internal-tool host=github.com owner=acme url=git+https://github.com/acme/internal-tool.git",
          "remote url wheel-dl host=downloads.example.com owner=- "
          "url=https://downloads.example.com/wheel_dl-1.0-py3-none-any.whl"}},
        {"uv.lock", "uv.lock", true,
         {"package pypi certifi 2024.2.2", "package pypi direct-wheel 1.0.0",
          "remote git forked host=github.com owner=acme url=git+https://github.com/acme/forked?rev=abc123#abc123def"}},
        {"poetry1_poetry.lock", "poetry.lock", true,
         {"package pypi requests 2.31.0",
          "remote git forked host=github.com owner=acme url=git+https://github.com/acme/forked.git"}},
        {"poetry2_poetry.lock", "poetry.lock", true,
         {"package pypi certifi 2024.2.2", "package pypi private-lib 3.2.1",
          "remote url private-lib host=pypi.internal.example.com owner=- url=https://pypi.internal.example.com/simple"}},
        {"requirements-dev.txt", "requirements-dev.txt", std::nullopt,
         {"package pypi pkg 1.0", "package pypi requests 2.31.0", "package pypi urllib3 -",
          "remote git a requirement host=github.com owner=acme url=git+https://github.com/acme/devtool.git",
          "remote insecure pip's package index host=10.0.0.5 owner=- url=-",
          "remote url mylib host=files.example.com owner=- url=https://files.example.com/mylib-1.0.tar.gz"}},
        {"cargo_v3_Cargo.lock", "Cargo.lock", true,
         {"package crates serde 1.0.195",
          "remote git tokio-fork host=github.com owner=acme "
          "url=git+https://github.com/acme/tokio-fork?branch=main#0123456789abcdef0123456789abcdef01234567"}},
        {"cargo_v4_Cargo.lock", "Cargo.lock", true, {"package crates anyhow 1.0.79"}},
        {"Cargo.toml", "Cargo.toml", std::nullopt,
         {"package crates alpha -", "package crates nix -", "package crates real-name -", "package crates serde -",
          "remote git helper host=gitlab.com owner=- url=git+https://gitlab.com/tools/helper",
          "remote git tokio-fork host=github.com owner=acme url=git+https://github.com/acme/tokio-fork"}},
        {"go.mod", "go.mod", true,
         {"package go example.com/new v1.2.0", "package go example.com/quoted v1.0.0",
          "package go github.com/google/uuid v1.5.0", "package go github.com/pkg/errors v0.9.1",
          "package go golang.org/x/sys v0.16.0"}},
        {"go.sum", "go.sum", true,
         {"package go github.com/google/uuid -", "package go github.com/google/uuid -",
          "package go golang.org/x/sys -"}},
    };
    return table;
}

// The last argument names each test after its fixture file. `readAs` would not do, because two
// rows share "yarn.lock" and parameter names within a suite must be unique.
INSTANTIATE_TEST_SUITE_P(Formats, FixtureTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores, so
                             // "go.mod" becomes "go_mod" and "npm_v1_package-lock.json" becomes
                             // "npm_v1_package_lock_json". Two fixtures that differ only in
                             // punctuation would collide. The cast keeps a negative `char` from
                             // reaching `std::isalnum`, where it would be undefined behaviour.
                             for (char c : info.param.fixture) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                             return name;
                         });

}  // namespace
}  // namespace tarnu::DependencyRules
