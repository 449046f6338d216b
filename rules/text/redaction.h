#pragma once
// Makes text that is shown to a user or stored with a finding safe: every
// recognised secret (passwords on command lines, cookie and authorization
// headers, tokens, keys, home folders, addresses, long opaque runs) becomes
// the mask, the surrounding words stay so the finding still reads, and the
// result is cut to a display budget. One position of the input can be
// followed through all of it. The caller adds its own knowledge with a
// function that picks whole lines to hide.
//
// A Redaction may be used from several threads; applying the patterns to one
// text holds the lock of its compiled patterns, which its copies share.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text_units.h"

namespace tarnu {

class Redaction {
public:
    // Given the lines after pattern redaction, the 0-based indices of lines
    // to hide entirely. Must be safe to call from any thread.
    using SecretLines = std::function<std::set<std::int64_t>(const std::vector<std::string>& lines)>;

    static constexpr std::string_view mask = "\u2039redacted\u203A";
    static constexpr std::int64_t maxCodeLines = 12;
    static constexpr std::int64_t maxCodeWidth = 120;

    struct TrackedText {
        std::string text;
        // Where the followed position landed in `text`; absent when it was
        // removed or cut off.
        std::optional<Utf16Units> utf16Offset;
        bool operator==(const TrackedText&) const = default;
    };

    // Compiles its own patterns; a null function hides no line.
    explicit Redaction(SecretLines secretLines = nullptr);

    // The redacted one-line text of at most `maxLength` (≥ 1) characters.
    std::string text(std::string_view text, std::int64_t maxLength) const;
    // The same, following the UTF-16 position `trackingUTF16Offset` of the input.
    TrackedText text(std::string_view text, std::int64_t maxLength, Utf16Units trackingUTF16Offset) const;
    // At most maxCodeLines redacted lines of at most maxCodeWidth characters;
    // private-key blocks are hidden line by line.
    std::vector<std::string> code(const std::vector<std::string>& lines) const;

    class Compiled;

private:
    std::set<std::int64_t> hiddenLines(const std::vector<std::string>& lines) const;

    SecretLines secretLines_;
    std::shared_ptr<Compiled> compiled_;
};

}  // namespace tarnu
