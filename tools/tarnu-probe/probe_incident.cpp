// Probe operations on the values of incident findings: texts from the
// machine reduced to what a finding may carry.
#include "core/incident/incident_finding.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

nlohmann::json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

const Command path{"incident", "path", "--home DIR < path", [](Args& args) {
    const std::string home = args.requiredOption("--home");
    args.done();
    const IncidentDetail detail = IncidentDetail::path(readInput(), home);
    printJson(nlohmann::json::parse(detail.toJson().dump()));
    return 0;
}};

const Command domain{"incident", "domain", "< host", [](Args& args) {
    args.done();
    const auto d = ETLDPlusOne::make(readInput());
    printJson(optionalText(d ? std::optional(d->rawValue()) : std::nullopt));
    return 0;
}};

const Command day{"incident", "day", "< stamp text", [](Args& args) {
    args.done();
    const auto n = DayStamp::fromRawValue(readInput()).dayNumber();
    printJson(n ? nlohmann::json(*n) : nlohmann::json(nullptr));
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
