/*
 * Splits URL text into its parts under strict character rules, and builds URLs from plain pieces.
 * read() cuts the fragment off first, then the query, scheme and authority, and what is left is
 * the path. Text to be decoded passes wellFormed() first, because decode() relies on that check.
 * The query stays escaped and is decoded item by item on each visit. One bad piece makes the whole
 * read fail, so a half-filled result is never returned.
 */
#include "packs/origins/url_components.h"

#include "core/base/unicode.h"

namespace tarnu {
namespace {

// Plain ASCII ranges, independent of locale. Bytes from 0x80 up match none of these tests, so
// non-ASCII text is accepted only as "%" escapes.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=':
            return true;
        default:
            return false;
    }
}

enum class Part { userinfo, host, path, query };

bool allowed(char c, Part part) {
    if (isUnreserved(c) || isSubDelim(c)) return true;
    switch (part) {
        case Part::userinfo: return c == ':';
        case Part::host: return false;
        case Part::path: return c == ':' || c == '@' || c == '/';
        case Part::query: return c == ':' || c == '@' || c == '/' || c == '?';
    }
    return false;
}

// Every byte allowed in the part or a well-formed "%" escape.
bool wellFormed(std::string_view text, Part part) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!allowed(c, part)) {
            return false;
        }
    }
    return true;
}

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// The decoded text of a well-formed piece; absent when it is not UTF-8.
std::optional<std::string> decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // There is no bounds check here: wellFormed() must have passed the text. "%C3" gives
            // 12 * 16 + 3 = 195.
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    // Checked on the whole result, as one character may span several escapes: "%C3%A9" passes,
    // "%C3" alone does not.
    if (!unicode::isValidUtf8(out)) return std::nullopt;
    return out;
}

bool validScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme[0])) return false;
    for (char c : scheme)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool validIPLiteral(std::string_view host) {
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
        if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
    return true;
}

bool readAuthority(std::string_view authority, URLComponents& out) {
    // The first "@" ends the user part. A second one lands in the host or port and is refused
    // there, so "a@b@c" fails.
    if (const auto at = authority.find('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        if (!wellFormed(userinfo, Part::userinfo)) return false;
        const auto colon = userinfo.find(':');
        // The first colon splits: "u:a:b" gives user "u" and password "a:b". Without a colon,
        // substr takes the whole text and the password stays unset; "u:" sets an empty one.
        auto user = decode(userinfo.substr(0, colon));
        if (!user) return false;
        out.user = std::move(*user);
        if (colon != std::string_view::npos) {
            auto password = decode(userinfo.substr(colon + 1));
            if (!password) return false;
            out.password = std::move(*password);
        }
    }
    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        // The brackets stay in the host, and the colons inside them are not taken for a port:
        // "[::1]:80" gives host "[::1]" and port "80".
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            hasPort = true;
        }
        if (!validIPLiteral(host)) return false;
    } else {
        if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            hasPort = true;
        }
        if (!wellFormed(host, Part::host)) return false;
    }
    if (hasPort) {
        for (char c : port)
            if (!isDigit(c)) return false;
        // A bare colon, as in "h:", is accepted and leaves the port unset.
        if (!port.empty()) out.port = std::string(port);
    }
    // Stored as written: unlike user, password and path, the host is not decoded.
    out.host = std::string(host);
    return true;
}

void encodeInto(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char c : text) {
        if (isUnreserved(c) || c == '/') {
            out += c;
        } else {
            // char may be signed; without the cast a byte such as 0xC3 could give a negative index
            // into digits.
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0xF];
        }
    }
}

}  // namespace

std::optional<URLComponents> URLComponents::read(std::string_view text) {
    URLComponents out;
    std::string_view rest = text;

    // The fragment goes first because it may hold "?", ":" and "/", which would mislead the
    // searches below. A second "#" is not an allowed character, so it fails the read.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
        if (!wellFormed(fragment, Part::query)) return std::nullopt;
        auto decoded = decode(fragment);
        if (!decoded) return std::nullopt;
        out.fragment = std::move(*decoded);
    }
    std::optional<std::string_view> query;
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
    }

    // A scheme ends at the first ":" that comes before any "/".
    if (const auto colon = rest.find(':'); colon != std::string_view::npos && colon < rest.find('/')) {
        // With no "/" find() gives npos, the largest value, so "a:b" has a scheme while "a/b:c"
        // does not. An empty scheme, as in ":b", is refused.
        const std::string_view scheme = rest.substr(0, colon);
        if (!validScheme(scheme)) return std::nullopt;
        out.scheme = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        // The slash stays with the path: "//h/p" gives "h" and "/p". substr(npos) would throw,
        // hence the empty view when there is no slash.
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        if (!readAuthority(authority, out)) return std::nullopt;
    }
    if (!wellFormed(rest, Part::path)) return std::nullopt;
    auto path = decode(rest);
    if (!path) return std::nullopt;
    out.path = std::move(*path);

    if (query) {
        if (!wellFormed(*query, Part::query)) return std::nullopt;
        // Kept escaped because decoding first would turn "%26" into a separator.
        out.percentEncodedQuery = std::string(*query);
        // Every item must decode; checked here once so that visiting later
        // never meets a bad one.
        if (!out.visitQueryItems([](const QueryItem&) { return true; })) return std::nullopt;
    }
    return out;
}

// False means that visit asked to stop or an item failed to decode; an absent or empty query
// visits nothing and returns true. Splitting at "&" and "=" cannot cut an escape, so pieces of a
// well-formed query are well-formed too. "+" stays a plus sign.
bool URLComponents::visitQueryItems(const std::function<bool(const QueryItem&)>& visit) const {
    if (!percentEncodedQuery) return true;
    std::string_view q = *percentEncodedQuery;
    while (!q.empty()) {
        const auto amp = q.find('&');
        const std::string_view item = q.substr(0, amp);
        const auto eq = item.find('=');
        auto name = decode(item.substr(0, eq));
        if (!name) return false;
        QueryItem entry{.name = std::move(*name), .value = std::nullopt};
        // "a=" has an empty value and "a" has none; "a=b=c" gives the value "b=c".
        if (eq != std::string_view::npos) {
            auto value = decode(item.substr(eq + 1));
            if (!value) return false;
            entry.value = std::move(*value);
        }
        if (!visit(entry)) return false;
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
        // A trailing "&" leaves one empty item behind it.
        if (q.empty()) return visit(QueryItem{.name = "", .value = std::nullopt});
    }
    return true;
}

std::optional<std::vector<URLComponents::QueryItem>> URLComponents::queryItems() const {
    if (!percentEncodedQuery) return std::nullopt;
    std::vector<QueryItem> items;
    visitQueryItems([&items](const QueryItem& item) {
        items.push_back(item);
        return true;
    });
    return items;
}

// Takes unescaped path and items; scheme and host are copied as they are. "/" stays plain, the
// other reserved characters are escaped: host "h", path "/a b" and item q = "1&2" end as
// "h/a%20b?q=1%262".
std::string URLComponents::build(std::string_view scheme, std::string_view host, std::string_view path,
                                 const std::vector<QueryItem>& items) {
    std::string out;
    out += scheme;
    out += "://";
    out += host;
    encodeInto(out, path);
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += i == 0 ? '?' : '&';
        encodeInto(out, items[i].name);
        if (items[i].value) {
            out += '=';
            encodeInto(out, *items[i].value);
        }
    }
    return out;
}

}  // namespace tarnu
