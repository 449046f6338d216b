#include "repo/scan/repo_tool_config_names.h"

#include <string_view>

namespace tarnu {

const std::vector<std::string>& TriggerMap::toolConfigNames() {
    static const std::vector<std::string> names = [] {
        static constexpr std::string_view toolWords[] = {
            "postcss", "tailwind", "next",   "vite",    "vitest",     "webpack", "babel",  "eslint",
            "prettier", "jest",    "nuxt",   "svelte",  "astro",      "rollup",  "playwright", "tsup",
            "remix",   "truffle",  "hardhat", "metro",  "craco",      "nodemon", "vue",    "cypress",
            "lint-staged", "commitlint", "ecosystem", "esbuild", "turbo"};
        static constexpr std::string_view moreStems[] = {
            "karma.conf", ".eslintrc",     ".prettierrc", ".babelrc",  ".postcssrc", ".mocharc",
            "gatsby-config", "gatsby-node", "gulpfile",   "Gruntfile", "truffle",    "truffle-config"};
        static constexpr std::string_view scriptExtensions[] = {"js", "ts", "cjs", "mjs", "cts", "mts"};
        static constexpr std::string_view storybookExtensions[] = {"js", "cjs", "mjs", "jsx", "ts", "cts", "mts", "tsx"};

        std::vector<std::string> stems;
        for (std::string_view word : toolWords) {
            stems.push_back(std::string(word) + ".config");
            stems.push_back("." + std::string(word) + ".config");
        }
        for (std::string_view stem : moreStems) stems.emplace_back(stem);
        std::vector<std::string> out;
        out.reserve(stems.size() * std::size(scriptExtensions) + 5 + std::size(storybookExtensions));
        for (const std::string& stem : stems) {
            for (std::string_view extension : scriptExtensions) {
                std::string name;
                name.reserve(stem.size() + 1 + extension.size());
                name.append(stem).append(1, '.').append(extension);
                out.push_back(std::move(name));
            }
        }
        for (std::string_view name : {"setup.py", "conftest.py", "noxfile.py", "hatch_build.py", "build.rs"})
            out.emplace_back(name);
        for (std::string_view extension : storybookExtensions) out.push_back(".storybook/main." + std::string(extension));
        return out;
    }();
    return names;
}

}  // namespace tarnu
