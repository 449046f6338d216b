/*
 * Holds the recovery checklists, the name and address tables behind the place and link enums, and
 * the logic that records which steps are done. The lists are built once, on first use, as
 * function-local statics and handed out by reference; the combined list and the set of identifiers
 * are derived from them in the same way. Marking a step checks its identifier against that set,
 * and the share done is counted against one situation's list. Decoding saved progress does not
 * consult the set, so the record may hold texts that marking would refuse.
 */
#include "core/incident/playbook.h"

#include <array>

#include "core/findings/json_coding.h"

namespace tarnu {
namespace {

// Parsing walks this list, so a place missing from it would still have a name but could not be
// read back.
constexpr std::array kPlaces{PlaybookPlace::anotherDevice, PlaybookPlace::noDevice, PlaybookPlace::thisMac};

// A row is found by position as well as by name: toString and urlOf index the table with the
// enum's number, so the rows must stand in enum order. For example, ic3 has the number 3 and reads
// the fourth row.
struct LinkRow {
    PlaybookLink link;
    std::string_view name;
    std::string_view url;
};

// The outside pages, as their owners publish them.
constexpr std::array<LinkRow, 10> kLinks{{
    // The volunteer emergency service for crypto security incidents: its
    // chat bot, and its e-mail contact.
    {PlaybookLink::seal911Bot, "seal911Bot", "https://t.me/seal_911_bot"},
    {PlaybookLink::seal911Email, "seal911Email", "mailto:911@securityalliance.org"},
    // Lists and revokes the token approvals of a wallet.
    {PlaybookLink::revokeCash, "revokeCash", "https://revoke.cash"},
    // The internet-crime complaint centre of the US federal police.
    {PlaybookLink::ic3, "ic3", "https://www.ic3.gov"},
    // The UK's national fraud and cyber-crime reporting centre.
    {PlaybookLink::actionFraud, "actionFraud", "https://www.actionfraud.police.uk"},
    // Public reports of crypto scams and the addresses involved.
    {PlaybookLink::chainabuse, "chainabuse", "https://www.chainabuse.com"},
    {PlaybookLink::githubTokens, "githubTokens", "https://github.com/settings/tokens"},
    {PlaybookLink::githubKeys, "githubKeys", "https://github.com/settings/keys"},
    {PlaybookLink::awsIam, "awsIam", "https://console.aws.amazon.com/iam/"},
    // The account's token page lives under the user's name; this is the
    // registry's own page that leads there.
    {PlaybookLink::npmTokens, "npmTokens", "https://docs.npmjs.com/creating-and-viewing-access-tokens"},
}};

// Kept apart from the table because callers get a span of plain enum values. A new link needs an
// entry here, a row in the table and a larger row count.
constexpr std::array kLinkCases{PlaybookLink::seal911Bot,   PlaybookLink::seal911Email, PlaybookLink::revokeCash,
                                PlaybookLink::ic3,          PlaybookLink::actionFraud,  PlaybookLink::chainabuse,
                                PlaybookLink::githubTokens, PlaybookLink::githubKeys,   PlaybookLink::awsIam,
                                PlaybookLink::npmTokens};

PlaybookStep step(std::string id, IncidentSituation situation, PlaybookPlace place,
                  std::vector<PlaybookLink> links = {}) {
    return PlaybookStep{std::move(id), situation, place, std::move(links)};
}

}  // namespace

std::string_view toString(PlaybookPlace value) {
    switch (value) {
        case PlaybookPlace::anotherDevice: return "anotherDevice";
        case PlaybookPlace::noDevice: return "noDevice";
        case PlaybookPlace::thisMac: return "thisMac";
    }
    // Reached only for a number outside the enum. With no default in the switch, a compiler can
    // still warn when a new place has no case.
    return "thisMac";
}

std::optional<PlaybookPlace> parsePlaybookPlace(std::string_view raw) {
    for (auto p : kPlaces)
        if (toString(p) == raw) return p;
    return std::nullopt;
}

// The array has static storage, so the span stays valid for the whole run.
std::span<const PlaybookPlace> allPlaybookPlaces() { return kPlaces; }

// The value must be one of the enumerators, since it is used directly as an index.
std::string_view toString(PlaybookLink value) { return kLinks[static_cast<std::size_t>(value)].name; }

std::optional<PlaybookLink> parsePlaybookLink(std::string_view raw) {
    for (const auto& row : kLinks)
        if (row.name == raw) return row.link;
    return std::nullopt;
}

std::span<const PlaybookLink> allPlaybookLinks() { return kLinkCases; }

std::string_view urlOf(PlaybookLink link) { return kLinks[static_cast<std::size_t>(link)].url; }

namespace Playbook {

const std::vector<PlaybookStep>& crypto() {
    using P = PlaybookPlace;
    using L = PlaybookLink;
    // Written once, so every step carries the same situation that steps() uses to choose this
    // list.
    constexpr auto s = IncidentSituation::crypto;
    // The order is the order of the checklist, and progress is stored by id, so changing an id
    // detaches it from marks already saved. The tests expect each id to begin with the situation's
    // name and a dot, and the last step to be the one done on this Mac.
    static const std::vector<PlaybookStep> list{
        step("crypto.stop", s, P::noDevice),
        step("crypto.sealHelp", s, P::anotherDevice, {L::seal911Bot, L::seal911Email}),
        step("crypto.newWallet", s, P::anotherDevice),
        step("crypto.moveFunds", s, P::anotherDevice),
        step("crypto.revoke", s, P::anotherDevice, {L::revokeCash}),
        step("crypto.exchanges", s, P::anotherDevice),
        step("crypto.report", s, P::anotherDevice, {L::ic3, L::actionFraud, L::chainabuse}),
        step("crypto.scams", s, P::noDevice),
        step("crypto.mac", s, P::thisMac),
    };
    return list;
}

const std::vector<PlaybookStep>& developer() {
    using P = PlaybookPlace;
    using L = PlaybookLink;
    constexpr auto s = IncidentSituation::developer;
    static const std::vector<PlaybookStep> list{
        step("developer.github", s, P::anotherDevice, {L::githubTokens, L::githubKeys}),
        step("developer.registries", s, P::anotherDevice, {L::npmTokens}),
        step("developer.cloud", s, P::anotherDevice, {L::awsIam}),
        step("developer.ssh", s, P::anotherDevice),
        step("developer.ai", s, P::anotherDevice),
        step("developer.infra", s, P::anotherDevice),
        step("developer.sessions", s, P::anotherDevice),
        step("developer.mac", s, P::thisMac),
    };
    return list;
}

// With five steps, each one done adds 0.2 to this situation's fraction.
const std::vector<PlaybookStep>& general() {
    using P = PlaybookPlace;
    constexpr auto s = IncidentSituation::general;
    static const std::vector<PlaybookStep> list{
        step("general.passwords", s, P::anotherDevice), step("general.passkeys", s, P::anotherDevice),
        step("general.sessions", s, P::anotherDevice),  step("general.report", s, P::anotherDevice),
        step("general.mac", s, P::thisMac),
    };
    return list;
}

const std::vector<PlaybookStep>& steps(IncidentSituation situation) {
    switch (situation) {
        case IncidentSituation::crypto: return crypto();
        case IncidentSituation::developer: return developer();
        case IncidentSituation::general: return general();
    }
    // A number outside the enum gets the general list, so callers always receive a list with steps
    // in it.
    return general();
}

const std::vector<PlaybookStep>& all() {
    // Calling the three functions here builds their lists first, whichever list a caller asks for.
    // The steps are copied, 9 + 8 + 5 = 22; the loop goes over pointers so that whole vectors are
    // not copied on the way.
    static const std::vector<PlaybookStep> list = [] {
        std::vector<PlaybookStep> out;
        for (const auto* part : {&crypto(), &developer(), &general()}) out.insert(out.end(), part->begin(), part->end());
        return out;
    }();
    return list;
}

// These steps belong to no situation, so they are absent from all() and count towards no fraction,
// yet they can be marked done.
const std::vector<PlaybookFoundStep>& found() {
    static const std::vector<PlaybookFoundStep> list{
        {"found.remoteAccess", PlaybookPlace::thisMac, {}},
        {"found.aiTool", PlaybookPlace::thisMac, {}},
    };
    return list;
}

// The transparent comparison lets contains() take a string_view without building a string. A
// duplicate id would merge silently and leave fewer than 22 + 2 = 24 entries.
const std::set<std::string, std::less<>>& registeredIDs() {
    static const std::set<std::string, std::less<>> ids = [] {
        std::set<std::string, std::less<>> out;
        for (const auto& s : all()) out.insert(s.id);
        for (const auto& s : found()) out.insert(s.id);
        return out;
    }();
    return ids;
}

}  // namespace Playbook

void PlaybookProgress::set(std::string_view id, bool isDone) {
    // This guards removal too: an unregistered text that came in through fromJson stays in the
    // record when it is unmarked here.
    if (!Playbook::registeredIDs().contains(id)) return;
    if (isDone) {
        // Marking twice, or unmarking what is not there, changes nothing, because the record is a
        // set.
        done.insert(std::string(id));
    } else {
        done.erase(std::string(id));
    }
}

double PlaybookProgress::fraction(IncidentSituation situation) const {
    const auto& list = Playbook::steps(situation);
    // Avoids dividing zero by zero, which would give NaN.
    if (list.empty()) return 0;
    std::size_t count = 0;
    // Counting goes over the list and not over the record, so marks for other situations, found
    // steps and unregistered texts do not count, and the result cannot exceed 1.
    for (const auto& s : list)
        if (done.contains(s.id)) ++count;
    // Both counts are converted before the division; whole-number division would give 0 for every
    // unfinished list.
    return static_cast<double>(count) / static_cast<double>(list.size());
}

OrderedJson PlaybookProgress::toJson() const {
    OrderedJson list = OrderedJson::array();
    // The set is sorted, so the same marks give the same text whatever order they were made in.
    for (const auto& id : done) list.push_back(id);
    OrderedJson out = OrderedJson::object();
    out["done"] = std::move(list);
    return out;
}

// The shape is checked from the outside in: an object, then the "done" key, then an array, then a
// string in each element. A failure throws, and as the result is still a local value, the caller
// gets no half-filled record.
PlaybookProgress PlaybookProgress::fromJson(const nlohmann::json& json) {
    json_coding::requireObject(json);
    const auto& list = json_coding::required(json, "done");
    if (!list.is_array()) json_coding::typeMismatch(list, "array");
    PlaybookProgress out;
    // Repeated texts collapse into one, and unregistered ones are kept so that they survive being
    // written out again.
    for (const auto& element : list) out.done.insert(json_coding::readString(element));
    return out;
}

}  // namespace tarnu
