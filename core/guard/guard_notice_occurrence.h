#pragma once
// Which occurrence of a guard notice: an optional UUID. The occurrence
// without one is `unspecified`; it matches nothing, not even itself.
//
// Header-only but for `issue`, so that records of other areas carry it
// without linking the guard library.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/findings/json_coding.h"
#include "core/foundation/ordered_document.h"
#include "core/base/uuid.h"

namespace tarnu {

struct GuardNoticeOccurrence {
    std::optional<Uuid> value;

    static GuardNoticeOccurrence unspecified() { return {}; }
    // A new occurrence with a fresh random UUID.
    static GuardNoticeOccurrence issue();

    bool isSpecified() const { return value.has_value(); }
    bool matches(const GuardNoticeOccurrence& other) const { return value && value == other.value; }

    // The UUID text, or null when unspecified.
    OrderedJson toJson() const { return value ? OrderedJson(value->text()) : OrderedJson(nullptr); }
    // Needs a UUID text: null or anything else is an error.
    template <typename Json>
    static GuardNoticeOccurrence fromJson(const Json& json) {
        const std::string text = json_coding::readString(json);
        auto uuid = Uuid::parse(text);
        if (!uuid) json_coding::corruptedValue(json, "not a UUID");
        return GuardNoticeOccurrence{*uuid};
    }

    bool operator==(const GuardNoticeOccurrence&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::GuardNoticeOccurrence> {
    std::size_t operator()(const tarnu::GuardNoticeOccurrence& o) const noexcept {
        return o.value ? std::hash<tarnu::Uuid>{}(*o.value) : 0x51ed270b27ab3f1bULL;
    }
};
