#pragma once
// The options of paste mode: the shell's process id, the window-approval
// tokens the shell hands back, the comments flag and the follow-up mode.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/arguments.h"

namespace tarnu {

enum class PasteFollowUp { none, sayAllowed, ran, cleared, approve };

namespace PasteOptions {

// A signed 32-bit decimal ("+" or "-" allowed, digits only, no overflow)
// greater than 0; anything else is absent.
std::optional<std::int32_t> parseProcessID(std::string_view text);
// The process id after "--shell".
std::optional<std::int32_t> shellProcessID(const CheckArguments& arguments);

// The pieces of a comma-separated text, empty pieces dropped, at most
// `maxTokens` of them, in order.
std::vector<std::string> splitTokens(std::string_view text);
// The tokens after "--allowed"; empty without it.
std::vector<std::string> approvalTokens(const CheckArguments& arguments);

// True with "--comments" (it wins), false with only "--no-comments".
std::optional<bool> comments(const CheckArguments& arguments);

// The first of "--say-allowed", "--ran", "--cleared", "--approve" present.
PasteFollowUp followUp(const CheckArguments& arguments);

}  // namespace PasteOptions

}  // namespace tarnu
