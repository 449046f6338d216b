#pragma once
// String tables of a pack (strings/LANG.json): one flat JSON object from key
// to display text. Every key must be well formed and every text plain
// display text: no control, format, bidi or invisible characters, no edge
// white space, no placeholder but "{count}", and nothing that looks like a
// link (links belong to the host application, referred to by key).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "packs/format/pack_limits.h"

namespace tarnu::PackStrings {

// {"{count}"}: the only substitution any consumer performs.
const std::unordered_set<std::string>& placeholders();
// ".", U+3002, U+FF0E and U+FF61: what separates host-name labels.
const std::u32string& labelDots();

// Reads one table; `where` is the file path as listed (a member's place is
// "<where>.<key>"). Throws the first PackError: malformedJSON, wrongType,
// tooMany (over 512 members), invalidValue.
std::unordered_map<std::string, std::string> table(std::string_view bytes, std::string_view where,
                                                   const PackLimits& limits);
std::unordered_map<std::string, std::string> table(std::span<const std::uint8_t> bytes, std::string_view where,
                                                   const PackLimits& limits);

// One rule name, or two joined by one ":" ("pack.name" is not a key here;
// callers that accept it test it themselves).
bool isKey(std::string_view key);

// Checks one text at its field path; throws PackError invalidValue.
void checkValue(std::string_view text, std::string_view where, const PackLimits& limits);

// One extended grapheme cluster.
bool isSafeCharacter(std::string_view character);
// Whether a text names a web address, a host or an IP address, also when
// written defanged ("example[.]com", "example dot com", "hxxps:").
bool looksLikeLink(std::string_view text);
// One token piece (no ":") that reads as a host name or an IPv4 address.
bool looksLikeHost(std::string_view piece);
bool looksLikeIPv6(std::string_view token);

}  // namespace tarnu::PackStrings
