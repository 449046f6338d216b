#include "repo/git/hook_manager_configs.h"

#include <algorithm>
#include <unordered_map>

#include "repo/workflow/dev_workflow_rules.h"
#include "rules/project-files/jsonc.h"
#include "rules/project-files/shell_words.h"

namespace tarnu::HookManagerConfigs {
namespace {

using ConfigTree::Node;
using ConfigTree::Walk;

bool isHookName(std::string_view name) { return DevWorkflowRules::hookNames().contains(std::string(name)); }

// Job groups nested deeper than this are not followed.
constexpr std::size_t maxGroupDepth = 32;

// Why the walk stopped short, when it did.
void noteWalk(const Walk& walk, Reading& out) {
    if (!out.unread.empty()) return;
    if (walk.exhausted()) out.unread = "aliasExpansion";
    else if (walk.deep()) out.unread = "tooDeep";
}

// lefthook puts a template's value for "{name}" in a command.
// Each text put in is charged to the walk, so a template named over and
// over cannot multiply the text.
std::string withTemplates(const std::string& run, const std::unordered_map<std::string, std::string>& templates,
                          Walk& walk) {
    if (templates.empty() || run.find('{') == std::string::npos) return run;
    std::string out;
    out.reserve(run.size());
    for (std::size_t i = 0; i < run.size();) {
        if (run[i] == '{') {
            const std::size_t close = run.find('}', i + 1);
            if (close != std::string::npos) {
                const auto found = templates.find(run.substr(i + 1, close - i - 1));
                if (found != templates.end()) {
                    if (!walk.spend(found->second.size())) return out;
                    out += found->second;
                    i = close + 1;
                    continue;
                }
            }
        }
        out.push_back(run[i++]);
    }
    return out;
}

class LefthookReader {
public:
    LefthookReader(const ConfigTree::Tree& tree, Reading& out) : walk_(tree), out_(out) {}

    void run() {
        const Node* root = walk_.root();
        if (!root) return;
        for (const auto& [key, value] : walk_.entries(root)) {
            if (key != "templates") continue;
            for (const auto& [name, text] : walk_.entries(value))
                if (const std::string* s = walk_.scalar(text); s && walk_.spend(name.size()))
                    templates_[std::string(name)] = *s;
        }
        std::vector<const Node*> rcs;
        std::vector<std::string> hooks;
        for (const auto& [key, value] : walk_.entries(root)) {
            if (key == "extends") {
                reference(Reference::Kind::extends, "", value);
            } else if (key == "rc") {
                rcs.push_back(value);
            } else if (key == "source_dir") {
                if (const std::string* s = walk_.scalar(value)) out_.sourceDir = *s;
            } else if (key == "source_dir_local") {
                if (const std::string* s = walk_.scalar(value)) out_.sourceDirLocal = *s;
            } else if (isHookName(key)) {
                hooks.emplace_back(key);
                hook(hooks.back(), value);
            }
        }
        // A file-wide rc is sourced before the commands of every hook.
        for (const Node* rc : rcs)
            for (const std::string& name : hooks) reference(Reference::Kind::rc, name, rc);
        noteWalk(walk_, out_);
    }

private:
    Walk walk_;
    Reading& out_;
    std::unordered_map<std::string, std::string> templates_{};

    void reference(Reference::Kind kind, const std::string& hook, const Node* value) {
        value = walk_.resolve(value);
        if (!value) return;
        if (value->kind == Node::Kind::sequence) {
            for (const Node* item : walk_.items(value)) reference(kind, hook, item);
            return;
        }
        if (const std::string* s = walk_.scalar(value); s && !s->empty())
            out_.references.push_back(Reference{.kind = kind, .hook = hook, .path = *s, .offset = value->offset});
    }

    void command(const std::string& hook, const Node* entry) {
        if (const Node* run = walk_.get(entry, "run")) {
            if (const std::string* s = walk_.scalar(run); s && !s->empty())
                out_.commands.push_back(Command{.hook = hook,
                                                .command = withTemplates(*s, templates_, walk_),
                                                .offset = run->offset,
                                                .hooks = {hook}});
        }
        if (const Node* rc = walk_.get(entry, "rc")) reference(Reference::Kind::rc, hook, rc);
    }

    void script(const std::string& hook, const std::string& name, const Node* entry, std::size_t offset) {
        Reference r{.kind = Reference::Kind::script, .hook = hook, .path = name, .offset = offset};
        if (const Node* runner = walk_.get(entry, "runner")) {
            if (const std::string* s = walk_.scalar(runner)) {
                r.runner = *s;
                r.offset = runner->offset;
            }
        }
        out_.references.push_back(std::move(r));
        if (const Node* rc = walk_.get(entry, "rc")) reference(Reference::Kind::rc, hook, rc);
    }

    void jobs(const std::string& hook, const Node* list, std::size_t depth) {
        if (depth > maxGroupDepth) {
            walk_.tooDeep();
            return;
        }
        for (const Node* job : walk_.items(list)) {
            command(hook, job);
            if (const Node* name = walk_.get(job, "script")) {
                if (const std::string* s = walk_.scalar(name); s && !s->empty()) script(hook, *s, job, name->offset);
            }
            if (const Node* group = walk_.get(job, "group")) jobs(hook, walk_.get(group, "jobs"), depth + 1);
        }
    }

    void hook(const std::string& name, const Node* value) {
        for (const auto& [key, part] : walk_.entries(value)) {
            if (key == "commands") {
                for (const auto& [ignored, entry] : walk_.entries(part)) command(name, entry);
            } else if (key == "scripts") {
                for (const auto& [file, entry] : walk_.entries(part)) {
                    const Node* resolved = walk_.resolve(entry);
                    if (!walk_.spend(file.size())) return;
                    script(name, std::string(file), entry, resolved ? resolved->offset : 0);
                }
            } else if (key == "jobs") {
                jobs(name, part, 0);
            }
        }
    }
};

std::string gitHookOfStage(const std::string& stage) {
    if (stage == "commit") return "pre-commit";
    if (stage == "push") return "pre-push";
    if (stage == "merge-commit") return "pre-merge-commit";
    return stage;
}

// The git hooks a list of pre-commit stages runs at.
struct StageHooks {
    bool every = false;       // no stages named: all of them
    bool manualOnly = false;  // only "manual", which no git hook runs
    // Each once; none when a stage is no git hook.
    std::optional<std::vector<std::string>> hooks = std::vector<std::string>{};
};

StageHooks ofStages(const std::vector<std::string>& stages) {
    StageHooks out;
    out.every = stages.empty();
    out.manualOnly = !stages.empty();
    for (const std::string& stage : stages) {
        if (stage == "manual") continue;
        out.manualOnly = false;
        const std::string name = gitHookOfStage(stage);
        if (!isHookName(name)) out.hooks.reset();
        if (out.hooks && std::ranges::find(*out.hooks, name) == out.hooks->end()) out.hooks->push_back(name);
    }
    return out;
}

}  // namespace

const std::vector<std::string>& lefthookFiles() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const char* local : {"", "-local"})
            for (const char* folder : {"", ".config/"})
                for (const char* dot : {"", "."})
                    for (const char* ext : {"yml", "yaml", "toml", "json", "jsonc"})
                        out.push_back(std::string(folder) + dot + "lefthook" + local + "." + ext);
        return out;
    }();
    return names;
}

Reading lefthook(std::string_view text, ConfigTree::Format format) {
    Reading out;
    const ConfigTree::Tree tree = ConfigTree::parse(text, format);
    out.unread = tree.unread;
    LefthookReader(tree, out).run();
    return out;
}

Reading preCommit(std::string_view text) {
    Reading out;
    const ConfigTree::Tree tree = ConfigTree::parse(text, ConfigTree::Format::yaml);
    out.unread = tree.unread;
    Walk walk(tree);
    const Node* root = walk.root();
    if (!root) return out;
    const StageHooks defaults = ofStages(walk.strings(walk.get(root, "default_stages")));
    // The hook types an install makes, each once (every hook without stages
    // gets them); none when one is no git hook.
    std::optional<std::vector<std::string>> installed = std::vector<std::string>{};
    for (const std::string& type : walk.strings(walk.get(root, "default_install_hook_types"))) {
        if (!isHookName(type)) installed.reset();
        if (!installed) break;
        if (std::ranges::find(*installed, type) == installed->end()) installed->push_back(type);
    }
    if (installed && installed->empty()) installed->push_back("pre-commit");
    for (const Node* repo : walk.items(walk.get(root, "repos"))) {
        const std::string* name = walk.scalar(walk.get(repo, "repo"));
        if (!name || *name != "local") continue;
        for (const Node* hook : walk.items(walk.get(repo, "hooks"))) {
            const Node* entryNode = walk.get(hook, "entry");
            const std::string* entry = walk.scalar(entryNode);
            if (!entry || entry->empty()) continue;
            const std::string* language = walk.scalar(walk.get(hook, "language"));
            if (language && (*language == "fail" || *language == "pygrep")) continue;
            const std::vector<std::string> own = walk.strings(walk.get(hook, "stages"));
            const StageHooks stages = own.empty() ? defaults : ofStages(own);
            if (stages.manualOnly) continue;
            Command c{.offset = entryNode->offset};
            if (stages.every) {
                // Every stage: the hook runs at each hook type installed.
                c.atInstalledHooks = true;
                if (installed) c.hooks = *installed;
            } else if (stages.hooks) {
                c.hooks = *stages.hooks;
            }
            c.hook = c.hooks.empty() ? std::string("pre-commit") : c.hooks.front();
            std::string command = *entry;
            for (const std::string& arg : walk.strings(walk.get(hook, "args"))) command.append(" ").append(ShellWords::quoted(arg));
            c.command = std::move(command);
            out.commands.push_back(std::move(c));
        }
    }
    noteWalk(walk, out);
    return out;
}

Reading simpleGitHooks(std::string_view text, bool packageFile) {
    Reading out;
    const JSONC::Parsed parsed = JSONC::parse(text, true);
    if (!packageFile && (parsed.malformed || !parsed.object)) {
        out.unread = "unparsed";
        return out;
    }
    if (!parsed.object) return out;
    const JSONObject* table = &*parsed.object;
    std::vector<JSONC::SourceMap::Slot> base;
    if (packageFile) {
        const JSONValue* member = parsed.object->find(simpleGitHooksMember);
        table = member ? member->asObject() : nullptr;
        if (!table) return out;
        base.push_back(JSONC::SourceMap::Slot::key(simpleGitHooksMember));
    }
    for (const auto& [key, value] : table->members()) {
        const std::string* command = value.asString();
        if (!command || command->empty() || !isHookName(key)) continue;
        std::size_t offset = 0;
        if (parsed.sourceMap) {
            std::vector<JSONC::SourceMap::Slot> path = base;
            path.push_back(JSONC::SourceMap::Slot::key(key));
            if (const auto range = parsed.sourceMap->range(path)) offset = static_cast<std::size_t>(range->start.value);
        }
        out.commands.push_back(Command{.hook = key, .command = *command, .offset = offset, .hooks = {key}});
    }
    return out;
}

}  // namespace tarnu::HookManagerConfigs
