/*
 * Keeps one remembered yes-or-no answer behind a mutex, with a shared instance whose creation C++
 * makes thread-safe.
 */
#include "core/foundation/folder_readability.h"

namespace tarnu {

FolderReadability& FolderReadability::downloads() {
    static FolderReadability shared;
    return shared;
}

bool FolderReadability::granted() const {
    std::lock_guard lock(mutex_);
    return readable_;
}

void FolderReadability::set(bool readable) {
    std::lock_guard lock(mutex_);
    readable_ = readable;
}

}  // namespace tarnu
