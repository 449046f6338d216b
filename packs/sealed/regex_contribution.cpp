/*
 * Talks JSON to the regex helper in two ways. A RegexContribution keeps one helper process: the
 * constructor loads the patterns, and each hits() call sends views and turns the returned indices
 * back into rule names. Both go through exchange(), and a failed or malformed reply ends in
 * stop(), after which hits() returns nothing. sealedWorker() keeps no process here; it prepares
 * one request and passes it to the general sealed worker.
 */
#include "packs/sealed/regex_contribution.h"

#include "packs/validator/sealed_sources.h"

#include <nlohmann/json.hpp>

#include "helperkit/frame_codec.h"
#include "helperkit/sandbox_launcher.h"
#include "packs/sealed/sealed_worker.h"

namespace tarnu {

namespace {

// A null member counts as absent, so a reply with "set": null reads the same as one without it.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// Gives nothing for a missing reply, for text that is not JSON, and for JSON that is not an
// object, so callers can look up members directly.
std::optional<nlohmann::json> decode(const std::optional<std::string>& reply) {
    if (!reply) return std::nullopt;
    try {
        auto value = nlohmann::json::parse(*reply);
        if (value.is_object()) return value;
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

// Only the pattern text is sent. A rule is known to the helper by its position, which is why the
// order of rules_ must match what was loaded.
nlohmann::ordered_json patternsOf(const std::vector<RegexRule>& rules) {
    nlohmann::ordered_json patterns = nlohmann::ordered_json::array();
    for (const auto& r : rules) patterns.push_back(r.pattern);
    return patterns;
}

}  // namespace

RegexContribution::RegexContribution(const std::filesystem::path& helper, std::vector<RegexRule> rules)
    : rules_(std::move(rules)) {
    helper_ = SandboxLauncher::start(helper.string(), {}, startup, HelperQoS::utility);
    if (!helper_) throw LoadError{LoadError::HelperFailed{}};
    nlohmann::ordered_json load;
    load["op"] = "load";
    load["patterns"] = patternsOf(rules_);
    const auto message = SealedSources::messageText(load);
    const auto reply = decode(message ? exchange(*message) : std::nullopt);
    // Throws each time, so the code after a failed check can rely on what was checked. The helper
    // is stopped first because a destructor does not run for an object whose constructor threw.
    const auto fail = [&]() {
        stop();
        throw LoadError{LoadError::HelperFailed{}};
    };
    if (!reply) fail();
    const nlohmann::json* ok = member(*reply, "ok");
    const nlohmann::json* set = member(*reply, "set");
    const nlohmann::json* errors = member(*reply, "errors");
    if (!ok || !ok->is_boolean() || (set && !set->is_string()) || (errors && !errors->is_array())) fail();
    if (ok->get<bool>()) {
        // Success together with errors contradicts itself and is treated as a broken helper, not
        // as a refusal.
        if (set || errors) fail();
        return;
    }
    LoadError::Refused refused;
    if (set) refused.set = set->get<std::string>();
    if (errors) {
        for (const auto& error : *errors) {
            const nlohmann::json* index = error.is_object() ? member(error, "index") : nullptr;
            const nlohmann::json* reason = error.is_object() ? member(error, "reason") : nullptr;
            if (!index || !index->is_number_integer() || !reason || !reason->is_string()) fail();
            const auto i = index->get<std::int64_t>();
            // Indices come from another process and are checked before use: with 3 rules, 0 to 2
            // pass and 3 fails.
            if (i < 0 || i >= static_cast<std::int64_t>(rules_.size())) fail();
            // If an index comes twice, emplace keeps the first reason.
            refused.patterns.emplace(i, reason->get<std::string>());
        }
    }
    stop();
    throw LoadError{std::move(refused)};
}

RegexContribution::~RegexContribution() { stop(); }

// Can be called again without effect, because the pointer is cleared; a failed hits() and the
// destructor both get here.
void RegexContribution::stop() {
    if (!helper_) return;
    helper_->kill();
    helper_->finish();
    helper_.reset();
}

std::optional<std::string> RegexContribution::exchange(const std::string& message) {
    if (!helper_ || !helper_->isRunning()) return std::nullopt;
    if (static_cast<std::int64_t>(message.size()) > requestCap) return std::nullopt;
    // One deadline covers both the write and the read, so a helper that stalls at either point
    // cannot hold the caller past it.
    return helper_->deadline(deadline_, [&]() -> std::optional<std::string> {
        if (!FrameCodec::write(message, *helper_, requestCap)) return std::nullopt;
        const auto frame = FrameCodec::read(*helper_, replyCap);
        // An empty optional at either level counts as no reply.
        if (!frame || !*frame) return std::nullopt;
        return **frame;
    });
}

// Any failure stops the helper, and that includes a request larger than requestCap, which
// exchange() turns down before writing.
std::optional<RegexContribution::Hits> RegexContribution::hits(const std::vector<std::string>& views) {
    if (!helper_) return std::nullopt;
    nlohmann::ordered_json match;
    match["op"] = "match";
    match["views"] = views;
    const auto message = SealedSources::messageText(match);
    const auto reply = decode(message ? exchange(*message) : std::nullopt);
    const auto fail = [&]() -> std::optional<Hits> {
        stop();
        return std::nullopt;
    };
    if (!reply) return fail();
    const nlohmann::json* lists = member(*reply, "hits");
    const nlohmann::json* incomplete = member(*reply, "incomplete");
    if (!lists || !lists->is_array() || !incomplete || !incomplete->is_boolean()) return fail();
    // Lists are matched to views by position, so a missing or extra list would credit hits to the
    // wrong view.
    if (lists->size() != views.size()) return fail();
    Hits out;
    out.incomplete = incomplete->get<bool>();
    for (const auto& list : *lists) {
        if (!list.is_array()) return fail();
        std::vector<std::string> names;
        for (const auto& index : list) {
            if (!index.is_number_integer()) return fail();
            const auto i = index.get<std::int64_t>();
            if (i < 0 || i >= static_cast<std::int64_t>(rules_.size())) return fail();
            // With rules a and b, the lists [[0],[0,1],[]] become {a}, {a, b} and an empty entry,
            // which keeps its place for the third view.
            names.push_back(rules_[static_cast<std::size_t>(i)].rule);
        }
        out.rules.push_back(std::move(names));
    }
    return out;
}

SealedRun::Worker RegexContribution::sealedWorker(const std::filesystem::path& helper,
                                                  const std::vector<RegexRule>& rules,
                                                  const std::vector<std::uint8_t>& symbols) {
    nlohmann::ordered_json seal;
    seal["op"] = "seal";
    seal["patterns"] = patternsOf(rules);
    nlohmann::ordered_json numbers = nlohmann::ordered_json::array();
    for (const std::uint8_t s : symbols) numbers.push_back(static_cast<int>(s));
    seal["symbols"] = std::move(numbers);
    // Stays empty if the request cannot be turned into text, and is passed on like that for the
    // general worker to deal with.
    std::optional<std::vector<SealedRun::Frame>> frames;
    if (auto message = SealedSources::messageText(seal)) frames = std::vector<SealedRun::Frame>{{std::move(*message), requestCap}};
    return tarnu::sealedWorker(std::move(frames), helper, HelperQoS::utility);
}

}  // namespace tarnu
