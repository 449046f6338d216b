#include "rules/engine/url_trust.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "core/base/identity.h"
#include "rules/engine/deadline_regex.h"

namespace tarnu::URLTrust {
namespace {

const icu::RegexPattern& urlPattern() {
    static const CompiledRegex pattern =
        compileBuiltinRegex("https?://[^\\s\"'`)<>]+", UREGEX_CASE_INSENSITIVE, "URL trust address pattern");
    return *pattern;
}

// The address pattern over one shell word after quote removal: a quote left
// there is a literal character of the word, which the address runs through.
const icu::RegexPattern& joinedUrlPattern() {
    static const CompiledRegex pattern =
        compileBuiltinRegex("https?://[^\\s`)<>]+", UREGEX_CASE_INSENSITIVE, "URL trust joined-word address pattern");
    return *pattern;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Ends an address: white space (tab to carriage return, space) and the
// characters the pattern excludes.
bool endsAddress(char c) {
    return (c >= '\t' && c <= '\r') || c == ' ' || c == '"' || c == '\'' || c == '`' || c == ')' || c == '<' ||
           c == '>';
}

// The length of "http://" or "https://" (in any case) at the start of
// `rest`, or 0.
std::size_t schemeLength(std::string_view rest) {
    if (rest.size() < 7) return 0;
    for (std::size_t i = 0; i < 4; ++i)
        if (asciiLower(rest[i]) != "http"[i]) return 0;
    std::size_t at = 4;
    if (asciiLower(rest[at]) == 's' && rest.substr(at + 1, 3) == "://") return at + 4;
    return rest.substr(at, 3) == "://" ? at + 3 : 0;
}

// The search of urlPattern() over a text of ASCII characters only, where
// the pattern's white space and case folding reduce to the ASCII ones. It
// finds the same addresses without compiling the pattern, whose first
// compilation in a process costs more than a whole ordinary paste check.
// Each address is given as its start and end offsets.
std::vector<std::pair<std::size_t, std::size_t>> asciiUrlSpans(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t scheme = schemeLength(text.substr(at));
        std::size_t end = at + scheme;
        while (scheme != 0 && end < text.size() && !endsAddress(text[end])) ++end;
        if (scheme == 0 || end == at + scheme) {
            ++at;
            continue;
        }
        found.emplace_back(at, end);
        at = end;
    }
    return found;
}

std::vector<std::string> asciiUrls(std::string_view text) {
    std::vector<std::string> found;
    for (const auto& [start, end] : asciiUrlSpans(text)) found.emplace_back(text.substr(start, end - start));
    return found;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// An entry ends with "/" and names a folder or, without that "/", one file:
// "bun.sh/install/" trusts "bun.sh/install", "bun.sh/install?v=1" and
// everything below "bun.sh/install/", but not "bun.sh/installer".
bool underPrefix(std::string_view location, std::string_view entry) {
    if (startsWith(location, entry)) return true;
    const std::string_view bare = entry.substr(0, entry.size() - 1);
    if (!startsWith(location, bare)) return false;
    if (location.size() == bare.size()) return true;
    const char next = location[bare.size()];
    return next == '?' || next == '#';
}

}  // namespace

// Hosts that serve only the official install scripts or packages of
// developer toolchains. Lower case; compared exactly. A host is trusted whole
// only when everything it serves comes from its maker: a site that also
// serves what anyone publishes (a module registry under a path of its own)
// is trusted through its installer paths in trustedPrefixes instead.
const std::vector<std::string>& trustedHosts() {
    static const std::vector<std::string> list = {
        "sh.rustup.rs",               // language toolchain installer
        "static.rust-lang.org",       // its static download host
        "get.docker.com",             // container engine install script
        "get.pnpm.io",                // package manager installer
        "install.python-poetry.org",  // package manager installer
        "get.sdkman.io",              // version manager installer
        "get.volta.sh",               // version manager installer
        "deb.nodesource.com",         // JavaScript runtime packages, Debian style
        "rpm.nodesource.com",         // JavaScript runtime packages, Red Hat style
        "brew.sh",                    // macOS package manager site
        "astral.sh",                  // Python tool maker's installers
    };
    return list;
}

// Install scripts that live under a project path of a general-purpose host.
// Lower case host plus path; every entry ends with "/" so that it matches
// only at a path boundary (see underPrefix).
const std::vector<std::string>& trustedPrefixes() {
    static const std::vector<std::string> list = {
        "raw.githubusercontent.com/ohmyzsh/ohmyzsh/",            // shell framework
        "raw.githubusercontent.com/homebrew/install/",           // macOS package manager
        "raw.githubusercontent.com/nvm-sh/nvm/",                 // version manager
        "raw.githubusercontent.com/pyenv/pyenv-installer/",      // version manager
        "raw.githubusercontent.com/rbenv/rbenv-installer/",      // version manager
        "raw.githubusercontent.com/moovweb/gvm/",                // version manager
        "bun.sh/install/",                                       // JavaScript runtime install script
        "bun.sh/install.ps1/",                                   // its other install script
        "claude.ai/install.sh/",                                 // AI coding assistant install script
        // A JavaScript runtime's site, whose "/x/" serves anyone's modules.
        "deno.land/install.sh/",                                 // its install script
        "deno.land/install.ps1/",                                // its other install script
    };
    return list;
}

// Hosts where attackers stage payloads. A subdomain of an entry counts too.
const std::vector<std::string>& stagingHosts() {
    static const std::vector<std::string> list = {
        "gist.githubusercontent.com",     // code-hosting gists
        "objects.githubusercontent.com",  // code-hosting assets
        "cdn.discordapp.com",             // chat attachments
        "media.discordapp.net",           // chat attachments
        "pastebin.com",                   // paste site
        "paste.ee",                       // paste site
        "hastebin.com",                   // paste site
        "rentry.co",                      // paste site
        "ipfs.io",                        // IPFS gateway
        "cloudflare-ipfs.com",            // IPFS gateway
        "dweb.link",                      // IPFS gateway
        "t.me",                           // messaging short links
        "telegra.ph",                     // messaging publishing site
        "transfer.sh",                    // anonymous file drop
        "file.io",                        // anonymous file drop
        "0x0.st",                         // anonymous file drop
        "temp.sh",                        // anonymous file drop
        "catbox.moe",                     // anonymous file drop
        "bashupload.com",                 // anonymous file drop
        "ngrok-free.app",                 // tunnel
        "trycloudflare.com",              // tunnel
        "loca.lt",                        // tunnel
    };
    return list;
}

std::vector<std::string> urls(std::string_view text) {
    std::vector<std::string> found;
    // Every address holds "://", which has no other case form: a text
    // without it holds none, and the pattern need not be compiled.
    if (text.find("://") == std::string_view::npos) return found;
    if (isAscii(text)) return asciiUrls(text);
    const icu::UnicodeString subject =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(urlPattern().matcher(subject, status));
    if (U_FAILURE(status) || !matcher) return found;
    while (matcher->find(status) && U_SUCCESS(status)) {
        std::string one;
        matcher->group(status).toUTF8String(one);
        found.push_back(std::move(one));
    }
    return found;
}

std::vector<std::string> wordUrls(std::string_view text) {
    std::vector<std::string> found;
    if (text.find("://") == std::string_view::npos) return found;
    // In ASCII text where no address runs into a quote, every address is
    // read as the plain search reads it, without compiling a pattern.
    if (isAscii(text)) {
        const auto spans = asciiUrlSpans(text);
        const bool anyJoined = std::any_of(spans.begin(), spans.end(), [&](const auto& span) {
            return span.second < text.size() && (text[span.second] == '\'' || text[span.second] == '"');
        });
        if (!anyJoined) {
            for (const auto& [start, end] : spans) found.emplace_back(text.substr(start, end - start));
            return found;
        }
    }
    const icu::UnicodeString subject =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(urlPattern().matcher(subject, status));
    if (U_FAILURE(status) || !matcher) return found;

    // The quoting in force at `at`, read once from the start of the text.
    enum class Quote { none, single, double_ };
    const int32_t length = subject.length();
    Quote quote = Quote::none;
    int32_t at = 0;
    auto advanceTo = [&](int32_t to) {
        for (; at < to; ++at) {
            const char16_t c = subject.charAt(at);
            if (quote == Quote::single) {
                if (c == u'\'') quote = Quote::none;
            } else if (c == u'\\') {
                ++at;
            } else if (quote == Quote::double_) {
                if (c == u'"') quote = Quote::none;
            } else if (c == u'\'') {
                quote = Quote::single;
            } else if (c == u'"') {
                quote = Quote::double_;
            }
        }
    };
    auto endsWord = [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u';' || c == u'|' || c == u'&' ||
               c == u'<' || c == u'>' || c == u'(' || c == u')' || c == u'`';
    };

    int32_t readUpTo = 0;  // addresses before this were read from a joined word
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status)) break;
        if (start < readUpTo) continue;
        const bool runsIntoQuote = end < length && (subject.charAt(end) == u'\'' || subject.charAt(end) == u'"');
        if (!runsIntoQuote) {
            std::string one;
            matcher->group(status).toUTF8String(one);
            found.push_back(std::move(one));
            continue;
        }
        // The rest of the shell word from the address on, quotes removed.
        advanceTo(start);
        icu::UnicodeString word;
        int32_t i = start;
        for (; i < length; ++i) {
            const char16_t c = subject.charAt(i);
            if (quote == Quote::single) {
                if (c == u'\'') quote = Quote::none;
                else word.append(c);
            } else if (quote == Quote::double_) {
                if (c == u'"') {
                    quote = Quote::none;
                } else if (c == u'\\' && i + 1 < length &&
                           std::u16string_view(u"\"\\$`").find(subject.charAt(i + 1)) != std::u16string_view::npos) {
                    word.append(subject.charAt(++i));
                } else {
                    word.append(c);
                }
            } else if (endsWord(c)) {
                break;
            } else if (c == u'\'') {
                quote = Quote::single;
            } else if (c == u'"') {
                quote = Quote::double_;
            } else if (c == u'\\') {
                if (i + 1 < length) word.append(subject.charAt(++i));
            } else {
                word.append(c);
            }
        }
        at = i;
        readUpTo = i;
        std::unique_ptr<icu::RegexMatcher> inWord(joinedUrlPattern().matcher(word, status));
        if (U_FAILURE(status) || !inWord) break;
        while (inWord->find(status) && U_SUCCESS(status)) {
            std::string one;
            inWord->group(status).toUTF8String(one);
            found.push_back(std::move(one));
        }
    }
    return found;
}

HostPath hostPath(std::string_view url) {
    std::string text = lowercased(url);
    if (const auto scheme = text.find("://"); scheme != std::string::npos) text.erase(0, scheme + 3);
    const auto pathStart = text.find_first_of("/?#");
    std::string authority = text.substr(0, pathStart);
    std::string path = pathStart == std::string::npos ? std::string() : text.substr(pathStart);
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (authority.starts_with('[')) {
        // A bracketed IPv6 literal holds colons of its own.
        if (const auto close = authority.find(']'); close != std::string::npos) authority.erase(close + 1);
    } else if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
        authority.erase(colon);
    }
    return {std::move(authority), std::move(path)};
}

bool isTrusted(std::string_view url) {
    // Code fetched over an unauthenticated channel earns no lighter judgement.
    if (!startsWith(lowercased(url), "https://")) return false;
    const HostPath parts = hostPath(url);
    const std::string& path = parts.path;
    if (contains(path, "..") || contains(path, "/./") || contains(path, "%2e") || contains(path, "\\") ||
        endsWith(path, "/.")) {
        return false;
    }
    const auto& hosts = trustedHosts();
    if (std::find(hosts.begin(), hosts.end(), parts.host) != hosts.end()) return true;
    const std::string location = parts.host + path;
    for (const auto& entry : trustedPrefixes())
        if (underPrefix(location, entry)) return true;
    return false;
}

bool isStaging(std::string_view host) {
    for (const auto& entry : stagingHosts()) {
        if (host == entry) return true;
        if (host.size() > entry.size() && endsWith(host, entry) && host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

std::string defanged(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '.')
            out += "[.]";
        else
            out += c;
    }
    return out;
}

}  // namespace tarnu::URLTrust
