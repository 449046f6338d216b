// Probe operations on package version ordering.
#include "core/repo-state/package_version_order.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

PackageVersionGrammar grammarArgument(Args& args) {
    const std::string text = args.requiredPositional("grammar (semver or pep440)");
    const auto grammar = parsePackageVersionGrammar(text);
    if (!grammar) throw UsageError("unknown grammar: " + text);
    return *grammar;
}

// Prints "lower", "same" or "higher" for the first version against the
// second, or null when either does not read.
const Command compare{"versions", "compare", "semver|pep440 FIRST SECOND", [](Args& args) {
    const PackageVersionGrammar grammar = grammarArgument(args);
    const std::string first = args.requiredPositional("first version");
    const std::string second = args.requiredPositional("second version");
    args.done();
    const auto order = PackageVersionOrder::order(first, second, grammar);
    if (!order) {
        printJson(nullptr);
    } else {
        printJson(*order < 0 ? "lower" : *order > 0 ? "higher" : "same");
    }
    return 0;
}};

const Command readsCommand{"versions", "reads", "semver|pep440 VERSION", [](Args& args) {
    const PackageVersionGrammar grammar = grammarArgument(args);
    const std::string version = args.requiredPositional("version");
    args.done();
    printJson(PackageVersionOrder::reads(version, grammar));
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
