#pragma once
// The package ecosystems the dependency readers tag every package with come
// from the known-bad package tables themselves; the free functions keep the
// readers' spelling of the ecosystem's raw value.
#include <optional>
#include <string_view>

#include "repo/knownbad/known_bad_packages.h"

namespace tarnu {

std::string_view toString(KnownBadPackages::Ecosystem eco);
std::optional<KnownBadPackages::Ecosystem> parseEcosystem(std::string_view raw);

}  // namespace tarnu
