#pragma once
// Which occurrence of a guard notice: an optional UUID.
#include <optional>

#include "core/foundation/uuid.h"

namespace tarnu {

struct GuardNoticeOccurrence {
    std::optional<Uuid> value;

    bool operator==(const GuardNoticeOccurrence&) const = default;
};

}  // namespace tarnu
