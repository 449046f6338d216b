// The regex helper's requests, and what a decoded request makes the helper
// do: a load compiles its patterns, and a compiled set is matched against
// the patterns themselves and the views of the request. The reply texts are
// written as the helper writes them. The lazy automaton, when it finishes,
// must find what the simulation finds, and the simulation what its plain
// walk finds.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "helpers/tarnu-regex/byte_regex.h"
#include "helpers/tarnu-regex/regex_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu::regex;
    static const MonotonicClock clock;
    const std::optional<Request> request = decodeRequest(tarnu::fuzz::text(data, size));
    if (!request || !request->patterns) return 0;
    CompileResult compiled = compileSet(*request->patterns);
    encodeLoadReply(compiled);
    if (!compiled.set) return 0;
    std::vector<std::string> views = *request->patterns;
    if (request->views) views.insert(views.end(), request->views->begin(), request->views->end());
    if (views.size() > maxViews) views.resize(maxViews);
    encodeMatchReply(matchViews(*compiled.set, views, clock));
    for (const std::string& view : views) {
        if (view.size() > 4096) continue;
        std::vector<std::uint32_t> simulated = compiled.set->simulate(view);
        if (simulated != compiled.set->simulatePlain(view)) std::abort();
        auto lazy = compiled.set->lazyScan(view, clock.now() + matchDeadlineNs, clock);
        if (lazy.end != CompiledSet::LazyEnd::finished) continue;
        std::sort(lazy.hits.begin(), lazy.hits.end());
        std::sort(simulated.begin(), simulated.end());
        if (lazy.hits != simulated) std::abort();
    }
    return 0;
}
