#pragma once
// The guard host's memory from one launch to the next: its own and the
// external alert budget, the notices it keeps back (rows), per guard and
// reason the notices it left out of view, a reset instant, the user's
// dismissals, the presented notice versions, the handled choices and the
// held-paste budget; with its JSON form (instants as seconds since 1970),
// the reading that skips unreadable entries instead of failing, and the
// operations that fill and trim a record.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/finding_facts.h"
#include "core/findings/finding_kind.h"
#include "core/findings/json_coding.h"
#include "core/findings/pack_identity.h"
#include "core/findings/risk_level.h"
#include "core/foundation/ordered_document.h"
#include "core/guard-notices/alert_budget.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard-notices/handled_choice.h"
#include "core/guard-notices/held_paste_budget.h"
#include "core/guard-notices/retention.h"
#include "core/guard/guard_id.h"

namespace tarnu {

namespace host_state_coding {
// Runs a decoding step; no value when its input does not decode (the JSON
// reader's errors and invalid pack identities alike).
template <typename F>
auto attempt(F f) -> std::optional<decltype(f())> {
    try {
        return f();
    } catch (const nlohmann::json::exception&) {
    } catch (const PackIdentityError&) {
    }
    return std::nullopt;
}
}  // namespace host_state_coding

// The text keys of a record, in declaration order: a key reads from its
// exact text only.
template <typename Key, std::size_t N>
struct CodingKeys {
    std::array<std::string_view, N> names;
    constexpr std::string_view text(Key key) const { return names[static_cast<std::size_t>(key)]; }
    constexpr std::optional<Key> parse(std::string_view text) const {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == text) return static_cast<Key>(i);
        return std::nullopt;
    }
};

struct HostState {
    static constexpr std::int64_t currentVersion = 1;
    static constexpr std::int64_t maxRows = 100;
    static constexpr std::int64_t maxHighRows = 500;
    static constexpr std::int64_t maxDismissed = DismissalCap::count;
    static constexpr std::int64_t maxPresented = 500;
    // The encoded rows that `keptRows` keeps, together.
    static constexpr std::size_t rowBytesBudget = 3'145'728;

    struct Row {
        GuardNotice notice;
        bool external = false;
        bool held = false;
        std::optional<bool> listed{};  // written only when present

        enum class CodingKey { notice, external, held, listed };
        static constexpr CodingKeys<CodingKey, 4> codingKeys{{"notice", "external", "held", "listed"}};

        OrderedJson toJson() const;
        // Strict: "notice", "external" and "held" required.
        static Row fromJson(const nlohmann::json& json);
        bool operator==(const Row&) const = default;
    };

    struct Unlisted {
        enum class Reason { capacity, age, guardOff, stateLost, unreadable };
        static constexpr std::array<std::string_view, 5> reasonNames = {"capacity", "age", "guardOff", "stateLost",
                                                                         "unreadable"};
        static constexpr std::string_view toString(Reason r) { return reasonNames[static_cast<std::size_t>(r)]; }
        // Exact case names only.
        static std::optional<Reason> parseReason(std::string_view text);

        GuardID guardID;
        Reason reason = Reason::capacity;
        std::int64_t count = 0;
        Date checkedAt{};
        std::optional<Date> recheckedAt{};
        std::optional<bool> high{};

        enum class CodingKey { guardID, reason, count, checkedAt, recheckedAt, high };
        static constexpr CodingKeys<CodingKey, 6> codingKeys{
            {"guardID", "reason", "count", "checkedAt", "recheckedAt", "high"}};

        OrderedJson toJson() const;
        static Unlisted fromJson(const nlohmann::json& json);
        bool operator==(const Unlisted&) const = default;
    };

    struct Dismissal {
        std::string tag;
        GuardID guardID;
        FindingKind kind = FindingKind::other;
        RiskLevel risk = RiskLevel::clean;
        FindingFacts facts{};
        std::optional<std::string> place{};
        Date since{};
        std::optional<std::string> content{};
        std::optional<std::string> stamp{};
        std::optional<std::vector<FindingKind>> kinds{};

        // The kind itself or one of the further kinds.
        bool covers(FindingKind k) const;
        // A stamped dismissal never lapses; another lapses once `at` is
        // more than seven days after `since`.
        bool isUnexpired(Date at) const;
        // This record with the prior dismissal's kinds joined into its own
        // (sorted by name); `kinds` absent when the union is the record's
        // own kind alone.
        Dismissal mergingKinds(const std::optional<Dismissal>& prior) const;

        enum class CodingKey { tag, guardID, kind, risk, facts, place, since, content, stamp, kinds };
        static constexpr CodingKeys<CodingKey, 10> codingKeys{
            {"tag", "guardID", "kind", "risk", "facts", "place", "since", "content", "stamp", "kinds"}};

        OrderedJson toJson() const;
        static Dismissal fromJson(const nlohmann::json& json);
        bool operator==(const Dismissal&) const = default;
    };

    struct Presented {
        std::string tag;
        Date at{};
        std::optional<std::string> subject{};

        enum class CodingKey { tag, at, subject };
        static constexpr CodingKeys<CodingKey, 3> codingKeys{{"tag", "at", "subject"}};

        OrderedJson toJson() const;
        static Presented fromJson(const nlohmann::json& json);
        bool operator==(const Presented&) const = default;
    };

    std::int64_t version = currentVersion;
    AlertBudget::State budget{};
    AlertBudget::State external{};
    std::vector<Row> rows{};
    std::optional<std::vector<Unlisted>> unlisted{};
    std::optional<Date> resetAt{};
    std::vector<Dismissal> dismissed{};
    std::optional<std::vector<Presented>> presented{};
    std::optional<std::vector<HandledChoice>> handled{};
    std::optional<HeldPasteBudget::State> heldPaste{};

    enum class CodingKey { version, budget, external, rows, unlisted, resetAt, dismissed, presented, handled, heldPaste };
    static constexpr CodingKeys<CodingKey, 10> codingKeys{{"version", "budget", "external", "rows", "unlisted",
                                                           "resetAt", "dismissed", "presented", "handled",
                                                           "heldPaste"}};

    // version, budget, external, rows and dismissed always; the rest only
    // when present; keys in declaration order.
    OrderedJson toJson() const;
    // The lenient reading: fails (the reader's error, or an invalid pack
    // identity's) only on the top level
    // and the keys every version writes; unreadable rows, unlisted entries,
    // dismissals, presented versions and handled choices are dropped, rows
    // of built-in guards counted as unreadable unlisted entries, and the
    // skipped rows, dismissals, presented versions and handled choices
    // reported in one log line (category "host-state").
    static HostState fromJson(const nlohmann::json& json);
    // The deepest nesting of a stored body: a deeper one is refused before it
    // is parsed, so that it never becomes a deep tree in memory.
    static constexpr int maxNesting = 64;
    // A stored body read leniently: absent when it nests deeper than
    // `maxNesting`, is not JSON or fails `fromJson`.
    static std::optional<HostState> decode(std::string_view body);

    // The dismissals' facts with their repository evidence bounded.
    HostState bounded() const;
    // The same in place.
    void bound();

    // Counts one left-out notice of a built-in guard in `list`.
    static void noteUnlisted(std::vector<Unlisted>& list, const GuardID& guardID, Date at, Unlisted::Reason reason,
                             bool high);
    // Stores `dismissal` under its tag; above `maxDismissed`, the oldest
    // other entry (smallest `since`, then smallest tag) leaves, one a call.
    static void storeDismissal(std::map<std::string, Dismissal>& map, Dismissal dismissal);
    // The rows that survive the limits, in saved order, every row measured
    // afresh.
    static std::vector<Row> keptRows(const std::vector<Row>& rows);
    // The same choice as the positions in `rows` of the kept rows.
    static std::vector<std::size_t> keptRowPositions(const std::vector<Row>& rows);

    // A row before its saved copy: the notice as held and the flags its row
    // takes. The choice of kept rows reads only what the saved copy keeps as
    // it is (risk, held, listed, creation instant, id), so it can be made on
    // the sources, and saved copies made of the kept ones alone.
    struct RowSource {
        const GuardNotice* notice = nullptr;
        bool external = false;
        bool held = false;
        std::optional<bool> listed{};

        // `{notice.savedCopy(), external, held, listed}`.
        Row savedRow() const;
    };
    // The saved row of each source a snapshot measured and its
    // compact-encoded length, kept with a copy of the notice and flags it was
    // made from: a source that makes the same saved row is neither copied
    // nor encoded again. Only the sources asked for since the previous
    // `settle` stay, so it holds no more than one save's rows.
    class SavedRows {
    public:
        struct Entry {
            Row row;
            std::optional<std::size_t> length;  // absent when it does not encode
            // Given once to each entry made, never again in the process: two
            // entries of one stamp hold the same row.
            std::uint64_t stamp = 0;
        };
        // Stays valid until the second `settle` after it.
        const Entry& of(const RowSource& source);
        // Forgets every source not asked for since the previous call.
        void settle();
        std::size_t size() const { return kept_.size(); }

    private:
        struct Kept {
            GuardNotice notice;
            bool external = false;
            bool held = false;
            std::optional<bool> listed{};
            Entry entry;
        };
        static Kept made(const RowSource& source);
        std::unordered_map<Uuid, Kept> kept_;
        std::unordered_map<Uuid, Kept> asked_;
        // A second source of one id in one call, measured afresh; those of
        // the call before are kept one call longer, like the others.
        std::deque<Kept> repeated_;
        std::deque<Kept> settledRepeated_;
    };
    // The same choice as `keptRows` on the sources' saved rows, with their
    // positions in `rows`; the saved rows and lengths come from `saved`
    // (made there when new or changed), which is settled. The entries stay
    // valid until the next call on `saved`.
    struct RowChoice {
        std::vector<std::size_t> positions;
        std::vector<const SavedRows::Entry*> entries;
        // Copies of the kept rows.
        std::vector<Row> rows() const;
    };
    static RowChoice keptRows(const std::vector<RowSource>& rows, SavedRows& saved);

    // The parts of a record that a save fills only once it knows the record
    // differs from the one saved last: the kept rows (when chosen at the
    // cap) and the dismissals in saved order.
    struct Deferred {
        std::optional<RowChoice> rows;
        std::vector<const Dismissal*> dismissed;
    };

    bool operator==(const HostState&) const = default;
};

enum class HostStateWriteOutcome { persisted, sessionOnly, failed };

// The record a store last accepted, with the stamp of each of its rows when
// they were taken from saved-row entries (none when they came otherwise):
// a row whose entry has the same stamp is the same row, without a
// comparison. Every assignment of a whole record forgets the stamps.
class LastSavedHostState {
public:
    LastSavedHostState() = default;
    LastSavedHostState& operator=(const HostState& state) {
        state_ = state;
        stamps_.clear();
        return *this;
    }
    LastSavedHostState& operator=(HostState&& state) {
        state_ = std::move(state);
        stamps_.clear();
        return *this;
    }

    bool has_value() const { return state_.has_value(); }
    explicit operator bool() const { return state_.has_value(); }
    HostState& operator*() { return *state_; }
    const HostState& operator*() const { return *state_; }
    HostState* operator->() { return &*state_; }
    const HostState* operator->() const { return &*state_; }
    void reset() {
        state_.reset();
        stamps_.clear();
    }

    // One per row, or none.
    const std::vector<std::uint64_t>& stamps() const { return stamps_; }
    // Rows of the same content under other stamps.
    void restamp(std::vector<std::uint64_t> stamps) { stamps_ = std::move(stamps); }
    // `state`, whose rows are those of `stamps`.
    void assign(HostState&& state, std::vector<std::uint64_t> stamps) {
        state_ = std::move(state);
        stamps_ = std::move(stamps);
    }

private:
    std::optional<HostState> state_;
    std::vector<std::uint64_t> stamps_;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::HostState::Unlisted::Reason> {
    std::size_t operator()(tarnu::HostState::Unlisted::Reason r) const noexcept {
        return std::hash<std::string_view>{}(tarnu::HostState::Unlisted::toString(r));
    }
};
