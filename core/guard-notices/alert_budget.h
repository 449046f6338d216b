#pragma once
// Whether a notice is shown now or filed in the digest: a sliding-window
// counter of presented notices with two side allowances (the always
// allowance and the address allowance), its saved state, the record of one
// admission, and the count of distinct notices the budgets held back.
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/json_coding.h"
#include "core/findings/risk_level.h"
#include "core/foundation/ordered_document.h"
#include "core/base/uuid.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard/budget_lane.h"
#include "core/guard/guard_id.h"
#include "core/guard/guard_notice_occurrence.h"
#include "core/repo-state/repo_advisory_group_key.h"

namespace tarnu {

class AlertBudget {
public:
    enum class Admission { present, digest };

    // The saved form of the three lists.
    struct State {
        std::vector<Date> presented{};
        std::vector<Date> alwaysPresented{};
        std::vector<Date> addressPresented{};

        // "presented" and "alwaysPresented" always; "addressPresented" only
        // when not empty. Instants in `dates`.
        OrderedJson toJson(const DateCoding& dates) const;
        // The first two required; an absent "addressPresented" is empty.
        static State fromJson(const OrderedJson& json, const DateCoding& dates);
        static State fromJson(const nlohmann::json& json, const DateCoding& dates);

        bool operator==(const State&) const = default;
    };

    // Stored without validation; the lists start empty.
    AlertBudget(std::int64_t maxPerWindow, double window, bool highAlwaysPresents, std::int64_t alwaysCeiling,
                double alwaysWindow);

    // Two per day, four exact indicators (and four addresses) per hour.
    static AlertBudget external();

    Admission admit(RiskLevel risk, BudgetLane lane, Date now);
    // The lists of `state`, every instant after `now` replaced by `now`;
    // nothing pruned.
    void restore(const State& state, Date now);
    // Spends the main allowance for a whole window from `now`.
    void fill(Date now);
    // The lists as they stand, unpruned.
    State state() const { return lists_; }

    std::int64_t maxPerWindow() const { return maxPerWindow_; }
    double window() const { return window_; }
    bool highAlwaysPresents() const { return highAlwaysPresents_; }
    std::int64_t alwaysCeiling() const { return alwaysCeiling_; }
    double alwaysWindow() const { return alwaysWindow_; }

    bool operator==(const AlertBudget&) const = default;

private:
    Admission allowance(std::vector<Date>& list, Date now);

    std::int64_t maxPerWindow_;
    double window_;
    bool highAlwaysPresents_;
    std::int64_t alwaysCeiling_;
    double alwaysWindow_;
    State lists_{};
};

struct AlertAdmission {
    GuardID guardID;
    RiskLevel risk = RiskLevel::clean;
    NoticeLane lane;
    BudgetLane budgetLane = BudgetLane::standard;
    bool presents = false;
    bool operator==(const AlertAdmission&) const = default;
};

struct AlertBudgetHeldCountSnapshot {
    std::int64_t count = 0;
    std::uint64_t revision = 0;
    bool operator==(const AlertBudgetHeldCountSnapshot&) const = default;
};

struct AlertBudgetHeldCount {
    // One held-back notice; repository notices about the same advisories
    // count once.
    struct Identity {
        struct Notice {
            GuardID guardID;
            Uuid id;
            GuardNoticeOccurrence occurrence;
            bool operator==(const Notice&) const = default;
        };
        struct Advisory {
            RepoAdvisoryGroupKey key;
            bool operator==(const Advisory&) const = default;
        };
        std::variant<Notice, Advisory> value;

        static Identity of(const GuardNotice& notice);
        bool operator==(const Identity&) const = default;
    };
    struct IdentityHash {
        std::size_t operator()(const Identity& identity) const noexcept;
    };

    // The set never holds more than this many.
    static constexpr std::size_t maxIdentities = 99;

    std::unordered_set<Identity, IdentityHash> identities{};
    std::uint64_t revision = 0;

    // True when the notice's identity was new and was added.
    bool insert(const GuardNotice& notice);

    // The number of identities held and the revision.
    AlertBudgetHeldCountSnapshot snapshot() const;
    // A visit to the checkup: everything held so far counts as seen. Empties
    // the set and raises the revision, also when the set was empty; answers
    // the snapshot after it. (The host then re-arms its held-paste aging and
    // publishes the change.)
    AlertBudgetHeldCountSnapshot acknowledgeCheckupVisit();
};

}  // namespace tarnu
