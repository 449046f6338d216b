/*
 * Serves three modes over framed input and output: compiling rules for a report, judging one block
 * of data with a single verdict, and scanning a series of blocks. runMode dispatches to a mode
 * function that never returns. Each of them reads one request frame, checks it against its own
 * limits and compiles the source before touching any data. Malformed requests end the process as
 * protocol errors, while rules that do not compile or are not public are reported as ordinary
 * results. The encoders and sealVerdict turn those results into replies without doing any input or
 * output.
 */
#include "helpers/tarnu-yara/yara_helper.h"

#include <cstring>
#include <memory>
#include <unordered_set>

namespace tarnu::yara {
namespace {

namespace rt = HelperRuntime;

constexpr std::uint64_t compileFrameMax = 1'048'576;
constexpr std::size_t compileSourceMax = 524'288;
constexpr std::size_t compileRulesMax = 256;

constexpr std::uint64_t sealFrameMax = 1'048'576;
constexpr std::size_t sealSourceMax = 524'288;
constexpr std::size_t sealRulesMax = 256;
constexpr std::uint64_t sealDataMax = 8'388'608;
constexpr rt::Instant sealAllowance = 600'000'000;
// Longer than the 0.6 s allowance, so in seal mode the watchdog can end the process before a scan
// uses up this limit.
constexpr int sealScanSeconds = 1;

constexpr std::uint64_t scanFrameMax = 2'097'152;
constexpr std::size_t scanSourceMax = 1'048'576;
constexpr std::size_t scanRulesMax = 4'096;
constexpr std::uint64_t scanDataMax = 805'306'368;
constexpr rt::Instant scanAllowance = 75'000'000'000;
constexpr int scanScanSeconds = 16;
constexpr std::size_t scanReplyMax = 65'536;

const std::string failedReply = R"({"unfinished":"failed"})";

bool allDifferent(const std::vector<std::string>& names) {
    // The views borrow from names, which outlives the set.
    std::unordered_set<std::string_view> seen;
    for (const auto& n : names)
        if (!seen.insert(n).second) return false;
    return true;
}

// False also when compilation left no rules, so a true result means compiled.rules can be
// dereferenced.
bool isPublic(const Compiled& compiled, const std::vector<std::string>& rules) {
    return compiled.rules && compiled.rules->allPublic(rules);
}

// Takes no data and starts no watchdog. Failing rules still exit with exitOK, because the outcome
// is in the reply.
[[noreturn]] void compileMode(rt::Output& output) {
    rt::Input input;
    const auto frame = rt::readFrame(input, compileFrameMax);
    if (!frame) rt::exit(rt::exitOK);
    const auto request = decodeRequest(*frame, Mode::compile);
    if (!request || request->source.size() > compileSourceMax || request->rules.size() > compileRulesMax)
        rt::exitProtocol();
    const Compiled compiled = compileRules(request->source);
    const std::string reply = encodeCompileReply(compiled, isPublic(compiled, request->rules));
    rt::writeFrame(output, reply);
    rt::exit(rt::exitOK);
}

[[noreturn]] void sealMode(rt::Output& output, rt::Instant start) {
    rt::startWatchdog(start + sealAllowance);
    rt::Input input;
    const auto frame = rt::readFrame(input, sealFrameMax);
    if (!frame) rt::exit(rt::exitOK);
    const auto request = decodeRequest(*frame, Mode::seal);
    if (!request) rt::exitProtocol();
    if (request->source.size() > sealSourceMax) rt::exitProtocol();
    if (request->rules.empty() || request->rules.size() > sealRulesMax) rt::exitProtocol();
    // Symbols pair with rules by position, so sealVerdict can use one index for both lists.
    if (request->symbols.size() != request->rules.size()) rt::exitProtocol();
    if (!allDifferent(request->rules)) rt::exitProtocol();
    // 0 and 1 are taken by "nothing matched" and "failed", and the verdict stops at 15.
    for (auto s : request->symbols)
        if (s < 2 || s > 15) rt::exitProtocol();
    Compiled compiled = compileRules(request->source);
    // Rules that are not public are dropped, which gives the same verdict 1 as a failed compile.
    // The data frame is still required first.
    if (!isPublic(compiled, request->rules)) compiled.rules.reset();
    const auto data = rt::readFrame(input, sealDataMax);
    if (!data) rt::exitProtocol();
    int verdict = 1;
    if (compiled.rules) verdict = sealVerdict(compiled.rules->scan(*data, sealScanSeconds), *request);
    rt::finish(output, verdict);
}

[[noreturn]] void scanMode(rt::Output& output, rt::Instant start) {
    // A single 75 s deadline, counted from the process start, covers loading and all the scans
    // together.
    rt::startWatchdog(start + scanAllowance);
    rt::Input input;
    const auto frame = rt::readFrame(input, scanFrameMax);
    if (!frame) rt::exit(rt::exitOK);
    const auto request = decodeRequest(*frame, Mode::scan);
    if (!request) rt::exitProtocol();
    if (request->source.size() > scanSourceMax) rt::exitProtocol();
    if (request->rules.empty() || request->rules.size() > scanRulesMax) rt::exitProtocol();
    if (!allDifferent(request->rules)) rt::exitProtocol();
    const Compiled compiled = compileRules(request->source);
    const bool ok = isPublic(compiled, request->rules);
    // The load reply goes out before the exit, so the parent learns why no scan will follow.
    rt::writeFrame(output, encodeLoadReply(compiled, ok));
    if (!ok) rt::exit(rt::exitOK);
    for (;;) {
        const auto data = rt::readFrame(input, scanDataMax);
        // End of input between blocks is the normal way to stop a scan session.
        if (!data) rt::exit(rt::exitOK);
        rt::writeFrame(output, encodeScanReply(compiled.rules->scan(*data, scanScanSeconds), request->rules));
    }
}

}  // namespace

// Seal is the fallback for a missing or unknown argument; arguments after the first are ignored.
Mode modeOf(int argc, const char* const* argv) {
    if (argc < 2 || argv[1] == nullptr) return Mode::seal;
    if (std::strcmp(argv[1], "--compile") == 0) return Mode::compile;
    if (std::strcmp(argv[1], "--scan") == 0) return Mode::scan;
    return Mode::seal;
}

// A compile failure takes precedence over the public check, which is false in that case anyway.
// The position is added only when the failure has one.
std::string encodeCompileReply(const Compiled& compiled, bool allPublic) {
    if (compiled.failure) {
        std::string out = R"({"ok":false,"code":")" + compiled.failure->code + "\"";
        if (compiled.failure->at) out += ",\"at\":" + std::to_string(*compiled.failure->at);
        return out + "}";
    }
    if (!allPublic) return R"({"ok":false,"code":"not-public"})";
    return R"({"ok":true})";
}

// Differs from the compile reply in its key, "error" for "code", and carries no position.
std::string encodeLoadReply(const Compiled& compiled, bool allPublic) {
    if (compiled.failure) return R"({"ok":false,"error":")" + compiled.failure->code + "\"}";
    if (!allPublic) return R"({"ok":false,"error":"not-public"})";
    return R"({"ok":true})";
}

std::string encodeScanReply(const ScanOutcome& outcome, const std::vector<std::string>& rules) {
    if (outcome.kind == ScanOutcome::Kind::failed) return failedReply;
    if (outcome.kind == ScanOutcome::Kind::saturated) return R"({"unfinished":"saturated"})";
    const std::unordered_set<std::string_view> matched(outcome.matched.begin(), outcome.matched.end());
    std::string out = R"({"matched":[)";
    bool first = true;
    // Walks the requested rules, so the reply keeps their order and leaves out matches nobody
    // asked for.
    for (const auto& name : rules) {
        if (!matched.contains(name)) continue;
        if (!first) out.push_back(',');
        first = false;
        appendJsonString(out, name);
        // Stops early instead of building a huge reply. The check after the loop is still needed
        // for the two closing characters: 65,535 bytes pass here and become 65,537. An oversized
        // list is reported as failed, not cut short.
        if (out.size() > scanReplyMax) return failedReply;
    }
    out += "]}";
    if (out.size() > scanReplyMax) return failedReply;
    return out;
}

// The first matching rule in request order wins. With rules a and b, symbols 5 and 9, and both
// matching, the verdict is 5. A scan that did not finish gives 1, never 0.
int sealVerdict(const ScanOutcome& outcome, const Request& request) {
    if (outcome.kind != ScanOutcome::Kind::done) return 1;
    const std::unordered_set<std::string_view> matched(outcome.matched.begin(), outcome.matched.end());
    for (std::size_t k = 0; k < request.rules.size(); ++k)
        if (matched.contains(request.rules[k])) return request.symbols[k];
    return 0;
}

void runMode(Mode mode, rt::Output& output, rt::Instant start) {
    // The cases need no break because the mode functions do not return; only a value outside the
    // three modes reaches the line after the switch.
    switch (mode) {
        case Mode::compile: compileMode(output);
        case Mode::seal: sealMode(output, start);
        case Mode::scan: scanMode(output, start);
    }
    rt::exitProtocol();
}

}  // namespace tarnu::yara
