#pragma once
// The package ecosystems of the known-bad package tables. Only the ecosystem
// vocabulary lives here so far: the dependency readers tag every package they
// read with it; the tables themselves are not built yet.
#include <optional>
#include <string_view>

namespace tarnu {

struct KnownBadPackages {
    // Tables are walked in this order.
    enum class Ecosystem { npm, pypi, crates, go };
};

std::string_view toString(KnownBadPackages::Ecosystem eco);
std::optional<KnownBadPackages::Ecosystem> parseEcosystem(std::string_view raw);

}  // namespace tarnu
