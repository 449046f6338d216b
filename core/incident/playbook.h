#pragma once
// Recovery playbooks: an ordered checklist for each incident situation,
// two steps offered only when something particular was found, where each
// step is done and the outside pages it points to, and the user's progress.
// Step identifiers are the keys of the texts the window shows.
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"
#include "core/incident/incident_finding.h"

namespace tarnu {

enum class PlaybookPlace { anotherDevice, noDevice, thisMac };
std::string_view toString(PlaybookPlace value);
std::optional<PlaybookPlace> parsePlaybookPlace(std::string_view raw);
std::span<const PlaybookPlace> allPlaybookPlaces();

enum class PlaybookLink {
    seal911Bot,
    seal911Email,
    revokeCash,
    ic3,
    actionFraud,
    chainabuse,
    githubTokens,
    githubKeys,
    awsIam,
    npmTokens,
};
std::string_view toString(PlaybookLink value);
std::optional<PlaybookLink> parsePlaybookLink(std::string_view raw);
std::span<const PlaybookLink> allPlaybookLinks();
// The address of the outside page or contact.
std::string_view urlOf(PlaybookLink link);

struct PlaybookStep {
    std::string id;
    IncidentSituation situation;
    PlaybookPlace place;
    std::vector<PlaybookLink> links;

    bool operator==(const PlaybookStep&) const = default;
};

struct PlaybookFoundStep {
    std::string id;
    PlaybookPlace place;
    std::vector<PlaybookLink> links;

    bool operator==(const PlaybookFoundStep&) const = default;
};

namespace Playbook {
const std::vector<PlaybookStep>& crypto();
const std::vector<PlaybookStep>& developer();
const std::vector<PlaybookStep>& general();
const std::vector<PlaybookStep>& steps(IncidentSituation situation);
// Crypto, then developer, then general: 22 steps.
const std::vector<PlaybookStep>& all();
const std::vector<PlaybookFoundStep>& found();
// The 24 identifiers of every list.
const std::set<std::string, std::less<>>& registeredIDs();
}  // namespace Playbook

struct PlaybookProgress {
    std::set<std::string> done;

    // Adds or removes a registered identifier; any other text changes
    // nothing.
    void set(std::string_view id, bool isDone);
    // The share of the situation's steps that are done, 0 to 1.
    double fraction(IncidentSituation situation) const;

    // {"done": [ids]}; decoding needs "done" and keeps every text in it.
    OrderedJson toJson() const;
    static PlaybookProgress fromJson(const nlohmann::json& json);

    bool operator==(const PlaybookProgress&) const = default;
};

}  // namespace tarnu
