// Probe operations on the repository gate installers: the clone-check git
// template (install, status, ensure, removal, preview), the editor
// hardening (harden, unharden, status) and the guard teardown, all under a
// given home folder with the user's own git.
#include <filesystem>
#include <iostream>

#include "core/async/task.h"
#include "core/base/identity.h"
#include "paste/integration/shell_config_files.h"
#include "probe.h"
#include "repogate/installers/editor_hardening.h"
#include "repogate/installers/guard_teardown.h"
#include "repogate/installers/repo_git_template.h"

namespace tarnu::probe {
namespace {

namespace fs = std::filesystem;

// Backs the gate and editor commands, which take their options, act on one home folder and print
// JSON. Gate commands gather options in a GateSetup and build a RepoGitTemplate from it, while
// most editor commands build an EditorHardening for the home folder. Single changes run inside
// guarded, which turns a thrown failure into JSON and exit status 1. Teardown and unharden --all
// instead list what was left or refused and exit 0. Each command calls args.done() after taking
// its last option and before its operation runs.
struct GateSetup {
    std::string check;
    fs::path home;
    std::optional<std::string> git;
    // Kept apart from an empty git, because an absent --git starts a search for one while --no-git
    // must not.
    bool noGit = false;
};

// Settles git by precedence: --no-git wins, then --git PATH, then a search through the process
// environment. With "--no-git --git /usr/bin/git" the search is skipped and the given path is
// dropped, so git ends up empty.
GateSetup gateOptions(Args& args) {
    GateSetup s;
    s.check = args.option("--check").value_or(defaultCheckPath());
    s.home = args.option("--home").value_or(TarnuIdentity::homeFolder().string());
    s.noGit = args.flag("--no-git");
    // Taken even when --no-git is set, so that the option is already consumed when the caller
    // reaches args.done().
    s.git = args.option("--git");
    if (!s.git && !s.noGit) s.git = LocalGitConfig::findGit(LocalGitConfig::processEnvironment());
    if (s.noGit) s.git.reset();
    return s;
}

// The config gets a default-constructed Environment, not the process environment that gateOptions
// searches for git. The home folder comes from the setup, so --home decides where the template
// works.
std::shared_ptr<RepoGitTemplate> gitTemplate(const GateSetup& s) {
    auto config = std::make_shared<LocalGitConfig>(LocalGitConfig::Environment{}, s.git);
    return std::make_shared<RepoGitTemplate>(s.check, std::move(config), s.home);
}

// The meaning of st.text depends on the kind, so it is printed as source for stale and as value
// for replaced, and left out for other kinds. The reason is independent of that choice and appears
// whenever the status carries one.
nlohmann::json statusJson(const RepoGitTemplate::Status& st) {
    nlohmann::json out{{"status", std::string(toString(st.kind))}};
    if (st.kind == RepoGitTemplate::Status::Kind::stale) out["source"] = st.text;
    if (st.kind == RepoGitTemplate::Status::Kind::replaced) out["value"] = st.text;
    if (st.reason) {
        out["reason"] = st.reason->what();
        // An empty text leaves the key out, so a reader can take the presence of detail as a sign
        // that there is something to show.
        if (!st.reason->text.empty()) out["detail"] = st.reason->text;
    }
    return out;
}

// Runs a changing operation: its JSON, or the error it failed with.
int guarded(const std::function<nlohmann::json()>& run) {
    // Handlers are tried in order, so std::exception has to stay last: placed earlier, it would
    // take any of the other types derived from it, and their extra fields would be lost.
    try {
        // Printing starts only after run() has returned, so an operation that throws yields one
        // error object and no half-written answer.
        printJson(run());
        return 0;
    } catch (const ShellConfigError& e) {
        printJson(nlohmann::json{{"error", e.what()}, {"path", e.path()}});
    } catch (const RepoGitTemplate::Unavailable& e) {
        nlohmann::json out{{"error", "unavailable"}, {"reason", e.what()}};
        if (!e.text.empty()) out["detail"] = e.text;
        printJson(out);
    } catch (const GitConfigUnread& e) {
        // The error is the fixed word unread, and the two optional members tell the cases apart;
        // either, both or neither may be present.
        nlohmann::json out{{"error", "unread"}};
        if (e.partial) out["partial"] = *e.partial;
        if (e.unrecognisedGit) out["unrecognisedGit"] = *e.unrecognisedGit;
        printJson(out);
    } catch (const EditorHardening::Refusal& r) {
        nlohmann::json out{{"error", "refused"}, {"refusal", std::string(toString(r.kind))}};
        // The refusal kind itself says whether its text means anything, so the text is not tested
        // for being empty here.
        if (r.carriesText()) out["detail"] = r.text;
        printJson(out);
    } catch (const std::exception& e) {
        printJson(nlohmann::json{{"error", e.what()}});
    }
    // Each handler above falls through to this line, which gives all caught failures the same exit
    // status.
    return 1;
}

const Command gateStatusCommand{"gate", "status", "[--home H] [--check PATH] [--git PATH | --no-git]",
                                [](Args& args) {
                                    const auto s = gateOptions(args);
                                    args.done();
                                    // Exits 0 whatever the kind, since a stale or replaced
                                    // template is still a valid answer; scripts have to read the
                                    // status member.
                                    printJson(statusJson(gitTemplate(s)->status()));
                                    return 0;
                                }};

const Command gateInstallCommand{"gate", "install", "[--home H] [--check PATH] [--git PATH | --no-git]",
                                 [](Args& args) {
                                     const auto s = gateOptions(args);
                                     args.done();
                                     const auto t = gitTemplate(s);
                                     return guarded([&] {
                                         // The status is read again after the install, so the
                                         // output shows the state that was reached and not the one
                                         // intended. If install throws, no status is printed.
                                         t->install();
                                         return statusJson(t->status());
                                     });
                                 }};

const Command gateEnsureCommand{"gate", "ensure", "[--home H] [--check PATH] [--git PATH | --no-git]",
                                [](Args& args) {
                                    const auto s = gateOptions(args);
                                    args.done();
                                    const auto t = gitTemplate(s);
                                    return guarded([&] {
                                        // The result of ensure() is held until the status has been
                                        // read, then added to the same object, so one answer
                                        // carries both what the call returned and the state it
                                        // left.
                                        const bool ensured = t->ensure();
                                        auto out = statusJson(t->status());
                                        out["ensured"] = ensured;
                                        return out;
                                    });
                                }};

const Command gateRemoveCommand{"gate", "remove", "[--home H] [--check PATH] [--git PATH | --no-git]",
                                [](Args& args) {
                                    const auto s = gateOptions(args);
                                    args.done();
                                    const auto t = gitTemplate(s);
                                    return guarded([&] {
                                        // As with install, the status that follows shows what the
                                        // removal left behind, and a failure skips it.
                                        t->uninstall();
                                        return statusJson(t->status());
                                    });
                                }};

const Command gatePreviewCommand{"gate", "preview", "[--home H] [--check PATH] [--git PATH | --no-git]",
                                 [](Args& args) {
                                     const auto s = gateOptions(args);
                                     args.done();
                                     const auto t = gitTemplate(s);
                                     nlohmann::json files = nlohmann::json::array();
                                     for (const auto& f : t->previewFiles()) {
                                         nlohmann::json entry{{"text", f.text}, {"command", f.command}};
                                         // An entry without a file has no file key, while text and
                                         // command are printed for every entry.
                                         if (f.file) entry["file"] = *f.file;
                                         files.push_back(entry);
                                     }
                                     printJson(nlohmann::json{{"preview", t->preview()}, {"files", files}});
                                     return 0;
                                 }};

const Command gateTeardownCommand{
    "gate", "teardown", "[--home H] [--check PATH] [--git PATH | --no-git]", [](Args& args) {
        const auto s = gateOptions(args);
        args.done();
        // Both shell integrations share this one object, and it is rooted in the same home folder
        // as the git template and the editor hardening, so the teardown works on a single home.
        auto files = std::make_shared<LocalShellConfigFiles>(s.home);
        const GuardTeardown teardown{
            std::make_shared<ZshIntegration>(s.check, files, s.home),
            std::make_shared<FishIntegration>(s.check, files, s.home),
            gitTemplate(s),
            std::make_shared<EditorHardening>(s.home),
        };
        // The teardown runs as a task, and the command has to wait for its result before it can
        // print or return.
        const auto parts = blockingWait(teardown.run());
        nlohmann::json left = nlohmann::json::array();
        for (const UninstallPart& part : parts) {
            // Shell blocks and the clone check become plain strings, so the output does not say
            // which shell a block belongs to. An editor becomes an object because its name has to
            // travel along, as in ["shellBlock", {"editor": "NAME"}].
            if (std::holds_alternative<UninstallPart::ShellBlock>(part.value)) left.push_back("shellBlock");
            else if (std::holds_alternative<UninstallPart::CloneCheck>(part.value)) left.push_back("cloneCheck");
            else if (const auto* e = std::get_if<UninstallPart::Editor>(&part.value))
                left.push_back(nlohmann::json{{"editor", e->name}});
        }
        // Parts that remain do not change the exit status; an empty left array is how a complete
        // teardown shows.
        printJson(nlohmann::json{{"left", left}});
        return 0;
    }};

// ---- editors ----------------------------------------------------------------

const EditorProfile& editorOption(Args& args) {
    const std::string id = args.option("--editor").value_or("vscode");
    // The returned reference points into the list from all(), and callers hold it while they work,
    // so that list must outlive the command.
    for (const EditorProfile& p : EditorProfile::all())
        if (p.id == id) return p;
    throw UsageError("unknown editor: " + id);
}

// Collects repeated --setting options into a set, so naming workspaceTrust twice has the effect of
// naming it once. A bad name throws before the callers change any file.
std::set<EditorHardeningLine::Setting> settingsOption(Args& args) {
    std::set<EditorHardeningLine::Setting> settings;
    // The loop ends because each call to args.option takes one occurrence out of the arguments.
    while (auto text = args.option("--setting")) {
        const auto s = EditorHardeningLine::parseSetting(*text);
        if (!s) throw UsageError("--setting must be blockFolderOpenTasks or workspaceTrust");
        settings.insert(*s);
    }
    // No --setting means all settings, so an empty selection never reaches install or uninstall.
    if (settings.empty())
        settings.insert(EditorHardeningLine::allCases().begin(), EditorHardeningLine::allCases().end());
    return settings;
}

fs::path homeOption(Args& args) { return args.option("--home").value_or(TarnuIdentity::homeFolder().string()); }

// Flattens a state and its optional refusal into one object. The refusal and detail keys are
// absent, not null, when there is nothing to report.
nlohmann::json stateJson(const EditorHardening::State& state) {
    nlohmann::json out{{"state", std::string(toString(state.kind))}};
    if (state.refusal) {
        out["refusal"] = std::string(toString(state.refusal->kind));
        if (state.refusal->carriesText()) out["detail"] = state.refusal->text;
    }
    return out;
}

const Command editorHardenCommand{"editor", "harden", "[--home H] [--editor ID] [--setting S]...", [](Args& args) {
                                      const fs::path home = homeOption(args);
                                      const EditorProfile& editor = editorOption(args);
                                      const auto settings = settingsOption(args);
                                      args.done();
                                      auto hardening = std::make_shared<EditorHardening>(home);
                                      return guarded([&] {
                                          hardening->install(editor, settings);
                                          // Reached only if install did not throw, so a printed
                                          // file path also stands for success.
                                          return nlohmann::json{{"file", hardening->settingsURL(editor).string()}};
                                      });
                                  }};

const Command editorUnhardenCommand{"editor", "unharden", "[--home H] [--editor ID | --all] [--setting S]...",
                                    [](Args& args) {
                                        const fs::path home = homeOption(args);
                                        // Taken before --editor and --setting because it decides
                                        // whether they apply: with --all they are not consumed,
                                        // and args.done() meets them as leftovers.
                                        const bool all = args.flag("--all");
                                        auto hardening = std::make_shared<EditorHardening>(home);
                                        if (all) {
                                            args.done();
                                            nlohmann::json refused = nlohmann::json::object();
                                            // Refusals come back as a list of editors with their
                                            // reasons, so one editor that refuses does not hide
                                            // the results of the others. An empty refused object
                                            // means that none did.
                                            for (const auto& [editor, r] : hardening->uninstallAll())
                                                refused[editor.id] = r.description();
                                            printJson(nlohmann::json{{"refused", refused}});
                                            return 0;
                                        }
                                        const EditorProfile& editor = editorOption(args);
                                        const auto settings = settingsOption(args);
                                        args.done();
                                        return guarded([&] {
                                            hardening->uninstall(editor, settings);
                                            return nlohmann::json{
                                                {"file", hardening->settingsURL(editor).string()}};
                                        });
                                    }};

const Command editorStatusCommand{"editor", "status", "[--home H]", [](Args& args) {
                                      const fs::path home = homeOption(args);
                                      args.done();
                                      auto hardening = std::make_shared<EditorHardening>(home);
                                      nlohmann::json editors = nlohmann::json::array();
                                      for (const auto& st : hardening->status()) {
                                          nlohmann::json items = nlohmann::json::object();
                                          // Items are keyed by their id, so ids have to be unique
                                          // within one editor or a later item would replace an
                                          // earlier one.
                                          for (const auto& item : st.items) {
                                              auto j = stateJson(item.state);
                                              // Added to the state's own object, and only when the
                                              // change records a from value.
                                              if (item.change.from) j["from"] = *item.change.from;
                                              items[item.id()] = j;
                                          }
                                          // trustDisabled is true as soon as the editor has at
                                          // least one warning; the warnings themselves are not
                                          // printed.
                                          editors.push_back(nlohmann::json{{"editor", st.editor.id},
                                                                           {"file", st.settingsPath},
                                                                           {"items", items},
                                                                           {"trustDisabled", !st.warnings.empty()}});
                                      }
                                      printJson(editors);
                                      return 0;
                                  }};

}  // namespace
}  // namespace tarnu::probe

namespace tarnu::probe {
namespace {

// How a settings file reads: whether it is usable, its tokens and members.
const Command editorParseCommand{"editor", "parse", "< settings.json", [](Args& args) {
                                     args.done();
                                     const auto doc = SettingsJSONC::make(readInput());
                                     // Text that cannot be used at all gives ok false and exit
                                     // status 1. A usable document without a root object is a
                                     // different case: it gives ok true with object false, and
                                     // exits 0.
                                     if (!doc) {
                                         printJson(nlohmann::json{{"ok", false}});
                                         return 1;
                                     }
                                     printJson(nlohmann::json{{"ok", true},
                                                              {"object", doc->root().has_value()},
                                                              {"tokens", doc->tokens().size()},
                                                              {"members", doc->properties().size()}});
                                     return 0;
                                 }};

}  // namespace
}  // namespace tarnu::probe
