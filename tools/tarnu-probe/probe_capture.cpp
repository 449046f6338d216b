// Probe operations on running another program for its output, and on the
// quarantine attribute of a file.
#include <string>
#include <vector>

#include "core/foundation/bounded_capture.h"
#include "core/foundation/quarantine_probe.h"
#include "core/base/unicode.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

// Registers two commands: one runs a program under a time budget and an output cap, the other
// reports a file's quarantine state. Each handler uses up its arguments and calls `done()` first,
// so a bad command line ends in a usage error before a program starts or a path is probed. The
// core call then returns one of several cases, whose name is printed.
double parseBudget(const std::string& text) {
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        // `stod` stops at the first character it cannot use: "10s" gives 10 with 2 of 3 characters
        // used, and falls through to the usage error, as does text that makes `stod` throw.
        if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
    throw UsageError("--budget: not a number: " + text);
}

// Runs PROGRAM with the C environment (or --env entries) and prints the
// outcome, with status and output for "exited".
const Command run{"capture", "run",
                  "[--budget SECONDS] [--max-output BYTES] [--directory DIR] [--env NAME=VALUE]... "
                  "[--include-errors] [--] PROGRAM [ARG...]",
                  [](Args& args) {
                      const double budget = parseBudget(args.option("--budget").value_or("10"));
                      const long long maxOutput =
                          parseInteger(args.option("--max-output").value_or("1048576"), "--max-output");
                      const std::optional<std::string> directory = args.option("--directory");
                      std::vector<std::string> environment;
                      while (auto entry = args.option("--env")) environment.push_back(*entry);
                      // A single --env entry replaces the C environment instead of adding to it:
                      // with --env A=1 the program gets that one entry.
                      if (environment.empty()) environment = BoundedCapture::cEnvironment();
                      const bool includeErrors = args.flag("--include-errors");
                      const std::string program = args.requiredPositional("PROGRAM");
                      std::vector<std::string> arguments;
                      while (auto word = args.positional()) arguments.push_back(*word);
                      args.done();

                      const auto outcome = BoundedCapture::run(program, arguments, environment, directory, budget,
                                                               maxOutput, includeErrors);
                      nlohmann::json out{{"outcome", std::string(BoundedCapture::caseName(outcome))}};
                      if (const auto* exited = std::get_if<BoundedCapture::Outcome::Exited>(&outcome.value)) {
                          out["status"] = exited->status;
                          // JSON strings must be UTF-8 but a program can write any bytes, so the
                          // printed text may differ from what was captured.
                          out["output"] = unicode::repairUtf8(exited->output);
                      }
                      printJson(out);
                      return 0;
                  }};

const Command state{"quarantine", "state", "PATH", [](Args& args) {
    const std::string path = args.requiredPositional("PATH");
    args.done();
    const auto result = QuarantineProbe::state(path, QuarantineProbe::live);
    nlohmann::json out{{"state", std::string(QuarantineProbe::caseName(result))}};
    // A result holds one case at a time, so "empty" and "errno" never appear together; the key
    // that does not apply is left out, not null.
    if (const auto* present = std::get_if<QuarantineProbe::State::Present>(&result.value)) out["empty"] = present->empty;
    if (const auto* unreadable = std::get_if<QuarantineProbe::State::Unreadable>(&result.value)) {
        out["errno"] = unreadable->error;
    }
    printJson(out);
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
