#pragma once
// A pack source on the code host: a repository (owner and name) and,
// optionally, a branch or tag inside it. Read from what a user pastes or
// clicks (the repository's web address, the short form owner/repository, or
// the application's deep link), never pinning a single commit; written back
// as the web address and the deep link. A pure value; no state, no network.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu {

class GitHubLink {
public:
    // Why a text gives no link; the application words it.
    enum class Refusal { notGitHub, commit };

    // The URL scheme of the deep link.
    static constexpr std::string_view scheme = "tarnu";

    // A link only when the owner, the repository and (when given) the ref
    // pass their rules; the texts are used unchanged.
    static std::optional<GitHubLink> make(std::string_view owner, std::string_view repo,
                                          std::optional<std::string_view> ref = std::nullopt);
    // Reads the deep link tarnu://add?repo=OWNER/REPO[&ref=REF].
    static std::optional<GitHubLink> fromDeepLink(std::string_view url);
    // Reads what a user typed or pasted.
    static std::expected<GitHubLink, Refusal> parse(std::string_view text);

    // 1 to 255 bytes of letters, digits, ".", "_", "-", "/"; not a commit; no
    // ".." or "//"; not ending in ".lock", "/" or "."; every piece between
    // slashes non-empty and starting with neither "." nor "-".
    static bool isRef(std::string_view text);
    // Exactly 40 or 64 hexadecimal digits, either case.
    static bool isCommit(std::string_view text);

    const std::string& owner() const { return owner_; }
    const std::string& repo() const { return repo_; }
    const std::optional<std::string>& ref() const { return ref_; }

    // "owner/repo".
    std::string fullName() const;
    // The repository's web address (without the ref).
    std::string webURL() const;
    // tarnu://add?repo=owner/repo[&ref=ref]
    std::string deepLink() const;

    bool operator==(const GitHubLink&) const = default;

private:
    GitHubLink(std::string owner, std::string repo, std::optional<std::string> ref)
        : owner_(std::move(owner)), repo_(std::move(repo)), ref_(std::move(ref)) {}

    std::string owner_;
    std::string repo_;
    std::optional<std::string> ref_;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::GitHubLink> {
    std::size_t operator()(const tarnu::GitHubLink& link) const noexcept;
};
