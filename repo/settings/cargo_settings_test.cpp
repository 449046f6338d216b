// The programs cargo's settings run, read as cargo reads the file: every
// spelling of a key, and a file cargo cannot read held as unread.
#include <gtest/gtest.h>

#include <algorithm>

#include "repo/scan/repo_snapshot_test_fixture.h"
#include "repo/settings/package_manager_rules.h"

namespace tarnu::TriggerRules {
namespace {

using testing::Project;

// The parts of a RepoHit these tests compare. The defaulted equality lets EXPECT_EQ compare whole
// vectors, so a row has to list its hits in the order packageManagerHits reports them.
struct Hit {
    std::string rule;
    std::optional<std::int64_t> line;
    std::vector<std::string> targets;
    bool operator==(const Hit&) const = default;
};

// Each row writes one settings file into a fresh project and compares the cargo hits exactly, so a
// missing, extra or misplaced hit fails. The rows with an empty hit list are the values and texts
// that must stay silent.
TEST(CargoSettingsTest, EverySpellingOfAProgramKeyRunsTheProjectFile) {
    struct Row {
        std::string name;
        std::string file;
        std::string text;
        std::vector<Hit> hits;
    };
    // Targets are written without the leading "./", because cargoHits joins the program to the
    // folder that holds .cargo and normalizes the result.
    const std::vector<std::string> run{"tools/run.sh"};
    const std::vector<Row> rows{
        {"dotted runner", ".cargo/config.toml", "target.x86_64-unknown-linux-gnu.runner = \"./tools/run.sh\"\n",
         {{"T8/cargo-runner", 1, run}}},
        {"runner array across lines", ".cargo/config.toml",
         "[target.x86_64-unknown-linux-gnu]\nrunner = [\n  \"./tools/run.sh\",\n]\n", {{"T8/cargo-runner", 2, run}}},
        {"quoted key", ".cargo/config.toml", "[target.'cfg(unix)']\n\"runner\" = './tools/run.sh --fast'\n",
         {{"T8/cargo-runner", 2, run}}},
        {"inline table", ".cargo/config.toml", "target = { x86_64-unknown-linux-gnu = { runner = \"./tools/run.sh\" } }\n",
         {{"T8/cargo-runner", 1, run}}},
        {"dotted wrapper", ".cargo/config", "build.rustc-wrapper = \"./tools/run.sh\"\n",
         {{"T8/cargo-rustc-wrapper", 1, run}}},
        {"escaped string", ".cargo/config.toml", "[build]\nrustc = \"./tools\\u002frun.sh\"\n", {{"T8/cargo-rustc", 2, run}}},
        {"linker as a flag", ".cargo/config.toml", "[build]\nrustflags = [\"-C\", \"linker=./tools/run.sh\"]\n",
         {{"T8/cargo-linker", 2, run}}},
        {"linker as one flag in a string", ".cargo/config.toml",
         "[target.x86_64-unknown-linux-gnu]\nrustflags = \"-Copt-level=2 -Clinker=./tools/run.sh\"\n",
         {{"T8/cargo-linker", 2, run}}},
        {"a folder's own settings", "app/.cargo/config.toml", "[build]\nrustc-wrapper = \"./tools/run.sh\"\n",
         {{"T8/cargo-rustc-wrapper", 2, {"app/tools/run.sh"}}}},
        {"several programs, each at its line", ".cargo/config.toml",
         "[build]\nrustc-wrapper = \"./a.sh\"\n\n[target.x]\nrunner = \"./b.sh\"\n",
         {{"T8/cargo-rustc-wrapper", 2, {"a.sh"}}, {"T8/cargo-runner", 5, {"b.sh"}}}},
        {"no line past a stray line break", ".cargo/config.toml",
         "[build]\nrustc-wrapper = \"./a.sh\"\n# a\u2028b\n[target.x]\nrunner = \"./b.sh\"\n",
         {{"T8/cargo-rustc-wrapper", 2, {"a.sh"}}, {"T8/cargo-runner", std::nullopt, {"b.sh"}}}},
        // Their benign twins.
        {"cargo run of a workspace package, as an array", ".cargo/config.toml",
         "[target.'cfg(all())']\nrunner = [\"cargo\", \"run\", \"-p\", \"xtask\", \"--\"]\n", {}},
        {"system programs", ".cargo/config.toml",
         "[build]\nrustc-wrapper = \"sccache\"\nrustflags = [\"-C\", \"linker=/usr/bin/clang\"]\n"
         "[target.x86_64-unknown-linux-gnu]\nlinker = \"cc\"\n",
         {}},
        {"program keys inside strings and comments", ".cargo/config.toml",
         "# runner = \"./tools/run.sh\"\n[env]\nNOTE = \"runner = './tools/run.sh'\"\n", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Project p;
        p.file(r.file, r.text);
        auto s = p.snapshot();
        s->walk(p.clock.now() + seconds(5));
        // Narrowing to the cargo rules keeps a hit of another rule from breaking the comparison.
        std::vector<Hit> got;
        for (const RepoHit& h : packageManagerHits(*s))
            if (h.rule.starts_with("T8/cargo-")) got.push_back({h.rule, h.line, h.targets});
        EXPECT_EQ(got, r.hits);
        // A silent row must be silent because the file was read and judged, not because reading it
        // failed.
        EXPECT_TRUE(s->unchecked.empty());
    }
}

// Three texts that are not valid TOML: a string left open at the end of its line, a key set twice,
// and a stray character after a value. Each must give no hit and one unchecked entry, so the
// project does not look as if it had no cargo settings.
TEST(CargoSettingsTest, SettingsCargoCannotReadAreAnUncheckedRunInput) {
    for (const std::string text : {"[build]\nrustc-wrapper = \"./tools/run.sh\n",
                                   "[build]\nrustc = \"a\"\nrustc = \"b\"\n",
                                   "[build]\nrustc-wrapper = \"./w\" \u2E80\n"}) {
        SCOPED_TRACE(text);
        Project p;
        p.file(".cargo/config.toml", text);
        auto s = p.snapshot();
        s->walk(p.clock.now() + seconds(5));
        // The texts do name programs, but cargoHits returns as soon as the read reports a reason,
        // before it looks at any of them.
        EXPECT_TRUE(packageManagerHits(*s).empty());
        // An ASSERT, since the lines below index the first entry and must not run on an empty
        // list.
        ASSERT_EQ(s->unchecked.size(), 1u);
        EXPECT_EQ(s->unchecked[0].file, ".cargo/config.toml");
        EXPECT_EQ(s->unchecked[0].reason, "unparsed");
        EXPECT_EQ(s->unchecked[0].trigger, "cargo build \u00B7 .cargo/config.toml");
        EXPECT_NE(std::find(s->skipped.begin(), s->skipped.end(), "run-input:.cargo/config.toml"), s->skipped.end());
    }
}

// rustup's toolchain file, read through the TOML tree: `toolchain.path` in
// every spelling runs a toolchain from disk; a `path` of another table does
// not; a file rustup cannot read is an unchecked run input.
TEST(CargoSettingsTest, ToolchainFileThroughTheTree) {
    struct Row {
        std::string name;
        std::string text;
        std::optional<std::int64_t> line;  // of the hit; none for no hit
        // Empty means the file must be read in full; otherwise it is the reason expected in the
        // unchecked entry.
        std::string unread = "";
    };
    const std::vector<Row> rows{
        {"a table", "[toolchain]\nchannel = \"stable\"\npath = \"./tc\"\n", 3},
        {"dotted", "toolchain.path = \"./tc\"\n", 1},
        {"quoted keys", "[\"toolchain\"]\n'path' = './tc'\n", 2},
        {"an inline table", "channel = 1\ntoolchain = { channel = \"stable\", path = \"./tc\" }\n", 2},
        {"path of another table", "[toolchain]\nchannel = \"stable\"\n[other]\npath = \"./tc\"\n", std::nullopt},
        {"only a comment", "[toolchain]\n# path = \"./tc\"\nchannel = \"nightly\"\n", std::nullopt},
        {"a repeated key", "[toolchain]\npath = \"./a\"\npath = \"./b\"\n", std::nullopt, "unparsed"},
        {"a damaged file", "[toolchain\npath = \"./tc\"\n", std::nullopt, "unparsed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Project p;
        p.file("rust-toolchain.toml", r.text);
        auto s = p.snapshot();
        s->walk(p.clock.now() + seconds(5));
        std::vector<std::optional<std::int64_t>> lines;
        // The optional is stored as it comes, so a hit without a line would add an element and
        // could not pass for no hit.
        for (const RepoHit& h : packageManagerHits(*s))
            if (h.rule == "T8/toolchain-path") lines.push_back(h.line);
        EXPECT_EQ(lines, r.line ? std::vector<std::optional<std::int64_t>>{r.line} : std::vector<std::optional<std::int64_t>>{});
        if (r.unread.empty()) {
            EXPECT_TRUE(s->unchecked.empty());
        } else {
            ASSERT_EQ(s->unchecked.size(), 1u);
            EXPECT_EQ(s->unchecked[0].file, "rust-toolchain.toml");
            EXPECT_EQ(s->unchecked[0].reason, r.unread);
            EXPECT_NE(std::find(s->skipped.begin(), s->skipped.end(), "run-input:rust-toolchain.toml"), s->skipped.end());
        }
    }
}

}  // namespace
}  // namespace tarnu::TriggerRules
