// Probe operation of the repository scanner.
//
//   tarnu-probe repo scan DIR [--budget standard|extended|background] [--deadline-ms N]
//
// scan runs the full static check of DIR (default budget standard, deadline
// 10,000 ms) and prints the repository verdict in its encoded form.
#include <cstdlib>
#include <iostream>

#include "core/foundation/ordered_document.h"
#include "probe.h"
#include "probe_repo_support.h"
#include "repo/scanner/repo_scanner.h"

namespace tarnu::probe {
namespace {



const Command scanCommand{
    "repo", "scan", "DIR [--budget standard|extended|background] [--deadline-ms N]", [](Args& args) {
        const RepoScanner::Budget budget = budgetNamed(args.option("--budget").value_or("standard"));
        long long deadlineMs = 10000;
        if (const auto text = args.option("--deadline-ms")) {
            char* end = nullptr;
            deadlineMs = std::strtoll(text->c_str(), &end, 10);
            if (text->empty() || *end != '\0' || deadlineMs < 0) throw UsageError("bad --deadline-ms: " + *text);
        }
        const FileURL root = folderURL(args.requiredPositional("DIR"));
        args.done();
        const RepoVerdict verdict = RepoScanner::scan(root, std::chrono::milliseconds(deadlineMs), budget);
        std::cout << verdict.toJson().dump(-1, ' ', false, OrderedJson::error_handler_t::replace) << "\n";
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
