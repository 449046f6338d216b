#include "signing/app_launch_signer.h"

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
    if (!isPlainBundleID(bundleID)) return unconfirmed();
    const StaticCodeRef code = OfflineSigning::staticCode(bundlePath, signing);
    if (!code) return unconfirmed();
    if (OfflineSigning::validity(*code, integrityFlags) != 0) return unconfirmed();

    const std::string identifier = "identifier \"" + std::string(bundleID) + "\"";
    if (OfflineSigning::satisfies(*code, "anchor apple and " + identifier, requirementFlags)) return apple();

    std::optional<std::string> claimed;
    if (const auto info = OfflineSigning::signingInformation(*code)) {
        if (auto it = info->find(kSecCodeInfoTeamIdentifier); it != info->end())
            if (const auto* text = std::get_if<std::string>(&it->second)) claimed = *text;
    }
    const auto team = OfflineSigning::verifiedTeam(claimed, [&](const std::string& requirement) {
        return OfflineSigning::satisfies(*code, requirement, requirementFlags);
    });
    if (!team) return unconfirmed();

    const std::string developerID = std::string(OfflineSigning::developerIDRequirement) + " and " + identifier +
                                    " and certificate leaf[subject.OU] = \"" + *team + "\"";
    if (OfflineSigning::satisfies(*code, developerID, requirementFlags)) return AppLaunchSigner::team(*team);
    const std::string appStore = std::string(OfflineSigning::appStoreRequirement) + " and " + identifier;
    if (OfflineSigning::satisfies(*code, appStore, requirementFlags)) return AppLaunchSigner::team(*team);
    return unconfirmed();
}

namespace {

// The reading, on the shared pool: it blocks on the file system and may
// outlive the check, so it owns copies of everything it uses.
Task<std::optional<AppLaunchSigner>> readOnPool(std::string path, std::string id,
                                                std::shared_ptr<CodeSigning> signing) {
    co_await hopTo(ThreadPool::shared());
    co_return AppLaunchSigner::read(path, id, signing);
}

}  // namespace

Task<AppLaunchSigner> AppLaunchSigner::check(std::string bundlePath, std::string bundleID, Duration within,
                                             std::shared_ptr<CodeSigning> signing, BoundedWait::Sleeper sleep) {
    BoundedWait::Operation<AppLaunchSigner> reading = [path = std::move(bundlePath), id = std::move(bundleID),
                                                       signing = std::move(signing)] {
        return readOnPool(path, id, signing);
    };
    const auto answer = co_await BoundedWait::value<AppLaunchSigner>(within, std::move(sleep), std::move(reading));
    co_return answer.value_or(unconfirmed());
}

}  // namespace tarnu
