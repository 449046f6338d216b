/*
 * Builds a pack's guard ID from its key, and hashes an activation from the same five parts that
 * its equality compares, so equal activations hash alike.
 */
#include "packs/trust/loaded_pack.h"

namespace tarnu {

GuardID pluginGuardID(const PackKey& key) { return GuardID::plugin(key); }

}  // namespace tarnu

std::size_t std::hash<tarnu::PackActivation>::operator()(const tarnu::PackActivation& a) const noexcept {
    std::size_t seed = 0;
    // Mixing depends on order, so swapping equal-typed parts such as catalog and pack normally
    // changes the seed.
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>{}(a.pack.catalog().rawValue()));
    mix(std::hash<std::string>{}(a.pack.pack().rawValue()));
    mix(std::hash<std::string>{}(a.digest));
    mix(std::hash<std::uint64_t>{}(a.consentGeneration));
    mix(std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(a.id.bytes.data()), a.id.bytes.size())));
    return seed;
}
