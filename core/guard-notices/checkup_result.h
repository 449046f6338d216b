#pragma once
// What one guard's checkup, or a whole checkup run, produced, the events of
// a run, the limits that cut a checkup short, the values a running host and
// a running guard share through the task (`CheckupProgress`), and the status
// the host publishes when an analysis stopped short.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/async/task_local.h"
#include "core/findings/json_coding.h"
#include "core/base/clock.h"
#include "core/foundation/file_url.h"
#include "core/guard-notices/checkup_read_summary.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard/analysis_incomplete.h"
#include "core/guard/guard_id.h"
#include "core/guard/guard_requirement.h"

namespace tarnu {

struct GuardCheckStatus {
    AnalysisIncomplete incomplete;
    Date occurredAt{};
    bool operator==(const GuardCheckStatus&) const = default;
};

enum class CheckupCut { timeBudget, itemCap };
std::string_view toString(CheckupCut cut);
std::optional<CheckupCut> parseCheckupCut(std::string_view raw);

struct CheckupResult {
    using Subjects = std::unordered_set<NoticeSubject>;
    using GuardSet = std::unordered_set<GuardID>;

    std::vector<GuardNotice> notices{};
    std::int64_t checked = 0;
    std::int64_t skipped = 0;
    std::map<GuardID, CheckupReadSummary, GuardIDOrder> readSummaries{};
    std::int64_t cloudOnly = 0;
    bool incomplete = false;
    std::map<GuardID, GuardState, GuardIDOrder> notRun{};
    GuardSet partly{};
    bool alertHistoryReset = false;
    GuardSet stopped{};
    std::map<GuardID, CheckupCut, GuardIDOrder> cut{};
    GuardSet stalled{};
    Subjects settled{};
    Subjects settledBelowHigh{};
    Subjects kept{};
    // Absent when the producer does not say; differs from an empty set.
    std::optional<Subjects> read{};
    std::vector<GuardNotice> facts{};
    bool keyFilesRead = false;

    // Left then right; counts summed; flags or-ed; `notRun` and `cut` keep
    // the left entry of a guard in both, `readSummaries` the right; sets
    // united; `read` absent only when absent on both sides.
    friend CheckupResult operator+(const CheckupResult& left, const CheckupResult& right);

    bool operator==(const CheckupResult&) const = default;
};

namespace CheckupProgress {

inline constexpr std::chrono::seconds ceiling{600};
inline constexpr std::chrono::milliseconds interval{250};

// Items done, the total when known, what is counted, the item being worked on.
using Report = std::function<void(std::int64_t done, std::optional<std::int64_t> total, Unit unit,
                                  const std::optional<FileURL>& item)>;
using Found = std::function<void(const GuardNotice&)>;

// The binding handles; absent, absent, the empty set and absent when unbound.
inline const TaskLocal<Report> report_;
inline const TaskLocal<Found> found_;
inline const TaskLocal<CheckupResult::Subjects> held_;
inline const TaskLocal<Instant> deadline_;

inline std::optional<Report> report() { return report_.get(); }
inline std::optional<Found> found() { return found_.get(); }
inline CheckupResult::Subjects held() { return held_.get().value_or(CheckupResult::Subjects{}); }
inline std::optional<Instant> deadline() { return deadline_.get(); }

// The proposed end, or the run's deadline when that comes first (or at the
// same instant).
inline Instant end(Instant proposed) {
    const auto d = deadline();
    if (!d || proposed < *d) return proposed;
    return *d;
}

}  // namespace CheckupProgress

struct CheckupEvent {
    struct Began {
        std::vector<GuardID> guards;
        std::vector<GuardNotice> held;
        bool operator==(const Began&) const = default;
    };
    struct Started {
        GuardID guard;
        bool operator==(const Started&) const = default;
    };
    struct Progress {
        GuardID guard;
        std::int64_t done = 0;
        std::optional<std::int64_t> of;
        CheckupProgress::Unit unit = CheckupProgress::Unit::files;
        std::optional<FileURL> at;
        bool operator==(const Progress&) const = default;
    };
    struct Found {
        GuardID guard;
        GuardNotice notice;
        bool operator==(const Found&) const = default;
    };
    struct Finished {
        GuardID guard;
        CheckupResult result;
        bool operator==(const Finished&) const = default;
    };
    struct NotRun {
        GuardID guard;
        GuardState state;
        bool operator==(const NotRun&) const = default;
    };
    struct Stopped {
        GuardID guard;
        bool operator==(const Stopped&) const = default;
    };

    std::variant<Began, Started, Progress, Found, Finished, NotRun, Stopped> value;

    bool operator==(const CheckupEvent&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::CheckupCut> {
    std::size_t operator()(tarnu::CheckupCut c) const noexcept { return std::hash<std::string_view>{}(tarnu::toString(c)); }
};
