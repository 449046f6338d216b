/*
 * Finds the packs installed with the app, loads them and reports their baseline tables. A load
 * reads the folder's files, validates them, matches the id against the folder name and the digest
 * against a table, and ends in a LoadedPack with a fresh activation. Here load throws PackError
 * when a check fails, whereas tables catches exceptions from loading and returns a Tables value
 * saying whether the pack was loaded, missing, unreadable or refused.
 */
#include "packs/bundled/bundled_packs.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/install_layout.h"
#include "core/base/secure_random.h"
#include "packs/format/file_list.h"
#include "packs/trust/trust_tier.h"
#include "packs/validator/pack_validator.h"

namespace tarnu::BundledPacks {
namespace detail {
const std::map<std::string, std::string>& shippedDigestTable();
}  // namespace detail

namespace {

// Nothing there, as against there but not for this user to see.
bool isAbsence(const std::error_code& error) {
    // The second code arises when a parent in the path is a plain file, in which case nothing can
    // exist below it either.
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

Uuid freshUuid() {
    const auto id = SecureRandom::uuid();
    // The resource code matters: tables turns this into a refusal that isTransient reports as
    // transient.
    if (!id) throw PackError(PackError::Code::resource, "manifest.json", "no random bytes");
    return *id;
}

}  // namespace

const SemVer& coreVersion() {
    // Parsed once, on first use. The result is dereferenced unchecked, so the literal must stay a
    // valid version.
    static const SemVer version = *SemVer::make("1.0.8");
    return version;
}

const DigestTable& shippedDigests() { return detail::shippedDigestTable(); }

std::optional<std::string> manifestDigest(std::string_view packID) {
    const auto& table = shippedDigests();
    // The map has no lookup by view, hence the temporary string.
    const auto found = table.find(std::string(packID));
    if (found == table.end()) return std::nullopt;
    return found->second;
}

const std::set<std::string>& ruleIDs() {
    static const std::set<std::string> ids{
        "agent-extension-iocs", "agent-known-hooks", "agent-vendor-packages", "airplay-receiver-everyone",
        "airplay-receiver-on", "auto-update-off", "canary-file-present", "debug-port-open", "emond-rule-present",
        "exposed-dev-service", "exposed-file-server", "extension-adware", "extension-bad-version",
        "extension-impersonation", "extension-known-bad", "extension-off-store", "extension-permission-growth",
        "extension-sideloaded", "extension-unsigned", "file-sharing-on", "filevault-off", "firewall-off",
        "forced-extension", "gatekeeper-off", "internet-sharing-on", "iterm-autolaunch", "known-bad-extension",
        "known-bad-launch-agent", "known-bad-ssh-key", "launch-agents-known-bad", "launchd-apple-label",
        "launchd-lookalike-label", "launchd-program-missing", "launchd-program-missing-writable", "launchd-secret",
        "launchd-secret-vendor-default", "launchd-vendor-label", "launchd-vendor-label-other-team", "login-hook-set",
        "malicious-package", "new-authorized-key", "paths-entry-writable", "persistence-unsigned-writable",
        "printer-sharing-on", "proxy-or-dns-override", "relaunch-from-temp", "remote-apple-events-on",
        "remote-login-on", "remote-login-password", "remote-management-on", "remote-tool-new", "remote-tool-present",
        "remote-tool-unattended", "screen-sharing-on", "security-tool-disabled", "shell-start-backgrounds-hidden",
        "shell-start-osascript", "shell-start-runs-from-temp", "shell-start-strips-quarantine", "sip-off",
        "ssh-attacker-keys", "startup-item-present", "stealer-leftover-confirmed", "stealer-leftover-name",
        "terminal-start-command", "wallet-downgraded", "wallet-lookalike", "wallet-modified", "wallet-not-vendor",
        "wallet-signer-changed", "wallet-store-lookalike", "wallet-store-namesake", "wallet-unsigned",
        "weak-ssh-key", "writable-listener", "zsh-compiled-orphan",
    };
    return ids;
}

std::optional<std::filesystem::path> directory() {
    const auto root = InstallLayout::root();
    if (!root) return std::nullopt;
    const auto folder = InstallLayout::packsFolder(*root);
    std::error_code error;
    // The overload with an error code is needed, because the code is what tells an absent folder
    // from a hidden one below.
    if (std::filesystem::is_directory(folder, error)) return folder;
    // A folder on the way that this user cannot enter hides whether the
    // packs are there: kept, so that reading them says it cannot.
    if (error && !isAbsence(error)) return folder;
    return std::nullopt;
}

LoadedPack load(const std::filesystem::path& folder, const PackLimits& limits,
                const std::optional<DigestTable>& digests) {
    const VerifiedFiles files = FileList::read(folder, limits);
    // The compilers of the main bundle, as the store opens with; one that is
    // not found is passed as absent.
    ValidatedPack pack = PackValidator::check(files, coreVersion(), limits, true, PackValidator::QueryCheck::passed(),
                                              PackValidator::RuleCompilers::bundled());
    const std::string& id = pack.manifest.id.rawValue();
    // A path with a trailing slash has an empty last part, so the parent is asked instead: for
    // packs/foo/ the filename is empty, the parent is packs/foo, and the name is foo.
    const std::string name = folder.filename().empty() ? folder.parent_path().filename().string()
                                                       : folder.filename().string();
    if (id != name) throw PackError(PackError::Code::invalidValue, "id", id + " must match its folder " + name);
    // Passing no table skips this check altogether. With a table, an id it lacks is refused just
    // like a wrong digest, so an empty table refuses every pack.
    if (digests) {
        const auto found = digests->find(id);
        if (found == digests->end() || found->second != pack.digest)
            throw PackError(PackError::Code::fileMismatch, "manifest.json", "not a manifest this build shipped");
    }
    const auto key = *PackKey::make(CatalogID::bundled(), pack.manifest.id);
    // Built before pack is moved into the result, because it reads the digest from it. The consent
    // generation starts at zero.
    PackActivation activation{key, pack.digest, 0, freshUuid()};
    return LoadedPack{key, TrustTier::nativeBaseline, folder, std::move(pack), std::move(activation)};
}

LoadedPack load(const std::filesystem::path& folder, const PackLimits& limits) {
    return load(folder, limits, shippedDigests());
}

// Null stands both for a pack that was not loaded and for a loaded one without this format;
// unavailable tells the two apart.
std::shared_ptr<const PackBytes> Tables::operator[](BaselineFormat format) const {
    const auto* loaded = std::get_if<Loaded>(&value);
    if (!loaded) return nullptr;
    const auto found = loaded->tables.find(format);
    return found == loaded->tables.end() ? nullptr : found->second;
}

// Refusals with another code, and packs that are missing or unreadable, are not transient.
bool Tables::isTransient() const {
    const auto* refused = std::get_if<Refused>(&value);
    return refused && refused->error.code() == PackError::Code::resource;
}

std::optional<std::string> Tables::unavailable() const {
    if (std::holds_alternative<Loaded>(value)) return std::nullopt;
    if (std::holds_alternative<Missing>(value)) return "not found in the app";
    if (std::holds_alternative<Unreadable>(value)) return "cannot be read";
    // Whatever is not handled above has to be Refused, as std::get throws for any other
    // alternative.
    return "refused: " + std::get<Refused>(value).error.description();
}

Tables tables(std::string_view packID, const std::optional<std::filesystem::path>& folder,
              const std::optional<DigestTable>& digests) {
    // No packs folder at all is reported the same way as a folder lacking this pack.
    if (!folder) return {Tables::Missing{}};
    const std::filesystem::path packFolder = *folder / std::string(packID);
    std::error_code error;
    // Does not follow a link, so a dangling one counts as present and goes on to load instead of
    // being reported missing.
    const auto status = std::filesystem::symlink_status(packFolder, error);
    // An error meaning absence passes through here, and the existence test below turns it into
    // Missing.
    if (error && !isAbsence(error)) return {Tables::Unreadable{}};
    if (!std::filesystem::exists(status)) return {Tables::Missing{}};
    // A folder that is there but cannot be entered or listed (an install
    // under a strict umask) is not a missing one.
    if (std::filesystem::is_directory(status) && ::access(packFolder.c_str(), R_OK | X_OK) != 0 && errno == EACCES)
        return {Tables::Unreadable{}};
    try {
        // Read and validated afresh on every call; nothing is cached here.
        const LoadedPack loaded = load(packFolder, PackLimits::standard(), digests);
        Tables::Loaded out;
        // Tables of the contributions go in before the pack's own. Since emplace does not
        // overwrite, the first table of a format is the one that stays.
        for (const auto& contribution : loaded.pack.contributions)
            for (const auto& table : contribution.baseline) out.tables.emplace(table.format, table.bytes);
        for (const auto& table : loaded.pack.baseline) out.tables.emplace(table.format, table.bytes);
        return {std::move(out)};
    } catch (const PackError& refusal) {
        // Keeps the original error, so its code still drives isTransient and its description ends
        // up in unavailable.
        return {Tables::Refused{refusal}};
    } catch (const std::exception&) {
        // Other exceptions, such as running out of memory, say nothing about the pack's contents.
        // They become a resource refusal, which counts as transient.
        return {Tables::Refused{PackError(PackError::Code::resource, std::string(packID), "")}};
    }
}

Tables tables(std::string_view packID, const std::optional<std::filesystem::path>& folder) {
    return tables(packID, folder, shippedDigests());
}

}  // namespace tarnu::BundledPacks
