/*
 * Turns a helper's answer into a pass or a PackError. checkRegex and checkYara each build a
 * request and hand it to exchange(), which runs one helper process for one request and one reply
 * and returns a JSON object; they then test the shape of that object before quoting from it. A
 * well-formed refusal becomes malformedRule with the helper's word in it. A missing helper, a
 * failed exchange or a malformed reply becomes resource, so it is not blamed on the pack's rules.
 */
#include "packs/validator/rule_compile.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/base/clock.h"
#include "helperkit/frame_codec.h"
#include "helperkit/helper_child.h"
#include "helperkit/helper_programs.h"
#include "helperkit/sandbox_launcher.h"
#include "packs/format/pack_error.h"
#include "packs/format/pack_limits.h"
#include "packs/format/yara_source.h"

namespace tarnu::RuleCompile {

namespace {

using Code = PackError::Code;

struct Helper {
    const char* name;
    std::vector<std::string> arguments;
    std::int64_t requestCap;
};

[[noreturn]] void unfinished(const Helper& helper, const std::string& where) {
    throw PackError(Code::resource, where, std::string(helper.name) + " could not finish checking it");
}

double secondsSince(Instant start) {
    return std::chrono::duration<double>(ContinuousClock::now() - start).count();
}

// One request and its reply frame, or a refusal as unfinished.
nlohmann::json exchange(const Helper& helper, const std::optional<std::filesystem::path>& location,
                        const std::optional<std::string>& request, double budget, const std::string& where) {
    // Tested before the request, which both callers leave empty when there is no helper; in the
    // other order a missing helper would be reported as unfinished.
    if (!location) throw PackError(Code::resource, where, std::string(helper.name) + " is unavailable");
    if (!request) unfinished(helper, where);
    // Taken before the launch, so start-up is paid from the same budget: of 2.0 seconds, a launch
    // of 0.5 leaves 1.5 for the exchange.
    const Instant start = ContinuousClock::now();
    const auto process = SandboxLauncher::start(location->string(), helper.arguments, budget, HelperQoS::utility);
    if (!process) unfinished(helper, where);
    const auto reap = [&] {
        process->kill();
        process->finish();
    };
    const double left = budget - secondsSince(start);
    if (!(left > 0)) {
        reap();
        unfinished(helper, where);
    }
    // Write and read share the time left. A request above the cap fails in write and ends as an
    // empty reply.
    std::optional<std::string> reply = process->deadline(left, [&]() -> std::optional<std::string> {
        if (!FrameCodec::write(*request, *process, helper.requestCap)) return std::nullopt;
        const auto frame = FrameCodec::read(*process, replyCap);
        if (!frame || !*frame) return std::nullopt;
        return **frame;
    });
    // Measured before reaping, so the time spent ending the child does not count. A complete reply
    // that came late is still refused.
    const bool late = secondsSince(start) > budget;
    reap();
    if (late || !reply) unfinished(helper, where);
    try {
        nlohmann::json decoded = nlohmann::json::parse(*reply);
        if (!decoded.is_object()) unfinished(helper, where);
        return decoded;
    } catch (const nlohmann::json::exception&) {
        unfinished(helper, where);
    }
}

// A member that is present and not null.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    // The pointer leads into `object`, which must outlive it. A null member counts as absent, so
    // "set":null is the same as no set.
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

const Helper& regexHelper() {
    static const Helper helper{HelperPrograms::regex.data(), {}, regexRequestCap};
    return helper;
}

const Helper& yaraHelper() {
    static const Helper helper{HelperPrograms::yara.data(), {"--compile"}, yaraRequestCap};
    return helper;
}

}  // namespace

// Plain ASCII ranges, so the locale has no say: "nfa-too-big" passes, while "a.b", "two words" and
// 41 letters do not.
bool isReplyWord(std::string_view word) {
    if (word.empty() || word.size() > 40) return false;
    for (const char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

void checkRegex(const std::vector<RegexRule>& rules, const std::string& where,
                const std::optional<std::filesystem::path>& helper, double budget) {
    const Helper& h = regexHelper();
    std::optional<std::string> request;
    if (helper) {
        // dump() throws on a pattern that is not valid UTF-8; the request then stays empty and
        // exchange() refuses it as unfinished.
        try {
            nlohmann::ordered_json message;
            message["op"] = "load";
            nlohmann::ordered_json patterns = nlohmann::ordered_json::array();
            // Sent in the order of `rules`, because the reply refers to a rule by its index in
            // this array.
            for (const auto& r : rules) patterns.push_back(r.pattern);
            message["patterns"] = std::move(patterns);
            request = message.dump();
        } catch (const nlohmann::json::exception&) {
        }
    }
    const nlohmann::json reply = exchange(h, helper, request, budget, where);
    const nlohmann::json* ok = member(reply, "ok");
    if (!ok || !ok->is_boolean()) unfinished(h, where);
    const nlohmann::json* set = member(reply, "set");
    const nlohmann::json* errors = member(reply, "errors");
    if (set && !set->is_string()) unfinished(h, where);
    if (errors && !errors->is_array()) unfinished(h, where);
    // A pass must carry no complaint: even an empty errors array beside a true ok is refused.
    if (ok->get<bool>()) {
        if (set || errors) unfinished(h, where);
        return;
    }
    if (set && !isReplyWord(set->get_ref<const std::string&>())) unfinished(h, where);
    // The lowest index is reported, whatever the order of the errors: with 3 and then 1 listed,
    // rule 1 is named. One bad entry spoils the whole reply, even after a good one.
    std::optional<std::size_t> lowest;
    std::string reason;
    if (errors) {
        for (const auto& error : *errors) {
            if (!error.is_object()) unfinished(h, where);
            const nlohmann::json* index = member(error, "index");
            const nlohmann::json* why = member(error, "reason");
            if (!index || !index->is_number_integer() || !why || !why->is_string()) unfinished(h, where);
            // An unsigned value beyond the signed range comes out negative here and fails the
            // range test.
            const auto i = index->get<std::int64_t>();
            if (i < 0 || i >= static_cast<std::int64_t>(rules.size())) unfinished(h, where);
            const std::string& text = why->get_ref<const std::string&>();
            if (!isReplyWord(text)) unfinished(h, where);
            if (!lowest || static_cast<std::size_t>(i) < *lowest) {
                lowest = static_cast<std::size_t>(i);
                reason = text;
            }
        }
    }
    // A rule error wins over a set error when the reply gives both.
    if (lowest)
        throw PackError(Code::malformedRule, where,
                        "rule " + rules[*lowest].rule + " does not compile in tarnu-regex (" + reason + ")");
    if (set)
        throw PackError(Code::malformedRule, where,
                        "the set does not compile in tarnu-regex (" + set->get<std::string>() + ")");
    // A false ok with neither a rule error nor a set word leaves nothing to quote.
    unfinished(h, where);
}

void checkYara(const std::vector<SealedSources::YaraSource::Piece>& pieces, const std::string& source,
               const std::vector<std::string>& rules, const std::optional<std::filesystem::path>& helper,
               double budget) {
    const Helper& h = yaraHelper();
    // Named in each refusal that cannot be placed in a particular file.
    const std::string first = pieces.empty() ? std::string(".") : pieces.front().path;
    const std::optional<std::string> request = helper ? YaraSealed::compileMessage(source, rules) : std::nullopt;
    const nlohmann::json reply = exchange(h, helper, request, budget, first);
    const nlohmann::json* ok = member(reply, "ok");
    if (!ok || !ok->is_boolean()) unfinished(h, first);
    const nlohmann::json* code = member(reply, "code");
    const nlohmann::json* at = member(reply, "at");
    if (code && !code->is_string()) unfinished(h, first);
    if (at && !at->is_number_integer()) unfinished(h, first);
    if (ok->get<bool>()) {
        if (code || at) unfinished(h, first);
        return;
    }
    if (!code || !isReplyWord(code->get_ref<const std::string&>())) unfinished(h, first);
    const std::string& word = code->get_ref<const std::string&>();
    if (at) {
        const std::int64_t offset = at->get<std::int64_t>();
        // Seen from the back, the first piece that starts at or before the offset is the one
        // holding it. With pieces at 0 and 27, offset 30 is byte 3 of the second, while offset 3
        // passes over the second and lands in the first. A negative offset matches no piece and
        // falls through to the refusal below.
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
            if (piece->start > offset) continue;
            if (const auto name = tarnu::YaraSource::rule(offset - piece->start, piece->bytes, PackLimits::standard()))
                throw PackError(Code::malformedRule, piece->path,
                                "rule " + *name + " does not compile in tarnu-yara (" + word + ")");
            break;
        }
    }
    throw PackError(Code::malformedRule, first, "it does not compile in tarnu-yara (" + word + ")");
}

}  // namespace tarnu::RuleCompile
