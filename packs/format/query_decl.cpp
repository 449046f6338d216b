/*
 * Converts parameter kinds to and from their text names through two parallel arrays, and tests
 * parameter names.
 */
#include "packs/format/query_decl.h"

#include <array>

namespace tarnu {
namespace {

// `toString` uses the enum value as an index and the parser pairs both arrays by position, so keep
// them in enum order and extend them together.
constexpr std::array<QueryParam::Kind, 3> kKinds = {QueryParam::Kind::int_, QueryParam::Kind::bool_,
                                                    QueryParam::Kind::code};
constexpr std::array<std::string_view, 3> kKindNames = {"int", "bool", "code"};

// Accepts "_" as well, but `isName` bars it as the first character.
bool isLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

bool QueryParam::isName(std::string_view text) {
    if (text.empty() || text.size() > 32 || text.front() < 'a' || text.front() > 'z') return false;
    for (char c : text.substr(1))
        if (!isLowerOrDigit(c)) return false;
    return true;
}

std::string_view toString(QueryParam::Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<QueryParam::Kind> parseQueryParamKind(std::string_view raw) {
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (kKindNames[i] == raw) return kKinds[i];
    return std::nullopt;
}

std::span<const QueryParam::Kind> allQueryParamKinds() { return kKinds; }

}  // namespace tarnu
