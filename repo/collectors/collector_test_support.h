#pragma once
// Test support for the collectors: a walked snapshot of a fixture project
// and small questions about what the snapshot recorded.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu::testing {

inline std::unique_ptr<RepoSnapshot> walked(Project& p, const std::function<void(RepoSnapshotCaps&)>& adjust = {},
                                            const std::function<void(RepoSnapshot::Creation&)>& create = {}) {
    auto s = p.snapshot(adjust, create);
    s->walk(p.clock.now() + seconds(5));
    return s;
}

inline bool hasGap(const RepoSnapshot& s, const std::string& token) {
    return std::find(s.skipped.begin(), s.skipped.end(), token) != s.skipped.end();
}

inline const RepoSnapshot::Unchecked* uncheckedFor(const RepoSnapshot& s, const std::string& file) {
    for (const auto& u : s.unchecked)
        if (u.file == file) return &u;
    return nullptr;
}

}  // namespace tarnu::testing
