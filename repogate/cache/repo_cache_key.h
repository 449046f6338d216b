#pragma once
// Which 256-bit key seals and opens the repository verdict cache, and when
// it becomes available: one thread-safe loader that the cache asks on every
// read and store. A missing key means nothing is sealed or trusted.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/async/task.h"
#include "ledger/key_labels.h"
#include "ledger/symmetric_key.h"

namespace tarnu {

class RepoCacheKey {
public:
    using Load = std::function<std::optional<SymmetricKey>()>;

    // The derivation label of the cache key (see ledger/key_labels.h).
    static constexpr std::string_view purpose = KeyLabels::repoCachePurpose;

    explicit RepoCacheKey(Load load) : load_(std::move(load)) {}

    std::optional<SymmetricKey> key() const { return load_ ? load_() : std::nullopt; }

    static RepoCacheKey none();
    static RepoCacheKey fixed(const SymmetricKey& key);
    // Absent until the derivation, run on a detached task, has finished.
    static RepoCacheKey arriving(std::function<Task<std::optional<SymmetricKey>>()> derive);
    // The loader runs on the first `key` only (its result, even none, is kept);
    // callers arriving meanwhile wait. The loader must not ask this key.
    static RepoCacheKey once(Load loader);
    // The command-line checker's key: derived on first use from the existing
    // device key of the ledger in the support folder; never creates one.
    static RepoCacheKey forCLI(const std::filesystem::path& home);

private:
    Load load_;
};

}  // namespace tarnu
