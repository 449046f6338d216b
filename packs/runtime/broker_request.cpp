/*
 * Turns evidence kinds into text and back, maps a request to the capability it needs, supplies a
 * broker set that lets runs start but answers nothing, and hashes a run. Parsing compares its text
 * with what the writing switch returns for each listed kind, so the two directions share one set
 * of names.
 */
#include "packs/runtime/broker_request.h"

#include <array>

namespace tarnu {
namespace {

// A new kind belongs here as well as in toString; without an entry here its name is refused.
constexpr std::array<BrokerRequest::Kind, 3> kKinds = {BrokerRequest::Kind::codeBlock, BrokerRequest::Kind::table,
                                                       BrokerRequest::Kind::timeline};

}  // namespace

std::string_view toString(BrokerRequest::Kind kind) {
    switch (kind) {
        case BrokerRequest::Kind::codeBlock: return "codeBlock";
        case BrokerRequest::Kind::table: return "table";
        case BrokerRequest::Kind::timeline: return "timeline";
    }
    return "codeBlock";
}

std::optional<BrokerRequest::Kind> parseBrokerRequestKind(std::string_view raw) {
    for (const auto kind : kKinds)
        if (toString(kind) == raw) return kind;
    return std::nullopt;
}

std::span<const BrokerRequest::Kind> allBrokerRequestKinds() { return kKinds; }

Capability::Kind neededCapability(const BrokerRequest& request) {
    // The index follows the variant's order Query, Mint, Classify, so reordering those
    // alternatives changes the capability that is charged.
    switch (request.value.index()) {
        case 0: return Capability::Kind::query;
        case 1: return Capability::Kind::evidenceMint;
        default: return Capability::Kind::aiClassify;
    }
}

Task<bool> RefusingBrokers::begin(DerivedRun, BrokerSetup) { co_return true; }

Task<std::optional<StrictJSON::JSONValue>> RefusingBrokers::answer(BrokerRequest, DerivedRun) {
    co_return std::nullopt;
}

Task<bool> RefusingBrokers::finish(DerivedRun) { co_return false; }

}  // namespace tarnu

std::size_t std::hash<tarnu::DerivedRun>::operator()(const tarnu::DerivedRun& run) const noexcept {
    std::size_t h = std::hash<tarnu::Uuid>{}(run.id);
    // Each step depends on the hash so far, so swapping two mix calls changes the result.
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<tarnu::PackKey>{}(run.pack));
    mix(std::hash<std::string>{}(run.digest));
    mix(std::hash<std::uint64_t>{}(run.consentGeneration));
    return h;
}
