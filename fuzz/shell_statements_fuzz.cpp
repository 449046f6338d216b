// The shell scan's statement walk against the whole scan of the same text:
// the same statements, stage for stage, in parts that begin and end them in
// turn, and the same substitutions and comment tails. A first byte other
// than 0 stops the walk after that many statements; what it kept is then
// the start of what the scan keeps.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "fuzz/fuzz_input.h"
#include "rules/shell/shell_scan.h"

namespace {

bool startsWith(const std::vector<std::string>& whole, const std::vector<std::string>& start) {
    return start.size() <= whole.size() && std::equal(start.begin(), start.end(), whole.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const auto [pick, text] = fuzz::split(data, size);
    const ShellScan whole(text);
    const std::size_t stopAfter = pick == 0 ? std::numeric_limits<std::size_t>::max() : pick;
    std::size_t statement = 0;
    std::size_t stage = 0;
    const ShellScan::Walked walked = ShellScan::eachStatement(text, [&](const ShellScan::StatementPart& part) {
        if (part.stages.empty() || part.begins != (stage == 0) || statement >= whole.statements.size()) std::abort();
        const auto expected = whole.statements[statement];
        for (const ShellScan::Stage& s : part.stages)
            if (stage >= expected.size() || !(expected[stage++] == s)) std::abort();
        if (part.ends) {
            if (stage != expected.size()) std::abort();
            ++statement;
            stage = 0;
        }
        return statement < stopAfter;
    });
    if (walked.cut) std::abort();
    if (statement < stopAfter) {
        if (statement != whole.statements.size() || walked.substitutions != whole.substitutions ||
            walked.commentTails != whole.commentTails)
            std::abort();
    } else if (!startsWith(whole.substitutions, walked.substitutions) ||
               !startsWith(whole.commentTails, walked.commentTails)) {
        std::abort();
    }
    return 0;
}
