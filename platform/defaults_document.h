#pragma once
// What the file store of user defaults tells beyond its keys: whether its
// document can be read at all, and a hook for tests inside a write.
#include <functional>

#include "platform/defaults.h"

namespace tarnu::DefaultsDocument {

// False when something is at the store's document path that holds no
// readable keys, so that every key reads unset although the user may have
// set some (it is set aside at the next write). A missing document is
// readable: it holds nothing.
bool readable(const FileUserDefaults& store);
// The same for any store: only the file store can hold what it cannot read.
bool readable(const UserDefaults& store);

// Runs on the current thread, while it lives, between the read that judged
// a document damaged and its move aside: tests change the world there as a
// writer without the lock would.
class ScopedBeforeSetAside {
public:
    explicit ScopedBeforeSetAside(std::function<void()> hook);
    ~ScopedBeforeSetAside();
    ScopedBeforeSetAside(const ScopedBeforeSetAside&) = delete;
    ScopedBeforeSetAside& operator=(const ScopedBeforeSetAside&) = delete;

private:
    std::function<void()> hook_;
    const std::function<void()>* previous_;
};

}  // namespace tarnu::DefaultsDocument
