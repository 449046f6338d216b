// Probe operations on the shell integration: the generated zsh and fish
// texts, and install, status and removal of either integration under a
// given home.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "core/base/identity.h"
#include "core/foundation/bounded_capture.h"
#include "paste/integration/fish_integration.h"
#include "paste/integration/fish_script.h"
#include "paste/integration/shell_config_files.h"
#include "paste/integration/zsh_integration.h"
#include "paste/integration/zsh_widget.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

namespace fs = std::filesystem;

// The checker next to this probe, the way an installed tree has it.
struct Setup {
    // Path of the checker, handed to the integration and also started by the status command to see
    // whether it answers.
    std::string check;
    fs::path home;
    // Tells a home named by --home from the fallback. integration() reads the caller's environment
    // only when this is false.
    bool homeGiven = false;
    std::optional<std::string> zdotdir;
    // Used by both shells: zsh takes it for the file lookup and for the integration itself, fish
    // for the integration alone.
    std::optional<std::string> configHome;
};

// Reads the options shared by the install, status, remove and consent commands. It does not call
// args.done(), so a command can read its own options before or after it and must then close the
// arguments itself.
Setup setupOptions(Args& args) {
    Setup s;
    s.check = args.option("--check").value_or(defaultCheckPath());
    const auto home = args.option("--home");
    // Recorded before the fallback is applied. Naming one's own home with --home therefore still
    // counts as given, and ZDOTDIR and XDG_CONFIG_HOME of this process are then ignored.
    s.homeGiven = home.has_value();
    s.home = home.value_or(TarnuIdentity::homeFolder().string());
    s.zdotdir = args.option("--zdotdir");
    s.configHome = args.option("--config-home");
    return s;
}

// The start-up file where that home's zsh reads it: --zdotdir stands for
// ZDOTDIR in zsh's environment; without it, ZDOTDIR and XDG_CONFIG_HOME
// come from this environment for the caller's own home, and for another
// home only its ~/.zshenv counts.
ZshIntegration integration(const Setup& s) {
    std::optional<std::string> environment = s.zdotdir;
    std::optional<std::string> xdg = s.configHome;
    // An option beats the environment: with --zdotdir /a and ZDOTDIR=/b the folder stays /a. The
    // variables only fill what the options left open.
    if (!s.homeGiven) {
        if (const char* value = std::getenv("ZDOTDIR"); value && !environment) environment = value;
        if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && !xdg) xdg = value;
    }
    // The environment's values go only into this lookup of the files. The integration below
    // receives --config-home as it was given, or nothing.
    auto files = std::make_shared<LocalShellConfigFiles>(LocalShellConfigFiles::forUser(s.home, environment, xdg));
    return ZshIntegration(s.check, std::move(files), s.home, s.configHome);
}

// The answer where the start-up file cannot be located: ~/.zshenv sets
// ZDOTDIR in a way that cannot be followed, so no file is written.
nlohmann::json startupUnknown(const ZshIntegration& zsh) {
    // Has the same "error" and "path" keys as errorJson, so a caller can read both kinds of
    // refusal alike. The added note carries the advice for the user.
    return nlohmann::json{{"error", "startupFileUnknown"},
                          {"path", (zsh.home() / ".zshenv").string()},
                          {"note", "zsh's start-up folder (ZDOTDIR) is set in ~/.zshenv in a way that cannot be "
                                   "followed; add the line to the .zshrc zsh reads by hand"}};
}

// The default "paste" goes through the same parser as a given value. An unknown word ends in a
// UsageError, so the caller gets a valid feature or none at all.
ShellFeature featureOption(Args& args) {
    const std::string text = args.option("--feature").value_or("paste");
    const auto feature = parseShellFeature(text);
    if (!feature) throw UsageError("--feature must be paste or repo");
    return *feature;
}

// The path is optional in the answer: an error that carries an empty path prints its message
// alone.
nlohmann::json errorJson(const ShellConfigError& e) {
    nlohmann::json out{{"error", e.what()}};
    if (!e.path().empty()) out["path"] = e.path();
    return out;
}

// Runs one operation and turns its outcome into one JSON answer and an exit code: 0 for a result,
// 1 for an exception. The commands read their options before calling it, so usage mistakes are
// raised outside these handlers.
int guarded(const std::function<nlohmann::json()>& run) {
    try {
        printJson(run());
        return 0;
    } catch (const ShellConfigError& e) {
        // Handlers are tried in order, so the one that can report a path stands before the general
        // one, which prints the message only.
        printJson(errorJson(e));
        return 1;
    } catch (const std::exception& e) {
        printJson(nlohmann::json{{"error", e.what()}});
        return 1;
    }
}

const Command zshScriptCommand{"integration", "zsh-script", "[--check PATH]", [](Args& args) {
                                   const std::string check = args.option("--check").value_or(defaultCheckPath());
                                   args.done();
                                   // "$HOME/" is passed as literal text and not resolved here,
                                   // which leaves the expansion to the shell that runs the script.
                                   // The text goes to standard output and no file is written.
                                   std::cout << ZshWidget::script(check, "$HOME/" + ZshIntegration::shellDirectory(),
                                                                  ZshWidget::gitHeldDirectory(),
                                                                  ZshWidget::gitAllowedDirectory());
                                   return 0;
                               }};

const Command zshLoaderCommand{"integration", "zsh-loader", "", [](Args& args) {
                                   args.done();
                                   // Prints the loader text as the integration expects to find it.
                                   // It needs no home or checker, so it takes no options.
                                   std::cout << ZshIntegration::expectedLoader();
                                   return 0;
                               }};

// Has to stay above the commands that append it to their usage text. Objects at namespace scope in
// one source file are initialised in the order they are defined, so a command placed earlier would
// read a string not yet constructed.
const std::string setupUsage = "[--home H] [--check PATH] [--zdotdir D] [--config-home C]";

const Command installCommand{
    "integration", "install", "[--feature paste|repo] " + setupUsage, [](Args& args) {
        const ShellFeature feature = featureOption(args);
        const Setup s = setupOptions(args);
        args.done();
        // Tested before anything is written: if the start-up file cannot be located, the answer is
        // the explanation and exit code 1, and install() is not reached.
        if (const auto zsh = integration(s); !zsh.startupKnown()) {
            printJson(startupUnknown(zsh));
            return 1;
        }
        return guarded([&] {
            // Built again inside guarded(), so an exception from reading the configuration becomes
            // a JSON answer like one from install() itself.
            auto zsh = integration(s);
            zsh.install(feature);
            // The status is asked for after the install, so the answer shows the resulting state
            // and not just that the call returned.
            return nlohmann::json{{"status", std::string(ShellIntegration::toString(zsh.status()))}};
        });
    }};

// Whether the checker the script calls starts and answers: the script
// calls it at the path it was installed with, so a cleaned build tree, a
// moved prefix or a library it cannot load turns every check off.
bool checkerRuns(const std::string& check) {
    // A cheap test first: a missing or non-executable file is answered without starting a process.
    if (::access(check.c_str(), X_OK) != 0) return false;
    const auto outcome =
        BoundedCapture::run(check, {"--version"}, BoundedCapture::cEnvironment(), std::nullopt, 5, 4096, false);
    // get_if gives null for an outcome other than a normal exit, and that counts as not running.
    const auto* exited = std::get_if<BoundedCapture::Outcome::Exited>(&outcome.value);
    // A zero exit status alone is not enough. A program that ends with 0 but prints nothing for
    // --version is also treated as not running.
    return exited && exited->status == 0 && !exited->output.empty();
}

// The status word: an integration in place whose checker cannot run is
// not installed in any sense that checks a line.
std::string statusWord(ShellIntegration::Status st, const std::string& check) {
    // The checker is started only for the status "installed". For the other states the first
    // condition fails, and their own word is printed without running a process.
    if (st == ShellIntegration::Status::installed && !checkerRuns(check)) return "checkerMissing";
    return std::string(ShellIntegration::toString(st));
}

const Command statusCommand{"integration", "status", "[--repair] " + setupUsage, [](Args& args) {
                                const bool repair = args.flag("--repair");
                                const Setup s = setupOptions(args);
                                args.done();
                                return guarded([&] {
                                    auto zsh = integration(s);
                                    // Taken before the remaining fields are read, so with --repair
                                    // they describe what currentStatus() left behind. Without the
                                    // flag status() is used.
                                    const auto st = repair ? zsh.currentStatus() : zsh.status();
                                    // The start-up file is null when it cannot be located, and
                                    // consentFacts() is not called in that case. Unlike install,
                                    // this command still answers normally then. Both branches are
                                    // wrapped in json because the conditional needs one common
                                    // type.
                                    nlohmann::json out{{"status", statusWord(st, s.check)},
                                                       {"checker", s.check},
                                                       {"paste", zsh.isOn(ShellFeature::paste)},
                                                       {"repo", zsh.isOn(ShellFeature::repo)},
                                                       {"loader", zsh.loaderInUse().string()},
                                                       {"startupFile", zsh.startupKnown()
                                                                           ? nlohmann::json(zsh.consentFacts().file)
                                                                           : nlohmann::json(nullptr)},
                                                       {"last", zsh.blockIsLast()}};
                                    // The key appears only when there is a problem. A kind other
                                    // than notOurs is printed as "folderLinked", so a new kind
                                    // would need its own branch here.
                                    if (const auto p = zsh.placeProblem())
                                        out["placeProblem"] = p->kind == ZshIntegration::PlaceProblem::Kind::notOurs
                                                                  ? "notOurs"
                                                                  : "folderLinked";
                                    return out;
                                });
                            }};

const Command removeCommand{"integration", "remove", "[--feature paste|repo|all] " + setupUsage, [](Args& args) {
                                // Removal defaults to "all", while install defaults to "paste".
                                // "all" is a word of this command only, which is why featureOption
                                // is not used here.
                                const std::string which = args.option("--feature").value_or("all");
                                const Setup s = setupOptions(args);
                                args.done();
                                std::vector<ShellFeature> features;
                                // The word is resolved before guarded() runs, so a wrong one
                                // raises a UsageError before any feature is removed.
                                if (which == "all")
                                    features.assign(allShellFeatures.begin(), allShellFeatures.end());
                                else if (const auto f = parseShellFeature(which))
                                    features.push_back(*f);
                                else
                                    throw UsageError("--feature must be paste, repo or all");
                                return guarded([&] {
                                    auto zsh = integration(s);
                                    // Features go one at a time through the same integration. If
                                    // one throws, the loop ends there: the earlier ones stay
                                    // removed, the later ones are not tried, and the error is
                                    // printed.
                                    for (const auto f : features) zsh.uninstall(f);
                                    return nlohmann::json{
                                        {"status", std::string(ShellIntegration::toString(zsh.status()))}};
                                });
                            }};

const Command consentCommand{"integration", "consent-facts", setupUsage, [](Args& args) {
                                 const Setup s = setupOptions(args);
                                 args.done();
                                 // These are the facts to show before someone agrees to a change
                                 // of the start-up file. The status command takes its
                                 // "startupFile" from the same call.
                                 const auto facts = integration(s).consentFacts();
                                 nlohmann::json out{{"file", facts.file},
                                                    {"writable", facts.writable},
                                                    {"ohMyZsh", facts.ohMyZsh},
                                                    {"lateLoad", facts.lateLoad},
                                                    {"line", facts.line}};
                                 // Present only when the facts name a link target. Otherwise the
                                 // key is missing, not null.
                                 if (facts.linkTarget) out["linkTarget"] = *facts.linkTarget;
                                 printJson(out);
                                 return 0;
                             }};

// Simpler than the zsh counterpart: the files are located from the home alone, with no look at
// ZDOTDIR or XDG_CONFIG_HOME in the environment. Only --config-home can name another configuration
// folder.
FishIntegration fishIntegration(const Setup& s) {
    return FishIntegration(s.check, std::make_shared<LocalShellConfigFiles>(s.home), s.home, s.configHome);
}

// The install, status and remove commands all answer with this object, so their results can be
// compared key by key. The values are asked for at the call, so it belongs after the operation.
nlohmann::json fishJson(const FishIntegration& fish) {
    return nlohmann::json{{"status", std::string(toString(fish.status()))},
                          {"installed", fish.isInstalled()},
                          {"loader", fish.loaderURL().string()}};
}

const Command fishScriptCommand{"integration", "fish-script", "[--check PATH]", [](Args& args) {
                                    const std::string check = args.option("--check").value_or(defaultCheckPath());
                                    args.done();
                                    // The script folder comes from ZshIntegration, so both shells'
                                    // scripts name the same directory. As in the zsh command,
                                    // $HOME stays literal for the shell to expand.
                                    std::cout << FishWidget::script(check,
                                                                    "$HOME/" + ZshIntegration::shellDirectory());
                                    return 0;
                                }};

const Command fishLoaderCommand{"integration", "fish-loader", "", [](Args& args) {
                                    args.done();
                                    // The loader only points at the script by its path. The
                                    // script's own text comes from fish-script.
                                    std::cout << FishWidget::loader(FishIntegration::scriptPath());
                                    return 0;
                                }};

// Defined ahead of the fish commands for the same reason as setupUsage: their usage texts are
// built from it during initialisation.
const std::string fishUsage = "[--home H] [--check PATH] [--config-home C]";

const Command fishInstallCommand{"integration", "fish-install", fishUsage, [](Args& args) {
                                     const Setup s = setupOptions(args);
                                     args.done();
                                     return guarded([&] {
                                         const auto fish = fishIntegration(s);
                                         // The integration can be const because what changes is on
                                         // disk, not in the object. fishJson then reads the new
                                         // state through the same object.
                                         fish.install();
                                         return fishJson(fish);
                                     });
                                 }};

const Command fishStatusCommand{"integration", "fish-status", "[--repair] " + fishUsage, [](Args& args) {
                                    const bool repair = args.flag("--repair");
                                    const Setup s = setupOptions(args);
                                    args.done();
                                    return guarded([&] {
                                        const auto fish = fishIntegration(s);
                                        // Has to run before fishJson, so the printed status is the
                                        // one after the repair. Without --repair this step is
                                        // skipped and the state is only reported.
                                        if (repair) fish.ensure();
                                        return fishJson(fish);
                                    });
                                }};

const Command fishRemoveCommand{"integration", "fish-remove", fishUsage, [](Args& args) {
                                    const Setup s = setupOptions(args);
                                    args.done();
                                    return guarded([&] {
                                        const auto fish = fishIntegration(s);
                                        fish.uninstall();
                                        // Answers with the state found after the removal, in the
                                        // same form as fish-status.
                                        return fishJson(fish);
                                    });
                                }};

}  // namespace
}  // namespace tarnu::probe
