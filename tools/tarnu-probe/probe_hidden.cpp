// Probe operations on the loader rules: the rules a reached file of the
// given name gets, run over one text.
#include <fstream>
#include <sstream>

#include "probe.h"
#include "repo/hidden/decode_and_run.h"
#include "repo/hidden/hidden_files.h"
#include "repo/hidden/loader_evaluation.h"
#include "repo/hidden/loader_rules.h"
#include "repo/hidden/process_commands.h"

namespace tarnu::probe {
namespace {

using namespace tarnu::LoaderRules;

// Runs the loader rules over one text, or lists the command lines that code hands to a shell. The
// loaders command picks its rule lists by the extension of a file name, which need not be that of
// the file read. Its checks share one Clock, whose late flag is printed with the collected hits.
std::string_view familyName(RepoHit::Family family) {
    switch (family) {
        case RepoHit::Family::trigger: return "trigger";
        case RepoHit::Family::loader: return "loader";
        case RepoHit::Family::dependency: return "dependency";
        case RepoHit::Family::corroboration: return "corroboration";
        case RepoHit::Family::unchecked: return "unchecked";
    }
    return "trigger";
}

nlohmann::json hitJson(const RepoHit& h) {
    nlohmann::json out{{"rule", h.rule},
                       {"kind", std::string(toString(h.kind))},
                       {"family", std::string(familyName(h.family))},
                       {"risk", std::string(toString(h.risk))},
                       {"why", h.why}};
    // Optional members are left out when unset, so readers must not expect null.
    if (h.line) out["line"] = *h.line;
    if (h.column) out["column"] = *h.column;
    if (h.host) out["host"] = *h.host;
    return out;
}

// The rules of a reached file (not a shell script or a dependency file) over
// the text of FILE or standard input; the name picks the lists.
const Command loadersCommand{
    "hidden", "loaders", "[FILE] [--as NAME] [--deadline-ms N]   (no FILE or -: standard input)", [](Args& args) {
        const std::optional<std::string> as = args.option("--as");
        const std::optional<std::string> deadline = args.option("--deadline-ms");
        std::optional<std::string> path = args.positional();
        args.done();
        std::string content;
        if (!path || *path == "-") {
            content = readInput();
        } else {
            // Binary mode keeps line endings as they are, so the rules see the file's exact bytes.
            std::ifstream in(*path, std::ios::binary);
            if (!in) throw UsageError("cannot read " + *path);
            std::ostringstream buffer;
            buffer << in.rdbuf();
            content = buffer.str();
        }
        // --as overrides the path for rule choice and reporting, but not for reading. Without
        // either, the name stdin.js selects the script rules; a bare - stays the name.
        const std::string file = as ? *as : path.value_or("stdin.js");
        // For "src/conftest.py" the last slash is at 3, so the name starts at 4; without a slash
        // it starts at 0.
        const std::string name = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
        LoaderRules::Clock clock;
        // The limit counts from this moment, after the input has been read, so slow input does not
        // use it up.
        if (deadline) clock.until = tarnu::Clock::system().now() + milliseconds(std::stoll(*deadline));
        const Text text(content);
        std::vector<RepoHit> hits;
        const auto add = [&](std::vector<RepoHit> more) {
            for (RepoHit& h : more) hits.push_back(std::move(h));
        };
        const std::string extension = LoaderRules::extensionOf(name);
        if (extension == "py") {
            // Python rules see a masked copy of the content, and only the exact name conftest.py
            // gets the test rules.
            add(LoaderRules::apply(name == "conftest.py" ? pythonTestRules() : pythonInstallRules(), Text(maskPythonDecoders(content)),
                      file, clock));
        } else if (extension == "rs") {
            add(LoaderRules::apply(buildScriptRules(), text, file, clock));
        } else {
            // Every other extension, or none, lands here.
            add(LoaderRules::apply(scriptRules(), text, file, clock));
            add(LoaderRules::apply(markerRules(), text, file, clock));
            if (auto h = decodeAndRun(text, file, clock)) hits.push_back(std::move(*h));
            if (auto line = obfuscationLine(text, clock)) hits.push_back(obfuscationHit(file, *line));
        }
        // Runs for every kind of file and on the unmasked text, Python included.
        if (auto h = hiddenWebAddress(text, file, clock)) hits.push_back(std::move(*h));
        nlohmann::json list = nlohmann::json::array();
        for (const RepoHit& h : hits) list.push_back(hitJson(h));
        // late is read after the last check, so it covers them all.
        printJson({{"hits", list}, {"late", clock.late}});
        return 0;
    }};

// The command lines that the code on standard input hands to a shell as
// string literals, as the loader judges them: one JSON line each.
const Command commandsCommand{"hidden", "commands", "[--python] < code", [](Args& args) {
    const bool python = args.flag("--python");
    args.done();
    const std::string content = readInput();
    // The language is set by the flag alone; without --python the code is read as JavaScript.
    for (const ProcessCommand& c : processCommands(content, python ? CodeLanguage::python : CodeLanguage::javaScript))
        printJson({{"command", c.command}, {"line", c.line}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
