#pragma once
// A remembered answer to whether a protected folder may be read: its owner
// sets it after trying, anyone reads it. Every access takes the object's own
// lock for that one access only.
#include <mutex>

namespace tarnu {

class FolderReadability {
public:
    FolderReadability() = default;
    FolderReadability(const FolderReadability&) = delete;
    FolderReadability& operator=(const FolderReadability&) = delete;

    // The shared answer for the Downloads folder, made once on first use.
    static FolderReadability& downloads();

    bool granted() const;
    void set(bool readable);

private:
    mutable std::mutex mutex_;
    bool readable_ = false;
};

}  // namespace tarnu
