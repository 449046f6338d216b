/*
 * Checks the two manifest readers against tables of short texts, and the collector against small
 * projects. The reader tests compare whole structs, so a row also fails on a field it does not
 * spell out. The collector tests look at its two results: the triggers it returns and the
 * `unchecked` entries it leaves on the snapshot.
 */
#include "repo/collectors/build_script_triggers.h"

#include <gtest/gtest.h>

#include "repo/collectors/collector_test_support.h"
#include "rules/formats/config_tree.h"

namespace tarnu::TriggerMap {
namespace {

using testing::Project;
using testing::walked;

// Covers the spellings of one key as well as the tables that count, because a reader that knew
// just the common form would miss a build script without any sign of it.
TEST(BuildScriptTriggers, WhatACargoManifestNames) {
    struct Row {
        std::string name;
        std::string text;
        // Written as {build, paths}: `std::nullopt` for a key that is absent or `true`, an empty
        // string for `build = false`. Rows that set `unread` expect the other two fields to be
        // empty.
        CargoManifest manifest;
    };
    // In "own tables and dotted keys" the expected order is x/a, x/c, x/b although x/b stands
    // second in the text, since target tables are read after the plain ones. The two depth rows
    // differ: 600 open brackets are also unclosed and must still report depth, while "a" with 300
    // times ".a" is a well-formed key of 301 parts that fails on depth alone.
    const std::vector<Row> rows{
        {"build key", "[package]\nname = \"x\"\nbuild = \"tools/gen.rs\" # generated\n", {"tools/gen.rs", {}}},
        {"build off", "[package]\nbuild = false\n", {std::string(), {}}},
        {"build on", "[package]\nbuild = true\n", {std::nullopt, {}}},
        {"build key in another table", "[lib]\nbuild = \"x.rs\"\n", {std::nullopt, {}}},
        {"inline path", "[dependencies]\na = { version = \"1\", path = \"vendor/a\" }\nb = \"1\"\nc = { git = \"https://h/c\" }\n",
         {std::nullopt, {"vendor/a"}}},
        {"every dependency table",
         "[dev-dependencies]\na = { path = \"x/a\" }\n[build-dependencies]\nb = {path='x/b'}\n"
         "[target.'cfg(unix)'.dependencies]\nc = { path = \"x/c\" }\n[workspace.dependencies]\nd = { path = \"x/d\" }\n",
         {std::nullopt, {"x/a", "x/b", "x/c", "x/d"}}},
        {"own tables and dotted keys",
         "[dependencies.a]\npath = \"x/a\"\n[target.'cfg(unix)'.dev-dependencies.b]\npath = \"x/b\"\n[dependencies]\nc.path = \"x/c\"\n",
         {std::nullopt, {"x/a", "x/c", "x/b"}}},
        {"patch tables", "[patch.crates-io]\nserde = { path = \"forks/serde\" }\n", {std::nullopt, {"forks/serde"}}},
        {"a string that only looks like a path key", "[dependencies]\na = { version = \"path = 'no'\" }\n", {std::nullopt, {}}},
        {"comments", "[dependencies]\n# a = { path = \"no\" }\n", {std::nullopt, {}}},
        // Every spelling cargo reads of the same keys.
        {"dotted build key", "package.name = \"x\"\npackage.build = \"tools/gen.rs\"\n", {"tools/gen.rs", {}}},
        {"inline package", "package = { name = \"x\", build = \"tools/gen.rs\" }\n", {"tools/gen.rs", {}}},
        {"quoted table name", "[\"package\"]\n'build' = \"tools/gen.rs\"\n", {"tools/gen.rs", {}}},
        {"multi-line string", "[package]\nbuild = \"\"\"tools/gen.rs\"\"\"\n", {"tools/gen.rs", {}}},
        {"escaped string", "[package]\nbuild = \"tools\\u002fgen.rs\"\n", {"tools/gen.rs", {}}},
        {"a script named like a boolean", "[package]\nbuild = \"true\"\n", {"true", {}}},
        {"dotted path dependency", "dependencies.a.path = \"x/a\"\n[dependencies.b]\n\"path\" = 'x/b'\n",
         {std::nullopt, {"x/a", "x/b"}}},
        {"quoted keys", "[dependencies]\n\"a\" = { \"path\" = \"x/a\" }\n", {std::nullopt, {"x/a"}}},
        {"inline table across lines", "[dependencies]\na = { path = \"x/a\", features = [\n  \"f\",\n] }\n",
         {std::nullopt, {"x/a"}}},
        {"old table names and replace",
         "[dev_dependencies]\na = { path = \"x/a\" }\n[replace]\n\"b:1.0.0\" = { path = \"x/b\" }\n",
         {std::nullopt, {"x/a", "x/b"}}},
        // What cargo cannot read is unread, never an empty manifest.
        {"parse error", "[package]\nbuild = \"tools/gen.rs\n", {.unread = "unparsed"}},
        {"repeated key", "[package]\nbuild = \"a.rs\"\nbuild = \"b.rs\"\n", {.unread = "unparsed"}},
        {"too deep", "[package]\nbuild = \"a.rs\"\nx = " + std::string(600, '[') + "\n", {.unread = "tooDeep"}},
        {"nested past the tree", "a" + [] { std::string d; for (int k = 0; k < 300; ++k) d += ".a"; return d; }() + " = 1\n",
         {.unread = "tooDeep"}},
    };
    for (const Row& r : rows) {
        // Puts the row's name into a failure message; the comparison itself would not tell which
        // row it came from.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(readCargoManifest(r.text), r.manifest);
    }
}

// Three outcomes are kept apart: an in-tree backend, none, and a text that could not be read. The
// last must not turn into none, or the collector would pass over the project silently.
TEST(BuildScriptTriggers, WhatAPyprojectNamesAsItsBackend) {
    struct Row {
        std::string name;
        std::string text;
        std::optional<BuildBackend> backend;
    };
    // "installed backend" lacks `backend-path`, so its module is not sought in the project. "other
    // table" has both keys but outside `build-system`, where they do not count.
    const std::vector<Row> rows{
        {"in-tree", "[build-system]\nrequires = []\nbuild-backend = \"backend\"\nbackend-path = [\"_build\"]\n",
         BuildBackend{"backend", {"_build"}}},
        {"object and several lines", "[build-system]\nbuild-backend = 'pkg.back:hooks'\nbackend-path = [\n  \"a\",\n  'b',\n]\n",
         BuildBackend{"pkg.back", {"a", "b"}}},
        {"installed backend", "[build-system]\nbuild-backend = \"setuptools.build_meta\"\n", std::nullopt},
        {"other table", "[tool.x]\nbuild-backend = \"b\"\nbackend-path = [\".\"]\n", std::nullopt},
        {"dotted keys", "build-system.build-backend = \"backend\"\nbuild-system.backend-path = [\".\"]\n",
         BuildBackend{"backend", {"."}}},
        {"inline table", "build-system = { build-backend = \"backend\", backend-path = [\".\"] }\n",
         BuildBackend{"backend", {"."}}},
        {"parse error", "[build-system]\nbuild-backend = \"backend\nbackend-path = [\".\"]\n", BuildBackend{.unread = "unparsed"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(readBuildBackend(r.text), r.backend);
    }
}

// The crate vendor/b is reached twice, from the root and from vendor/a through "../b", and the
// root has a build.rs that its manifest does not name. The expected list shows that neither adds a
// trigger.
TEST(BuildScriptTriggers, NamedFilesAreRequiredTriggersOnceEach) {
    Project p;
    p.file("Cargo.toml", "[package]\nname = \"x\"\nbuild = \"tools/gen.rs\"\n[dependencies]\na = { path = \"vendor/a\" }\n"
                         "b = { path = \"vendor/b\" }\n");
    p.file("tools/gen.rs", "fn main() {}\n");
    // There is no `build` key here, so the build.rs beside this manifest is expected by cargo's
    // default.
    p.file("vendor/a/Cargo.toml", "[package]\nname = \"a\"\n[dependencies]\nb = { path = \"../b\" }\n");
    p.file("vendor/a/build.rs", "fn main() {}\n");
    // `build = false` has to win over the build.rs that lies next to it.
    p.file("vendor/b/Cargo.toml", "[package]\nname = \"b\"\nbuild = false\n");
    p.file("vendor/b/build.rs", "fn main() {}\n");
    p.file("build.rs", "fn main() {}\n");
    auto s = walked(p);
    const auto triggers = buildScriptTriggers(*s);
    std::vector<std::string> files;
    for (const Trigger& t : triggers) {
        files.push_back(t.file);
        EXPECT_TRUE(t.required);
        EXPECT_EQ(t.source, Trigger::Source::cargo);
    }
    // The order is part of the check: the root's own script comes first, then those of the crates
    // in the order they are reached.
    EXPECT_EQ(files, (std::vector<std::string>{"tools/gen.rs", "vendor/a/build.rs"}));
}

// A manifest cargo or pip would read and the scan cannot is an unchecked
// run input naming the file, never a manifest without build code.
TEST(BuildScriptTriggers, AnUnreadableManifestIsAnUncheckedRunInput) {
    Project p;
    // The string is left open here, and the array in the pyproject.toml below, so both texts fail
    // in the parser.
    p.file("Cargo.toml", "[package]\nname = \"x\"\nbuild = \"tools/gen.rs\n");
    p.file("pyproject.toml", "[build-system]\nbuild-backend = 'b'\nbackend-path = [\".\"\n");
    auto s = walked(p);
    // The collector has to run before `unchecked` is looked at, since the run is what adds the
    // entries.
    EXPECT_TRUE(buildScriptTriggers(*s).empty());
    std::vector<std::pair<std::string, std::string>> unchecked;
    for (const auto& u : s->unchecked) unchecked.emplace_back(u.file, u.reason);
    // Cargo comes first because the collector finishes its Cargo half before it turns to Python.
    EXPECT_EQ(unchecked, (std::vector<std::pair<std::string, std::string>>{{"Cargo.toml", "unparsed"},
                                                                          {"pyproject.toml", "unparsed"}}));

    // So is one of more values than a tree holds.
    std::string many;
    // Adds `maxNodes` more values to the one written in front, so the array alone holds maxNodes +
    // 1 values.
    for (std::size_t k = 0; k < ConfigTree::maxNodes; ++k) many += ",1";
    Project large;
    // The text is well formed and its `build` key stands before the long array, so a reader that
    // kept what it had found before the limit would fail this test.
    large.file("Cargo.toml", "[package]\nname = \"x\"\nbuild = \"tools/gen.rs\"\n[features]\nf = [1" + many + "]\n");
    large.file("pyproject.toml", "[build-system]\nbuild-backend = 'b'\nbackend-path = [\".\"]\nx = [1" + many + "]\n");
    s = walked(large);
    EXPECT_TRUE(buildScriptTriggers(*s).empty());
    // The vector is used again; without this the entries of the first project would still be in
    // it.
    unchecked.clear();
    for (const auto& u : s->unchecked) unchecked.emplace_back(u.file, u.reason);
    // The parser's reason has to arrive unchanged: "tooLarge", not the general "unparsed".
    EXPECT_EQ(unchecked, (std::vector<std::pair<std::string, std::string>>{{"Cargo.toml", "tooLarge"},
                                                                          {"pyproject.toml", "tooLarge"}}));
}

}  // namespace
}  // namespace tarnu::TriggerMap
