// Recognising the hook files that lefthook, pre-commit, simple-git-hooks and
// husky write. lefthook's and pre-commit's wrappers are read line by line
// against the templates their releases write: each line in its template's
// order and at most once, a branch a release leaves out missing whole, the
// places that vary (hook name, program and interpreter paths, the
// configuration) read by their kind. A release that writes the same lines
// with some branches left out is recognised; a branch moved, a line
// repeated or two lines swapped make an ordinary hook. husky's files and
// simple-git-hooks' header are compared whole.
#include "repo/git/hook_wrappers.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tarnu::HookWrappers {

namespace {

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// Calls `each` with every line of the text (without its LF) until it
// answers false; false when it did.
template <typename Each>
bool eachLine(std::string_view text, Each&& each) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        if (!each(text.substr(start, end - start))) return false;
        if (feed == std::string_view::npos) break;
        start = feed + 1;
    }
    return true;
}

std::string_view withoutFinalFeeds(std::string_view text) {
    while (text.ends_with('\n')) text.remove_suffix(1);
    return text;
}

bool isHookTypeChar(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }

// Whether a word has the shape of a hook name (lower-case letters and
// dashes): the hook a wrapper passes on, whichever hook it is.
bool looksLikeHookType(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), isHookTypeChar);
}

bool isPathChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '/' || c == '+' || c == '@';
}

bool isPlainPath(std::string_view path) {
    if (path.empty() || path.size() > 4096 || !std::all_of(path.begin(), path.end(), isPathChar)) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// The same for a path written in quotes: any characters but those of an
// expansion or a line end, no ".." part.
bool isPlainQuotedPath(std::string_view path) {
    if (path.empty() || path.size() > 4096 || path.find_first_of("$`\\\n\r\"") != std::string_view::npos) return false;
    return ("/" + std::string(path) + "/").find("/../") == std::string::npos;
}

// The text between `prefix` and `suffix` when the line is exactly that.
std::optional<std::string_view> between(std::string_view line, std::string_view prefix, std::string_view suffix) {
    if (line.size() < prefix.size() + suffix.size() || !line.starts_with(prefix) || !line.ends_with(suffix))
        return std::nullopt;
    return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

// ---- the templates ----

// A line of a template: one of a few fixed texts, or a line with a place
// that varies, read by its kind.
enum class Slot { text, programTest, programRun, call, interpreter, args };

struct Line {
    Slot slot = Slot::text;
    std::array<std::string_view, 2> texts{};
};

// Lines a release writes together (an `elif` branch: its test, `then` and
// its command), in order; an optional group is one a release may leave out,
// whole.
struct Group {
    bool optional = false;
    std::vector<Line> lines{};
};

using Template = std::vector<Group>;

Group required(std::initializer_list<std::string_view> texts) {
    Group g;
    for (const std::string_view t : texts) g.lines.push_back({Slot::text, {t, {}}});
    return g;
}

Group optional(std::initializer_list<std::string_view> texts) {
    Group g = required(texts);
    g.optional = true;
    return g;
}

Group either(std::string_view a, std::string_view b) { return Group{false, {{Slot::text, {a, b}}}}; }
Group slot(Slot s) { return Group{false, {{s, {}}}}; }

// The lines of a wrapper without the blanks around them, and without the
// blank lines after its last one; none when it has more lines than a
// template could hold.
std::optional<std::vector<std::string_view>> wrapperLines(std::string_view text) {
    std::vector<std::string_view> lines;
    const bool kept = eachLine(text, [&](std::string_view raw) {
        lines.push_back(trimmed(raw));
        return lines.size() <= 256;
    });
    if (!kept) return std::nullopt;
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Whether the lines follow the template: each group in its place, once, an
// optional one either whole or left out. `read` reads a line with a place
// that varies. A group is told by its first line; where two places could
// start with the same line (a blank line, the program branch) the earlier
// takes it, and a group begun is then read whole or the text is no wrapper.
template <typename Read>
bool follows(const std::vector<std::string_view>& lines, const Template& tmpl, Read&& read) {
    const auto matches = [&](const Line& want, std::string_view line) {
        if (want.slot != Slot::text) return read(want.slot, line);
        return line == want.texts[0] || (!want.texts[1].empty() && line == want.texts[1]);
    };
    std::size_t at = 0;
    for (const Group& group : tmpl) {
        if (at == lines.size() || !matches(group.lines.front(), lines[at])) {
            if (group.optional) continue;
            return false;
        }
        // Each line is read once: a slot's reading keeps what it read.
        for (std::size_t i = 1; i < group.lines.size(); ++i)
            if (at + i == lines.size() || !matches(group.lines[i], lines[at + i])) return false;
        at += group.lines.size();
    }
    return at == lines.size();
}

// ---- lefthook ----

constexpr std::string_view blank = "";

// The branch that runs the program lefthook's installer was, by its
// absolute path.
Group programBranch() {
    return Group{true, {{Slot::programTest, {}}, {Slot::text, {"then", {}}}, {Slot::programRun, {}}}};
}

// A branch a release may leave out: its test, `then` and its command.
Group branch(std::string_view test, std::string_view run) { return optional({test, "then", run}); }

constexpr std::string_view shebang = "#!/bin/sh";
constexpr std::string_view envShebang = "#!/usr/bin/env sh";
constexpr std::string_view cpuArch = "cpuArch=$(uname -m | sed 's/aarch64/arm64/')";
constexpr std::string_view cpuArchX64 = "cpuArch=$(uname -m | sed 's/aarch64/arm64/;s/x86_64/x64/')";
constexpr std::string_view dirLine = "dir=\"$(git rev-parse --show-toplevel)\"";
constexpr std::string_view osArchLine = "osArch=$(uname | tr '[:upper:]' '[:lower:]')";

Group skipLines() { return required({"if [ \"$LEFTHOOK\" = \"0\" ]; then", "exit 0", "fi"}); }
Group optionalBlank() { return optional({blank}); }

// The branches that run lefthook through another tool, in the order the
// releases write them.
void toolBranches(Template& t) {
    t.push_back(branch("elif go tool lefthook -h >/dev/null 2>&1", "go tool lefthook \"$@\""));
    t.push_back(branch("elif bundle exec lefthook -h >/dev/null 2>&1", "bundle exec lefthook \"$@\""));
    t.push_back(branch("elif yarn lefthook -h >/dev/null 2>&1", "yarn lefthook \"$@\""));
    t.push_back(branch("elif pnpm lefthook -h >/dev/null 2>&1", "pnpm lefthook \"$@\""));
    t.push_back(branch("elif swift package lefthook >/dev/null 2>&1",
                       "swift package --build-path .build/lefthook --disable-sandbox lefthook \"$@\""));
    t.push_back(branch("elif command -v mint >/dev/null 2>&1", "mint run csjones/lefthook-plugin \"$@\""));
    t.push_back(branch("elif uv run lefthook -h >/dev/null 2>&1", "uv run lefthook \"$@\""));
    t.push_back(branch("elif composer exec lefthook -- -h >/dev/null 2>&1", "composer exec lefthook -- \"$@\""));
    t.push_back(branch("elif mise exec -- lefthook -h >/dev/null 2>&1", "mise exec -- lefthook \"$@\""));
    t.push_back(branch("elif devbox run lefthook -h >/dev/null 2>&1", "devbox run lefthook \"$@\""));
    t.push_back(branch("elif command -v npx >/dev/null 2>&1", "npx @evilmartians/lefthook \"$@\""));
}

// The wrapper of the releases up to 1.5 or so: the folder and platform
// first, then one chain of branches.
Template lefthookEarly() {
    Template t{either(shebang, envShebang), optionalBlank(), skipLines(), optionalBlank(),
               required({"call_lefthook()", "{", dirLine, osArchLine}), either(cpuArch, cpuArchX64), optionalBlank(),
               required({"if lefthook -h >/dev/null 2>&1", "then", "lefthook \"$@\""}), programBranch()};
    t.push_back(branch("elif test -f \"$dir/node_modules/lefthook/bin/index.js\"",
                       "\"$dir/node_modules/lefthook/bin/index.js\" \"$@\""));
    t.push_back(branch(
        "elif test -f \"$dir/node_modules/@evilmartians/lefthook/bin/lefthook_${osArch}_${cpuArch}/lefthook\"",
        "\"$dir/node_modules/@evilmartians/lefthook/bin/lefthook_${osArch}_${cpuArch}/lefthook\" \"$@\""));
    t.push_back(branch(
        "elif test -f \"$dir/node_modules/@evilmartians/lefthook-installer/bin/lefthook_${osArch}_${cpuArch}/lefthook\"",
        "\"$dir/node_modules/@evilmartians/lefthook-installer/bin/lefthook_${osArch}_${cpuArch}/lefthook\" \"$@\""));
    toolBranches(t);
    t.push_back(required({"else", "echo \"Can't find lefthook in PATH\"", "fi", "}"}));
    t.push_back(optionalBlank());
    t.push_back(slot(Slot::call));
    return t;
}

// The wrapper of the later releases: `$LEFTHOOK_BIN` and the program on the
// PATH first, then the packages in the work tree, then the other tools.
Template lefthookLate() {
    Template t{either(shebang, envShebang), optionalBlank(),
               optional({"if [ \"$LEFTHOOK_VERBOSE\" = \"1\" -o \"$LEFTHOOK_VERBOSE\" = \"true\" ]; then", "set -x", "fi"}),
               optionalBlank(), skipLines(), optionalBlank(), required({"call_lefthook()", "{"}),
               optional({"if test -n \"$LEFTHOOK_BIN\"", "then", "\"$LEFTHOOK_BIN\" \"$@\""}),
               either("if lefthook -h >/dev/null 2>&1", "elif lefthook -h >/dev/null 2>&1"),
               required({"then", "lefthook \"$@\""}), programBranch(), required({"else", dirLine, osArchLine}),
               either(cpuArch, cpuArchX64)};
    // The first package branch opens the inner chain with `if`.
    t.push_back(required({"if test -f \"$dir/node_modules/lefthook-${osArch}-${cpuArch}/bin/lefthook\"", "then",
                          "\"$dir/node_modules/lefthook-${osArch}-${cpuArch}/bin/lefthook\" \"$@\""}));
    t.push_back(branch(
        "elif test -f \"$dir/node_modules/@evilmartians/lefthook/bin/lefthook-${osArch}-${cpuArch}/lefthook\"",
        "\"$dir/node_modules/@evilmartians/lefthook/bin/lefthook-${osArch}-${cpuArch}/lefthook\" \"$@\""));
    t.push_back(branch(
        "elif test -f \"$dir/node_modules/@evilmartians/lefthook/bin/lefthook_${osArch}_${cpuArch}/lefthook\"",
        "\"$dir/node_modules/@evilmartians/lefthook/bin/lefthook_${osArch}_${cpuArch}/lefthook\" \"$@\""));
    t.push_back(branch("elif test -f \"$dir/node_modules/@evilmartians/lefthook-installer/bin/lefthook\"",
                       "\"$dir/node_modules/@evilmartians/lefthook-installer/bin/lefthook\" \"$@\""));
    t.push_back(branch(
        "elif test -f \"$dir/node_modules/@evilmartians/lefthook-installer/bin/lefthook_${osArch}_${cpuArch}/lefthook\"",
        "\"$dir/node_modules/@evilmartians/lefthook-installer/bin/lefthook_${osArch}_${cpuArch}/lefthook\" \"$@\""));
    t.push_back(branch("elif test -f \"$dir/node_modules/lefthook/bin/index.js\"",
                       "\"$dir/node_modules/lefthook/bin/index.js\" \"$@\""));
    // 1.13 leaves a blank line here (where its program branch would stand).
    t.push_back(optionalBlank());
    t.push_back(programBranch());
    toolBranches(t);
    t.push_back(required({"else", "echo \"Can't find lefthook in PATH\"", "fi", "fi", "}"}));
    t.push_back(optionalBlank());
    t.push_back(slot(Slot::call));
    return t;
}

// The absolute path of a lefthook program, as the wrapper writes it.
bool isProgramPath(std::string_view path) {
    return path.starts_with('/') && isPlainPath(path) && (path.ends_with("/lefthook") || path.ends_with("/lefthook.exe"));
}

std::optional<Wrapper> lefthook(std::string_view text) {
    if (!text.starts_with("#!")) return std::nullopt;
    const auto lines = wrapperLines(text);
    if (!lines) return std::nullopt;
    static const std::array<Template, 2> templates{lefthookEarly(), lefthookLate()};
    for (const Template& tmpl : templates) {
        Wrapper out{.manager = Manager::lefthook};
        // The program a branch tests, which its command must run.
        std::string_view tested;
        const auto read = [&](Slot s, std::string_view line) {
            switch (s) {
                case Slot::programTest: {
                    const auto program = between(line, "elif ", " -h >/dev/null 2>&1");
                    if (!program || !isProgramPath(*program)) return false;
                    tested = *program;
                    return true;
                }
                case Slot::programRun: {
                    if (between(line, "", " \"$@\"") != tested) return false;
                    if (std::find(out.programs.begin(), out.programs.end(), tested) == out.programs.end())
                        out.programs.emplace_back(tested);
                    return true;
                }
                case Slot::call:
                    for (const auto& [prefix, suffix] :
                         {std::pair<std::string_view, std::string_view>{"call_lefthook run \"", "\" \"$@\""},
                          {"call_lefthook \"run\" \"", "\" \"$@\""}}) {
                        if (const auto hook = between(line, prefix, suffix); hook && looksLikeHookType(*hook)) {
                            out.hook = std::string(*hook);
                            return true;
                        }
                    }
                    return false;
                default: return false;
            }
        };
        if (follows(*lines, tmpl, read)) return out;
    }
    return std::nullopt;
}

// ---- pre-commit ----

// The words of a line as Python's shlex.join writes them, one space
// apart: a word of the characters shlex leaves bare as it is, any other in
// single quotes, a quote inside it written '"'"'. None for any other text.
std::optional<std::vector<std::string>> shlexWords(std::string_view line) {
    const auto bare = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
    };
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        std::string word;
        if (line[i] != '\'') {
            while (i < line.size() && bare(line[i])) word.push_back(line[i++]);
            if (word.empty()) return std::nullopt;
        } else {
            for (;;) {
                const std::size_t close = line.find('\'', i + 1);
                if (close == std::string_view::npos) return std::nullopt;
                word.append(line.substr(i + 1, close - i - 1));
                i = close + 1;
                if (line.substr(i, 4) != "\"'\"'") break;
                word.push_back('\'');
                i += 3;
            }
        }
        out.push_back(std::move(word));
        if (i == line.size()) break;
        if (line[i] != ' ' || i + 1 == line.size()) return std::nullopt;
        ++i;
    }
    return out;
}

// The words of `ARGS=(hook-impl ...)`: the configuration and the hook type.
bool preCommitArgs(std::string_view line, Wrapper& out) {
    const std::optional<std::vector<std::string>> words = shlexWords(line);
    if (!words) return false;
    bool first = true;
    bool config = false;
    for (const std::string& word : *words) {
        if (first) {
            if (word != "hook-impl") return false;
            first = false;
        } else if (const auto path = between(word, "--config=", "");
                   path && !config && !path->empty() && path->find_first_of("$`\\") == std::string_view::npos) {
            // Any file name shlex quotes; no expansion, the words are quoted.
            out.config = std::string(*path);
            config = true;
        } else if (const auto hook = between(word, "--hook-type=", ""); hook && out.hook.empty() && looksLikeHookType(*hook)) {
            out.hook = std::string(*hook);
        } else if (word != "--skip-on-missing-config") {
            return false;
        }
    }
    return config;
}

// The wrapper pre-commit writes, its blank lines aside.
Template preCommitTemplate() {
    return Template{
        required({"#!/usr/bin/env bash", "# File generated by pre-commit: https://pre-commit.com",
                  "# ID: 138fd403232d2ddd5efb44317e38bf03"}),
        optionalBlank(),
        required({"# start templated"}),
        slot(Slot::interpreter),
        slot(Slot::args),
        required({"# end templated"}),
        optionalBlank(),
        required({"HERE=\"$(cd \"$(dirname \"$0\")\" && pwd)\"", "ARGS+=(--hook-dir \"$HERE\" -- \"$@\")"}),
        optionalBlank(),
        required({"if [ -x \"$INSTALL_PYTHON\" ]; then", "exec \"$INSTALL_PYTHON\" -mpre_commit \"${ARGS[@]}\"",
                  "elif command -v pre-commit > /dev/null; then", "exec pre-commit \"${ARGS[@]}\"", "else",
                  "echo '`pre-commit` not found.  Did you forget to activate your virtualenv?' 1>&2", "exit 1", "fi"}),
    };
}

std::optional<Wrapper> preCommit(std::string_view text) {
    if (text.find("# File generated by pre-commit: ") == std::string_view::npos) return std::nullopt;
    const auto lines = wrapperLines(text);
    if (!lines) return std::nullopt;
    static const Template tmpl = preCommitTemplate();
    Wrapper out{.manager = Manager::preCommit};
    const auto read = [&](Slot s, std::string_view line) {
        if (s == Slot::args) {
            const auto words = between(line, "ARGS=(", ")");
            return words && preCommitArgs(*words, out);
        }
        if (s != Slot::interpreter) return false;
        const auto path = between(line, "INSTALL_PYTHON=", "");
        if (!path) return false;
        // shlex quotes an interpreter path with a space as it does a
        // configuration's.
        const auto words = path->starts_with('\'') ? shlexWords(*path) : std::nullopt;
        std::string interpreter = words && words->size() == 1 ? words->front() : std::string(*path);
        if (!interpreter.starts_with('/') || !(words ? isPlainQuotedPath(interpreter) : isPlainPath(interpreter)))
            return false;
        out.interpreter = std::move(interpreter);
        return true;
    };
    if (!follows(*lines, tmpl, read)) return std::nullopt;
    return out;
}

// ---- simple-git-hooks ----

constexpr auto simpleGitHooksHeaders = std::to_array<std::string_view>({
    "#!/bin/sh\n"
    "if [ \"$SKIP_SIMPLE_GIT_HOOKS\" = \"1\" ]; then\n"
    "    echo \"[INFO] SKIP_SIMPLE_GIT_HOOKS is set to 1, skipping hook.\"\n"
    "    exit 0\n"
    "fi\n"
    "if [ -f \"$SIMPLE_GIT_HOOKS_RC\" ]; then\n"
    "    . \"$SIMPLE_GIT_HOOKS_RC\"\n"
    "fi\n",
    "#!/bin/sh\n"
    "if [ \"$SKIP_SIMPLE_GIT_HOOKS\" = \"1\" ]; then\n"
    "    echo \"[INFO] SKIP_SIMPLE_GIT_HOOKS is set to 1, skipping hook.\"\n"
    "    exit 0\n"
    "fi\n",
});

std::optional<Wrapper> simpleGitHooks(std::string_view text) {
    for (const std::string_view header : simpleGitHooksHeaders) {
        if (!text.starts_with(header)) continue;
        std::string_view rest = text.substr(header.size());
        // The longer header also starts like the shorter one.
        if (rest.starts_with("if [ -f \"$SIMPLE_GIT_HOOKS_RC\" ]")) continue;
        return Wrapper{.manager = Manager::simpleGitHooks, .command = std::string(withoutFinalFeeds(rest))};
    }
    return std::nullopt;
}

// ---- husky ----

constexpr std::string_view husky917Runner = R"txt(#!/usr/bin/env sh
[ "$HUSKY" = "2" ] && set -x
n=$(basename "$0")
s=$(dirname "$(dirname "$0")")/$n

[ ! -f "$s" ] && exit 0

if [ -f "$HOME/.huskyrc" ]; then
	echo "husky - '~/.huskyrc' is DEPRECATED, please move your code to ~/.config/husky/init.sh"
fi
i="${XDG_CONFIG_HOME:-$HOME/.config}/husky/init.sh"
[ -f "$i" ] && . "$i"

[ "${HUSKY-}" = "0" ] && exit 0

export PATH="node_modules/.bin:$PATH"
sh -e "$s" "$@"
c=$?

[ $c != 0 ] && echo "husky - $n script failed (code $c)"
[ $c = 127 ] && echo "husky - command not found in PATH=$PATH"
exit $c)txt";

constexpr std::string_view husky90Runner = R"txt(#!/usr/bin/env sh
[ "$HUSKY" = "2" ] && set -x
h="${0##*/}"
s="${0%/*/*}/$h"

[ ! -f "$s" ] && exit 0

for f in "${XDG_CONFIG_HOME:-$HOME/.config}/husky/init.sh" "$HOME/.huskyrc"; do
	# shellcheck disable=SC1090
	[ -f "$f" ] && . "$f"
done

[ "${HUSKY-}" = "0" ] && exit 0

sh -e "$s" "$@"
c=$?

[ $c != 0 ] && echo "husky - $h script failed (code $c)"
[ $c = 127 ] && echo "husky - command not found in PATH=$PATH"
exit $c)txt";

constexpr std::string_view husky8Runner = R"txt(#!/usr/bin/env sh
if [ -z "$husky_skip_init" ]; then
  debug () {
    if [ "$HUSKY_DEBUG" = "1" ]; then
      echo "husky (debug) - $1"
    fi
  }

  readonly hook_name="$(basename -- "$0")"
  debug "starting $hook_name..."

  if [ "$HUSKY" = "0" ]; then
    debug "HUSKY env variable is set to 0, skipping hook"
    exit 0
  fi

  if [ -f ~/.huskyrc ]; then
    debug "sourcing ~/.huskyrc"
    . ~/.huskyrc
  fi

  readonly husky_skip_init=1
  export husky_skip_init
  sh -e "$0" "$@"
  exitCode="$?"

  if [ $exitCode != 0 ]; then
    echo "husky - $hook_name hook exited with code $exitCode (error)"
  fi

  if [ $exitCode = 127 ]; then
    echo "husky - command not found in PATH=$PATH"
  fi

  exit $exitCode
fi)txt";

// husky 9 leaves this in place of husky 8's runner, for hooks still sourcing it.
constexpr std::string_view husky9Shim = R"txt(echo "husky - DEPRECATED

Please remove the following two lines from $0:

#!/usr/bin/env sh
. \"\$(dirname -- \"\$0\")/_/husky.sh\"

They WILL FAIL in v10.0.0
")txt";

}  // namespace

std::optional<Wrapper> recognise(std::string_view text) {
    if (auto w = lefthook(text)) return w;
    if (auto w = preCommit(text)) return w;
    if (auto w = simpleGitHooks(text)) return w;
    if (isHuskyStub(text)) return Wrapper{.manager = Manager::husky};
    return std::nullopt;
}

std::optional<Runner> runner(std::string_view text) {
    const std::string_view body = withoutFinalFeeds(text);
    if (body == husky917Runner || body == husky90Runner) return Runner::runsFolderAbove;
    if (body == husky8Runner || body == withoutFinalFeeds(husky9Shim)) return Runner::runsCaller;
    return std::nullopt;
}

bool isHuskyStub(std::string_view text) {
    const std::string_view body = withoutFinalFeeds(text);
    return body == "#!/usr/bin/env sh\n. \"$(dirname \"$0\")/h\"" || body == "#!/usr/bin/env sh\n. \"${0%/*}/h\"";
}

namespace {

// The spellings of the hook's own folder and of the work tree's top.
constexpr auto besideSpellings = std::to_array<std::string_view>(
    {"$(dirname \"$0\")", "$(dirname -- \"$0\")", "$(dirname $0)", "$(dirname -- $0)", "${0%/*}",
     "$(cd \"$(dirname \"$0\")\" && pwd)"});
constexpr auto topSpellings = std::to_array<std::string_view>(
    {"$(git rev-parse --show-toplevel)", "`git rev-parse --show-toplevel`"});

constexpr std::size_t folderVariables = 8;

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isHelperPathChar(char c) { return isPathChar(c) || c == '*' || c == '?' || c == '[' || c == ']'; }

// The variable a line assigns (`ROOT=…`, `local ROOT=…`, `export ROOT=…`)
// and the value after "=", quotes kept.
std::optional<std::pair<std::string_view, std::string_view>> assignment(std::string_view line) {
    for (const std::string_view lead : {"local ", "export ", "readonly "})
        if (line.starts_with(lead)) line = trimmed(line.substr(lead.size()));
    const std::size_t eq = line.find('=');
    if (eq == 0 || eq == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, eq);
    if (!std::all_of(name.begin(), name.end(), isNameChar) || std::isdigit(static_cast<unsigned char>(name.front())))
        return std::nullopt;
    return std::pair{name, trimmed(line.substr(eq + 1))};
}

// The value without one pair of double quotes around it.
std::string_view unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::vector<HelperPath> helpersBeside(std::string_view text) {
    std::vector<HelperPath> out;
    // Variables that hold the hook's folder or the work tree's top.
    std::vector<std::pair<std::string, bool>> folders;
    const auto add = [&](std::string_view path, bool fromTop) {
        if (path.empty() || path.size() > 4096) return;
        HelperPath found{std::string(path), fromTop};
        if (std::find(out.begin(), out.end(), found) == out.end()) out.push_back(std::move(found));
    };
    eachLine(text, [&](std::string_view raw) {
        const std::string_view line = trimmed(raw);
        if (line.starts_with('#')) return true;
        if (const auto assigned = assignment(line)) {
            const std::string_view value = unquoted(assigned->second);
            const auto is = [&](const auto& spellings) {
                return std::find(spellings.begin(), spellings.end(), value) != spellings.end();
            };
            std::erase_if(folders, [&](const auto& f) { return f.first == assigned->first; });
            // A few such variables at most: each is looked for in every
            // later line.
            if (folders.size() < folderVariables) {
                if (is(besideSpellings)) folders.emplace_back(assigned->first, false);
                else if (is(topSpellings)) folders.emplace_back(assigned->first, true);
            }
        }
        // `run-parts F` runs every file of the folder F.
        std::string_view command = line;
        if (command.starts_with("exec ")) command = trimmed(command.substr(5));
        const bool runParts = command.starts_with("run-parts ") || command.starts_with("run-parts\t");
        // Every place in the line where a folder spelling is followed by
        // "/" and a path: what follows is a file the hook names there.
        const auto scan = [&](std::string_view spelling, bool fromTop, bool variable) {
            std::size_t at = 0;
            while ((at = line.find(spelling, at)) != std::string_view::npos) {
                std::size_t end = at + spelling.size();
                at = end;
                // `$ROOT` must not be the start of `$ROOTS`.
                if (variable && end < line.size() && isNameChar(line[end])) continue;
                if (end < line.size() && line[end] == '"') ++end;
                if (end >= line.size() || line[end] != '/') continue;
                ++end;
                std::size_t stop = end;
                while (stop < line.size() && isHelperPathChar(line[stop])) ++stop;
                // A path built on from a variable or a substitution is not
                // this one.
                if (stop < line.size() && (line[stop] == '$' || line[stop] == '`')) continue;
                std::string_view path = line.substr(end, stop - end);
                if (runParts) {
                    while (path.ends_with('/')) path.remove_suffix(1);
                    if (!path.empty()) add(std::string(path) + "/*", fromTop);
                    continue;
                }
                add(path, fromTop);
            }
        };
        for (const std::string_view spelling : besideSpellings) scan(spelling, false, false);
        for (const std::string_view spelling : topSpellings) scan(spelling, true, false);
        for (const auto& [name, fromTop] : folders) {
            scan("$" + name, fromTop, true);
            scan("${" + name + "}", fromTop, false);
        }
        return out.size() < sourcedKept;
    });
    if (out.size() > sourcedKept) out.resize(sourcedKept);
    return out;
}

}  // namespace tarnu::HookWrappers
