#pragma once
// What the product remembers on the user's behalf, as the view in which the
// user sees and forgets it: the remembered item, the list the guard host
// hands to the application, and the interface of a guard that keeps
// remembered items of its own. Also what of a dismissed notice may be
// remembered at all: which subjects qualify, which facts survive (short,
// plain, bounded values only) and the place shown for an item, a folder or
// project name rather than a path.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/task.h"
#include "core/findings/finding_facts.h"
#include "core/findings/finding_kind.h"
#include "core/findings/json_coding.h"
#include "core/findings/risk_level.h"
#include "core/foundation/ordered_document.h"
#include "core/guard-notices/notice_subject.h"
#include "core/guard/guard_id.h"

namespace tarnu {

struct RememberedItem {
    enum class Kind { dismissedFinding, keptFile, rememberedSecret, handledCheck, trustedProject, mutedApp, approvedEntry };
    static constexpr std::array<std::string_view, 7> kKindNames = {
        "dismissedFinding", "keptFile", "rememberedSecret", "handledCheck", "trustedProject", "mutedApp",
        "approvedEntry"};

    // The id of the item that stands for the older handled choices.
    static constexpr std::string_view olderChoicesID = "older-choices";

    std::string id{};  // within its guard; a dismissed finding's is its tag
    GuardID guardID{};
    Kind kind = Kind::dismissedFinding;
    std::optional<FindingKind> findingKind{};
    std::optional<RiskLevel> risk{};
    FindingFacts facts{};  // the rememberable facts
    std::optional<std::string> place{};
    std::optional<Date> since{};
    std::optional<Date> until{};  // absent: no end

    // A handled check whose id is `olderChoicesID`.
    bool isOlderChoices() const;

    // The place of a subject under the home folder: a project's cleaned
    // folder name (64 characters at most); for a file, an agent
    // configuration or an agent plug-in's reveal location the home folder
    // ("Desktop", "Documents", "Downloads", "Pictures", "Movies", "Music")
    // that holds it, compared by `ProtectedPlaces::comparisonKey`; the
    // folder itself has no place; any other subject none.
    static std::optional<std::string> placeOf(const NoticeSubject& subject, std::string_view home);

    // "id", "guardID", "kind", "findingKind", "risk", "facts", "place",
    // "since", "until" in that order, the optional ones left out when
    // absent; instants in `dates`.
    OrderedJson toJson(const DateCoding& dates) const;
    // "id", "guardID", "kind" (one of the seven raw values) and "facts" are
    // required; the others may be missing or null. A failure throws the
    // reader's error.
    static RememberedItem fromJson(const nlohmann::json& json, const DateCoding& dates);
    static RememberedItem fromJson(const OrderedJson& json, const DateCoding& dates);

    bool operator==(const RememberedItem&) const = default;
};

constexpr std::string_view toString(RememberedItem::Kind kind) {
    return RememberedItem::kKindNames[static_cast<std::size_t>(kind)];
}
// Exactly the seven raw values.
std::optional<RememberedItem::Kind> parseRememberedItemKind(std::string_view raw);

// The whole view: the items in the order the host gathered them, the guards
// whose items may not all be listed, and the guards that hold items they
// could not read.
struct RememberedList {
    std::vector<RememberedItem> items{};
    std::unordered_set<GuardID> partial{};
    std::unordered_set<GuardID> unread{};

    RememberedList() = default;
    explicit RememberedList(std::vector<RememberedItem> items, std::unordered_set<GuardID> partial = {},
                            std::unordered_set<GuardID> unread = {})
        : items(std::move(items)), partial(std::move(partial)), unread(std::move(unread)) {}

    bool operator==(const RememberedList&) const = default;
};

// A guard that keeps remembered items of its own. The host asks
// `rememberedItems` (keeping those of the guard's own id), then
// `rememberedIsComplete`, and only when that is false marks the guard
// partial and asks `rememberedUnread`. Pack guards are never asked.
class Remembering {
public:
    virtual ~Remembering() = default;

    virtual Task<std::vector<RememberedItem>> rememberedItems() = 0;
    // The list holds everything; true by default.
    virtual Task<bool> rememberedIsComplete() { co_return true; }
    // Items exist that could not be read; false by default.
    virtual Task<bool> rememberedUnread() { co_return false; }
    virtual Task<void> forgetItem(std::string id) = 0;
    // Forgets one saved item; by default `forgetItem`, with no answer.
    virtual Task<std::optional<bool>> forgetSaved(std::string id) {
        co_await forgetItem(std::move(id));
        co_return std::nullopt;
    }
    virtual Task<void> forgetAllItems() = 0;
};

// Whether a dismissal of a notice about the subject may be remembered: an
// omission only with a persistent (device) identity, an agent plug-in only
// from a verified source, every other subject always.
bool canBeRemembered(const NoticeSubject& subject);

// The facts a remembered item keeps, every other fact empty and the change
// time without a date: concept, realExtension, reason (plain words of 40,
// 16 and 48 characters at most), disguisedAs, threat (labels of 16 and 48
// characters without a run of 20 letters and digits), versions (32), count
// clamped to 0…9999, words 1…48, wordlist one of the ten known names. A
// text that fails its test is dropped, never shortened; every character
// must be plain ASCII.
FindingFacts rememberable(const FindingFacts& facts);

}  // namespace tarnu

template <>
struct std::hash<tarnu::RememberedItem::Kind> {
    std::size_t operator()(tarnu::RememberedItem::Kind kind) const noexcept {
        return std::hash<std::string_view>{}(tarnu::toString(kind));
    }
};
