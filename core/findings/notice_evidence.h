#pragma once
// The bounded evidence a finding or guard notice carries for display: a few
// source lines, where each shown line begins, highlighted spans, changes with
// a label, since when the thing has been seen, and whether anything was
// dropped to stay within the limits. `bounded` makes a copy that fits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/excerpt.h"
#include "core/findings/json_coding.h"
#include "core/foundation/ordered_document.h"

namespace tarnu {

struct NoticeEvidence {
    static constexpr std::int64_t maxLines = 20;
    static constexpr std::int64_t maxBytes = 4096;    // shown text: change values and excerpt lines
    static constexpr std::int64_t maxMarks = 64;
    static constexpr std::int64_t maxChanges = 20;
    static constexpr std::int64_t maxLabel = 64;      // characters of a change label
    static constexpr std::int64_t focusReserve = 512;  // bytes held back for the focus line

    struct Mark {
        std::int64_t line = 0;  // numbered like the excerpt's firstLine
        std::int64_t column = 0;
        std::int64_t length = 0;

        OrderedJson toJson() const;
        static Mark fromJson(const OrderedJson& json);
        static Mark fromJson(const nlohmann::json& json);
        bool operator==(const Mark&) const = default;
    };

    struct Change {
        std::string label{};
        std::optional<std::string> old{};  // absent when the thing is new
        std::string new_{};                // JSON key "new"

        OrderedJson toJson() const;
        static Change fromJson(const OrderedJson& json);
        static Change fromJson(const nlohmann::json& json);
        bool operator==(const Change&) const = default;
    };

    std::optional<Excerpt> excerpt{};
    // Per shown line, the 1-based source column where its shown text begins;
    // empty when every line is shown from column 1.
    std::vector<std::int64_t> lineStartColumns{};
    std::vector<Mark> marks{};
    std::vector<Change> changes{};
    std::optional<Date> since{};
    bool cut = false;

    // A copy within the limits; `since` is kept and `cut` only ever set.
    NoticeEvidence bounded() const;

    // "excerpt" and "since" only when present, the rest always; `since` in
    // the date form of the carrying document.
    OrderedJson toJson(const DateCoding& dates) const;
    // Requires "lineStartColumns", "marks", "changes" and "cut"; applies no
    // limits (callers call `bounded` afterwards).
    static NoticeEvidence fromJson(const OrderedJson& json, const DateCoding& dates);
    static NoticeEvidence fromJson(const nlohmann::json& json, const DateCoding& dates);

    std::size_t hashValue() const;

    bool operator==(const NoticeEvidence&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::NoticeEvidence> {
    std::size_t operator()(const tarnu::NoticeEvidence& e) const noexcept { return e.hashValue(); }
};

template <>
struct std::hash<tarnu::Excerpt> {
    std::size_t operator()(const tarnu::Excerpt& e) const noexcept {
        return std::hash<std::string>{}(e.toJson().dump(-1, ' ', false, tarnu::OrderedJson::error_handler_t::replace));
    }
};
