/*
 * Picks hosts, file names and settings out of short texts and gives nothing where a text lacks the
 * expected form. The two address functions share one parser, which finds the host and the offset
 * where the path starts, so both accept and refuse the same texts. The lockfile and settings
 * functions stand apart and take one line at a time. Values read come back as owned strings, so
 * the input may go away afterwards.
 */
#include "repo/deps/trigger_rules.h"

#include "repo/deps/dependency_patterns.h"
#include "repo/deps/dependency_text.h"

namespace tarnu::TriggerRules {

// Built on the first call and kept until the program ends, so the reference stays valid. Entries
// must be lowercase: urlHost lowercases its result and the set compares bytes.
const std::set<std::string, std::less<>>& registryHosts() {
    // Product data: the public registries whose downloads count as registry
    // downloads.
    static const std::set<std::string, std::less<>> hosts{
        "registry.npmjs.org",      // the public npm registry
        "registry.yarnpkg.com",    // its yarn-named alias
        "registry.npmmirror.com",  // a public npm mirror
        "npm.pkg.github.com",      // the code host's npm package registry
        "pypi.org",                // the Python package index
        "files.pythonhosted.org",  // the Python package index's file host
    };
    return hosts;
}

namespace {

// The host is a view into the parsed text and must not outlive it. The end counts from the start
// of the whole text, so a caller can cut the path straight off.
struct Authority {
    std::string_view host;
    std::size_t end;  // offset of the first byte after the authority
};

bool isSchemeChar(char c) {
    return DependencyRules::isAsciiLetter(c) || DependencyRules::isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}

bool forbiddenInHost(char ch) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the 0x20 test; the cast
    // keeps them above it, so non-ASCII hosts pass.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
        case '<': case '>': case '"': case '\\': case '^': case '`': case '{': case '}': case '|':
        case '[': case ']': case '@': case '/': case '?': case '#':
            return true;
        default:
            return false;
    }
}

std::optional<Authority> authorityOf(std::string_view text) {
    const std::size_t colon = text.find(':');
    // A scheme has to come first: "git@host:path" is refused at its "@", and "C:/dir" reads as
    // scheme "C" but fails the "//" test.
    if (colon == std::string_view::npos || colon == 0 || !DependencyRules::isAsciiLetter(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i)
        if (!isSchemeChar(text[i])) return std::nullopt;
    if (text.compare(colon + 1, 2, "//") != 0) return std::nullopt;
    const std::size_t start = colon + 3;
    std::size_t end = text.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view authority = text.substr(start, end - start);
    // The last "@" ends the userinfo, so "u@v@host" gives "host", not "v@host".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    std::string_view port;
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            port = rest.substr(1);
        }
        for (char c : host)
            if (!(DependencyRules::isAsciiDigit(c) || DependencyRules::isAsciiLetter(c) || c == ':' || c == '.'))
                return std::nullopt;
    } else {
        // Splitting at the last colon leaves an earlier one in the host, where the loop below
        // refuses it: "a:b:80" gives host "a:b" and no result. An empty port, as in "host:",
        // passes.
        const std::size_t portColon = authority.rfind(':');
        host = authority.substr(0, portColon);
        if (portColon != std::string_view::npos) port = authority.substr(portColon + 1);
        for (char c : host)
            if (forbiddenInHost(c) || c == ':') return std::nullopt;
    }
    for (char c : port)
        if (!DependencyRules::isAsciiDigit(c)) return std::nullopt;
    if (host.empty()) return std::nullopt;
    return Authority{host, end};
}

}  // namespace

std::optional<std::string> urlHost(std::string_view text) {
    const std::optional<Authority> authority = authorityOf(text);
    if (!authority) return std::nullopt;
    return DependencyRules::lowercased(authority->host);
}

std::optional<std::string> urlLastPathComponent(std::string_view text) {
    const std::optional<Authority> authority = authorityOf(text);
    if (!authority) return std::nullopt;
    std::string_view path = text.substr(authority->end);
    const std::size_t stop = path.find_first_of("?#");
    if (stop != std::string_view::npos) path = path.substr(0, stop);
    // The last component of "/a/b/" is "b"; of "/" or "" it is "/" or empty.
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // An address without a path gives an empty string, which is still a result, unlike the nullopt
    // for a text without a host.
    if (path.empty() || path == "/") return std::string(path);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> tarballOrRepo(std::string_view line) {
    // The pattern is tried at the first "tarball:" and then at the first
    // "repo:": one anchored attempt each keeps a hostile line of repeated
    // keys linear.
    for (std::string_view key : {"tarball:", "repo:"}) {
        const std::size_t at = line.find(key);
        if (at == std::string_view::npos) continue;
        // A failed match at "tarball:" does not end the search: "repo:" still gets its turn, even
        // when it stands earlier in the line.
        if (auto groups = DependencyRules::tarballOrRepoPattern().lookingAt(line.substr(at))) {
            if (groups->size() > 1 && (*groups)[1]) return (*groups)[1];
            if (groups->size() > 2 && (*groups)[2]) return (*groups)[2];
        }
    }
    return std::nullopt;
}

std::optional<SettingsEntry> settingsEntry(std::string_view line) {
    const std::string_view trimmed = DependencyRules::trimBlanks(line);
    if (trimmed.starts_with("#") || trimmed.starts_with(";") || trimmed.starts_with("[")) return std::nullopt;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = DependencyRules::trimBlanks(line.substr(0, equals));
    // Blanks go before quotes, so blanks inside the quotes stay: "k=' v '" gives " v ".
    const std::string_view value =
        DependencyRules::trimChars(DependencyRules::trimBlanks(line.substr(equals + 1)), "\"'");
    return SettingsEntry{std::string(key), std::string(value)};
}

}  // namespace tarnu::TriggerRules
