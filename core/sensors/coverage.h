#pragma once
// How much of what a sensor was asked to watch it could really see: all of
// it, all but some gaps, or nothing (with one reason). A gap names the root it
// concerns (or none), why, and optionally the omission of a path withheld
// from a column.
//
// Coverages are plain values; the operations below never turn `unavailable`
// into anything else, and narrowing a `partial` coverage that keeps no gap
// gives `full`, never an empty `partial`.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/foundation/ordered_document.h"
#include "core/base/canonical_path.h"
#include "core/sensors/path_omission.h"
#include "core/sensors/sensor_scope.h"

namespace tarnu {

struct CoverageGap {
    enum class Reason { fullDiskAccess, folderAccess, missing, unreadable, notRunning, noSource, tooLarge };

    static const std::array<Reason, 7> allReasons;
    static std::string_view toString(Reason reason);
    static std::optional<Reason> parseReason(std::string_view raw);
    // The raw string; decoding an unknown string fails.
    static OrderedJson reasonToJson(Reason reason);
    static Reason reasonFromJson(const OrderedJson& json);
    static Reason reasonFromJson(const nlohmann::json& json);

    std::optional<CanonicalPath> root;
    Reason reason = Reason::unreadable;
    std::optional<PathColumnOmission> pathOmission;

    static CoverageGap make(std::optional<CanonicalPath> root, Reason reason) {
        return CoverageGap{.root = std::move(root), .reason = reason, .pathOmission = std::nullopt};
    }
    // No root, reason `unreadable`: how a sensor reports a withheld path.
    static CoverageGap omitting(PathColumnOmission omission) {
        return CoverageGap{.root = std::nullopt, .reason = Reason::unreadable, .pathOmission = std::move(omission)};
    }

    bool operator==(const CoverageGap&) const = default;
};

class Coverage {
public:
    struct Full {
        bool operator==(const Full&) const = default;
    };
    struct Partial {
        std::vector<CoverageGap> gaps;
        bool operator==(const Partial&) const = default;
    };
    struct Unavailable {
        CoverageGap::Reason reason;
        bool operator==(const Unavailable&) const = default;
    };

    // Declaration order; hashing numbers the cases 0 to 2 in it.
    std::variant<Full, Partial, Unavailable> value;

    static Coverage full() { return Coverage{Full{}}; }
    static Coverage partial(std::vector<CoverageGap> gaps) { return Coverage{Partial{std::move(gaps)}}; }
    static Coverage unavailable(CoverageGap::Reason reason) { return Coverage{Unavailable{reason}}; }

    // `full` only; a `partial` with no gaps is not complete.
    bool isComplete() const { return std::holds_alternative<Full>(value); }
    // The same coverage with every gap's path omission dropped.
    Coverage summaryOnly() const;
    // Narrowed to the roots of `scope`: a `partial` keeps the rootless gaps
    // and those whose root and some scope root lie one under the other.
    Coverage within(const SensorScope& scope) const;
    // With `gaps` added: `full` takes them as given, `partial` appends those
    // not already among its own gaps.
    Coverage adding(const std::vector<CoverageGap>& gaps) const;

    bool operator==(const Coverage&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::CoverageGap::Reason> {
    std::size_t operator()(tarnu::CoverageGap::Reason r) const noexcept { return static_cast<std::size_t>(r); }
};
template <>
struct std::hash<tarnu::CoverageGap> {
    std::size_t operator()(const tarnu::CoverageGap& g) const noexcept;
};
template <>
struct std::hash<tarnu::Coverage> {
    std::size_t operator()(const tarnu::Coverage& c) const noexcept;
};
