/*
 * Checks which words of typed install lines come back as local packages. The table test calls
 * `localInstallPaths` directly on one parsed command, while the other two go through the trigger
 * matcher, which also has to find the command inside a longer line. The expected lists fix the
 * order of the paths as well as their text.
 */
#include "rules/project-files/local_install_paths.h"

#include <gtest/gtest.h>

#include "rules/project-files/repo_triggers.h"

namespace tarnu {
namespace {

using Paths = std::vector<std::string>;

// The local packages of the first trigger of a typed line.
Paths localOf(std::string_view line) {
    // No trigger and a trigger without local packages both give an empty list, so a test through
    // this helper can't tell them apart.
    const auto found = RepoTriggers::match(line);
    return found ? found->localPackages : Paths{};
}

TEST(LocalInstallPaths, TheTypedInstallsThatNameAFolderOrArchive) {
    struct Row {
        std::string line;
        Paths paths;
    };
    // Rows with an empty list matter as much as the others: `./app` after `--dir`, a requirements
    // file and a git URL must not be taken for packages.
    const std::vector<Row> rows{
        {"npm install ./vendor/x", {"./vendor/x"}},
        {"npm install file:./vendor/x", {"./vendor/x"}},
        {"npm i ../x lodash ./y.tgz", {"../x", "./y.tgz"}},
        {"npm --prefix ./app install ./vendor/x", {"./vendor/x"}},
        {"pnpm add ./vendor/x", {"./vendor/x"}},
        {"pnpm --dir ./app add react", {}},
        {"yarn add file:./vendor/x", {"./vendor/x"}},
        {"yarn add portal:./vendor/x", {"./vendor/x"}},
        {"bun add ~/pkgs/x", {"~/pkgs/x"}},
        {"npm install lodash", {}},
        {"npm install", {}},
        {"npm run ./x", {}},
        {"pip install ./vendor/pkg", {"./vendor/pkg"}},
        {"pip install -e ./vendor/pkg", {"./vendor/pkg"}},
        {"pip install --editable=./vendor/pkg", {"./vendor/pkg"}},
        {"pip3 install -e . requests", {"."}},
        {"pip install \".[dev]\"", {"."}},
        {"pip install dist/pkg-1.0-py3-none-any.whl", {"dist/pkg-1.0-py3-none-any.whl"}},
        {"pip install -r requirements.txt", {}},
        {"pip install -t ./lib ./vendor/pkg", {"./vendor/pkg"}},
        {"python -m pip install ./vendor/pkg", {"./vendor/pkg"}},
        {"uv pip install -e ./vendor/pkg", {"./vendor/pkg"}},
        {"pip install git+https://h.example/r.git", {}},
    };
    for (const Row& r : rows) {
        // Names the typed line in a failure, as the rows share one assertion.
        SCOPED_TRACE(r.line);
        EXPECT_EQ(RepoTriggers::localInstallPaths(CommandWord::command(CommandWord::words(r.line))), r.paths);
    }
}

TEST(LocalInstallPaths, TheMatcherCarriesThemOnTheInstallTrigger) {
    EXPECT_EQ(localOf("cd app && npm install ./vendor/x"), Paths{"./vendor/x"});
    EXPECT_EQ(localOf("sh -c 'pip install -e ./vendor/pkg'"), Paths{"./vendor/pkg"});
    EXPECT_EQ(localOf("npm test ./x"), Paths{});
}

TEST(LocalInstallPaths, TwoInstallsOfDifferentFoldersAreTwoTriggers) {
    const auto all = RepoTriggers::matchAll("npm install ./a && npm install ./b");
    // Stops the test on a wrong count, because the lines below index into the list.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].localPackages, Paths{"./a"});
    EXPECT_EQ(all[1].localPackages, Paths{"./b"});
}

}  // namespace
}  // namespace tarnu
