#pragma once
// What a snapshot of a project folder read that a later snapshot of the same
// folder may take instead of reading it again: folder listings that ran to a
// clean end (names in the order the system gave them, with the folder's
// status), and, when the carry is kept for a later pass, files read whole
// with the status they were read with.
//
// A snapshot that takes a listing or a file from here stamps it with the
// status it was first read with, so its fingerprint is the one a scan that
// read everything at that moment would make; a change since then shows in
// the stability check at the end of the later pass, which stamps every
// watched path afresh. One snapshot uses its own carry for the folders it
// lists twice (the walk, then the workspace expansion); the gate check
// hands one carry to both passes of a first answer.
//
// Keyed by the real root of the first snapshot that used it; a snapshot of
// another real root neither takes from nor adds to it. Shared between
// snapshots, so it locks.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "repo/scan/repo_snapshot.h"

namespace tarnu {

class RepoSnapshotCarry {
public:
    struct FileRead {
        struct ::stat status {};
        std::optional<std::string> digest{};  // the content digest taken on weak-time volumes
        std::string bytes{};                  // the whole file
        std::string sha256Hex{};              // of `bytes`
    };

    // `keepFiles`: also keep the files read whole (for a later pass).
    explicit RepoSnapshotCarry(bool keepFiles) : keepFiles_(keepFiles) {}
    RepoSnapshotCarry(const RepoSnapshotCarry&) = delete;
    RepoSnapshotCarry& operator=(const RepoSnapshotCarry&) = delete;

    // Binds the carry to a real root on first use; whether it serves it.
    // Each snapshot asks once, when it is made: it is from then on the
    // carry's latest.
    bool serves(const std::string& realRoot);
    bool keepsFiles() const { return keepFiles_; }

    // A listing that ran to a clean end, by absolute folder path; with
    // `earlierOnly`, only one an earlier snapshot than the latest kept.
    std::shared_ptr<const RepoSnapshot::Listing> listing(const std::string& absolute, bool earlierOnly = false) const;
    // Kept only when it ran to a clean end with the folder's status.
    void keepListing(const std::string& absolute, const RepoSnapshot::Listing& listing);

    // What the kept listing of `absolute` says of `name`.
    RepoSnapshot::ListedEntry kind(const std::string& absolute, std::string_view name) const;

    // A file read whole, by its resolved project-relative path.
    std::shared_ptr<const FileRead> file(const std::string& resolved) const;
    void keepFile(const std::string& resolved, FileRead read);

    // Whether a listing may be kept: opened, read to its end, not cut, with
    // the folder's status.
    static bool complete(const RepoSnapshot::Listing& listing);

private:
    const bool keepFiles_;
    mutable std::mutex lock_;
    std::optional<std::string> realRoot_{};
    struct Kept {
        std::shared_ptr<const RepoSnapshot::Listing> listing;
        std::uint64_t snapshot = 0;  // the one that kept it, counted from 1
    };
    std::uint64_t snapshots_ = 0;
    std::unordered_map<std::string, Kept> listings_{};
    std::unordered_map<std::string, std::shared_ptr<const FileRead>> files_{};
    // Each listing's names by name, made when first asked.
    mutable std::unordered_map<std::string, std::unordered_map<std::string_view, std::uint8_t>> kinds_{};
};

}  // namespace tarnu
