#include "packs/origins/github_link.h"

#include <vector>

#include "core/base/unicode.h"
#include "packs/origins/url_components.h"

namespace tarnu {
namespace {

// Product data: the code host these links name and the application's own
// deep link. Nothing here is ever contacted; the names are only compared
// and written.
struct LinkPlaces {
    std::string_view hostName;      // tested as a substring of pasted text, compared lowercased
    std::string_view wwwHostName;   // the same host under the label www
    std::string_view webRoot;       // the start of a repository's web address
    std::string_view deepLinkHost;  // tarnu://add?…
};
constexpr LinkPlaces kPlaces{
    .hostName = "github.com",
    .wwwHostName = "www.github.com",
    .webRoot = "https://github.com/",
    .deepLinkHost = "add",
};

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsLowercased(std::string_view text, std::string_view lowercase) {
    if (text.size() != lowercase.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != lowercase[i]) return false;
    return true;
}

bool endsWithNoCase(std::string_view text, std::string_view lowercaseSuffix) {
    return text.size() >= lowercaseSuffix.size() &&
           equalsLowercased(text.substr(text.size() - lowercaseSuffix.size()), lowercaseSuffix);
}

bool isOwner(std::string_view owner) {
    if (owner.empty() || owner.size() > 39 || owner.front() == '-' || owner.back() == '-') return false;
    for (char c : owner)
        if (!isAlnum(c) && c != '-') return false;
    return true;
}

bool isRepository(std::string_view repo) {
    if (repo.empty() || repo.size() > 100 || repo == "." || repo == ".." || endsWithNoCase(repo, ".git"))
        return false;
    for (char c : repo)
        if (!isAlnum(c) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

// The pieces of `text` between every `separator`, empty ones kept, but no
// more than `limit` of them (the last then holds the rest).
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator, std::size_t limit) {
    std::vector<std::string_view> pieces;
    while (pieces.size() + 1 < limit) {
        const auto at = text.find(separator);
        if (at == std::string_view::npos) break;
        pieces.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    pieces.push_back(text);
    return pieces;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/') {
            if (i > start) pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

// Owner and repository from "owner/repo" with exactly one slash.
std::optional<GitHubLink> fromFullName(std::string_view fullName, std::optional<std::string_view> ref) {
    // Three pieces are enough to tell "more than two".
    const auto pieces = splitKeepingEmpty(fullName, '/', 3);
    if (pieces.size() != 2) return std::nullopt;
    return GitHubLink::make(pieces[0], pieces[1], ref);
}

std::expected<GitHubLink, GitHubLink::Refusal> parseWebAddress(std::string_view text) {
    using Refusal = GitHubLink::Refusal;
    const auto refused = std::unexpected(Refusal::notGitHub);
    std::string url;
    if (text.find("://") == std::string_view::npos) url = "https://";
    url += text;
    const auto components = URLComponents::read(url);
    if (!components) return refused;
    if (!components->scheme ||
        !(equalsLowercased(*components->scheme, "https") || equalsLowercased(*components->scheme, "http")))
        return refused;
    if (!components->host ||
        !(equalsLowercased(*components->host, kPlaces.hostName) ||
          equalsLowercased(*components->host, kPlaces.wwwHostName)))
        return refused;
    if (components->user || components->password || components->port) return refused;

    const auto pieces = splitDroppingEmpty(components->path);
    if (pieces.size() < 2) return refused;
    const std::string_view owner = pieces[0];
    std::string_view repo = pieces[1];
    if (endsWithNoCase(repo, ".git")) repo.remove_suffix(4);

    const std::size_t rest = pieces.size() - 2;
    std::optional<std::string> ref;
    if (rest == 0) {
        // no ref
    } else if (pieces[2] == "commit" || pieces[2] == "commits") {
        return std::unexpected(Refusal::commit);
    } else if (pieces[2] == "tree" && rest >= 2) {
        std::string joined;
        for (std::size_t i = 3; i < pieces.size(); ++i) {
            if (i > 3) joined += '/';
            joined += pieces[i];
        }
        ref = std::move(joined);
    } else if (pieces[2] == "releases" && (rest == 1 || (rest == 2 && pieces[3] == "latest"))) {
        // no ref
    } else if (rest == 3 && pieces[2] == "releases" && pieces[3] == "tag") {
        ref = std::string(pieces[4]);
    } else {
        return refused;
    }
    if (ref && GitHubLink::isCommit(*ref)) return std::unexpected(Refusal::commit);
    auto link = GitHubLink::make(owner, repo, ref ? std::optional<std::string_view>(*ref) : std::nullopt);
    if (!link) return refused;
    return *link;
}

}  // namespace

std::optional<GitHubLink> GitHubLink::make(std::string_view owner, std::string_view repo,
                                           std::optional<std::string_view> ref) {
    if (!isOwner(owner) || !isRepository(repo) || (ref && !isRef(*ref))) return std::nullopt;
    return GitHubLink(std::string(owner), std::string(repo),
                      ref ? std::optional<std::string>(std::string(*ref)) : std::nullopt);
}

bool GitHubLink::isCommit(std::string_view text) {
    if (text.size() != 40 && text.size() != 64) return false;
    for (char c : text)
        if (!isHex(c)) return false;
    return true;
}

bool GitHubLink::isRef(std::string_view text) {
    if (text.empty() || text.size() > 255) return false;
    for (char c : text)
        if (!isAlnum(c) && c != '.' && c != '_' && c != '-' && c != '/') return false;
    if (isCommit(text)) return false;
    if (text.find("..") != std::string_view::npos || text.find("//") != std::string_view::npos) return false;
    if (text.ends_with(".lock") || text.ends_with('/') || text.ends_with('.')) return false;
    for (const auto piece : splitKeepingEmpty(text, '/', text.size() + 1))
        if (piece.empty() || piece.front() == '.' || piece.front() == '-') return false;
    return true;
}

std::expected<GitHubLink, GitHubLink::Refusal> GitHubLink::parse(std::string_view text) {
    const std::string_view trimmed = unicode::trimWhitespace(text);
    if (trimmed.find(kPlaces.hostName) == std::string_view::npos && trimmed.find(':') == std::string_view::npos) {
        // The short form takes no ref and strips no ".git".
        if (auto link = fromFullName(trimmed, std::nullopt)) return *link;
        return std::unexpected(Refusal::notGitHub);
    }
    return parseWebAddress(trimmed);
}

std::optional<GitHubLink> GitHubLink::fromDeepLink(std::string_view url) {
    const auto components = URLComponents::read(url);
    if (!components) return std::nullopt;
    if (!components->scheme || !equalsLowercased(*components->scheme, scheme)) return std::nullopt;
    if (!components->host || !equalsLowercased(*components->host, kPlaces.deepLinkHost)) return std::nullopt;
    if (!components->path.empty() && components->path != "/") return std::nullopt;
    if (components->user || components->password || components->port || components->fragment) return std::nullopt;
    if (!components->percentEncodedQuery) return std::nullopt;
    std::optional<std::optional<std::string>> repo;
    std::optional<std::optional<std::string>> ref;
    const bool readable = components->visitQueryItems([&repo, &ref](const URLComponents::QueryItem& item) {
        auto& slot = item.name == "repo" ? repo : ref;
        if ((item.name != "repo" && item.name != "ref") || slot) return false;
        slot = item.value;
        return true;
    });
    if (!readable) return std::nullopt;
    if (!repo || !*repo) return std::nullopt;
    if (ref && !*ref) return std::nullopt;
    return fromFullName(**repo, ref ? std::optional<std::string_view>(**ref) : std::nullopt);
}

std::string GitHubLink::fullName() const { return owner_ + "/" + repo_; }

std::string GitHubLink::webURL() const { return std::string(kPlaces.webRoot) + fullName(); }

std::string GitHubLink::deepLink() const {
    std::vector<URLComponents::QueryItem> items{{.name = "repo", .value = fullName()}};
    if (ref_) items.push_back({.name = "ref", .value = *ref_});
    return URLComponents::build(scheme, kPlaces.deepLinkHost, "", items);
}

}  // namespace tarnu

std::size_t std::hash<tarnu::GitHubLink>::operator()(const tarnu::GitHubLink& link) const noexcept {
    std::size_t h = std::hash<std::string>{}(link.owner());
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(link.repo()));
    mix(link.ref() ? std::hash<std::string>{}(*link.ref()) + 1 : 0);
    return h;
}
