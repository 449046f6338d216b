/*
 * Turns handled notices into small comparable records, stores and reads them as JSON, and picks
 * the recent ones to keep. Both new and decoded records pass through the one constructor, which
 * drops place names outside a fixed list, so no other text gets into an id or the JSON. The id
 * holds all four values and serves as the duplicate key in `lately`. Place names come from the
 * subject, by delivering app first and then by home folder.
 */
#include "core/guard-notices/handled_choice.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "core/foundation/protected_places.h"
#include "core/foundation/safe_text.h"
#include "core/foundation/watched_folders.h"
#include "core/guard-notices/retention.h"

namespace tarnu {
namespace {

// Indexed by the enum value in `toString` and turned back into it by `parseHandledChoice`, so the
// order must match `Choice`. The strings are also the stored form; changing one makes saved
// records with the old name unreadable.
constexpr std::array<std::string_view, 4> kChoiceNames = {"kept", "trashed", "openedOriginal", "dismissed"};
constexpr std::array<std::string_view, 6> kHomeFolders = {"Desktop", "Documents", "Downloads",
                                                          "Pictures", "Movies",    "Music"};

std::optional<std::string> homeFolderOf(const FileURL& url, std::string_view home) {
    const std::string path = ProtectedPlaces::comparisonKey(url.standardized().path());
    const std::string base = ProtectedPlaces::comparisonKey(home) + "/";
    for (std::string_view name : kHomeFolders) {
        // The closing slash makes the match stop at a whole component: "Desktop2/a" does not count
        // as Desktop, and the folder itself has nothing after its name to match.
        const std::string prefix = base + ProtectedPlaces::comparisonKey(name) + "/";
        // Returns the spelling from the table, not from the path, so ".../documents/a.pdf" gives
        // "Documents", which the exact test in `places` accepts.
        if (path.starts_with(prefix)) return std::string(name);
    }
    return std::nullopt;
}

// One body for both JSON types, so they accept and refuse the same input. A missing or malformed
// field throws, while an unlisted place is merely dropped by the constructor.
template <typename Json>
HandledChoice decode(const Json& json, const DateCoding& dates) {
    json_coding::requireObject(json);
    const Json& choiceValue = json_coding::required(json, "choice");
    const auto choice = parseHandledChoice(json_coding::readString(choiceValue));
    if (!choice) json_coding::corruptedValue(choiceValue, "no handled choice");
    const FindingKind kind = findingKindFromJson(json_coding::required(json, "kind"));
    auto place = json_coding::readOptional(json, "place", [](const Json& v) { return json_coding::readString(v); });
    const Date at = json_coding::readDate(json_coding::required(json, "at"), dates);
    return HandledChoice(*choice, kind, std::move(place), at);
}

}  // namespace

std::string_view toString(HandledChoice::Choice choice) { return kChoiceNames[static_cast<std::size_t>(choice)]; }

std::optional<HandledChoice::Choice> parseHandledChoice(std::string_view raw) {
    for (std::size_t i = 0; i < kChoiceNames.size(); ++i)
        if (kChoiceNames[i] == raw) return static_cast<HandledChoice::Choice>(i);
    return std::nullopt;
}

const std::unordered_set<std::string>& HandledChoice::places() {
    static const std::unordered_set<std::string> set = {"Desktop", "Documents", "Downloads", "Pictures", "Movies",
                                                        "Music",   "Telegram",  "Discord",   "project"};
    return set;
}

// Clearing the place here, rather than refusing the record, keeps the choice usable and lets
// equality and `id` work on listed names alone.
HandledChoice::HandledChoice(Choice choice, FindingKind kind, std::optional<std::string> place, Date at)
    : choice_(choice), kind_(kind), place_(std::move(place)), at_(at) {
    if (place_ && !places().contains(*place_)) place_.reset();
}

std::string HandledChoice::id() const {
    const double seconds = DateCoding::secondsSince1970().seconds(at_);
    // Plain notation can be long: a double may need 309 digits before the point or about 325 after
    // it, so 400 characters leave room.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed);
    std::string number(buffer.data(), result.ptr);
    // Whole seconds are written without a point, so 1700000000 becomes "1700000000.0", while
    // 1700000000.5 stays as it is.
    if (number.find('.') == std::string::npos) number += ".0";
    std::string out(toString(choice_));
    out += '|';
    out += toString(kind_);
    out += '|';
    out += place_.value_or("");
    out += '|';
    out += number;
    return out;
}

std::optional<std::string> HandledChoice::place(const NoticeSubject& subject, std::string_view home) {
    if (const auto* file = std::get_if<NoticeSubject::File>(&subject.value)) {
        // Asked before the home folders because an app's folder can lie inside one:
        // "Downloads/Telegram Desktop/a.zip" gives Telegram, not Downloads.
        if (auto app = WatchedFolders::deliveringApp(file->url.path(), std::string(home))) return std::string(*app);
        return rememberedPlace(subject, home);
    }
    // A fixed word stands in for the project's own name, which the constructor would drop as
    // unlisted.
    if (std::holds_alternative<NoticeSubject::Project>(subject.value)) return std::string(projectPlace);
    if (std::holds_alternative<NoticeSubject::AgentConfig>(subject.value) ||
        std::holds_alternative<NoticeSubject::AgentPlugin>(subject.value))
        return rememberedPlace(subject, home);
    return std::nullopt;
}

std::vector<HandledChoice> HandledChoice::lately(const std::vector<HandledChoice>& choices, Date now) {
    struct Entry {
        // Points into `choices`, which stays unchanged during the call; sorting moves these light
        // entries, and the id is built once instead of at every comparison.
        const HandledChoice* choice;
        std::string id;
    };
    std::vector<Entry> kept;
    for (const HandledChoice& c : choices)
        if (SevenDays::within(c.at_, now)) kept.push_back(Entry{&c, c.id()});
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
        if (a.choice->at_ != b.choice->at_) return a.choice->at_ > b.choice->at_;
        // Breaks ties between equal instants by id, so the order doesn't depend on the order of
        // the input.
        return a.id > b.id;
    });
    std::vector<HandledChoice> out;
    std::unordered_set<std::string> seen;
    for (const Entry& e : kept) {
        // The limit counts distinct records already taken, so a duplicate doesn't use up one of
        // the three slots.
        if (static_cast<std::int64_t>(out.size()) == maxKept) break;
        if (seen.insert(e.id).second) out.push_back(*e.choice);
    }
    return out;
}

OrderedJson HandledChoice::toJson(const DateCoding& dates) const {
    OrderedJson out = OrderedJson::object();
    out["choice"] = std::string(toString(choice_));
    out["kind"] = std::string(toString(kind_));
    if (place_) out["place"] = *place_;
    out["at"] = dates.seconds(at_);
    return out;
}

HandledChoice HandledChoice::fromJson(const OrderedJson& json, const DateCoding& dates) { return decode(json, dates); }
HandledChoice HandledChoice::fromJson(const nlohmann::json& json, const DateCoding& dates) { return decode(json, dates); }

std::optional<std::string> rememberedPlace(const NoticeSubject& subject, std::string_view home) {
    if (const auto* project = std::get_if<NoticeSubject::Project>(&subject.value)) {
        const std::string path = project->root.standardized().path();
        const std::size_t slash = path.rfind('/');
        // The root "/" leaves an empty name after its slash and so gives no place. Cleaning comes
        // before the empty check, so a name that cleans away to nothing is treated alike.
        const std::string name = SafeText::clean(slash == std::string::npos ? path : path.substr(slash + 1), 64);
        if (name.empty()) return std::nullopt;
        return name;
    }
    if (const auto url = subject.url(); url && !std::holds_alternative<NoticeSubject::Project>(subject.value))
        return homeFolderOf(*url, home);
    return std::nullopt;
}

}  // namespace tarnu
