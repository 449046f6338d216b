#pragma once
// A URL read into its components, and one built from them, for the link
// forms a user pastes or clicks. The reader takes an absolute URL or a
// relative reference of the generic syntax (scheme, "//" authority with
// user, password, host and port, path, query, fragment) and refuses a text
// with a byte that no component allows, a bad "%" escape, a port that is not
// decimal, or a decoded path or query item that is not UTF-8. No base is
// ever applied and nothing is looked up.
//
// Cost is linear in the text: one pass to split, one to decode each piece.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu {

struct URLComponents {
    struct QueryItem {
        std::string name;
        std::optional<std::string> value;  // absent when the item has no "="
        bool operator==(const QueryItem&) const = default;
    };

    std::optional<std::string> scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;  // as written (an IP literal keeps its brackets)
    std::optional<std::string> port;  // decimal digits; an empty port is no port
    std::string path;                 // percent-decoded
    // The query as written (its escapes already checked); absent without a
    // "?".
    std::optional<std::string> percentEncodedQuery;
    std::optional<std::string> fragment;

    // Calls `visit` with each query item in order, decoded, until it answers
    // false; answers whether every item was visited. An empty query has no
    // items. Items are decoded one at a time, so a query of a million items
    // never sits in memory as a million values.
    bool visitQueryItems(const std::function<bool(const QueryItem&)>& visit) const;
    // Every item at once; absent without a query.
    std::optional<std::vector<QueryItem>> queryItems() const;

    static std::optional<URLComponents> read(std::string_view text);

    // scheme "://" host path "?" items, each name and value percent-encoded
    // outside the unreserved bytes and "/" (so "&", "=", "+" and "#" never
    // leak into the query's structure).
    static std::string build(std::string_view scheme, std::string_view host, std::string_view path,
                             const std::vector<QueryItem>& items);
};

}  // namespace tarnu
