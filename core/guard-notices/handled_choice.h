#pragma once
// The short memory of notices the user handled lately: what was done, the
// kind of the finding, a short place name of the subject and when. The guard
// host keeps at most three, none older than seven days (`lately`).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/finding_kind.h"
#include "core/findings/json_coding.h"
#include "core/foundation/ordered_document.h"
#include "core/guard-notices/notice_subject.h"

namespace tarnu {

class HandledChoice {
public:
    enum class Choice { kept, trashed, openedOriginal, dismissed };

    static constexpr std::int64_t maxKept = 3;
    static constexpr std::string_view projectPlace = "project";
    // Desktop, Documents, Downloads, Pictures, Movies, Music, Telegram,
    // Discord and project; membership is exact.
    static const std::unordered_set<std::string>& places();

    // A place outside `places` is dropped.
    HandledChoice(Choice choice, FindingKind kind, std::optional<std::string> place, Date at);

    Choice choice() const { return choice_; }
    FindingKind kind() const { return kind_; }
    const std::optional<std::string>& place() const { return place_; }
    Date at() const { return at_; }

    // choice "|" kind "|" place (or "") "|" seconds since 1970 in the
    // shortest plain decimal that reads back, always with a fraction.
    std::string id() const;

    // The place name of a subject, not yet filtered by `places`.
    static std::optional<std::string> place(const NoticeSubject& subject, std::string_view home);
    // The short list, newest first: choices `SevenDays::within` `now` (or in
    // the future), one per id, at most `maxKept`.
    static std::vector<HandledChoice> lately(const std::vector<HandledChoice>& choices, Date now);

    // "choice", "kind", "place" (left out when absent), "at" in `dates`.
    OrderedJson toJson(const DateCoding& dates) const;
    static HandledChoice fromJson(const OrderedJson& json, const DateCoding& dates);
    static HandledChoice fromJson(const nlohmann::json& json, const DateCoding& dates);

    bool operator==(const HandledChoice&) const = default;

private:
    Choice choice_;
    FindingKind kind_;
    std::optional<std::string> place_;
    Date at_;
};

std::string_view toString(HandledChoice::Choice choice);
std::optional<HandledChoice::Choice> parseHandledChoice(std::string_view raw);

// The place of a subject in the home folder: for a project the cleaned last
// component of its root (64 characters at most); for a file, an agent
// configuration or an agent plug-in's reveal location the home folder
// ("Desktop", "Documents", "Downloads", "Pictures", "Movies", "Music") that
// holds it, both paths compared by `ProtectedPlaces::comparisonKey`; the
// folder itself has no place. The guard host's remembered items show the
// same place (`RememberedItem::placeOf`).
std::optional<std::string> rememberedPlace(const NoticeSubject& subject, std::string_view home);

}  // namespace tarnu

template <>
struct std::hash<tarnu::HandledChoice::Choice> {
    std::size_t operator()(tarnu::HandledChoice::Choice c) const noexcept {
        return std::hash<std::string_view>{}(tarnu::toString(c));
    }
};
