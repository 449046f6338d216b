/*
 * Runs the resolver against small fixture projects. Each project test writes its files, walks the
 * snapshot through walked(), builds one ImportResolver on it and compares the project path it
 * returns, where nullopt means the specifier is not followed. The pattern matching test needs no
 * project and calls the static match() directly. A resolver keeps a reference to its snapshot, so
 * the snapshot is declared first and outlives it.
 */
#include "repo/reach/import_resolver.h"

#include <gtest/gtest.h>

#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu {
namespace {

using testing::Project;

// The walk's deadline is counted from the project's own clock, the same one the fixture exposes,
// so it lies five seconds ahead whatever that clock shows.
std::unique_ptr<RepoSnapshot> walked(Project& p) {
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(5));
    return s;
}

TEST(ImportResolverTest, TsconfigPathsAndBase) {
    Project p;
    p.file("web/tsconfig.json", R"({"compilerOptions": {"baseUrl": ".", "paths": {"app/*": ["src/app/*"]}}})");
    p.file("web/src/app/x.ts", "");
    p.file("web/lib/y.js", "");
    auto s = walked(p);
    ImportResolver r(*s);
    EXPECT_EQ(r.resolve("app/x", "web/index.ts"), "web/src/app/x.ts");
    // Extensions are tried in the order of moduleExtensions(), so x.jsx is asked for and denied
    // before x.ts is found. The lookup in `told` also proves that the question went through the
    // snapshot, since at() throws for a question that was never recorded.
    EXPECT_EQ(s->told.at("exists|web/src/app/x.jsx"), "0");
    // "lib/y" fits no "paths" pattern, so the answer comes from baseUrl "." joined with the folder
    // of the configuration, web.
    EXPECT_EQ(r.resolve("lib/y", "web/index.ts"), "web/lib/y.js");
    EXPECT_EQ(r.resolve("nothing", "web/index.ts"), std::nullopt);
}

TEST(ImportResolverTest, ExtendsChainsAndBrokenConfigs) {
    Project p;
    // The first entry is not relative and names no project file; the second must still be applied.
    p.file("tsconfig.json", R"({"extends": ["pkg/base", "./configs/one"]})");
    // ".." is taken from configs/, the folder of this file, which gives the project root. That is
    // the empty base expected below.
    p.file("configs/one.json", R"({"extends": "./two", "compilerOptions": {"baseUrl": ".."}})");
    p.file("configs/two.json", R"({"compilerOptions": {"paths": {"@lib/*": ["lib/*"]}}})");
    p.file("configs/lib/z.js", "");
    // Valid JSON whose root is an array is no configuration. The search ends at this nearest file
    // and does not fall back to the usable tsconfig.json of the root, so config("broken") is null.
    p.file("broken/tsconfig.json", "[1]");
    p.file("broken/q.js", "");
    auto s = walked(p);
    ImportResolver r(*s);
    // The inherited paths keep the folder of the file that declared them.
    EXPECT_EQ(r.resolve("@lib/z", "main.ts"), "configs/lib/z.js");
    const auto mapping = r.config("");
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->base, "");
    EXPECT_FALSE(r.config("broken"));
    EXPECT_EQ(r.resolve("q", "broken/a.ts"), std::nullopt);
}

TEST(ImportResolverTest, ExtendsDepthIsBounded) {
    Project p;
    p.file("tsconfig.json", R"({"extends": "./c1"})");
    p.file("c1.json", R"({"extends": "./c2"})");
    p.file("c2.json", R"({"extends": "./c3"})");
    p.file("c3.json", R"({"extends": "./c4"})");
    // This file lies four "extends" steps from tsconfig.json, past the limit. The cut loses only
    // what lies beyond it: the mapping still exists, but without a base.
    p.file("c4.json", R"({"compilerOptions": {"baseUrl": "deep"}})");
    auto s = walked(p);
    ImportResolver r(*s);
    const auto mapping = r.config("");
    ASSERT_TRUE(mapping);
    EXPECT_FALSE(mapping->base);
}

TEST(ImportResolverTest, Matching) {
    // The patterns stand in ascending order, as in Mapping::paths, and the cases below depend on
    // that order.
    const ImportResolver::Patterns patterns{{"*", {"any"}}, {"a/*", {"first"}}, {"a/*b", {"second"}}, {"a/xb", {"exact"}}};
    EXPECT_EQ(*ImportResolver::match("a/x", patterns)->targets, std::vector<std::string>{"first"});
    EXPECT_EQ(ImportResolver::match("a/x", patterns)->matched, "x");
    EXPECT_EQ(*ImportResolver::match("a/yb", patterns)->targets, std::vector<std::string>{"first"});
    // A pattern without a star that equals the specifier beats the wildcards, even from last
    // place.
    EXPECT_EQ(*ImportResolver::match("a/xb", patterns)->targets, std::vector<std::string>{"exact"});
    EXPECT_FALSE(ImportResolver::match("q", ImportResolver::Patterns{{"a/*", {"x"}}}));
}

TEST(ImportResolverTest, PackageImportsAndAliases) {
    Project p;
    // The importer sits two folders below, so the lookup has to climb to pkg, and the target is
    // then read relative to pkg, not to the importer.
    p.file("pkg/package.json", R"({"imports": {"#utils": {"node": "./src/utils.js"}}})");
    p.file("pkg/src/utils.js", "");
    p.file("app/package.json", "{}");
    // The same component exists under app/src and under app, so a mixed-up prefix would show: "@/"
    // must give the first and "~/" the second.
    p.file("app/src/components/Button.tsx", "");
    p.file("app/components/Button.tsx", "");
    auto s = walked(p);
    ImportResolver r(*s);
    EXPECT_EQ(r.resolve("#utils", "pkg/src/a/b.js"), "pkg/src/utils.js");
    EXPECT_EQ(r.resolve("#other", "pkg/a.js"), std::nullopt);
    EXPECT_EQ(r.resolve("@/components/Button", "app/src/main.ts"), "app/src/components/Button.tsx");
    EXPECT_EQ(r.resolve("~/components/Button", "app/src/main.ts"), "app/components/Button.tsx");
}

TEST(ImportResolverTest, LocalDependencies) {
    Project p;
    p.file("package.json", R"({"workspaces": ["packages/*"], "dependencies": {"helper": "file:lib/helper",
        "linked": "link:./lib/linked", "tool": "workspace:*", "alias": "workspace:tool@^1", "up": "file:../outside",
        "tarball": "file:lib/helper.tgz", "plain": "^1.0.0"},
        "devDependencies": {"@s/dev": "workspace:./packages/dev"}})");
    p.file("lib/helper/package.json", R"({"name": "helper", "main": "main.js"})");
    p.file("lib/helper/main.js", "");
    p.file("lib/helper/sub/x.js", "");
    // The archive exists, so the null answer for "tarball" comes from its not being a folder, not
    // from a missing file.
    p.file("lib/helper.tgz", "");
    p.file("lib/linked/index.js", "");
    p.file("packages/tool/package.json", R"({"name": "tool", "exports": {".": {"require": "./cjs.js"}}})");
    p.file("packages/tool/cjs.js", "");
    p.file("packages/dev/package.json", R"({"name": "@s/dev"})");
    p.file("packages/dev/index.ts", "");
    // A nearer package file declares its own, and the root's still apply.
    p.file("apps/web/package.json", R"({"dependencies": {"helper": "file:../../lib/linked"}})");
    auto s = walked(p);
    ImportResolver r(*s);
    struct Case {
        std::string specifier;
        std::string importer;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"helper", "scripts/install.js", "lib/helper/main.js"},
        {"helper/sub/x", "install.js", "lib/helper/sub/x.js"},
        {"linked", "install.js", "lib/linked/index.js"},
        {"tool", "install.js", "packages/tool/cjs.js"},
        {"alias", "install.js", "packages/tool/cjs.js"},
        {"@s/dev", "install.js", "packages/dev/index.ts"},
        {"helper", "apps/web/src/a.js", "lib/linked/index.js"},
        {"tool", "apps/web/src/a.js", "packages/tool/cjs.js"},
        // Outside the project, not a folder, not local, or from an installed
        // package: not followed.
        {"up", "install.js", std::nullopt},
        {"tarball", "install.js", std::nullopt},
        {"plain", "install.js", std::nullopt},
        {"helper", "node_modules/x/index.js", std::nullopt},
    };
    // One resolver answers all cases, so cached answers must not leak between importers: "helper"
    // gives lib/helper/main.js from scripts/ but lib/linked/index.js from apps/web.
    for (const Case& c : cases) EXPECT_EQ(r.resolve(c.specifier, c.importer), c.expected) << c.specifier << " from " << c.importer;
}

TEST(ImportResolverTest, CommittedNodeModules) {
    Project p;
    // "import" is listed first and its file exists, yet the "require" target is expected: the
    // order of the keys does not decide.
    p.file("node_modules/pkg/package.json", R"({"exports": {".": {"import": "./esm.js", "require": "./cjs.js"}}})");
    p.file("node_modules/pkg/cjs.js", "");
    p.file("node_modules/pkg/esm.js", "");
    p.file("node_modules/@s/n/lib/x.js", "");
    p.file("node_modules/plain/index.js", "");
    auto s = walked(p);
    ImportResolver r(*s);
    EXPECT_EQ(r.resolve("pkg", "index.js"), "node_modules/pkg/cjs.js");
    EXPECT_EQ(r.resolve("@s/n/lib/x", "index.js"), "node_modules/@s/n/lib/x.js");
    // A scope alone names no package; a scoped specifier needs two components, as in "@s/n",
    // before any subpath.
    EXPECT_EQ(r.resolve("@s", "index.js"), std::nullopt);
    EXPECT_EQ(r.resolve("plain", "index.js"), "node_modules/plain/index.js");
    // The target exists, but bare specifiers of files under node_modules are not followed.
    EXPECT_EQ(r.resolve("pkg", "node_modules/a/index.js"), std::nullopt);
    EXPECT_EQ(r.nodeModule("../x"), std::nullopt);

    Project locked;
    locked.file("node_modules/pkg/index.js", "");
    // With a lock file beside it, the dependency tree no longer counts as committed, so an
    // existing package is not followed.
    locked.file("package-lock.json", "{}");
    auto t = walked(locked);
    ImportResolver lockedResolver(*t);
    EXPECT_EQ(lockedResolver.resolve("pkg", "index.js"), std::nullopt);
}

}  // namespace
}  // namespace tarnu
