// The loader rules and checks over one file's text: the one-pass anchor
// search against one search per anchor, the start-word searches against
// ICU's own find(), and the skip of files that name no process start
// against the command scan.
// A disagreement stops the program.
#include <algorithm>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "repo/hidden/decode_and_run.h"
#include "repo/hidden/hidden_files.h"
#include "repo/hidden/loader_evaluation.h"
#include "repo/hidden/loader_rules.h"
#include "repo/hidden/process_commands.h"
#include "rules/engine/jit_regex.h"

namespace {

using namespace tarnu;
using namespace tarnu::LoaderRules;

void require(bool holds) {
    if (!holds) std::abort();
}

std::vector<RegexMatch> all(const icu::RegexPattern& pattern, const Text& text,
                            const std::vector<std::u16string>* starts) {
    std::vector<RegexMatch> out;
    const Utf16Range whole{Utf16Units(0), Utf16Units(text.length())};
    const RegexMatchBody body = [&](const RegexMatch& m, bool&) { out.push_back(m); };
    if (starts) {
        enumerateMatchesFast(pattern, text.utf16, whole, body, text.ascii(), *starts);
    } else {
        enumerateMatchesOnIcu(pattern, text.utf16, whole, body);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(fuzz::text(data, size));
    const Text text(input);
    for (const RuleList* list : {&scriptRules(), &markerRules(), &buildConfigRules(), &dependencyFileRules(),
                                 &pythonInstallRules(), &buildScriptRules()}) {
        for (const Rule& r : *list) {
            for (const std::string& a : r.anchors) require(text.contains(a) == (input.find(a) != std::string::npos));
            if (const auto& starts = startWords(r); !starts.empty())
                require(all(*r.pattern, text, &starts) == all(*r.pattern, text, nullptr));
        }
        LoaderRules::Clock clock{.until = tarnu::Clock::system().now() + seconds(1)};
        apply(*list, text, "f.js", clock);
    }
    for (const std::string& a : checkAnchors()) require(text.contains(a) == (input.find(a) != std::string::npos));
    require(all(runnerPattern(), text, &runnerStarts()) == all(runnerPattern(), text, nullptr));
    LoaderRules::Clock clock{.until = tarnu::Clock::system().now() + seconds(1)};
    decodeAndRun(text, "f.js", clock);
    obfuscationLine(text, clock);
    hiddenWebAddress(text, "f.js", clock);
    // A file that names no process start is not scanned for commands: the
    // scan must find none in it.
    for (const CodeLanguage language : {CodeLanguage::javaScript, CodeLanguage::python, CodeLanguage::rust}) {
        const auto& names = processCallNames(language);
        const bool named = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return text.contains(n); });
        require(named || processCommands(input, language).empty());
    }
    maskPythonDecoders(input);
    return 0;
}
