#pragma once
// Two small vocabularies about credentials that leak onto a developer's
// machine: the token shapes of well-known services (the cue words that
// signal a provider's tokens, the literal starts, the class and length of
// the rest), and the wallet command-line tools whose key files are reported,
// with the form of their public identifiers and the notices that report
// their key files. Matching texts against the table is the caller's.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu {

struct GuardNotice;

namespace ProviderShapes {

enum class Charset { alnum, alnumUnderscoreDash, alnumUnderscore, alnumDash, upperAlnum };

struct Shape {
    std::vector<std::string> prefixes;
    Charset charset;
    std::int64_t minTail = 0;
    // Absent: no upper bound.
    std::optional<std::int64_t> maxTail;

    // One of the prefixes, then minTail to maxTail ASCII characters of the
    // class.
    bool fits(std::string_view text) const;

    bool operator==(const Shape&) const = default;
};

struct Entry {
    std::string provider;
    std::vector<std::string> keywords;
    std::vector<Shape> shapes;

    bool operator==(const Entry&) const = default;
};

// Ten providers, "aws" first and "privateKey" (cue only) last.
const std::vector<Entry>& entries();
const std::vector<std::string>& providers();

}  // namespace ProviderShapes

namespace WalletKeyFile {

inline constexpr std::string_view solana = "solana-cli";
inline constexpr std::string_view sui = "sui-cli";
inline constexpr std::string_view near = "near-cli";
inline constexpr std::string_view aptos = "aptos-cli";

const std::set<std::string, std::less<>>& providers();

// Whether `candidate` has the form of the tool's public identifier: Base58
// of 32 to 44 characters for solana and near, "0x" and 64 hexadecimal
// digits without capitals for aptos; never for sui or any other name.
bool isPublicID(std::string_view candidate, std::string_view provider);

// A seeds notice of kind devSecret whose concept names one of the tools.
bool isKeyRow(const GuardNotice& notice);

}  // namespace WalletKeyFile

}  // namespace tarnu
