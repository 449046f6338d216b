#pragma once
// What one guard's checkup read, where, and why the rest stayed unread: the
// unread reasons, the counts of one kind of item, the coverage of one
// checkup location and the summary of one guard. Values that only normalise
// their counts when made; never persisted. Also the choice of guards of one
// checkup run and the order in which the run visits them.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/guard/checkup_location_label.h"
#include "core/guard/guard_id.h"

namespace tarnu {

namespace CheckupProgress {
// What a progress count or a read count counts.
enum class Unit { files, extensions, apps, repos, configs, profiles, checks };
inline constexpr std::array<Unit, 7> allUnits = {Unit::files,   Unit::extensions, Unit::apps,  Unit::repos,
                                                 Unit::configs, Unit::profiles,   Unit::checks};
}  // namespace CheckupProgress

std::string_view toString(CheckupProgress::Unit unit);
std::optional<CheckupProgress::Unit> parseCheckupUnit(std::string_view raw);

enum class CheckupUnreadReason {
    needsPermission,
    needsFullDiskAccess,
    unreadable,
    cloudOnly,
    timeBudget,
    itemCap,
    stopped,
    failed,
    recentPartOnly,
    sizeCap,
    notCovered,
    notRecorded,
    notVerified,
    linkLeavesHome,
    cantCompare,
};
std::string_view toString(CheckupUnreadReason reason);
std::optional<CheckupUnreadReason> parseCheckupUnreadReason(std::string_view raw);

class CheckupReadCounts {
public:
    // Negative checked, skipped and user-skipped counts, other people's
    // files of zero or below, and not-inspected entries of zero or below are
    // left out.
    CheckupReadCounts(std::optional<std::int64_t> checked = std::nullopt,
                      std::optional<std::int64_t> skipped = std::nullopt,
                      std::optional<std::int64_t> userSkipped = std::nullopt,
                      std::optional<std::int64_t> othersFiles = std::nullopt,
                      std::map<std::string, std::int64_t> notInspected = {});

    const std::optional<std::int64_t>& checked() const { return checked_; }
    const std::optional<std::int64_t>& skipped() const { return skipped_; }
    const std::optional<std::int64_t>& userSkipped() const { return userSkipped_; }
    const std::optional<std::int64_t>& othersFiles() const { return othersFiles_; }
    const std::map<std::string, std::int64_t>& notInspected() const { return notInspected_; }

    bool operator==(const CheckupReadCounts&) const = default;

private:
    std::optional<std::int64_t> checked_;
    std::optional<std::int64_t> skipped_;
    std::optional<std::int64_t> userSkipped_;
    std::optional<std::int64_t> othersFiles_;
    std::map<std::string, std::int64_t> notInspected_;
};

struct CheckupLocationCoverage {
    struct State {
        struct Partial {
            CheckupUnreadReason reason;
            bool operator==(const Partial&) const = default;
        };
        struct NotRead {
            CheckupUnreadReason reason;
            bool operator==(const NotRead&) const = default;
        };
        struct Read {
            bool operator==(const Read&) const = default;
        };
        std::variant<Partial, NotRead, Read> value{Read{}};

        static State partial(CheckupUnreadReason reason) { return {Partial{reason}}; }
        static State notRead(CheckupUnreadReason reason) { return {NotRead{reason}}; }
        static State read() { return {Read{}}; }
        bool operator==(const State&) const = default;
    };

    State state;
    std::map<CheckupProgress::Unit, CheckupReadCounts> counts{};
    bool operator==(const CheckupLocationCoverage&) const = default;
};

class CheckupReadSummary {
public:
    // Keeps only the entries of `left` above zero.
    CheckupReadSummary(std::map<CheckupProgress::Unit, CheckupReadCounts> counts = {},
                       std::map<CheckupLocationLabel, CheckupLocationCoverage> locations = {},
                       std::map<std::string, CheckupUnreadReason> unanswered = {},
                       std::map<CheckupUnreadReason, std::int64_t> left = {});

    const std::map<CheckupProgress::Unit, CheckupReadCounts>& counts() const { return counts_; }
    const std::map<CheckupLocationLabel, CheckupLocationCoverage>& locations() const { return locations_; }
    const std::map<std::string, CheckupUnreadReason>& unanswered() const { return unanswered_; }
    const std::map<CheckupUnreadReason, std::int64_t>& left() const { return left_; }

    bool operator==(const CheckupReadSummary&) const = default;

private:
    std::map<CheckupProgress::Unit, CheckupReadCounts> counts_;
    std::map<CheckupLocationLabel, CheckupLocationCoverage> locations_;
    std::map<std::string, CheckupUnreadReason> unanswered_;
    std::map<CheckupUnreadReason, std::int64_t> left_;
};

// The guards one checkup run was asked for.
struct CheckupSelection {
    // The first checkup after setup: guards outside `allowed` are reported as
    // not run (the order of the run does not look at it).
    struct FirstRun {
        std::unordered_set<GuardID> allowed;
        bool operator==(const FirstRun&) const = default;
    };
    // Only these guards, registered or not, with a checkup or not.
    struct Only {
        std::unordered_set<GuardID> ids;
        bool operator==(const Only&) const = default;
    };
    // Every registered guard that offers a checkup.
    struct All {
        bool operator==(const All&) const = default;
    };
    std::variant<FirstRun, Only, All> value{All{}};

    static CheckupSelection firstRun(std::unordered_set<GuardID> allowed) { return {FirstRun{std::move(allowed)}}; }
    static CheckupSelection only(std::unordered_set<GuardID> ids) { return {Only{std::move(ids)}}; }
    static CheckupSelection all() { return {All{}}; }
    bool operator==(const CheckupSelection&) const = default;
};

// The guards a run checks, in order: the ids of `order` that are selected,
// in that order, then the rest of the selected ones, each id once. Selected
// are, for `only`, the candidates it names in candidate order followed by
// the named ids that are no candidates in the canonical order of guard ids;
// otherwise the eligible candidates in candidate order.
std::vector<GuardID> orderedCheckupIDs(const std::vector<GuardID>& candidates,
                                       const std::unordered_set<GuardID>& eligible,
                                       const std::vector<GuardID>& order, const CheckupSelection& selection);

}  // namespace tarnu

template <>
struct std::hash<tarnu::CheckupProgress::Unit> {
    std::size_t operator()(tarnu::CheckupProgress::Unit u) const noexcept {
        return std::hash<std::string_view>{}(tarnu::toString(u));
    }
};
template <>
struct std::hash<tarnu::CheckupUnreadReason> {
    std::size_t operator()(tarnu::CheckupUnreadReason r) const noexcept {
        return std::hash<std::string_view>{}(tarnu::toString(r));
    }
};
