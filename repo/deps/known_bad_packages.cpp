/*
 * Converts between an ecosystem value and its lowercase name through one shared table, so that a
 * spelling produced in one direction is accepted in the other.
 */
#include "repo/deps/known_bad_packages.h"

#include <array>
#include <utility>

namespace tarnu {

namespace {
constexpr std::array<std::pair<KnownBadPackages::Ecosystem, std::string_view>, 4> kNames{{
    {KnownBadPackages::Ecosystem::npm, "npm"},
    {KnownBadPackages::Ecosystem::pypi, "pypi"},
    {KnownBadPackages::Ecosystem::crates, "crates"},
    {KnownBadPackages::Ecosystem::go, "go"},
}};
}  // namespace

std::string_view toString(KnownBadPackages::Ecosystem eco) {
    for (const auto& [value, name] : kNames)
        if (value == eco) return name;
    // Reached only for a value with no row in the table.
    return "npm";
}

std::optional<KnownBadPackages::Ecosystem> parseEcosystem(std::string_view raw) {
    for (const auto& [value, name] : kNames)
        if (name == raw) return value;
    // The match is exact, so "NPM" gives no value.
    return std::nullopt;
}

}  // namespace tarnu
