// A read-out of what the user's decisions left in the host, for the probe.
#include "core/guard-host/guard_host.h"
#include "core/host/host_state_dates.h"

namespace tarnu {

// Builds a JSON snapshot of the decision state without changing it; the caller must already be
// isolated to the host. Released entries are reported only as a count.
nlohmann::json GuardHost::decisions() const {
    requireIsolated("decisions");
    const DateCoding dates = hostStateDateCoding();
    const auto when = [&](const std::optional<Date>& at) {
        // An unset date becomes null, so its key is still present in the result.
        return at ? nlohmann::json(dates.seconds(*at)) : nlohmann::json(nullptr);
    };
    // Starting from an explicit object makes an empty map read as {} rather than null.
    nlohmann::json off = nlohmann::json::object();
    for (const auto& [id, epoch] : offEpoch_) off[id.rawValue] = epoch;
    nlohmann::json handled = nlohmann::json::array();
    // Goes through text, so the element is rebuilt as a plain nlohmann::json value.
    for (const HandledChoice& c : handled_) handled.push_back(nlohmann::json::parse(c.toJson(dates).dump()));
    return {
        {"pasteIntent", pasteIntent_},
        {"pasteRevision", pasteRevision_},
        {"offEpoch", std::move(off)},
        {"resetAt", when(resetAt_)},
        {"savedStateUnavailableAt", when(savedStateUnavailableAt_)},
        {"tagsSaved", tagsSaved_},
        {"handled", std::move(handled)},
        {"released", released_.size()},
    };
}

}  // namespace tarnu
