/*
 * Makes random run ids and the hashes that let owners and grants be keys of unordered containers;
 * both hashes cover the fields that their equality compares.
 */
#include "query/session/query_grant.h"

#include <cstdlib>

#include "core/base/secure_random.h"

namespace tarnu {

Uuid randomRunID() {
    const auto id = SecureRandom::uuid();
    // Ends the process when no id could be made, so callers need no failure path.
    if (!id) std::abort();
    return *id;
}

}  // namespace tarnu

namespace {
// The result depends on the order of the calls, so swapping two fields generally gives another
// hash.
std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
}  // namespace

std::size_t std::hash<tarnu::QueryOwner>::operator()(const tarnu::QueryOwner& owner) const noexcept {
    std::size_t h = std::hash<std::string>{}(owner.subscriber.guardID.rawValue);
    h = mix(h, std::hash<std::uint64_t>{}(owner.subscriber.consentGeneration));
    return mix(h, std::hash<tarnu::Uuid>{}(owner.run));
}

std::size_t std::hash<tarnu::QueryGrant>::operator()(const tarnu::QueryGrant& grant) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(grant.generation);
    h = mix(h, std::hash<std::uint64_t>{}(grant.scope));
    // Independent of element order: a sum of the columns' hashes.
    std::size_t columns = 0;
    for (const auto& c : grant.columns) columns += std::hash<tarnu::TableColumn>{}(c);
    return mix(h, columns);
}
