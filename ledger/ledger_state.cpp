/*
 * Converts the ledger state to and from its JSON body and moves its clock forward. Decoding fills
 * a local state and hands it out only when every required field has passed, so a caller gets a
 * complete state or nothing. Advancing computes and checks the new age before it touches a member.
 */
#include "ledger/ledger_state.h"

#include "core/base/base64.h"

#include <nlohmann/json.hpp>

namespace tarnu {

namespace {

using nlohmann::json;

std::optional<std::uint64_t> unsignedNumber(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    // Only a number written as digits is one of these counts: a negative
    // one, and one written with a fraction or an exponent ("1.0", "1e3"),
    // which the reader holds as a floating-point number, are refused, as is
    // one above the unsigned 64-bit range (also read as floating point).
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    return std::nullopt;
}

// An empty string is a valid value and gives an empty vector; absent means a missing key, another
// type or bad Base64.
std::optional<std::vector<std::uint8_t>> bytesField(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return Base64::decode(it->get_ref<const std::string&>());
}

}  // namespace

std::optional<std::string> LedgerState::encode() const {
    // An explicit array makes a state without entries write `[]`. A default json value would write
    // null, which decode refuses.
    json entryArray = json::array();
    for (const auto& e : entries) {
        entryArray.push_back({{"snapshot", Base64::encode(e.snapshot)},
                              {"publisher", Base64::encode(e.publisher)},
                              {"at", e.at}});
    }
    // The library keeps object keys sorted, so the body starts with age and ends with uptime
    // whatever the order here.
    const json body = {{"boot", boot}, {"uptime", uptime}, {"age", age}, {"generation", generation},
                       {"entries", std::move(entryArray)}};
    // dump throws on text that is not UTF-8. Base64 is plain ASCII, so boot is the one field that
    // can cause it.
    try {
        return body.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<LedgerState> LedgerState::decode(std::string_view body) {
    // With exceptions off, bad text yields a discarded value, which is no object, so the next
    // check also catches syntax errors.
    const json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    LedgerState state;
    auto boot = doc.find("boot");
    if (boot == doc.end() || !boot->is_string()) return std::nullopt;
    state.boot = boot->get<std::string>();
    auto uptime = unsignedNumber(doc, "uptime");
    auto age = unsignedNumber(doc, "age");
    auto generation = unsignedNumber(doc, "generation");
    // These test presence, not value: a count of 0 passes.
    if (!uptime || !age || !generation) return std::nullopt;
    state.uptime = *uptime;
    state.age = *age;
    state.generation = *generation;
    auto entries = doc.find("entries");
    if (entries == doc.end() || !entries->is_array()) return std::nullopt;
    // One bad entry refuses the whole body. Array order is kept, and with it oldest first.
    for (const auto& item : *entries) {
        if (!item.is_object()) return std::nullopt;
        auto snapshot = bytesField(item, "snapshot");
        auto publisher = bytesField(item, "publisher");
        auto at = unsignedNumber(item, "at");
        if (!snapshot || !publisher || !at) return std::nullopt;
        state.entries.push_back(Entry{std::move(*snapshot), std::move(*publisher), *at});
    }
    return state;
}

std::optional<std::uint64_t> LedgerState::advance(std::string_view newBoot, std::uint64_t newUptime) {
    // A fresh state has an empty boot text, which an empty identifier would match as the same
    // boot.
    if (newBoot.empty()) return std::nullopt;
    // With age 100 and uptime 50, a reading of 80 in the same boot adds 30 and gives 130; in
    // another boot it adds all 80 and gives 180.
    std::uint64_t elapsed = newUptime;
    if (newBoot == boot) {
        // The unsigned subtraction below would wrap to a huge value here. An equal reading is fine
        // and adds 0.
        if (newUptime < uptime) return std::nullopt;
        elapsed = newUptime - uptime;
    }
    std::uint64_t newAge = 0;
    if (__builtin_add_overflow(age, elapsed, &newAge)) return std::nullopt;
    boot = std::string(newBoot);
    uptime = newUptime;
    age = newAge;
    return newAge;
}

}  // namespace tarnu
