#include "repo/triggers/trigger.h"

#include <array>
#include <utility>

namespace tarnu {
namespace {

constexpr std::array<std::pair<Trigger::Action, std::string_view>, 6> kActions{{
    {Trigger::Action::open, "open"},
    {Trigger::Action::install, "install"},
    {Trigger::Action::run, "run"},
    {Trigger::Action::test, "test"},
    {Trigger::Action::commit, "commit"},
    {Trigger::Action::agent, "agent"},
}};

constexpr std::array<std::pair<Trigger::Source, std::string_view>, 11> kSources{{
    {Trigger::Source::npmScript, "npmScript"},
    {Trigger::Source::task, "task"},
    {Trigger::Source::npmTask, "npmTask"},
    {Trigger::Source::devcontainerHost, "devcontainerHost"},
    {Trigger::Source::devcontainer, "devcontainer"},
    {Trigger::Source::gitHook, "gitHook"},
    {Trigger::Source::gitConfig, "gitConfig"},
    {Trigger::Source::agentHook, "agentHook"},
    {Trigger::Source::toolConfig, "toolConfig"},
    {Trigger::Source::python, "python"},
    {Trigger::Source::cargo, "cargo"},
}};

constexpr std::string_view kDot = " \u00B7 ";

// The label with every "scripts." removed.
std::string stripped(std::string_view label) {
    constexpr std::string_view prefix = "scripts.";
    std::string out;
    out.reserve(label.size());
    std::size_t at = 0;
    for (;;) {
        const std::size_t hit = label.find(prefix, at);
        if (hit == std::string_view::npos) break;
        out.append(label.substr(at, hit - at));
        at = hit + prefix.size();
    }
    out.append(label.substr(at));
    return out;
}

void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

std::string_view toString(Trigger::Action action) {
    for (const auto& [a, text] : kActions)
        if (a == action) return text;
    return "open";
}

std::string_view toString(Trigger::Source source) {
    for (const auto& [s, text] : kSources)
        if (s == source) return text;
    return "npmScript";
}

std::optional<Trigger::Action> parseTriggerAction(std::string_view raw) {
    for (const auto& [a, text] : kActions)
        if (text == raw) return a;
    return std::nullopt;
}

std::optional<Trigger::Source> parseTriggerSource(std::string_view raw) {
    for (const auto& [s, text] : kSources)
        if (text == raw) return s;
    return std::nullopt;
}

bool isOutsideRunAndTest(Trigger::Action action) {
    return action != Trigger::Action::run && action != Trigger::Action::test;
}

std::string Trigger::title() const {
    switch (source) {
        case Source::npmScript: {
            const std::string suffix = file == "package.json" ? std::string() : std::string(kDot) + file;
            if (action == Action::test) return "npm test" + suffix;
            if (action == Action::install) return "npm install" + suffix;
            if (label == "main") return file;
            return "npm run " + stripped(label) + suffix;
        }
        case Source::npmTask: return "script " + stripped(label) + std::string(kDot) + file;
        case Source::python:
            return (action == Action::test ? "pytest" : "pip install") + std::string(kDot) + file;
        case Source::cargo: return "cargo build" + std::string(kDot) + file;
        default: return file;
    }
}

RepoMoment Trigger::moment() const {
    switch (source) {
        case Source::npmScript: return action == Action::install ? RepoMoment::install : RepoMoment::runScript;
        case Source::task:
        case Source::npmTask:
        case Source::devcontainerHost:
        case Source::devcontainer: return RepoMoment::folderOpen;
        case Source::gitHook:
        case Source::gitConfig: return RepoMoment::gitHook;
        case Source::agentHook: return label == "hooks.workspaceOpen" ? RepoMoment::folderOpen : RepoMoment::agentSession;
        case Source::toolConfig:
        case Source::cargo: return RepoMoment::runScript;
        case Source::python: return action == Action::test ? RepoMoment::runScript : RepoMoment::install;
    }
    return RepoMoment::runScript;
}

std::string Trigger::packageDirectory() const {
    if (source != Source::npmScript && source != Source::npmTask && source != Source::toolConfig) return {};
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

bool Trigger::operator==(const Trigger& other) const {
    return action == other.action && source == other.source && file == other.file && label == other.label &&
           command == other.command && reason == other.reason;
}

}  // namespace tarnu

std::size_t std::hash<tarnu::Trigger>::operator()(const tarnu::Trigger& t) const noexcept {
    std::size_t seed = 0;
    const std::hash<std::string_view> h;
    tarnu::mix(seed, h(tarnu::toString(t.action)));
    tarnu::mix(seed, h(tarnu::toString(t.source)));
    tarnu::mix(seed, h(t.file));
    tarnu::mix(seed, h(t.label));
    tarnu::mix(seed, t.command ? 1 : 0);
    if (t.command) tarnu::mix(seed, h(*t.command));
    tarnu::mix(seed, t.reason ? 1 : 0);
    if (t.reason) tarnu::mix(seed, h(*t.reason));
    return seed;
}
