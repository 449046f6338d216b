/*
 * Builds the different ways a cache key can be supplied, each as a loader closure inside a
 * RepoCacheKey. The fixed forms carry their answer, while `arriving` and `once` keep it in a
 * mutex-guarded slot that copies of the key share.
 */
#include "repogate/cache/repo_cache_key.h"

#include <memory>
#include <mutex>

#include "core/base/identity.h"
#include "ledger/sealed_ledger.h"

namespace tarnu {

RepoCacheKey RepoCacheKey::none() {
    return RepoCacheKey([] { return std::optional<SymmetricKey>(); });
}

RepoCacheKey RepoCacheKey::fixed(const SymmetricKey& key) {
    return RepoCacheKey([key] { return std::optional<SymmetricKey>(key); });
}

RepoCacheKey RepoCacheKey::arriving(std::function<Task<std::optional<SymmetricKey>>()> derive) {
    struct Slot {
        std::mutex lock;
        std::optional<SymmetricKey> key;
    };
    auto slot = std::make_shared<Slot>();
    // Both arguments are parameters so that they live in the coroutine's frame; captures would
    // vanish with `run` when this function returns.
    auto run = [](std::function<Task<std::optional<SymmetricKey>>()> derive, std::shared_ptr<Slot> slot) -> Task<void> {
        std::optional<SymmetricKey> result;
        try {
            result = co_await derive();
        } catch (...) {
            // A failed derivation looks the same as an unfinished one: the key stays absent, with
            // no retry.
            result.reset();
        }
        std::lock_guard guard(slot->lock);
        slot->key = result;
    };
    detach(run(std::move(derive), slot));
    return RepoCacheKey([slot] {
        std::lock_guard guard(slot->lock);
        return slot->key;
    });
}

RepoCacheKey RepoCacheKey::once(Load loader) {
    struct Slot {
        std::mutex lock;
        // The outer optional says whether the loader has run, the inner one whether it gave a key.
        std::optional<std::optional<SymmetricKey>> result;
        Load loader;
    };
    auto slot = std::make_shared<Slot>();
    slot->loader = std::move(loader);
    return RepoCacheKey([slot] {
        // Held while the loader runs, so a loader asking this key would lock the same mutex twice.
        std::lock_guard guard(slot->lock);
        if (!slot->result) {
            slot->result = slot->loader ? slot->loader() : std::nullopt;
            slot->loader = nullptr;
        }
        return *slot->result;
    });
}

RepoCacheKey RepoCacheKey::forCLI(const std::filesystem::path& home) {
    return once([folder = TarnuIdentity::supportFolder(home)] {
        return SealedLedger::existingDerivedKey(folder, purpose);
    });
}

}  // namespace tarnu
