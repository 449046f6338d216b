// The two path rules of sealed code: the secret places whose bytes never
// reach it, and containment in an allowed root.
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/base/identity.h"
#include "core/base/unicode.h"
#include "packs/sealed/sealed_snapshot.h"

namespace tarnu {

namespace {

// Empty parts are dropped, so "//a//b/" gives a and b, and "/" gives none. The results are views
// into `path` and must not outlive its characters.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    // `at` may equal the size after a trailing slash; that last round finds no slash, adds nothing
    // and ends the loop.
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > at) out.push_back(path.substr(at, end - at));
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    return out;
}

// Resolves links and dots; nullopt when the path cannot be resolved, for instance because it does
// not exist. realpath allocates the buffer, so it is released with free.
std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// Components are equal as bytes (on Linux a name is its bytes); names that
// differ only in case match only in a folder that compares without case,
// and `unknownMatches` decides for a folder that cannot tell.
bool inside(std::string_view path, std::string_view root, bool unknownMatches, const SafeOpen::CaseQuery& query) {
    // Without a leading slash there is no folder to start from, so relative paths are never
    // inside.
    if (!path.starts_with('/') || !root.starts_with('/')) return false;
    const auto rootParts = components(root);
    const auto pathParts = components(path);
    if (pathParts.size() < rootParts.size()) return false;
    std::string folder = "/";
    for (std::size_t i = 0; i < rootParts.size(); ++i) {
        if (rootParts[i] != pathParts[i]) {
            if (unicode::caseFold(rootParts[i]) != unicode::caseFold(pathParts[i])) return false;
            // `folder` is the parent of the two differing names, spelled as in the root: for root
            // /a/B and path /a/b/c the question is about /a. A missing query counts as one that
            // cannot tell.
            const std::optional<bool> sensitive = query ? query(folder) : std::nullopt;
            // A known answer decides by itself; only an unknown one falls back to
            // `unknownMatches`.
            if (sensitive ? *sensitive : !unknownMatches) return false;
        }
        // The starting "/" already ends in a slash, so a separator is added only from the second
        // component on.
        if (folder.size() > 1) folder += '/';
        folder += rootParts[i];
    }
    return true;
}

}  // namespace

const std::vector<std::string_view>& SealedSnapshot::secretPlaces() {
    // Entries are relative to the home folder and carry no leading slash, because the caller joins
    // them with one. Places of both platforms are listed together; one that does not exist simply
    // matches nothing on disk.
    static const std::vector<std::string_view> places{
        // developer credentials
        ".ssh", ".gnupg", ".aws", ".azure", ".config/gcloud", ".config/gh", ".config/git/credentials", ".kube",
        ".docker", ".password-store", ".netrc", ".npmrc", ".pypirc", ".git-credentials",
        // keychains and password managers
        "Library/Keychains", ".local/share/keyrings", "Library/Application Support/1Password",
        "Library/Group Containers/2BUA8C4S2C.com.1password", "Library/Application Support/Bitwarden",
        // browsers
        "Library/Safari", "Library/Cookies", "Library/Application Support/Google/Chrome",
        "Library/Application Support/BraveSoftware", "Library/Application Support/Microsoft Edge",
        "Library/Application Support/Arc", "Library/Application Support/Firefox",
        "Library/Application Support/Vivaldi", "Library/Application Support/com.operasoftware.Opera",
        // cryptocurrency wallets
        ".config/solana", ".ethereum", ".bitcoin", ".electrum", "Library/Ethereum",
        "Library/Application Support/Bitcoin", "Library/Application Support/Electrum",
        "Library/Application Support/Exodus", "Library/Application Support/Ledger Live",
        "Library/Application Support/atomic", "Library/Application Support/Sparrow",
        // mail and messages
        "Library/Mail", "Library/Messages",
        // the product's own folder
        TarnuIdentity::supportPath,
        // browser profiles, password managers and keyrings where Linux keeps them
        ".config/google-chrome", ".config/chromium", ".config/BraveSoftware", ".config/Bitwarden", ".mozilla",
        ".thunderbird", ".local/share/kwalletd",
    };
    return places;
}

// Only the home and the secret places are resolved. `path` is compared as given, so the caller has
// to pass the file's real path for a link into a secret place to be noticed.
bool SealedSnapshot::isSecretSource(std::string_view path, std::string_view home,
                                    const SafeOpen::CaseQuery& caseSensitive) {
    const auto resolvedHome = realPath(std::string(home));
    if (!resolvedHome) return true;
    std::vector<std::string> candidates;
    for (const std::string_view entry : secretPlaces()) candidates.push_back(*resolvedHome + "/" + std::string(entry));
    // The system-wide keychains lie outside the home folder, so they are added as an absolute
    // path.
    candidates.emplace_back("/Library/Keychains");
    for (const auto& candidate : candidates) {
        if (inside(path, candidate, true, caseSensitive)) return true;
        // A place may itself be a link, as when ~/.gnupg points to ~/keys; then files under the
        // target are secret too. The check by name above still covers a place that does not
        // resolve.
        if (const auto real = realPath(candidate); real && inside(path, *real, true, caseSensitive)) return true;
    }
    // Only ASCII letters are lowered, which is enough for the two ASCII suffixes, and it applies
    // wherever the file lies.
    std::string lower(path);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.ends_with(".keychain") || lower.ends_with(".keychain-db");
}

bool SealedSnapshot::isInside(std::string_view path, std::string_view root, bool unknownIsSensitive,
                              const SafeOpen::CaseQuery& caseSensitive) {
    // The flag is turned round because inside() asks whether an unknown folder matches. By default
    // names that differ in case are then not inside, while isSecretSource passes true; in doubt, a
    // path is both outside the roots and secret.
    return inside(path, root, !unknownIsSensitive, caseSensitive);
}

}  // namespace tarnu
