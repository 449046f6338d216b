/*
 * Turns the enums of ProgramRole into text and back, and builds the key that groups roles. The
 * toString switches hold the spellings, and parsing searches the case tables through them, so a
 * text is written in one place. The same tables back the spans of all cases.
 */
#include "core/incident/program_role.h"

#include <array>

namespace tarnu {

namespace {

using I = ProgramRole::Interpreter;
using K = ProgramRole::Kind;
using S = ProgramRole::StartedBy;

// A new enumerator must be added to its table as well as to its switch. Left out here, it would
// still print but could not be parsed or listed.
constexpr std::array kInterpreters{I::python, I::node, I::ruby, I::php, I::bun, I::deno};
constexpr std::array kKinds{K::fileServer, K::script,  K::devServer, K::packageTool, K::command,
                            K::webServer,  K::oneOff,  K::otherUser, K::program};
constexpr std::array kStartedBy{S::terminal, S::claudeCode, S::launchd, S::other};

// Compares the text of each case in turn, with case significant: "node" fails against "python" and
// then returns I::node. Text that matches no case, the empty one included, gives nullopt.
template <typename E, std::size_t N>
std::optional<E> parseFrom(const std::array<E, N>& all, std::string_view raw) {
    for (E e : all)
        if (toString(e) == raw) return e;
    return std::nullopt;
}

}  // namespace

std::string_view toString(ProgramRole::Interpreter value) {
    switch (value) {
        case I::python: return "python";
        case I::node: return "node";
        case I::ruby: return "ruby";
        case I::php: return "php";
        case I::bun: return "bun";
        case I::deno: return "deno";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "";
}

std::string_view toString(ProgramRole::Kind value) {
    switch (value) {
        case K::fileServer: return "fileServer";
        case K::script: return "script";
        case K::devServer: return "devServer";
        case K::packageTool: return "packageTool";
        case K::command: return "command";
        case K::webServer: return "webServer";
        case K::oneOff: return "oneOff";
        case K::otherUser: return "otherUser";
        case K::program: return "program";
    }
    return "";
}

std::string_view toString(ProgramRole::StartedBy value) {
    switch (value) {
        case S::terminal: return "terminal";
        case S::claudeCode: return "claudeCode";
        case S::launchd: return "launchd";
        case S::other: return "other";
    }
    return "";
}

std::optional<ProgramRole::Interpreter> parseProgramRoleInterpreter(std::string_view raw) {
    return parseFrom(kInterpreters, raw);
}
std::optional<ProgramRole::Kind> parseProgramRoleKind(std::string_view raw) { return parseFrom(kKinds, raw); }
std::optional<ProgramRole::StartedBy> parseProgramRoleStartedBy(std::string_view raw) {
    return parseFrom(kStartedBy, raw);
}
// These spans view constants with static storage, so they stay valid after the call.
std::span<const ProgramRole::Interpreter> allProgramRoleInterpreters() { return kInterpreters; }
std::span<const ProgramRole::Kind> allProgramRoleKinds() { return kKinds; }
std::span<const ProgramRole::StartedBy> allProgramRoleStartedBy() { return kStartedBy; }

// The starter and the start time are left out, so a restarted program stays in its group.
std::string ProgramRole::groupKey() const {
    constexpr char separator = '\x1f';
    std::string key(toString(interpreter));
    key += separator;
    key += toString(kind);
    key += separator;
    // The separator before the subject is written even without one, which keeps a folder from
    // being read as a subject. An absent and an empty subject therefore share a key, while an
    // absent and an empty folder differ by one separator.
    if (subject) key += *subject;
    if (folder) {
        key += separator;
        key += *folder;
    }
    return key;
}

}  // namespace tarnu
