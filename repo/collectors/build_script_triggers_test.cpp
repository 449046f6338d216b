#include "repo/collectors/build_script_triggers.h"

#include <gtest/gtest.h>

#include "repo/collectors/collector_test_support.h"

namespace tarnu::TriggerMap {
namespace {

using testing::Project;
using testing::walked;

TEST(BuildScriptTriggers, WhatACargoManifestNames) {
    struct Row {
        std::string name;
        std::string text;
        CargoManifest manifest;
    };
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
         {std::nullopt, {"x/a", "x/b", "x/c"}}},
        {"patch tables", "[patch.crates-io]\nserde = { path = \"forks/serde\" }\n", {std::nullopt, {"forks/serde"}}},
        {"a string that only looks like a path key", "[dependencies]\na = { version = \"path = 'no'\" }\n", {std::nullopt, {}}},
        {"comments", "[dependencies]\n# a = { path = \"no\" }\n", {std::nullopt, {}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(readCargoManifest(r.text), r.manifest);
    }
}

TEST(BuildScriptTriggers, WhatAPyprojectNamesAsItsBackend) {
    struct Row {
        std::string name;
        std::string text;
        std::optional<BuildBackend> backend;
    };
    const std::vector<Row> rows{
        {"in-tree", "[build-system]\nrequires = []\nbuild-backend = \"backend\"\nbackend-path = [\"_build\"]\n",
         BuildBackend{"backend", {"_build"}}},
        {"object and several lines", "[build-system]\nbuild-backend = 'pkg.back:hooks'\nbackend-path = [\n  \"a\",\n  'b',\n]\n",
         BuildBackend{"pkg.back", {"a", "b"}}},
        {"installed backend", "[build-system]\nbuild-backend = \"setuptools.build_meta\"\n", std::nullopt},
        {"other table", "[tool.x]\nbuild-backend = \"b\"\nbackend-path = [\".\"]\n", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(readBuildBackend(r.text), r.backend);
    }
}

TEST(BuildScriptTriggers, NamedFilesAreRequiredTriggersOnceEach) {
    Project p;
    p.file("Cargo.toml", "[package]\nname = \"x\"\nbuild = \"tools/gen.rs\"\n[dependencies]\na = { path = \"vendor/a\" }\n"
                         "b = { path = \"vendor/b\" }\n");
    p.file("tools/gen.rs", "fn main() {}\n");
    p.file("vendor/a/Cargo.toml", "[package]\nname = \"a\"\n[dependencies]\nb = { path = \"../b\" }\n");
    p.file("vendor/a/build.rs", "fn main() {}\n");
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
    EXPECT_EQ(files, (std::vector<std::string>{"tools/gen.rs", "vendor/a/build.rs"}));
}

}  // namespace
}  // namespace tarnu::TriggerMap
