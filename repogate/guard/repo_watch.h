#pragma once
// The merging of changed-folder batches between the folder change source and
// the guard: a pump puts every batch's folders into one pending map (one
// entry per path, the later folder replacing the earlier) and signals a
// wake-up stream that keeps only its newest signal, so a consumer that was
// busy takes everything that arrived meanwhile at once, each path once.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/async/async_stream.h"
#include "core/async/task.h"

namespace tarnu::RepoWatch {

struct Coalesced {
    // One signal after each batch; ends when the change stream ends.
    AsyncStream<std::monostate> wake;
    // The pending folders, emptied; callable from any thread. Empty: nothing
    // changed since the last take.
    std::function<std::vector<std::string>()> take;
    // The pump; the caller starts it.
    Task<void> pump;
};

Coalesced coalescedChanges(AsyncStream<std::vector<std::string>> changes);

}  // namespace tarnu::RepoWatch
