/*
 * Makes holds as pairs of closures, either constant or backed by a store that is consulted on
 * every call.
 */
#include "core/foundation/first_read_hold.h"

#include <utility>

namespace tarnu {

FirstReadHold FirstReadHold::none() {
    return {.isOn = [] { return false; }, .clear = [] {}};
}

FirstReadHold FirstReadHold::defaults(std::shared_ptr<UserDefaults> store, std::string key) {
    struct Holder {
        std::shared_ptr<UserDefaults> store;
        std::string key;
    };
    // Both closures share this holder, which keeps the store alive; with a null store the hold
    // reads as off.
    auto holder = std::make_shared<const Holder>(Holder{std::move(store), std::move(key)});
    return {
        .isOn = [holder] { return holder->store && holder->store->boolValue(holder->key); },
        .clear =
            [holder] {
                if (holder->store) holder->store->remove(holder->key);
            },
    };
}

}  // namespace tarnu
