#pragma once
// A switch that tells whether a hold on a first read is on, with the
// operation that clears it. Its owner chooses where it lives; the ready-made
// form keeps it as a Boolean in a user-defaults store under a key.
// Safe to pass between threads; the defaults form is as thread-safe as its
// store.
#include <functional>
#include <memory>
#include <string>

#include "platform/defaults.h"

namespace tarnu {

struct FirstReadHold {
    std::function<bool()> isOn;
    std::function<void()> clear;

    // Never on; clearing does nothing.
    static FirstReadHold none();
    // On while the store holds true under `key`; clearing removes the key.
    // Both operations share the one store.
    static FirstReadHold defaults(std::shared_ptr<UserDefaults> store, std::string key);
};

}  // namespace tarnu
