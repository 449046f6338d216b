// Probe operations on the shell integration: the generated zsh and fish
// texts, and install, status and removal of either integration under a
// given home.
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "core/base/identity.h"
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
    std::string check;
    fs::path home;
    std::optional<std::string> zdotdir;
    std::optional<std::string> configHome;
};

Setup setupOptions(Args& args) {
    Setup s;
    s.check = args.option("--check").value_or(defaultCheckPath());
    s.home = args.option("--home").value_or(TarnuIdentity::homeFolder().string());
    s.zdotdir = args.option("--zdotdir");
    s.configHome = args.option("--config-home");
    return s;
}

ZshIntegration integration(const Setup& s) {
    std::optional<fs::path> zdotdir;
    if (s.zdotdir) zdotdir = fs::path(*s.zdotdir);
    return ZshIntegration(s.check, std::make_shared<LocalShellConfigFiles>(s.home, zdotdir), s.home, s.configHome);
}

ShellFeature featureOption(Args& args) {
    const std::string text = args.option("--feature").value_or("paste");
    const auto feature = parseShellFeature(text);
    if (!feature) throw UsageError("--feature must be paste or repo");
    return *feature;
}

nlohmann::json errorJson(const ShellConfigError& e) {
    nlohmann::json out{{"error", e.what()}};
    if (!e.path().empty()) out["path"] = e.path();
    return out;
}

int guarded(const std::function<nlohmann::json()>& run) {
    try {
        printJson(run());
        return 0;
    } catch (const ShellConfigError& e) {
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
                                   std::cout << ZshWidget::script(check, "$HOME/" + ZshIntegration::shellDirectory(),
                                                                  ZshWidget::gitHeldDirectory(),
                                                                  ZshWidget::gitAllowedDirectory());
                                   return 0;
                               }};

const Command zshLoaderCommand{"integration", "zsh-loader", "", [](Args& args) {
                                   args.done();
                                   std::cout << ZshIntegration::expectedLoader();
                                   return 0;
                               }};

const std::string setupUsage = "[--home H] [--check PATH] [--zdotdir D] [--config-home C]";

const Command installCommand{
    "integration", "install", "[--feature paste|repo] " + setupUsage, [](Args& args) {
        const ShellFeature feature = featureOption(args);
        const Setup s = setupOptions(args);
        args.done();
        return guarded([&] {
            auto zsh = integration(s);
            zsh.install(feature);
            return nlohmann::json{{"status", std::string(ShellIntegration::toString(zsh.status()))}};
        });
    }};

const Command statusCommand{"integration", "status", "[--repair] " + setupUsage, [](Args& args) {
                                const bool repair = args.flag("--repair");
                                const Setup s = setupOptions(args);
                                args.done();
                                return guarded([&] {
                                    auto zsh = integration(s);
                                    const auto st = repair ? zsh.currentStatus() : zsh.status();
                                    nlohmann::json out{{"status", std::string(ShellIntegration::toString(st))},
                                                       {"paste", zsh.isOn(ShellFeature::paste)},
                                                       {"repo", zsh.isOn(ShellFeature::repo)},
                                                       {"loader", zsh.loaderInUse().string()},
                                                       {"last", zsh.blockIsLast()}};
                                    if (const auto p = zsh.placeProblem())
                                        out["placeProblem"] = p->kind == ZshIntegration::PlaceProblem::Kind::notOurs
                                                                  ? "notOurs"
                                                                  : "folderLinked";
                                    return out;
                                });
                            }};

const Command removeCommand{"integration", "remove", "[--feature paste|repo|all] " + setupUsage, [](Args& args) {
                                const std::string which = args.option("--feature").value_or("all");
                                const Setup s = setupOptions(args);
                                args.done();
                                std::vector<ShellFeature> features;
                                if (which == "all")
                                    features.assign(allShellFeatures.begin(), allShellFeatures.end());
                                else if (const auto f = parseShellFeature(which))
                                    features.push_back(*f);
                                else
                                    throw UsageError("--feature must be paste, repo or all");
                                return guarded([&] {
                                    auto zsh = integration(s);
                                    for (const auto f : features) zsh.uninstall(f);
                                    return nlohmann::json{
                                        {"status", std::string(ShellIntegration::toString(zsh.status()))}};
                                });
                            }};

const Command consentCommand{"integration", "consent-facts", setupUsage, [](Args& args) {
                                 const Setup s = setupOptions(args);
                                 args.done();
                                 const auto facts = integration(s).consentFacts();
                                 nlohmann::json out{{"file", facts.file},
                                                    {"writable", facts.writable},
                                                    {"ohMyZsh", facts.ohMyZsh},
                                                    {"lateLoad", facts.lateLoad},
                                                    {"line", facts.line}};
                                 if (facts.linkTarget) out["linkTarget"] = *facts.linkTarget;
                                 printJson(out);
                                 return 0;
                             }};

FishIntegration fishIntegration(const Setup& s) {
    return FishIntegration(s.check, std::make_shared<LocalShellConfigFiles>(s.home), s.home, s.configHome);
}

nlohmann::json fishJson(const FishIntegration& fish) {
    return nlohmann::json{{"status", std::string(toString(fish.status()))},
                          {"installed", fish.isInstalled()},
                          {"loader", fish.loaderURL().string()}};
}

const Command fishScriptCommand{"integration", "fish-script", "[--check PATH]", [](Args& args) {
                                    const std::string check = args.option("--check").value_or(defaultCheckPath());
                                    args.done();
                                    std::cout << FishWidget::script(check,
                                                                    "$HOME/" + ZshIntegration::shellDirectory());
                                    return 0;
                                }};

const Command fishLoaderCommand{"integration", "fish-loader", "", [](Args& args) {
                                    args.done();
                                    std::cout << FishWidget::loader(FishIntegration::scriptPath());
                                    return 0;
                                }};

const std::string fishUsage = "[--home H] [--check PATH] [--config-home C]";

const Command fishInstallCommand{"integration", "fish-install", fishUsage, [](Args& args) {
                                     const Setup s = setupOptions(args);
                                     args.done();
                                     return guarded([&] {
                                         const auto fish = fishIntegration(s);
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
                                        return fishJson(fish);
                                    });
                                }};

}  // namespace
}  // namespace tarnu::probe
