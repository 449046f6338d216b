#pragma once
// The project-relative names of the tool configurations that build, lint and
// test tools load and run: bundler, test-runner and linter configuration
// scripts, the Python set-up and test files, the Cargo build script and the
// Storybook main file. 433 names in a fixed order, made at compile time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::TriggerMap {

const std::vector<std::string>& toolConfigNames();

namespace detail {

// Names kept in one character table, each by its place and length.
struct NameTable {
    static constexpr std::size_t maxNames = 448;
    static constexpr std::size_t maxChars = 8192;
    std::array<char, maxChars> chars{};
    std::array<std::uint16_t, maxNames> starts{};
    std::array<std::uint16_t, maxNames> lengths{};
    std::size_t count = 0;
    std::size_t used = 0;

    // Appends the name made of `parts`; too small a table fails to compile.
    constexpr void add(std::initializer_list<std::string_view> parts) {
        if (count == maxNames) throw "more tool configuration names than the table holds";
        starts[count] = static_cast<std::uint16_t>(used);
        for (std::string_view part : parts) {
            if (used + part.size() > maxChars) throw "tool configuration names longer than the table holds";
            for (char c : part) chars[used++] = c;
        }
        lengths[count] = static_cast<std::uint16_t>(used - starts[count]);
        ++count;
    }
    constexpr std::string_view operator[](std::size_t i) const { return {chars.data() + starts[i], lengths[i]}; }
};

constexpr NameTable makeToolConfigNames() {
    constexpr std::string_view toolWords[] = {
        "postcss", "tailwind", "next",   "vite",    "vitest",     "webpack", "babel",  "eslint",
        "prettier", "jest",    "nuxt",   "svelte",  "astro",      "rollup",  "playwright", "tsup",
        "remix",   "truffle",  "hardhat", "metro",  "craco",      "nodemon", "vue",    "cypress",
        "lint-staged", "commitlint", "ecosystem", "esbuild", "turbo"};
    constexpr std::string_view moreStems[] = {
        "karma.conf", ".eslintrc",     ".prettierrc", ".babelrc",  ".postcssrc", ".mocharc",
        "gatsby-config", "gatsby-node", "gulpfile",   "Gruntfile", "truffle",    "truffle-config"};
    constexpr std::string_view scriptExtensions[] = {"js", "ts", "cjs", "mjs", "cts", "mts"};
    constexpr std::string_view storybookExtensions[] = {"js", "cjs", "mjs", "jsx", "ts", "cts", "mts", "tsx"};

    NameTable out;
    for (std::string_view word : toolWords) {
        for (std::string_view extension : scriptExtensions) out.add({word, ".config.", extension});
        for (std::string_view extension : scriptExtensions) out.add({".", word, ".config.", extension});
    }
    for (std::string_view stem : moreStems)
        for (std::string_view extension : scriptExtensions) out.add({stem, ".", extension});
    for (std::string_view name : {"setup.py", "conftest.py", "noxfile.py", "hatch_build.py", "build.rs"}) out.add({name});
    for (std::string_view extension : storybookExtensions) out.add({".storybook/main.", extension});
    return out;
}

inline constexpr NameTable toolConfigNameTable = makeToolConfigNames();

}  // namespace detail

}  // namespace tarnu::TriggerMap
