/*
 * Decides who signed an app bundle: Apple, a developer team, or nobody that could be confirmed. A
 * reading first refuses malformed bundle IDs, then opens the bundle's static code, checks its
 * validity and tests it against requirement texts, with Apple's own anchor first. Each step that
 * fails ends in the unconfirmed value, so callers get no reason for it. The timed variant runs the
 * same reading under a time limit.
 */
#include "core/foundation/app_launch_signer.h"

#include "signing/offline_signing.h"

namespace tarnu {

namespace {

// 1 to 255 bytes of letters, digits, "." and "-": no quote or space ever
// reaches a requirement text.
bool isPlainBundleID(std::string_view id) {
    if (id.empty() || id.size() > 255) return false;
    for (const char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// An unconfirmed signer gives nothing, so it cannot be mistaken for a recorded team or for
// "apple".
std::optional<std::string> AppLaunchSigner::record() const {
    if (const auto* t = std::get_if<Team>(&value)) return t->identifier;
    if (std::holds_alternative<Apple>(value)) return std::string("apple");
    return std::nullopt;
}

std::string_view AppLaunchSigner::caseName() const {
    if (std::holds_alternative<Team>(value)) return "team";
    if (std::holds_alternative<Apple>(value)) return "apple";
    return "unconfirmed";
}

AppLaunchSigner AppLaunchSigner::read(const std::string& bundlePath, std::string_view bundleID,
                                      const std::shared_ptr<CodeSigning>& signing) {
    // Must precede building the requirement texts: the ID is pasted between quotes, and a quote
    // inside it could add clauses of its own.
    if (!isPlainBundleID(bundleID)) return unconfirmed();
    const StaticCodeRef code = OfflineSigning::staticCode(bundlePath, signing);
    if (!code) return unconfirmed();
    if (OfflineSigning::validity(*code, integrityFlags) != 0) return unconfirmed();

    const std::string identifier = "identifier \"" + std::string(bundleID) + "\"";
    if (OfflineSigning::satisfies(*code, "anchor apple and " + identifier, requirementFlags)) return apple();

    std::optional<std::string> claimed;
    if (const auto info = OfflineSigning::signingInformation(*code)) {
        // A missing entry or one that is not a string leaves the claim empty; the verification
        // below still runs.
        if (auto it = info->find(kSecCodeInfoTeamIdentifier); it != info->end())
            if (const auto* text = std::get_if<std::string>(&it->second)) claimed = *text;
    }
    const auto team = OfflineSigning::verifiedTeam(claimed, [&](const std::string& requirement) {
        return OfflineSigning::satisfies(*code, requirement, requirementFlags);
    });
    if (!team) return unconfirmed();

    // For ID org.example.app and team ABCDE12345 the text ends: and identifier "org.example.app"
    // and certificate leaf[subject.OU] = "ABCDE12345".
    const std::string developerID = std::string(OfflineSigning::developerIDRequirement) + " and " + identifier +
                                    " and certificate leaf[subject.OU] = \"" + *team + "\"";
    if (OfflineSigning::satisfies(*code, developerID, requirementFlags)) return AppLaunchSigner::team(*team);
    // This text does not name the team; the one returned was verified above.
    const std::string appStore = std::string(OfflineSigning::appStoreRequirement) + " and " + identifier;
    if (OfflineSigning::satisfies(*code, appStore, requirementFlags)) return AppLaunchSigner::team(*team);
    return unconfirmed();
}

AppLaunchSigner AppLaunchSigner::check(const std::string& bundlePath, std::string_view bundleID, Duration within,
                                       std::shared_ptr<CodeSigning> signing, BoundedWait::Sleeper sleep) {
    // The reading owns copies of everything it uses: it may outlive the call.
    BoundedWait::Operation<AppLaunchSigner> reading =
        [path = bundlePath, id = std::string(bundleID), signing = std::move(signing)](std::stop_token) {
            return std::optional<AppLaunchSigner>(read(path, id, signing));
        };
    // Running out of time gives the same answer as a failed check.
    return BoundedWait::value<AppLaunchSigner>(within, std::move(sleep), std::move(reading)).value_or(unconfirmed());
}

}  // namespace tarnu
