// Probe operations on the guard host's state record: read a record body
// leniently, and save or load it through the sealed store under a home
// folder, with a key (or none) and a saved-once mark in the application's
// defaults domain.
#include <iostream>
#include <memory>

#include "core/guard-host/host_state_store.h"
#include "platform/log.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

// Feeds a state record from standard input, or from the sealed store, through the host's own code
// and prints the result as JSON. The read and save commands share readRecord, which prints its own
// error, so they only return 1 when it gives nothing. The save and load commands share storeOf,
// which takes their options and closes the argument list, so a further option would have to be
// taken before that call.
nlohmann::json logLines(const log::Capture& capture) {
    nlohmann::json lines = nlohmann::json::array();
    for (const auto& e : capture.entries()) lines.push_back(e.category + ": " + e.message);
    return lines;
}

// The record read from standard input, with the log lines of the reading;
// exits 1 with the error when the record does not read.
std::optional<HostState> readRecord(nlohmann::json& log) {
    // Must exist before the record is parsed, so that messages logged during parsing are caught.
    // The lines are copied out while it is still alive; when parsing fails, the caller's log value
    // stays as it was.
    log::Capture capture;
    try {
        HostState state = HostState::fromJson(readJsonInput());
        log = logLines(capture);
        return state;
    } catch (const nlohmann::json::exception& e) {
        // Only JSON errors and pack identity errors become a printed error; other exceptions pass
        // through to the caller.
        printJson({{"error", e.what()}});
    } catch (const PackIdentityError& e) {
        printJson({{"error", e.what()}});
    }
    return std::nullopt;
}

SealedHostStateStore storeOf(Args& args) {
    const std::string home = args.requiredOption("--home");
    // Stays empty without --key, which builds a store without a key. A key that is given must
    // decode to 32 bytes, that is 64 hex digits; a wrong one is a usage error and does not fall
    // back to no key.
    std::optional<SymmetricKey> key;
    if (const auto hex = args.option("--key")) {
        key = SymmetricKey::make(parseHex(*hex, "--key"));
        if (!key) throw UsageError("--key needs 32 bytes");
    }
    const std::string mark = args.requiredOption("--mark");
    args.done();
    auto defaults = std::make_shared<FileUserDefaults>(FileUserDefaults::application(home));
    return SealedHostStateStore(SealedHostStateStore::defaultURL(home), std::move(key),
                                SavedOnceMark::userDefaults(mark, std::move(defaults)));
}

const char* outcomeText(HostStateWriteOutcome outcome) {
    switch (outcome) {
        case HostStateWriteOutcome::persisted: return "persisted";
        case HostStateWriteOutcome::sessionOnly: return "sessionOnly";
        case HostStateWriteOutcome::failed: return "failed";
    }
    // Reached only for a value outside the enumeration, which is then reported as a failure.
    return "failed";
}

const Command readCommand{"host-state", "read", "< body.json", [](Args& args) {
    args.done();
    nlohmann::json log;
    const auto state = readRecord(log);
    if (!state) return 1;
    std::size_t high = 0;
    // Used for the two counts only; "state" below prints the record that was read, not this
    // selection.
    const auto kept = HostState::keptRows(state->rows);
    for (const auto& row : kept) high += row.notice.risk == RiskLevel::high ? 1 : 0;
    OrderedJson out = OrderedJson::object();
    out["state"] = state->toJson();
    out["keptRows"] = kept.size();
    out["keptHighRows"] = high;
    // The log was collected in the plain JSON type, and goes through its text form to become the
    // ordered type used for this output.
    out["log"] = OrderedJson::parse(log.dump());
    printOrdered(out);
    return 0;
}};

const Command saveCommand{"host-state", "save", "--home H [--key HEX] --mark NAME < body.json", [](Args& args) {
    // Built before standard input is read, so wrong options are refused without waiting for a
    // record.
    const SealedHostStateStore store = storeOf(args);
    nlohmann::json log;
    const auto state = readRecord(log);
    if (!state) return 1;
    const HostStateWriteOutcome outcome = store.saveAcknowledged(*state);
    printJson({{"outcome", outcomeText(outcome)}});
    // sessionOnly also exits 0, so a script that must know whether the record was persisted has to
    // read "outcome".
    return outcome == HostStateWriteOutcome::failed ? 1 : 0;
}};

const Command loadCommand{"host-state", "load", "--home H [--key HEX] --mark NAME", [](Args& args) {
    const SealedHostStateStore store = storeOf(args);
    const HostStateLoad load = store.load();
    OrderedJson out = OrderedJson::object();
    // The pointer comes from load, which therefore has to stay in scope while the state is
    // printed. Without a state, the answer tells a lost record from a fresh start.
    if (const HostState* state = load.loaded()) {
        out["load"] = "state";
        out["state"] = state->toJson();
    } else {
        out["load"] = load.isLost() ? "lost" : "fresh";
    }
    out["savedStateUnavailableWithoutKey"] = store.savedStateUnavailableWithoutKey();
    printOrdered(out);
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
