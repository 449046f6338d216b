/*
 * Lays out a small tree on disk and builds snapshots that scan it. A test fills the tree with the
 * helpers, calls snapshot and drives the result. The clock and the cancelled flag stay shared with
 * snapshots already made, so a test can move time or cancel between calls. The Project must
 * outlive its snapshots, which hold a pointer to its clock and a callback that reads its flag.
 */
#pragma once
// Test support: a project folder in a temporary folder and a snapshot over
// it on a manual clock, with caps a test may shrink.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/base/clock.h"
#include "repo/scan/repo_snapshot.h"
#include "tests/support/temp_dir.h"

namespace tarnu::testing {

struct Project {
    TempDir dir;
    std::filesystem::path root;
    ManualClock clock;
    bool cancelled = false;

    // canonical needs an existing path, so it is applied to the temporary folder before "project"
    // is added and created.
    Project() : root(std::filesystem::canonical(dir.path()) / "project") { std::filesystem::create_directories(root); }
    ~Project() {
        // Give back every permission a test took away, so the folder can go.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 dir.path(), std::filesystem::directory_options::skip_permission_denied, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // chmod follows links and could change something outside the tree, so links are passed
            // over. A folder is opened up here before the iterator steps into it.
            if (!it->is_symlink(ec)) ::chmod(it->path().c_str(), it->is_directory(ec) ? 0700 : 0600);
        }
        ::chmod(root.c_str(), 0700);
    }

    std::filesystem::path file(const std::string& relative, std::string_view bytes = "x") const {
        const auto p = root / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    void folder(const std::string& relative) const { std::filesystem::create_directories(root / relative); }
    // The target is stored as given: a relative one counts from the link's own folder, and it need
    // not exist.
    void link(const std::string& relative, const std::string& target) const {
        std::filesystem::create_directories((root / relative).parent_path());
        std::filesystem::create_symlink(target, root / relative);
    }

    FileURL url() const { return *FileURL::fromPath(root.string(), true); }

    std::unique_ptr<RepoSnapshot> snapshot(const std::function<void(RepoSnapshotCaps&)>& adjust = {},
                                           const std::function<void(RepoSnapshot::Creation&)>& create = {}) {
        auto caps = RepoSnapshotCaps::standard([this] { return cancelled; });
        // Runs before the run deadline is worked out, so changed caps count there too.
        if (adjust) adjust(caps);
        const Instant start = clock.now();
        RepoSnapshot::Creation c{
            .root = url(),
            .caps = caps,
            .deadline = start + seconds(10),
            .runDeadline = RepoSnapshot::runDeadlineFor(start, caps, start + seconds(10)),
            .weakTimes = false,
            .caseInsensitiveVolume = false,
            .clock = &clock,
        };
        // Runs last and can override what was set above.
        if (create) create(c);
        return std::make_unique<RepoSnapshot>(std::move(c));
    }
};

}  // namespace tarnu::testing
