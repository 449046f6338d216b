/*
 * Tells whether a bindkey command changes what return, line feed or the start of a bracketed paste
 * does. rebindsGuardKey reads the options, drops the forms that only list or manage keymaps, and
 * collects the operands that name keys. Each key is decoded from zsh notation into numeric codes
 * before it is compared, so ^M, \C-m, \015 and \r all become 13 and match alike.
 */
#include "rules/engine/bindkey_rebinding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

#include "core/base/unicode.h"

namespace tarnu::RuleBook {
namespace {

using Key = std::vector<std::uint32_t>;

const std::array<Key, 3>& guardedSequences() {
    static const std::array<Key, 3> sequences = {
        Key{13},                         // carriage return
        Key{10},                         // line feed
        Key{27, 91, 50, 48, 48, 126},    // ESC [ 2 0 0 ~: a bracketed paste begins
    };
    return sequences;
}

bool isOctal(char32_t c) { return c >= '0' && c <= '7'; }

int hexValue(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Decodes one key of zsh key notation starting at `i` and advances `i`.
std::uint32_t decodeOne(const std::u32string& s, std::size_t& i) {
    const std::size_t n = s.size();
    // The caller must ensure that i is inside the text. Each path moves i forward by at least one,
    // which is what ends the loop in decodeKey.
    const char32_t c = s[i];
    if (c == '^') {
        if (i + 1 >= n) {
            ++i;
            return 94;
        }
        const char32_t x = s[i + 1];
        i += 2;
        // The mask clears bits 5 and 6, so M (77) and m (109) both give 13.
        return x == '?' ? 127u : static_cast<std::uint32_t>(x) & 0x9Fu;
    }
    if (c != '\\') {
        ++i;
        return static_cast<std::uint32_t>(c);
    }
    if (i + 1 >= n) {
        ++i;
        return 92;
    }
    const char32_t d = s[i + 1];
    if (isOctal(d)) {
        i += 1;
        std::uint32_t value = 0;
        // Takes at most three digits: \015 is 13, and in \0155 the last 5 is a key of its own.
        for (int k = 0; k < 3 && i < n && isOctal(s[i]); ++k, ++i) value = value * 8 + (s[i] - '0');
        return value;
    }
    if (d == 'x') {
        i += 2;
        std::uint32_t value = 0;
        // Without a hex digit after the x the value stays 0.
        for (int k = 0; k < 2 && i < n && hexValue(s[i]) >= 0; ++k, ++i) value = value * 16 + hexValue(s[i]);
        return value;
    }
    if (d == 'C' || d == 'M') {
        i += 2;
        // The dash is optional, so \C-m and \Cm decode alike.
        if (i < n && s[i] == '-') {
            if (i + 1 >= n) {
                ++i;
                return static_cast<std::uint32_t>(d);
            }
            ++i;
        }
        if (i >= n) return static_cast<std::uint32_t>(d);
        // Recursion lets prefixes nest: \M-\C-m decodes to 13 first and then adds 128, giving 141.
        const std::uint32_t next = decodeOne(s, i);
        if (d == 'M') return next + 0x80u;
        return next == '?' ? 127u : next & 0x9Fu;
    }
    i += 2;
    switch (d) {
        case 'e':
        case 'E': return 27;
        case 'a': return 7;
        case 'b': return 8;
        case 'f': return 12;
        case 'n': return 10;
        case 'r': return 13;
        case 't': return 9;
        case 'v': return 11;
        default: return static_cast<std::uint32_t>(d);
    }
}

Key decodeKey(std::string_view text) {
    const std::u32string s = unicode::scalars(text);
    Key key;
    for (std::size_t i = 0; i < s.size();) key.push_back(decodeOne(s, i));
    return key;
}

// The whole sequence must match, so a longer key that merely contains a return is not guarded.
bool isGuarded(const Key& key) {
    const auto& guarded = guardedSequences();
    return std::find(guarded.begin(), guarded.end(), key) != guarded.end();
}

bool isPrefixOfGuarded(const Key& key) {
    // The size test comes first because std::equal would otherwise read past the end of the
    // shorter guarded sequence.
    for (const Key& g : guardedSequences())
        if (key.size() <= g.size() && std::equal(key.begin(), key.end(), g.begin())) return true;
    return false;
}

}  // namespace

bool rebindsGuardKey(std::string_view word, const std::vector<std::string>& args) {
    if (word != "bindkey") return false;

    std::set<char> options;
    std::size_t at = 0;
    while (at < args.size() && args[at].starts_with('-')) {
        const std::string& arg = args[at++];
        if (arg == "-" || arg == "--") break;
        for (std::size_t k = 1; k < arg.size(); ++k) {
            options.insert(arg[k]);
            // The rest of the cluster is the keymap name, as in -Mviins, and must not be read as
            // option letters.
            if (arg[k] == 'M') {
                if (k + 1 == arg.size()) ++at;  // the keymap name is the next argument
                break;
            }
        }
    }
    // A trailing -M without a name moves the index one past the end, so it is clamped before the
    // iterator is formed.
    const std::vector<std::string> operands(args.begin() + static_cast<std::ptrdiff_t>(std::min(at, args.size())),
                                            args.end());
    const auto has = [&](char c) { return options.contains(c); };

    // Listing and keymap management change no binding.
    for (char c : {'l', 'd', 'D', 'A', 'N', 'L'})
        if (has(c)) return false;

    // Removing by prefix affects every binding that starts with it: ^[ decodes to 27, which begins
    // the paste sequence, so bindkey -rp '^[' counts.
    if (has('p')) {
        if (!has('r') || operands.empty()) return false;
        for (const auto& operand : operands)
            if (isPrefixOfGuarded(decodeKey(operand))) return true;
        return false;
    }

    std::vector<const std::string*> keys;
    if (has('r')) {
        for (const auto& operand : operands) keys.push_back(&operand);
    } else {
        // Operands come in pairs of key and action. A lone key only asks for its binding and is
        // not collected, and adding to k instead of subtracting from size() keeps an empty list
        // from wrapping around.
        for (std::size_t k = 0; k + 1 < operands.size(); k += 2) keys.push_back(&operands[k]);
    }
    for (const std::string* key : keys) {
        const Key decoded = decodeKey(*key);
        // Code 45 is the dash of a range: ^A-^Z decodes to 1, 45, 26, which covers both 10 and 13.
        if (has('R') && decoded.size() == 3 && decoded[1] == 45) {
            const auto covers = [&](std::uint32_t code) { return decoded[0] <= code && code <= decoded[2]; };
            if (covers(10) || covers(13)) return true;
            continue;
        }
        if (isGuarded(decoded)) return true;
    }
    return false;
}

}  // namespace tarnu::RuleBook
