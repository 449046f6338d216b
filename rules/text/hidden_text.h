#pragma once
// Whether a text carries characters that hide what it really says: a tag
// character, a run of three or more zero-width characters, or a
// bidirectional control. Pure and thread-safe.
#include <string_view>

namespace tarnu::HiddenText {

bool detects(std::string_view text);

}  // namespace tarnu::HiddenText
