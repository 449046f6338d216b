#pragma once
// Whether a text, run by zsh, would rebind or remove the keys that the paste
// guard is bound to. The text is read the way zsh splits it into lines,
// commands and words; the places where zsh runs further text (eval,
// emulate -c, trap, here-strings, command and process substitutions) are
// read as nested texts; every line break hidden in quotes or a continued
// line is also tried as a command start, with interactive comments both on
// and off. The reading has a work budget (per explored text, and one cap on
// all the characters read by one call) and says when it stopped early.
#include <optional>
#include <string_view>

namespace tarnu::RuleBook {

enum class GuardKeyReading {
    binds,    // the text rebinds or removes a guarded key
    clear,    // it does not, and the reading was complete
    limited,  // nothing found, but the reading stopped early or met a construct it cannot follow
};

std::string_view toString(GuardKeyReading reading);

// `comments` is the state of zsh's interactive comments when known; absent
// reads both. The paste analysis passes depth 0.
GuardKeyReading guardKeyReading(std::string_view text, int depth, std::optional<bool> comments);

// The same reading; a reading that stopped early counts as binding.
bool bindsGuardKey(std::string_view text, int depth, std::optional<bool> comments);

}  // namespace tarnu::RuleBook
