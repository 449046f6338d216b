#pragma once
// What the file store of user defaults tells beyond its keys: whether its
// document can be read at all, and a hook for tests inside a write.
#include <functional>
#include <optional>
#include <string>

#include "platform/defaults.h"

namespace tarnu::DefaultsDocument {

// False when something is at the store's document path that holds no
// readable keys, so that every key reads unset although the user may have
// set some (it is set aside at the next write). A missing document is
// readable: it holds nothing.
bool readable(const FileUserDefaults& store);
// The same for any store: only the file store can hold what it cannot read.
bool readable(const UserDefaults& store);

// The name (beside the document) under which a document whose keys no
// longer read was set aside, until `markSetAsideSeen`; absent when none
// waits to be seen. It outlives the write that set it aside and the
// process, so that the user's keys never turn into the defaults unsaid.
std::optional<std::string> unseenSetAside(const FileUserDefaults& store);
// True when what the store reads may not be the keys the user set: the
// document in place holds no readable keys, or one was set aside and that
// is not yet seen. Always false for stores other than the file store.
bool keysMayBeLost(const UserDefaults& store);
// The set-aside was told: `unseenSetAside` answers absent from now on (the
// copy set aside stays). False when the word could not be removed.
bool markSetAsideSeen(const FileUserDefaults& store);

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
