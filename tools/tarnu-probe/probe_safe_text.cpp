// Probe operations on safe display text.
#include "core/foundation/safe_text.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

// Gives `clean` and `isolated` their shared length limit: the number after `--max`, or `noLimit`
// when the option is absent. Both read standard input once the arguments are settled and print the
// result as a JSON string.
std::int64_t maxLength(Args& args) {
    const std::optional<std::string> max = args.option("--max");
    return max ? parseInteger(*max, "--max") : SafeText::noLimit;
}

const Command clean{"safe-text", "clean", "[--max N] < text", [](Args& args) {
    const std::int64_t max = maxLength(args);
    args.done();
    printJson(SafeText::clean(readInput(), max));
    return 0;
}};

const Command isolated{"safe-text", "isolated", "[--max N] < text", [](Args& args) {
    const std::int64_t max = maxLength(args);
    args.done();
    printJson(SafeText::isolated(readInput(), max));
    return 0;
}};

// Prints a plain true or false and takes no limit, so the whole input is examined.
const Command deceptive{"safe-text", "deceptive", "< text", [](Args& args) {
    args.done();
    printJson(SafeText::isDeceptive(readInput()));
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
