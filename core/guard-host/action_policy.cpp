/*
 * Works out which actions a notice may carry and cuts or refuses the notice accordingly. `admit`
 * first turns away notices whose guard, kind or subject does not fit the lane, then takes the set
 * from `allowed`, adjusts it for wallet and startup findings, and holds the notice's actions
 * against it. `allowed` in turn asks the link table whether a device check has a settings pane.
 * `isHostDismissal` runs `admit` again and accepts only an equal result, so it should be given the
 * notice that `admit` returned. A changed action list goes through `withActions`, which builds a
 * new notice and leaves the given one alone.
 */
#include "core/guard-host/action_policy.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

namespace tarnu {
namespace {

bool contains(const std::vector<GuardAction>& actions, GuardAction action) {
    return std::find(actions.begin(), actions.end(), action) != actions.end();
}

// Starting point for `allowed`. The agent and omission branches there overwrite it, so an action
// added here does not reach those subjects.
GuardActionSet base() { return {GuardAction::dismiss, GuardAction::markHandled}; }

// Keys are full check ids such as "tarnu/posture/firewall-off". The local static is filled by the
// lambda on the first call, which C++ runs once even when several threads arrive together; after
// that the table is only read, so the returned reference stays valid.
const std::unordered_map<std::string, std::string>& linkTable() {
    static const std::unordered_map<std::string, std::string> table = [] {
        struct Row {
            std::string_view name;
            std::string_view link;
        };
        constexpr std::string_view privacy = "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension";
        constexpr std::array<Row, 4> posture = {{
            {"gatekeeper-off", privacy},
            {"filevault-off", privacy},
            {"firewall-off", "x-apple.systempreferences:com.apple.Network-Settings.extension"},
            {"auto-update-off", "x-apple.systempreferences:com.apple.Software-Update-Settings.extension"},
        }};
        // Holds only the varying part of the link: "Sharing" becomes
        // "x-apple.systempreferences:com.apple.Sharing-Settings.extension". The posture rows carry
        // whole links because the privacy pane does not follow that pattern.
        struct Exposure {
            std::string_view name;
            std::string_view pane;
        };
        constexpr std::array<Exposure, 14> exposure = {{
            {"remote-login-on", "Sharing"},
            {"remote-login-password", "Sharing"},
            {"screen-sharing-on", "Sharing"},
            {"remote-management-on", "Sharing"},
            {"file-sharing-on", "Sharing"},
            {"remote-apple-events-on", "Sharing"},
            {"internet-sharing-on", "Sharing"},
            {"printer-sharing-on", "Sharing"},
            {"airplay-receiver-on", "AirDrop-Handoff"},
            {"airplay-receiver-everyone", "AirDrop-Handoff"},
            {"proxy-or-dns-override", "Network"},
            {"known-bad-launch-agent", "LoginItems"},
            {"persistence-unsigned-writable", "LoginItems"},
            {"forced-extension", "Profiles"},
        }};
        std::unordered_map<std::string, std::string> out;
        // A name that `CheckID::make` rejects adds no entry, and `url` then has nothing for it.
        // The key is the id's own raw value, the same form that `url` looks up.
        for (const Row& row : posture)
            if (const auto id = CheckID::make("tarnu/posture/" + std::string(row.name)))
                out.emplace(id->rawValue(), std::string(row.link));
        for (const Exposure& row : exposure)
            if (const auto id = CheckID::make("tarnu/exposure/" + std::string(row.name)))
                out.emplace(id->rawValue(),
                            "x-apple.systempreferences:com.apple." + std::string(row.pane) + "-Settings.extension");
        return out;
    }();
    return table;
}

// The same two types share a branch in `allowed`. A further agent subject has to be added in both
// places, or its dismissEntry would be offered without counting as a host dismissal.
bool isAgentSubject(const NoticeSubject& subject) {
    return std::holds_alternative<NoticeSubject::AgentConfig>(subject.value) ||
           std::holds_alternative<NoticeSubject::AgentPlugin>(subject.value);
}

}  // namespace

namespace ActionPolicy {

// Lacks markHandled although the base set grants it, which is why `admit` takes that action out of
// a community notice before checking the rest.
const GuardActionSet& community() {
    static const GuardActionSet set = {GuardAction::revealInFinder, GuardAction::moveToTrash, GuardAction::dismiss,
                                       GuardAction::openSystemSetting};
    return set;
}

// No branch of `allowed` grants these; `admit` adds them for the wallet guard in the own lane.
const GuardActionSet& walletOnly() {
    static const GuardActionSet set = {GuardAction::quitApp, GuardAction::reinstallGuide};
    return set;
}

GuardActionSet allowed(const NoticeSubject& subject) {
    using A = GuardAction;
    // The branch is picked at compile time for each subject type. A type named in no branch, such
    // as the shell subject, compiles without complaint and gets the base set.
    return std::visit(
        [](const auto& s) -> GuardActionSet {
            using S = std::decay_t<decltype(s)>;
            GuardActionSet out = base();
            if constexpr (std::is_same_v<S, NoticeSubject::File>) {
                out.insert({A::revealInFinder, A::moveToTrash});
            } else if constexpr (std::is_same_v<S, NoticeSubject::BrowserExtension>) {
                out.insert(A::openBrowserExtensionsPage);
            } else if constexpr (std::is_same_v<S, NoticeSubject::Project>) {
                out.insert({A::revealInFinder, A::moveToTrash, A::trustProject});
            } else if constexpr (std::is_same_v<S, NoticeSubject::AgentConfig> ||
                                 std::is_same_v<S, NoticeSubject::AgentPlugin>) {
                // Assigned, not inserted, so that markHandled from the base set is dropped.
                out = {A::revealInFinder, A::approveEntry, A::dismissEntry, A::startOver, A::dismiss};
            } else if constexpr (std::is_same_v<S, NoticeSubject::DeviceCheck>) {
                if (SystemSettingPanes::url(s.check)) out.insert(A::openSystemSetting);
            } else if constexpr (std::is_same_v<S, NoticeSubject::PathColumnOmission>) {
                out = {A::dismiss};
            } else if constexpr (std::is_same_v<S, NoticeSubject::Clipboard>) {
                out.insert({A::restoreClipboard, A::clearClipboard, A::keepClipboard});
            }
            return out;
        },
        subject.value);
}

GuardActionSet allowed(const NoticeSubject& subject, const NoticeLane& lane) {
    GuardActionSet out = allowed(subject);
    // A project's five actions shrink to three here: trustProject and markHandled go, while
    // dismiss, reveal and trash stay.
    if (lane.isCommunity()) std::erase_if(out, [](GuardAction a) { return !community().contains(a); });
    return out;
}

std::optional<GuardNotice> admit(const GuardNotice& notice, const NoticeLane& lane) {
    // Points at the caller's notice until a rebuilt one takes its place. `replaced` is declared
    // out here so that it outlives the branch that fills it and the pointer stays valid up to the
    // return.
    const GuardNotice* current = &notice;
    std::optional<GuardNotice> replaced;
    GuardActionSet allowedSet;
    // Set in the community branch alone: there one disallowed action refuses the notice, elsewhere
    // it is only cut.
    bool strict = false;

    const bool omission = std::holds_alternative<NoticeSubject::PathColumnOmission>(notice.subject.value);
    // Tested before the lanes, so an omission is refused in a community or external lane whatever
    // its guard.
    if (omission) {
        if (!std::holds_alternative<NoticeLane::Own>(lane.value) || notice.guardID != GuardID::exposure() ||
            notice.kind != FindingKind::exposure)
            return std::nullopt;
        allowedSet = allowed(notice.subject);
    } else if (const PackKey* key = lane.communityKey()) {
        if (notice.guardID != GuardID::plugin(*key)) return std::nullopt;
        if (notice.kind != FindingKind::packRule && notice.kind != FindingKind::posture) return std::nullopt;
        if (const auto* check = std::get_if<NoticeSubject::DeviceCheck>(&notice.subject.value)) {
            // For catalog "public" and pack "acme.rules" the prefix is "public/acme.rules/". The
            // closing slash matters: without it a check of a pack named "acme.rules2" would pass
            // as well.
            const std::string prefix = key->catalog().rawValue() + "/" + key->pack().rawValue() + "/";
            if (!check->check.rawValue().starts_with(prefix)) return std::nullopt;
        }
        // Has to come before the strict check, which would otherwise refuse the notice for this
        // action. {moveToTrash, markHandled, revealInFinder} becomes {moveToTrash,
        // revealInFinder}; a notice without markHandled is not rebuilt.
        if (contains(notice.actions, GuardAction::markHandled)) {
            std::vector<GuardAction> kept;
            for (GuardAction a : notice.actions)
                if (a != GuardAction::markHandled) kept.push_back(a);
            if (kept.empty()) kept.push_back(GuardAction::dismiss);
            replaced = withActions(notice, std::move(kept));
            current = &*replaced;
        }
        allowedSet = allowed(notice.subject, lane);
        strict = true;
    } else {
        if (notice.guardID.isPlugin()) return std::nullopt;
        allowedSet = allowed(notice.subject);
        if (std::holds_alternative<NoticeLane::Own>(lane.value) && notice.guardID == GuardID::wallet())
            allowedSet.insert(walletOnly().begin(), walletOnly().end());
    }

    // These cuts follow the branches so that they also override what a branch has just granted.
    if (notice.guardID == GuardID::wallet() || notice.kind == FindingKind::walletApp)
        allowedSet.erase(GuardAction::moveToTrash);
    if (notice.kind == FindingKind::startupItemGone) {
        allowedSet.erase(GuardAction::moveToTrash);
        allowedSet.erase(GuardAction::markHandled);
    }

    const auto& actions = current->actions;
    // True for an empty list as well, so a notice that came without actions keeps none and is not
    // given dismiss. `current` is returned because it may be the rebuilt notice.
    if (std::all_of(actions.begin(), actions.end(), [&](GuardAction a) { return allowedSet.contains(a); }))
        return *current;
    if (strict) return std::nullopt;
    // Order and repeats survive: on a file, {dismiss, trustProject, dismiss} becomes {dismiss,
    // dismiss}.
    std::vector<GuardAction> kept;
    for (GuardAction a : actions)
        if (allowedSet.contains(a)) kept.push_back(a);
    if (kept.empty()) kept.push_back(GuardAction::dismiss);
    return withActions(*current, std::move(kept));
}

bool allowsStartupNoticeDismissal(const GuardNotice& notice) {
    if (!notice.occurrence.isSpecified()) return false;
    if (notice.guardID != GuardID::exposure() || notice.kind != FindingKind::exposure) return false;
    if (notice.facts.concept_ != "startup-item-change") return false;
    if (!notice.contentKey) return false;
    const auto* check = std::get_if<NoticeSubject::DeviceCheck>(&notice.subject.value);
    if (!check || !check->check.rawValue().starts_with("tarnu/exposure/startup-")) return false;
    // Exactly one action is required: {markHandled, dismiss} does not qualify, as it already
    // offers dismiss.
    if (notice.actions.size() == 1 && notice.actions[0] == GuardAction::markHandled) return true;
    // The whole list is compared, so {"vanished", "other"} fails.
    return notice.actions.empty() && notice.facts.classes == std::vector<std::string>{"vanished"};
}

bool isHostDismissal(GuardAction action, const GuardNotice& notice, const NoticeLane& lane) {
    const bool own = std::holds_alternative<NoticeLane::Own>(lane.value);
    const bool startupException = action == GuardAction::dismiss && own && allowsStartupNoticeDismissal(notice);
    if (!contains(notice.actions, action) && !startupException) return false;
    const auto admitted = admit(notice, lane);
    // Any change counts, even to an action other than the one asked about: dismiss on a file
    // notice offering {dismiss, trustProject} gives false, because `admit` would cut trustProject.
    if (!admitted || !(*admitted == notice)) return false;
    if (action == GuardAction::dismiss) return true;
    if (action == GuardAction::dismissEntry)
        return notice.guardID == GuardID::agent() && own && isAgentSubject(notice.subject);
    // Actions such as markHandled end here even when offered and admitted.
    return false;
}

}  // namespace ActionPolicy

namespace SystemSettingPanes {

std::optional<std::string> url(const CheckID& check) {
    const auto& table = linkTable();
    const auto it = table.find(check.rawValue());
    // Only the whole id matches: "public/acme.rules/firewall-off" finds nothing, although its last
    // part is a built-in name.
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace SystemSettingPanes

GuardNotice withActions(const GuardNotice& notice, std::vector<GuardAction> actions) {
    // Works on a copy of the fields. No policy is applied here, so the caller has to pass a list
    // that is already allowed.
    GuardNotice::Init init = notice.fields();
    init.actions = std::move(actions);
    return notice.rebuilt(std::move(init));
}

bool hasNonLowercaseHexByte(std::string_view text) {
    // Plain range checks keep the result independent of the locale. Bytes above 0x7F fall outside
    // both ranges whether `char` is signed or not.
    return std::any_of(text.begin(), text.end(), [](char c) { return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')); });
}

}  // namespace tarnu
