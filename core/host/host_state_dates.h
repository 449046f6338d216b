#pragma once
// The persisted host state codes points in time as seconds since 1970; the
// findings, facts and evidence it carries are coded the same way.
#include "core/findings/json_coding.h"

namespace tarnu {

inline constexpr DateCoding hostStateDateCoding() { return DateCoding::secondsSince1970(); }

}  // namespace tarnu
