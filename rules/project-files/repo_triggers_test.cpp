/*
 * Checks, with GoogleTest, which commands of a typed line are reported as running project code,
 * and with what details. Tables of lines feed the parameterized fixtures, which call `match` for
 * the first trigger or `matchAll` for the whole list; the plain tests loop over local rows for
 * fields the tables leave out, such as alias words, requirement files or LEFTHOOK_CONFIG. Helpers
 * compare the fields that several tests share and hand the result back for the rest. Table rows
 * compare lists in full, order included. The inputs are only text: no line is run, and no test
 * depends on what another left behind.
 */
#include "rules/project-files/repo_triggers.h"

#include <gtest/gtest.h>

#include "core/foundation/editor_profile.h"
#include "rules/shell/shell_scan.h"

namespace tarnu {
namespace {

using Kind = RepoTrigger::Kind;

// A typed line and the trigger `match` has to answer for it. The defaults keep the common row
// short: Case{"npm install", Kind::install, "npm"} also demands that no folder is named and that
// the folder counts as known. Rows fill the fields by position, so a new field belongs at the end,
// with a default.
struct Case {
    std::string line;
    std::optional<Kind> kind;  // absent: no trigger
    // The reported name, which is not always the word typed: "./gradlew build" expects "gradlew"
    // and "python3.12 -m pytest" expects "python". Not looked at when `kind` is absent.
    std::string command{};
    // Absent and a named home folder are different answers: "npm install" expects none, "cd && npm
    // i" expects "~".
    std::optional<std::string> directory{};
    // Can be true with a directory or without one: "cd - && npm i" expects "-" and unknown, "cd -P
    // && npm i" expects no directory and unknown.
    bool unknown = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// With it a failed row shows its command line; without it the parameter is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.line; }

// The line's first trigger, its kind, command and whether its folder is
// known checked against the case's; none when the case expects none (or
// the line has none).
std::optional<RepoTrigger> matchedAs(const std::string& line, std::optional<Kind> kind, const std::string& command,
                                     bool unknown) {
    // Only the earliest trigger is taken, so a row with several commands, like "git pull && npm
    // i", is settled by its first one.
    const auto found = RepoTriggers::match(line);
    if (!kind) {
        // The text after << is built only when the check fails, that is when `found` holds a
        // trigger, so reading through it here does not touch an empty optional.
        EXPECT_FALSE(found.has_value()) << toString(found->kind) << " " << found->command;
        return std::nullopt;
    }
    // An EXPECT plus a return does the work of ASSERT_TRUE, which GoogleTest allows only in
    // functions returning void. The return keeps the comparisons below from reading an empty
    // optional.
    EXPECT_TRUE(found.has_value());
    if (!found) return std::nullopt;
    // From here a difference is not fatal: a wrong kind still lets the command and the folder flag
    // be compared, and the trigger is returned even when one of them differs.
    EXPECT_EQ(found->kind, *kind);
    EXPECT_EQ(found->command, command);
    EXPECT_EQ(found->folderUnknown, unknown);
    return found;
}

// Has no set-up of its own; it gives TEST_P a Case parameter and a suite name to which the
// INSTANTIATE blocks attach their tables. Each table needs its own prefix, as prefix and suite
// name together name the tests.
class RepoTriggersMatch : public ::testing::TestWithParam<Case> {};

// Runs once for each row of the tables instantiated for this suite. The directory is compared here
// and not in matchedAs, because the hooks-folder rows share that helper and have no directory
// field.
TEST_P(RepoTriggersMatch, AnswersTheFirstTriggerOfTheLine) {
    const Case& c = GetParam();
    // An empty answer means that the row expected no trigger or that matchedAs has already
    // recorded the failure; in both cases there is no folder left to compare.
    if (const auto found = matchedAs(c.line, c.kind, c.command, c.unknown)) {
        // Compares two optionals, so absent equals only absent: a trigger with the directory ""
        // would fail a row that expects none.
        EXPECT_EQ(found->directory, c.directory);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(JavaScriptManagers, RepoTriggersMatch, ::testing::Values(
    Case{"npm install", Kind::install, "npm"},
    Case{"npm i", Kind::install, "npm"},
    Case{"npm ci", Kind::install, "npm"},
    Case{"npm isntall", Kind::install, "npm"},
    Case{"npm udpate", Kind::install, "npm"},
    Case{"npm", std::nullopt},
    Case{"npm --version", std::nullopt},
    Case{"npm view x", std::nullopt},
    Case{"npm --prefix web install", Kind::install, "npm", "web"},
    Case{"npm -C web run build", Kind::run, "npm", "web"},
    Case{"npm --prefix=web ci", Kind::install, "npm", "web"},
    Case{"npm --loglevel silent install", Kind::install, "npm"},
    Case{"npm -- install", Kind::install, "npm"},
    Case{"npm --", std::nullopt},
    Case{"npm test", Kind::run, "npm"},
    Case{"npm x cowsay", Kind::run, "npm"},
    Case{"npm pack", Kind::run, "npm"},
    Case{"npm init", std::nullopt},
    Case{"npm init -y", std::nullopt},
    Case{"npm init vite", Kind::run, "npm"},
    Case{"npm create x", Kind::run, "npm"},
    Case{"pnpm dev", Kind::run, "pnpm"},
    Case{"pnpm ls", std::nullopt},
    Case{"pnpm", std::nullopt},
    Case{"pnpm --filter web build", Kind::run, "pnpm"},
    Case{"pnpm --dir app install", Kind::install, "pnpm", "app"},
    Case{"yarn", Kind::install, "yarn"},
    Case{"yarn --cwd app", Kind::install, "yarn", "app"},
    Case{"yarn global add x", std::nullopt},
    Case{"yarn build", Kind::run, "yarn"},
    Case{"bun upgrade", std::nullopt},
    Case{"bun index.ts", Kind::run, "bun"},
    Case{"bun a left-pad", Kind::install, "bun"},
    Case{"sudo npm install", Kind::install, "npm"},
    Case{"FOO=1 npm test", Kind::run, "npm"},
    // npm's own reading of its command: other names, unique beginnings,
    // camelCase, and global options with a value before the command.
    Case{"npm sit", Kind::install, "npm"},
    Case{"npm clean-install-test", Kind::install, "npm"},
    Case{"npm installCiTest", Kind::install, "npm"},
    Case{"npm install-t", Kind::install, "npm"},
    Case{"npm installTest", Kind::install, "npm"},
    Case{"npm cleanInstall", Kind::install, "npm"},
    Case{"npm reb", Kind::install, "npm"},
    Case{"npm tes", Kind::run, "npm"},
    Case{"npm res", Kind::run, "npm"},
    Case{"npm sto", Kind::run, "npm"},
    Case{"npm pa", Kind::run, "npm"},
    Case{"npm run-s x", Kind::run, "npm"},
    Case{"npm runScript x", Kind::run, "npm"},
    Case{"npm vers patch", Kind::run, "npm"},
    Case{"npm --proxy http://p.example install", Kind::install, "npm"},
    Case{"npm --color always install", Kind::install, "npm"},
    Case{"npm --before 2024-01-01 ci", Kind::install, "npm"},
    Case{"npm --depth 0 install", Kind::install, "npm"},
    Case{"npm --prefi web install", Kind::install, "npm", "web"},
    Case{"npm -C=web install", Kind::install, "npm", "web"},
    Case{"npm --json view x", std::nullopt},
    Case{"npm s x", std::nullopt},
    Case{"npm frobnicate", std::nullopt},
    // A command word made by an expansion may be any command.
    Case{"npm i$()", Kind::run, "npm"},
    Case{"npm $CMD", Kind::run, "npm"},
    Case{"n$()pm install", Kind::run, "n$()pm"},
    Case{"${x:-npm} install", Kind::run, "${x:-npm}"},
    // pnpm's pack and publish run the package's pack and publish scripts;
    // yarn 1's version commits.
    Case{"pnpm pack", Kind::run, "pnpm"},
    Case{"pnpm publish", Kind::run, "pnpm"},
    Case{"yarn pack", Kind::run, "yarn"},
    Case{"yarn version --patch", Kind::run, "yarn"}));

// The folder is built up from the steps before the command. In "cd /a/ && cd b && make" the
// relative "b" is joined to "/a/" and gives "/a/b", while "cd a && cd ~/b" drops "a". An inner
// shell starts from the outer folder: "cd x && bash -c 'cd app && npm test'" expects "x/app".
// Nesting is followed to a limit: three evals before "npm install" still expect an install, four
// expect kind run with the folder unknown. Parentheses inside echo's quotes stay text, so "echo
// '(npm i)'" expects nothing.
INSTANTIATE_TEST_SUITE_P(FoldersAndNesting, RepoTriggersMatch, ::testing::Values(
    Case{"cd web && npm i", Kind::install, "npm", "web"},
    Case{"cd /a && cd b && make", Kind::build, "make", "/a/b"},
    Case{"cd /a/ && cd b && make", Kind::build, "make", "/a/b"},
    Case{"cd a && cd ~/b && make", Kind::build, "make", "~/b"},
    Case{"cd && npm i", Kind::install, "npm", "~"},
    Case{"cd - && npm i", Kind::install, "npm", "-", true},
    Case{"cd -P && npm i", Kind::install, "npm", std::nullopt, true},
    Case{"cd -P real && npm i", Kind::install, "npm", "real"},
    Case{"cd app && npm --prefix web ci", Kind::install, "npm", "app/web"},
    Case{"cd app && npm --prefix /abs ci", Kind::install, "npm", "/abs"},
    Case{"(cd web && npm ci)", Kind::install, "npm", "web"},
    Case{"echo '(npm i)'", std::nullopt},
    Case{"echo \"(npm i)\"", std::nullopt},
    Case{"bash -c 'cd app && npm test'", Kind::run, "npm", "app"},
    Case{"cd x && bash -c 'cd app && npm test'", Kind::run, "npm", "x/app"},
    Case{"bash -lc ls", std::nullopt},
    Case{"bash -c", std::nullopt},
    Case{"bash setup.sh", Kind::run, "bash"},
    Case{"bash", std::nullopt},
    Case{"sh -ec 'yarn build'", Kind::run, "yarn"},
    Case{"eval \"yarn build\"", Kind::run, "yarn"},
    Case{"corepack pnpm install", Kind::install, "pnpm"},
    Case{"corepack enable", std::nullopt},
    Case{"echo $(npm install)", Kind::install, "npm"},
    Case{"cd web && echo $(npm install)", Kind::install, "npm", "web"},
    Case{"echo `npm ci`", Kind::install, "npm"},
    Case{"echo $(echo $(echo $(npm ci)))", Kind::install, "npm"},
    Case{"bash -c \"bash -c 'bash -c \\\"npm ci\\\"'\"", Kind::install, "npm"},
    // Past the third level the line is not read: it answers a command whose
    // folder is not known, never nothing.
    Case{"bash -c \"bash -c 'bash -c \\\"bash -c npm\\\\ ci\\\"'\"", Kind::run, "npm", std::nullopt, true},
    Case{"eval eval eval npm install", Kind::install, "npm"},
    Case{"eval eval eval eval npm install", Kind::run, "npm", std::nullopt, true},
    Case{"echo $(echo $(echo $(echo $(npm ci))))", Kind::run, "npm", std::nullopt, true},
    Case{"eval eval eval eval 'n\\pm' i", Kind::run, "npm", std::nullopt, true},
    Case{"cd x && eval eval eval eval ./run.sh", Kind::run, "./run.sh", std::nullopt, true},
    Case{"eval eval eval eval ls -l", std::nullopt},
    Case{"git pull && npm i", Kind::git, "git pull"},
    Case{"ls; ./run.sh", Kind::run, "./run.sh"},
    Case{"ls\nnpm ci", Kind::install, "npm"},
    // zsh's precommand modifiers, as typed or as an alias expands them.
    Case{"noglob npm install", Kind::install, "npm"},
    Case{"nocorrect npm install", Kind::install, "npm"},
    Case{"- npm install", Kind::install, "npm"},
    Case{"noglob nocorrect yarn", Kind::install, "yarn"},
    Case{"cd web && noglob npm i", Kind::install, "npm", "web"},
    Case{"noglob ls", std::nullopt},
    // Wrappers that run the rest of their words, or a text a shell runs.
    Case{"flock /tmp/l npm install", Kind::install, "npm"},
    Case{"flock -w 3 /tmp/l -c 'npm ci'", Kind::install, "npm"},
    Case{"ionice -c3 npm install", Kind::install, "npm"},
    Case{"ionice -c 3 -n7 make", Kind::build, "make"},
    Case{"taskset 1 npm install", Kind::install, "npm"},
    Case{"taskset -c 0,1 make", Kind::build, "make"},
    Case{"chrt -o 0 npm install", Kind::install, "npm"},
    Case{"script -qc 'npm install' /dev/null", Kind::install, "npm"},
    Case{"script --command=make", Kind::build, "make"},
    Case{"find . -name x -exec npm install \\;", Kind::install, "npm"},
    Case{"find . -execdir make {} +", Kind::build, "make"},
    Case{"echo x | xargs npm install", Kind::install, "npm"},
    Case{"xargs -n 1 -I {} make", Kind::build, "make"},
    Case{"ionice -p 12 npm", std::nullopt},
    Case{"find . -name x", std::nullopt},
    Case{"xargs", std::nullopt}));

// Kind git and kind gitConfig are kept apart: "git commit" is the first, "git log" the second. The
// word after the subcommand can decide between them, as in "git worktree add ../x" against "git
// worktree list". Repeated -C options add up like cd steps, so "-C a -C b" expects "a/b" and "-C a
// -C /b" expects "/b". The value of an option must not be taken for the subcommand: "git -c
// color.ui=always log" is still "git log".
INSTANTIATE_TEST_SUITE_P(Git, RepoTriggersMatch, ::testing::Values(
    Case{"git pull", Kind::git, "git pull"},
    Case{"git status", Kind::git, "git status"},
    Case{"git log -1", Kind::gitConfig, "git log"},
    Case{"git branch x", Kind::git, "git branch"},
    Case{"git restore a", Kind::git, "git restore"},
    Case{"git bisect good", Kind::git, "git bisect"},
    // An alias, or a program of the user's: the whole project answers.
    Case{"git ci -m x", Kind::run, "git ci"},
    Case{"git co side", Kind::run, "git co"},
    Case{"git $SUB", Kind::run, "git $SUB"},
    Case{"git clone --depth 1 u", std::nullopt},
    Case{"git -c color.ui=always log", Kind::gitConfig, "git log"},
    Case{"git -C a -C b commit", Kind::git, "git commit", "a/b"},
    Case{"git -C a -C /b commit", Kind::git, "git commit", "/b"},
    Case{"git -c user.name=x --no-pager push", Kind::git, "git push"},
    Case{"git clone u", std::nullopt},
    Case{"git init", std::nullopt},
    Case{"git --version", std::nullopt},
    Case{"git", std::nullopt},
    Case{"git worktree add ../x", Kind::git, "git worktree"},
    Case{"git worktree -f add ../x", Kind::git, "git worktree"},
    Case{"git worktree list", Kind::gitConfig, "git worktree"},
    Case{"git worktree", Kind::gitConfig, "git worktree"},
    Case{"cd repo && git checkout main", Kind::git, "git checkout", "repo"}));

// clang-format on

// Settings on the line that name the hooks folder git runs: the folders
// they name; any other setting, or one the line does not spell out, leaves
// what git runs not known.
struct HooksFolderCase {
    // Some rows put assignments or env in front of git, since settings can reach it through the
    // environment as well as through -c.
    std::string line;
    std::optional<Kind> kind;  // absent: no trigger
    // Expected as "git" plus the subcommand, with the options between them left out: "git -c
    // core.hooksPath=tools/h commit" gives "git commit".
    std::string command{};
    // In the order the line names them, a repeated one once: "a" then "/b" gives both, "a" twice
    // gives {"a"}. Empty when the settings name no folder that matters, as for "git log", and also
    // in the rows where `unknown` is set.
    std::vector<std::string> folders{};
    // Set where the line leaves open what git runs, for instance a value behind $H, or
    // GIT_CONFIG_COUNT=2 with only pair 0 given. The row with 17 different hooksPath settings ends
    // here too, with no folder listed.
    bool unknown = false;
};

// A separate overload, as this row type has no relation to Case; the line is enough to find the
// failing row.
void PrintTo(const HooksFolderCase& c, std::ostream* os) { *os << c.line; }

// A suite has one parameter type, so these rows cannot join the tables that use Case.
class RepoTriggersHooksFolders : public ::testing::TestWithParam<HooksFolderCase> {};

// Checks the shared fields through matchedAs, then the folders the settings name. The directory
// goes unchecked: no row here uses cd or -C.
TEST_P(RepoTriggersHooksFolders, NamesTheHooksFolderOfTheSettings) {
    const HooksFolderCase& c = GetParam();
    const auto found = matchedAs(c.line, c.kind, c.command, c.unknown);
    // Nothing to compare when the row expects no trigger, as for "git clone --depth 1 u", or when
    // matchedAs has already reported that one is missing.
    if (!found) return;
    // Vectors compare by length and order, so an additional folder or a swapped pair fails too. A
    // folder is expected as written, "tools/h", except that a template folder gets "/hooks" added:
    // "--template=tpl" gives "tpl/hooks".
    EXPECT_EQ(found->hooksFolders, c.folders);
    // When the settings are not known, and for a clone, the trigger has to stand for all hooks and
    // not for a selection: a narrower answer could leave out a hook the line runs.
    if (c.unknown || c.command == "git clone") {
        EXPECT_EQ(found->hooks, RepoTrigger::Hooks::every);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Settings, RepoTriggersHooksFolders, ::testing::Values(
    HooksFolderCase{"git -c core.hooksPath=tools/h commit", Kind::git, "git commit", {"tools/h"}},
    HooksFolderCase{"git -c Core.HooksPath=tools/h status", Kind::git, "git status", {"tools/h"}},
    HooksFolderCase{"git -c core.hooksPath=a -c core.hooksPath=/b push", Kind::git, "git push", {"a", "/b"}},
    HooksFolderCase{"git -c core.hooksPath=~/h commit", Kind::git, "git commit", {"~/h"}},
    HooksFolderCase{"git -c core.hooksPath=a -c core.hooksPath=a commit", Kind::git, "git commit", {"a"}},
    HooksFolderCase{"git" + [] { std::string s; for (int i = 0; i < 17; ++i) s += " -c core.hooksPath=h" + std::to_string(i); return s; }() + " commit",
                    Kind::git, "git commit", {}, true},
    HooksFolderCase{"git -c core.hooksPath=tools/h log", Kind::gitConfig, "git log"},
    HooksFolderCase{"HP=tools/h git --config-env=core.hooksPath=HP commit", Kind::git, "git commit", {"tools/h"}},
    HooksFolderCase{"HP=tools/h git --config-env core.hooksPath=HP commit", Kind::git, "git commit", {"tools/h"}},
    HooksFolderCase{"C=x git --config-env=color.ui=C log", Kind::gitConfig, "git log"},
    HooksFolderCase{"GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.hooksPath GIT_CONFIG_VALUE_0=tools/h git commit",
                    Kind::git, "git commit", {"tools/h"}},
    HooksFolderCase{"env GIT_CONFIG_COUNT=2 GIT_CONFIG_KEY_0=user.name GIT_CONFIG_VALUE_0=x "
                    "GIT_CONFIG_KEY_1=core.hooksPath GIT_CONFIG_VALUE_1=h git commit", Kind::git, "git commit", {"h"}},
    HooksFolderCase{"GIT_CONFIG_PARAMETERS=\"'core.hooksPath'='tools/h'\" git commit", Kind::git, "git commit",
                    {"tools/h"}},
    HooksFolderCase{"GIT_CONFIG_PARAMETERS=\"'core.hooksPath=tools/h'\" git commit", Kind::git, "git commit",
                    {"tools/h"}},
    HooksFolderCase{"GIT_CONFIG_PARAMETERS=\"'user.name'='a' 'core.hooksPath'='it'\\\\''s'\" git commit", Kind::git,
                    "git commit", {"it's"}},
    HooksFolderCase{"git clone --template=tpl u", Kind::git, "git clone", {"tpl/hooks"}},
    HooksFolderCase{"git clone --template tpl u", Kind::git, "git clone", {"tpl/hooks"}},
    HooksFolderCase{"GIT_TEMPLATE_DIR=/t git clone u", Kind::git, "git clone", {"/t/hooks"}},
    HooksFolderCase{"git clone -c core.hooksPath=/abs/h u", Kind::git, "git clone", {"/abs/h"}},
    HooksFolderCase{"git -c core.hooksPath=/h clone u", Kind::git, "git clone", {"/h"}},
    HooksFolderCase{"git clone -c color.ui=always u", std::nullopt},
    HooksFolderCase{"git clone --depth 1 u", std::nullopt},
    // Not known: a value the line does not tell, a setting that may name a
    // program or an alias, another git folder or work tree.
    HooksFolderCase{"git --config-env=core.hooksPath=HP commit", Kind::git, "git commit", {}, true},
    HooksFolderCase{"git --config-env core.hooksPath=HP commit", Kind::git, "git commit", {}, true},
    HooksFolderCase{"git -c core.hooksPath=$H commit", Kind::git, "git commit", {}, true},
    HooksFolderCase{"git -c core.hooksPath commit", Kind::git, "git commit", {}, true},
    HooksFolderCase{"git -c core.hooksPath= commit", Kind::git, "git commit", {}, true},
    HooksFolderCase{"git -c core.hooksPath=~bob/h commit", Kind::git, "git commit", {}, true},
    HooksFolderCase{"git -c core.hooksPath=tools/h ci", Kind::git, "git ci", {}, true},
    HooksFolderCase{"git -c core.fsmonitor=./x status", Kind::git, "git status", {}, true},
    HooksFolderCase{"GIT_CONFIG_COUNT=2 GIT_CONFIG_KEY_0=core.hooksPath GIT_CONFIG_VALUE_0=h git commit", Kind::git,
                    "git commit", {}, true},
    HooksFolderCase{"GIT_CONFIG_KEY_0=core.hooksPath GIT_CONFIG_VALUE_0=h git commit", Kind::git, "git commit", {},
                    true},
    HooksFolderCase{"GIT_CONFIG_COUNT=x git commit", Kind::git, "git commit", {}, true},
    HooksFolderCase{"GIT_CONFIG_PARAMETERS=x git log", Kind::git, "git log", {}, true},
    HooksFolderCase{"GIT_CONFIG_PARAMETERS=\"'core.fsmonitor'='x'\" git status", Kind::git, "git status", {}, true},
    HooksFolderCase{"GIT_CONFIG_GLOBAL=g git commit", Kind::git, "git commit", {}, true},
    HooksFolderCase{"GIT_DIR=x git commit", Kind::git, "git commit", {}, true},
    HooksFolderCase{"GIT_WORK_TREE=w git commit", Kind::git, "git commit", {}, true},
    HooksFolderCase{"git --git-dir=x commit", Kind::git, "git commit", {}, true},
    HooksFolderCase{"git --work-tree w commit", Kind::git, "git commit", {}, true},
    HooksFolderCase{"git --bare -c core.hooksPath=h commit", Kind::git, "git commit", {}, true},
    HooksFolderCase{"GIT_TEMPLATE_DIR=t git submodule update", Kind::git, "git submodule", {}, true},
    HooksFolderCase{"git clone --templ tpl u", Kind::git, "git clone", {}, true},
    HooksFolderCase{"git clone -c core.hooksPath=d u", Kind::git, "git clone", {}, true},
    HooksFolderCase{"git clone --config=core.hooksPath=d u", Kind::git, "git clone", {}, true},
    HooksFolderCase{"git -c core.hooksPath=h clone u", Kind::git, "git clone", {}, true},
    HooksFolderCase{"git clone --template=$T u", Kind::git, "git clone", {}, true}));

// Whether a tool counts depends on what its words make it do. "python -m venv .venv" and "pip
// install requests" expect nothing, "pip install ./pkg" an install, as it names a folder of the
// project. "go test ./..." is a build, "go build" nothing. Options that name a folder set the
// directory: "make -C sub" expects "sub". An editor's argument is its folder, joined as typed, so
// "cd app && cursor ." expects "app/." with the dot kept. A script path counts in the "./" form,
// while "bin/run" and "../x.sh" expect nothing.
INSTANTIATE_TEST_SUITE_P(OtherTools, RepoTriggersMatch, ::testing::Values(
    Case{"python manage.py runserver", Kind::run, "python"},
    Case{"python setup.py develop", Kind::install, "python"},
    Case{"python -m venv .venv", std::nullopt},
    Case{"python -c x", std::nullopt},
    Case{"python", std::nullopt},
    Case{"python -m pip install -e .", Kind::install, "python"},
    Case{"python -m pip install requests", std::nullopt},
    Case{"python3.12 -m pytest", Kind::run, "python"},
    Case{"pip install requests", std::nullopt},
    Case{"pip3 install -r req.txt", Kind::install, "pip3"},
    Case{"pip install -rreq.txt", Kind::install, "pip"},
    Case{"pip install ./pkg", Kind::install, "pip"},
    Case{"pip download -e .", Kind::install, "pip"},
    Case{"uv run app.py", Kind::install, "uv"},
    Case{"uv sync", Kind::install, "uv"},
    Case{"uv pip install .", Kind::install, "uv"},
    Case{"uv pip install x", std::nullopt},
    Case{"uv add x", std::nullopt},
    Case{"poetry install", Kind::install, "poetry"},
    Case{"pipenv shell", std::nullopt},
    Case{"pytest", Kind::run, "pytest"},
    Case{"npx cowsay", Kind::run, "npx"},
    Case{"npx", std::nullopt},
    Case{"pipx run x", Kind::run, "pipx"},
    Case{"pipx install x", std::nullopt},
    Case{"deno task dev", Kind::run, "deno"},
    Case{"deno fmt", std::nullopt},
    Case{"node index.js", Kind::run, "node"},
    Case{"node -e 1", std::nullopt},
    Case{"node", std::nullopt},
    Case{"tsx --print x", std::nullopt},
    Case{"cargo build", Kind::build, "cargo"},
    // A word that is no command of cargo's may be an alias: see below.
    Case{"cargo fmt", Kind::build, "cargo"},
    Case{"go test ./...", Kind::build, "go"},
    Case{"go build", std::nullopt},
    Case{"make", Kind::build, "make"},
    Case{"make -C sub", Kind::build, "make", "sub"},
    Case{"make --directory=sub all", Kind::build, "make", "sub"},
    Case{"make --help", std::nullopt},
    Case{"./gradlew build", Kind::build, "gradlew"},
    Case{"docker compose up", Kind::run, "docker compose"},
    Case{"docker compose -f x.yml up", std::nullopt},
    Case{"docker compose", std::nullopt},
    Case{"docker run x", std::nullopt},
    Case{"docker-compose up", Kind::run, "docker-compose"},
    Case{"docker-compose watch", std::nullopt},
    Case{"claude", Kind::agent, "claude"},
    Case{"gemini -p hi", Kind::agent, "gemini"},
    Case{"codex", Kind::agent, "codex"},
    Case{"codex exec 'fix the tests'", Kind::agent, "codex"},
    Case{"cursor-agent -p hi", Kind::agent, "cursor-agent"},
    Case{"codex --help", std::nullopt},
    Case{"code .", Kind::editor, "code", "."},
    Case{"code", std::nullopt},
    Case{"windsurf ~/proj", Kind::editor, "windsurf", "~/proj"},
    Case{"cd app && cursor .", Kind::editor, "cursor", "app/."},
    Case{"./run.sh", Kind::run, "./run.sh"},
    Case{"bin/run", std::nullopt},
    Case{"../x.sh", std::nullopt},
    Case{"ls -la", std::nullopt},
    Case{"", std::nullopt}));

// The spellings each tool reads as the command that runs project code, next
// to the ones that do not.
INSTANTIATE_TEST_SUITE_P(ToolSpellings, RepoTriggersMatch, ::testing::Values(
    // The hook managers' own commands, as their package-runner forms are.
    Case{"pre-commit run", Kind::run, "pre-commit"},
    Case{"pre-commit run --all-files", Kind::run, "pre-commit"},
    Case{"pre-commit install", Kind::run, "pre-commit"},
    Case{"pre-commit try-repo ../hooks", Kind::run, "pre-commit"},
    Case{"pre-commit --version", std::nullopt},
    Case{"pre-commit clean", std::nullopt},
    Case{"pipx run pre-commit run", Kind::run, "pipx"},
    Case{"python -m pre_commit run", Kind::run, "python"},
    Case{"lefthook run pre-commit", Kind::run, "lefthook"},
    Case{"lefthook install", Kind::run, "lefthook"},
    Case{"lefthook version", std::nullopt},
    Case{"npx lefthook run pre-commit", Kind::run, "npx"},
    Case{"pnpm exec lefthook run pre-commit", Kind::run, "pnpm"},
    // pip reads an argument with a path separator, or starting with ".",
    // as a folder of this machine.
    Case{"pip install \".[dev]\"", Kind::install, "pip"},
    Case{"pip install .[dev]", Kind::install, "pip"},
    Case{"pip install pkg/", Kind::install, "pip"},
    Case{"pip install -e.", Kind::install, "pip"},
    Case{"pip install --editable=.", Kind::install, "pip"},
    Case{"pip install --requirement=req.txt", Kind::install, "pip"},
    Case{"pip wheel .", Kind::install, "pip"},
    Case{"pip download .", Kind::install, "pip"},
    Case{"pip --python /usr/bin/python3 install .", Kind::install, "pip"},
    Case{"python -m pip wheel .", Kind::install, "python"},
    Case{"uv pip install -e.", Kind::install, "uv"},
    Case{"pip install -t lib/ requests", std::nullopt},
    Case{"pip install --index-url https://pypi.example/simple requests", std::nullopt},
    Case{"pip install git+https://example.com/a/b", std::nullopt},
    Case{"pip download requests", std::nullopt},
    Case{"pip show ./pkg", std::nullopt},
    // cargo's other subcommands that compile the crate, and so run its
    // build script.
    Case{"cargo doc", Kind::build, "cargo"},
    Case{"cargo fix", Kind::build, "cargo"},
    Case{"cargo rustc", Kind::build, "cargo"},
    Case{"cargo package", Kind::build, "cargo"},
    Case{"cargo rustdoc", Kind::build, "cargo"},
    Case{"cargo +stable build", Kind::build, "cargo"},
    Case{"cargo --config k=v build", Kind::build, "cargo"},
    Case{"cargo --color always build", Kind::build, "cargo"},
    Case{"cargo install --path tools/x", Kind::build, "cargo", "tools/x"},
    Case{"cargo build --manifest-path sub/Cargo.toml", Kind::build, "cargo", "sub"},
    Case{"cargo +stable fmt", Kind::build, "cargo"},
    Case{"yarnpkg install", Kind::install, "yarnpkg"},
    Case{"yarnpkg", Kind::install, "yarnpkg"},
    Case{"pip3.11 install ./pkg", Kind::install, "pip3.11"},
    Case{"cargo publish --dry-run", Kind::build, "cargo"},
    Case{"cargo tree", std::nullopt},
    // npm's version scripts and the install scripts npm link runs.
    Case{"npm version patch", Kind::run, "npm"},
    Case{"npm link", Kind::install, "npm"},
    Case{"npm ln ../lib", Kind::install, "npm"},
    Case{"npm outdated", std::nullopt},
    // zsh's own spellings of a command word.
    Case{"=npm install", Kind::install, "npm"},
    Case{"repeat 1 npm install", Kind::install, "npm"},
    Case{"repeat 2 repeat 3 =npm ci", Kind::install, "npm"},
    Case{"noglob =npm i", Kind::install, "npm"},
    Case{"cd web && repeat 1 npm ci", Kind::install, "npm", "web"},
    Case{"repeat 3 ls", std::nullopt},
    Case{"=ls", std::nullopt},
    // A project file read into the shell runs as "sh FILE" does.
    Case{"source setup.sh", Kind::run, "source"},
    Case{". ./setup.sh", Kind::run, "."},
    Case{"cd app && . env.sh", Kind::run, ".", "app"},
    Case{"source ~/.zshrc", std::nullopt},
    Case{". /etc/profile", std::nullopt},
    Case{"source", std::nullopt},
    // A command inside a substitution runs with the line.
    Case{"x=$(npm install)", Kind::install, "npm"},
    Case{"echo \"$(npm install)\"", Kind::install, "npm"},
    // A program's arguments end at a NUL, as exec passes them.
    Case{std::string("npm install\0", 12), Kind::install, "npm"},
    Case{std::string("npm\0x install", 13), Kind::install, "npm"},
    Case{std::string("npm\0x", 6), std::nullopt}));
// clang-format on

struct ScriptsCase {
    // A complete line and not just npm's options, since the setting may also come from
    // npm_config_ignore_scripts in front of the command or through env.
    std::string line;
    // True is expected where the line settles it. Doubt has to give false, as with $MORE in "npm
    // install --ignore-scripts $MORE": a wrong true would write off scripts that do run.
    bool scriptsOff;
};

// Prints the line alone; the expected flag shows in the message of the failed EXPECT_EQ anyway.
void PrintTo(const ScriptsCase& c, std::ostream* os) { *os << c.line; }

class RepoTriggersScripts : public ::testing::TestWithParam<ScriptsCase> {};

// Later options override earlier ones, so "--ignore-scripts --no-ignore-scripts" expects false,
// and an option beats the environment, as in "npm_config_ignore_scripts=true npm install
// --ignore-scripts=false". For npm each "no-" turns the value round: "--no-no-ignore-scripts" is
// true, and a third "no-" after "--ignore-scripts" makes it false. Kind and command are left to
// the tables above.
TEST_P(RepoTriggersScripts, TellsAnInstallWithItsLifecycleScriptsOff) {
    const auto found = RepoTriggers::match(GetParam().line);
    // Switching the scripts off does not remove the trigger: rows that expect true still need one.
    // Being fatal, the check also guards the read through `found` below.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->scriptsOff, GetParam().scriptsOff);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(IgnoreScripts, RepoTriggersScripts, ::testing::Values(
    ScriptsCase{"npm install --ignore-scripts", true},
    ScriptsCase{"npm ci --ignore-scripts", true},
    ScriptsCase{"npm --ignore-scripts=true i", true},
    ScriptsCase{"npm_config_ignore_scripts=true npm install", true},
    ScriptsCase{"NPM_CONFIG_IGNORE_SCRIPTS=true npm ci", true},
    ScriptsCase{"env npm_config_ignore_scripts=true npm ci", true},
    ScriptsCase{"yarn install --ignore-scripts", true},
    ScriptsCase{"yarn --ignore-scripts", true},
    ScriptsCase{"pnpm install --ignore-scripts", true},
    ScriptsCase{"bun install --ignore-scripts", true},
    ScriptsCase{"npm install", false},
    ScriptsCase{"npm install --ignore-scripts=false", false},
    ScriptsCase{"npm install --ignore-scripts false", false},
    ScriptsCase{"npm install --ignore-scripts --no-ignore-scripts", false},
    ScriptsCase{"npm install -- --ignore-scripts", false},
    ScriptsCase{"npm_config_ignore_scripts=false npm install", false},
    ScriptsCase{"npm_config_ignore_scripts=true pnpm install", false},
    ScriptsCase{"npm_config_ignore_scripts=true npm install --ignore-scripts=false", false},
    // Only an install leaves its scripts: a script asked for by name runs.
    ScriptsCase{"npm run build --ignore-scripts", false},
    // The command's own script runs whatever "--ignore-scripts" says.
    ScriptsCase{"npm it --ignore-scripts", false},
    ScriptsCase{"npm install-test --ignore-scripts", false},
    ScriptsCase{"npm cit --ignore-scripts", false},
    ScriptsCase{"npm install-ci-test --ignore-scripts", false},
    ScriptsCase{"pnpm it --ignore-scripts", false},
    // Read where npm reads it: the environment that reaches npm, every
    // "no-", unique beginnings, "-long" as "--long".
    ScriptsCase{"npm_config_ignore_scripts=true env -i npm install", false},
    ScriptsCase{"npm_config_ignore_scripts=true env -u npm_config_ignore_scripts npm install", false},
    ScriptsCase{"npm_config_ignore_scripts=true env --ignore-environment npm install", false},
    ScriptsCase{"npm_config_ignore_scripts=true NPM_CONFIG_IGNORE_SCRIPTS=false npm install", false},
    ScriptsCase{"npm_config_ignore_scripts=true sudo npm install", false},
    ScriptsCase{"npm install --ignore-scripts --no-ignore-script", false},
    ScriptsCase{"npm install --ignore-scripts --no-ignore-scri", false},
    ScriptsCase{"npm install --ignore-scripts -no-ignore-scripts", false},
    ScriptsCase{"npm install --ignore-scri false", false},
    ScriptsCase{"npm install --ignore-scripts --no-no-no-ignore-scripts", false},
    ScriptsCase{"npm install --ignore-scripts $MORE", false},
    ScriptsCase{"pnpm install --ignore-scripts --no-ignore-scri", false},
    // Other managers' parsers are not npm's: only the plain spellings narrow.
    ScriptsCase{"yarn add x --no-no-ignore-scripts", false},
    ScriptsCase{"pnpm install -ignore-scripts", false},
    ScriptsCase{"bun install --no-ignore-scripts=false", false},
    ScriptsCase{"env -i npm_config_ignore_scripts=true npm install", true},
    ScriptsCase{"npm_config_ignore_scripts=true env npm install", true},
    ScriptsCase{"npm_config_ignore_scripts=true npm_config_ignore_scripts=true npm ci", true},
    ScriptsCase{"npm --ignore-scripts install", true},
    ScriptsCase{"npm install --ignore-scri", true},
    ScriptsCase{"npm install --no-no-ignore-scripts", true},
    ScriptsCase{"npm install -ignore-scripts", true}));
// clang-format on

TEST(RepoTriggers, AWordGitDoesNotShipKeepsGitsWords) {
    // The check reads an alias from them.
    const auto found = RepoTriggers::match("cd a && git -C b --no-pager ci -m 'x y'");
    // Has to be fatal, as the lines below read through the optional.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->kind, Kind::run);
    // Both sources of the folder add up: "a" comes from cd, then "b" from -C.
    EXPECT_EQ(found->directory, "a/b");
    // The words after "git" itself, with quotes resolved, so 'x y' arrives as one word. The
    // options before "ci" are part of the list, which is why a position has to go with it.
    EXPECT_EQ(found->aliasWords, (std::vector<std::string>{"-C", "b", "--no-pager", "ci", "-m", "x y"}));
    // An index from 0 into aliasWords: "-C" is 0, "b" 1, "--no-pager" 2, so "ci" is 3. Counting
    // "git" as well would point one word too far.
    EXPECT_EQ(found->aliasWordAt, 2u + 1u);
    // Here an expansion makes the subcommand, so there is no name to look an alias up by and no
    // words are kept.
    EXPECT_TRUE(RepoTriggers::match("git $SUB")->aliasWords.empty());
    // commit is a command of git's own, and git ignores an alias that has the name of one.
    EXPECT_TRUE(RepoTriggers::match("git commit")->aliasWords.empty());
}

// The trigger is of kind build in each row. What varies is whether cargo's words are kept for
// reading an alias, and whether the line counts as a build only if such an alias exists.
TEST(RepoTriggers, CargoWordsAnAliasMayNameKeepCargosWords) {
    struct Row {
        std::string line;
        // The word's position in cargo's arguments plus one, which leaves 0 free. In "cargo
        // +stable xtask dist" the words are "+stable" (0) and "xtask" (1), hence 1 + 1.
        std::size_t at;  // 0: no words kept
        // True for a word that starts a build only through an alias, here "fmt" and "xtask". "b",
        // "t" and "clippy" count as a build by themselves and keep their words all the same.
        bool onlyAsAlias = false;
    };
    // The vector is a temporary, but a range-based for keeps it alive until the loop ends, so
    // `row` stays valid.
    for (const Row& row : std::vector<Row>{
             {"cargo fmt", 0 + 1, true},
             {"cargo +stable xtask dist", 1 + 1, true},
             {"cargo b --release", 0 + 1},
             {"cargo t", 0 + 1},
             {"cargo clippy", 0 + 1},
             {"cargo build", 0},
             {"cargo run", 0},
             // Settings on the line may define aliases: not read.
             {"cargo --config alias.fmt=run fmt", 0},
             {"cargo --config=a.toml b", 0},
             // cargo reads its settings where it is typed, not in the folder named.
             {"cargo b --manifest-path x/Cargo.toml", 0},
         }) {
        // Adds the line to the messages of the checks in this pass; the rows share one loop body
        // and could not be told apart otherwise.
        SCOPED_TRACE(row.line);
        const auto found = RepoTriggers::match(row.line);
        // Ends the whole test at the first row without a trigger, so the rows after it go
        // unchecked in that run.
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->kind, Kind::build);
        // Ties the two together: words are kept exactly when the row gives a position.
        EXPECT_EQ(found->aliasWords.empty(), row.at == 0);
        if (row.at != 0) {
            // Turns the stored value back into an index. With `at` 0 the unsigned subtraction
            // would wrap round to a huge number, hence the condition around it.
            EXPECT_EQ(found->aliasWordAt, row.at - 1);
        }
        // Checked for rows without words too, where it has to be false.
        EXPECT_EQ(found->onlyAsAlias, row.onlyAsAlias);
    }
    // "tree" and "clean" are known to be cargo's own, so they are not even reported as a possible
    // alias, in contrast to "fmt".
    EXPECT_FALSE(RepoTriggers::match("cargo tree").has_value());
    EXPECT_FALSE(RepoTriggers::match("cargo clean").has_value());
}

// Both lists come from the options of one pip command, whichever way it was started: pip, pip3.11,
// python -m pip and uv pip fill the same fields.
TEST(RepoTriggers, APipInstallNamesItsRequirementFilesAndPackageFolders) {
    struct Row {
        std::string line;
        // Files given with -r and with -c alike, in line order: "-c c.txt --requirem r.txt"
        // expects c.txt, then r.txt. In "-rr.txt" the value is attached to the short option and
        // gives "r.txt".
        std::vector<std::string> files;
        // Folders given with -f or --find-links. A local one is enough to make the install of a
        // plain "x" a trigger; the https address at the end of the test is not.
        std::vector<std::string> links;
    };
    for (const Row& row : std::vector<Row>{
             {"pip install -r other.txt", {"other.txt"}, {}},
             {"pip install -f ./vendor x", {}, {"./vendor"}},
             {"pip3.11 install --find-links=wheels x", {}, {"wheels"}},
             {"python -m pip install -c c.txt --requirem r.txt", {"c.txt", "r.txt"}, {}},
             {"uv pip install -rr.txt", {"r.txt"}, {}},
         }) {
        SCOPED_TRACE(row.line);
        const auto found = RepoTriggers::match(row.line);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->kind, Kind::install);
        // Compared in full, so the rows with -f or --find-links also demand that no requirement
        // file is reported.
        EXPECT_EQ(found->requirementFiles, row.files);
        // The folder is expected as written, "./vendor" with its leading "./".
        EXPECT_EQ(found->findLinks, row.links);
    }
    // Packages from an index only.
    EXPECT_FALSE(RepoTriggers::match("pip install -f https://x.example/simple/ x").has_value());
}

// Covers the two options of pre-commit that change what a run or an install takes in. A value may
// follow after a space, after "=", or directly after the short option, and all three spellings
// have to give the same answer.
TEST(RepoTriggers, PreCommitsConfigurationAndHookTypes) {
    // Local to this test, where it hides the Case of the tables above; the fields differ.
    struct Case {
        std::string line;
        // Absent when the line names no configuration that can be told. With -c given twice the
        // last one stands: "-calt.yaml -c other.yaml" expects other.yaml.
        std::optional<std::string> configuration;
        // Gathered over the line, unlike the configuration: "-t pre-push --hook-type=commit-msg
        // -tpost-merge" expects all three types, in order.
        std::vector<std::string> hookTypes;
    };
    // A beginning that fits two options names neither: "--co" could be --color or --config, so its
    // row expects no configuration, while "--conf" fits --config alone.
    const std::vector<Case> cases = {
        {"pre-commit install", std::nullopt, {}},
        {"pre-commit install -c alt.yaml", "alt.yaml", {}},
        {"pre-commit install --config alt.yaml", "alt.yaml", {}},
        {"pre-commit install --config=conf/alt.yaml", "conf/alt.yaml", {}},
        {"pre-commit install -calt.yaml -c other.yaml", "other.yaml", {}},
        {"pre-commit run --all-files -c alt.yaml", "alt.yaml", {}},
        {"pre-commit install -t pre-push --hook-type=commit-msg -tpost-merge", std::nullopt,
         {"pre-push", "commit-msg", "post-merge"}},
        {"pre-commit install --color always -c alt.yaml", "alt.yaml", {}},
        // Hook types belong to an install only; after "--" nothing is read.
        {"pre-commit run -t pre-push", std::nullopt, {}},
        {"pre-commit run -- -c alt.yaml", std::nullopt, {}},
        // argparse's unique beginnings of long options.
        {"pre-commit run --conf b.yaml", "b.yaml", {}},
        {"pre-commit run --confi=b.yaml", "b.yaml", {}},
        {"pre-commit run --co b.yaml", std::nullopt, {}},
        {"pre-commit install --hook-t pre-push", std::nullopt, {"pre-push"}},
    };
    for (const Case& c : cases) {
        const auto found = RepoTriggers::match(c.line);
        // The line is streamed into the message here and below, because no SCOPED_TRACE names the
        // row in this loop.
        ASSERT_TRUE(found) << c.line;
        EXPECT_EQ(found->command, "pre-commit") << c.line;
        // Compares two optionals, so a missing configuration and an empty one are different
        // answers.
        EXPECT_EQ(found->configuration, c.configuration) << c.line;
        EXPECT_EQ(found->hookTypes, c.hookTypes) << c.line;
    }
}

// LEFTHOOK_CONFIG reaching a git command or lefthook's own names the
// configuration lefthook reads: in front of the command (also after "env"),
// or exported earlier on the line; a later export or unset changes it, an
// empty value leaves lefthook's own files, and a subshell's export stays there.
// Every LEFTHOOK_CONFIG a line's commands may get, each once, in order.
std::vector<std::string> lefthookConfigsOf(const std::vector<RepoTrigger>& all) {
    // Keeps the order in which values are first seen, which the rows rely on: after "export
    // LEFTHOOK_CONFIG=a.yml || export LEFTHOOK_CONFIG=b.yml" they expect b.yml before a.yml.
    std::vector<std::string> out;
    // A trigger without a configuration is skipped, but an empty string would be added as an
    // entry. A row that expects {} therefore also demands that an emptied variable is reported as
    // absent and not as "".
    for (const RepoTrigger& t : all)
        if (t.lefthookConfiguration && std::ranges::find(out, *t.lefthookConfiguration) == out.end())
            out.push_back(*t.lefthookConfiguration);
    return out;
}

// A line and the LEFTHOOK_CONFIG values its triggers may carry. More than one value means that the
// line does not settle which of them reaches the command.
struct LefthookConfigCase {
    std::string line;
    // Expected unexpanded: "$X/lh.yml" stays as it is, and an export whose value cannot be told is
    // written "$LEFTHOOK_CONFIG".
    std::vector<std::string> configurations;
};
// Each line, typed in a shell that holds `inherited`, gives its commands
// the case's configuration.
void expectLefthookConfigs(const std::vector<LefthookConfigCase>& cases, const RepoTriggers::Inherited& inherited) {
    for (const LefthookConfigCase& c : cases) {
        // Uses the overload with `inherited` even when that is empty: it reads the line as typed
        // in zsh or bash, where typeset and declare exist.
        const auto all = RepoTriggers::matchAll(c.line, inherited);
        // Rows that expect {} need a trigger too; without this check a line that matched nothing
        // would pass them. A failure leaves just this helper, skipping its remaining rows, and the
        // calling test goes on.
        ASSERT_FALSE(all.empty()) << c.line;
        EXPECT_EQ(lefthookConfigsOf(all), c.configurations) << c.line;
    }
}

// Each row follows the variable from where it is set to the command that may see it. An export in
// a subshell, in an inner sh or in an earlier stage of a pipeline ends there, while eval acts on
// the shell itself. Where a statement may not have run, the outcomes are all kept, so "false &&
// export LEFTHOOK_CONFIG=a.yml; git commit" still expects a.yml. Triggers for which the value does
// not matter expect {}, such as "cargo build" or an npm install with its scripts off.
TEST(RepoTriggers, LefthookConfigReachingTheCommandNamesItsConfiguration) {
    // zsh 5.9 and bash 5 agree on these unless a row says otherwise; where
    // they differ, the shell that passes a value on stands.
    const std::vector<LefthookConfigCase> cases = {
        {"LEFTHOOK_CONFIG=ci/lh.yml lefthook run pre-commit", {"ci/lh.yml"}},
        {"LEFTHOOK_CONFIG=ci/lh.yml git commit -m x", {"ci/lh.yml"}},
        {"env LEFTHOOK_CONFIG=ci/lh.yml git commit", {"ci/lh.yml"}},
        {"LEFTHOOK_CONFIG=ci/lh.yml npx lefthook run pre-commit", {"ci/lh.yml"}},
        {"export LEFTHOOK_CONFIG=ci/lh.yml; git commit", {"ci/lh.yml"}},
        {"export LEFTHOOK_CONFIG=ci/lh.yml && git push", {"ci/lh.yml"}},
        {"export LEFTHOOK_CONFIG=a.yml; LEFTHOOK_CONFIG=b.yml git commit", {"b.yml"}},
        {"export LEFTHOOK_CONFIG=a.yml; export LEFTHOOK_CONFIG=b.yml; git commit", {"b.yml"}},
        {"export LEFTHOOK_CONFIG=a.yml; unset LEFTHOOK_CONFIG; git commit", {}},
        {"export LEFTHOOK_CONFIG=a.yml; LEFTHOOK_CONFIG= git commit", {}},
        {"(export LEFTHOOK_CONFIG=a.yml); git commit", {}},
        {"git commit; export LEFTHOOK_CONFIG=a.yml", {}},
        {"lefthook_config=a.yml git commit", {}},
        {"LEFTHOOK_CONFIG=$X/lh.yml git commit", {"$X/lh.yml"}},
        // The declaration builtins of both shells.
        {"typeset -x LEFTHOOK_CONFIG=ci/lh.yml; git commit", {"ci/lh.yml"}},
        {"declare -x LEFTHOOK_CONFIG=ci/lh.yml; git commit", {"ci/lh.yml"}},
        {"typeset -gx LEFTHOOK_CONFIG=ci/lh.yml; git commit", {"ci/lh.yml"}},
        {"declare -rx LEFTHOOK_CONFIG=ci/lh.yml; git commit", {"ci/lh.yml"}},
        {"typeset -x -- LEFTHOOK_CONFIG=ci/lh.yml; git commit", {"ci/lh.yml"}},
        {"builtin export LEFTHOOK_CONFIG=ci/lh.yml; git commit", {"ci/lh.yml"}},
        {"command export LEFTHOOK_CONFIG=ci/lh.yml; git commit", {"ci/lh.yml"}},  // bash
        {"readonly -x LEFTHOOK_CONFIG=ci/lh.yml; git commit", {"ci/lh.yml"}},     // zsh
        {"local -x LEFTHOOK_CONFIG=ci/lh.yml; git commit", {"ci/lh.yml"}},        // zsh
        {"typeset +x LEFTHOOK_CONFIG=ci/lh.yml; git commit", {}},
        {"export LEFTHOOK_CONFIG=a.yml; typeset +x LEFTHOOK_CONFIG; git commit", {}},
        {"export LEFTHOOK_CONFIG=a.yml; export -n LEFTHOOK_CONFIG; git commit", {"a.yml"}},  // zsh refuses "-n"
        {"export LEFTHOOK_CONFIG=a.yml; unset -v LEFTHOOK_CONFIG; git commit", {}},
        {"export LEFTHOOK_CONFIG=a.yml; unset -f LEFTHOOK_CONFIG; git commit", {"a.yml"}},
        {"typeset -p LEFTHOOK_CONFIG=a.yml; git commit", {}},
        {"export -f LEFTHOOK_CONFIG=a.yml; git commit", {}},
        // A value set without an export reaches with "set -a" or once the
        // shell has exported the variable.
        {"LEFTHOOK_CONFIG=a.yml; git commit", {"a.yml"}},
        {"typeset LEFTHOOK_CONFIG=a.yml; git commit", {"a.yml"}},
        {"LEFTHOOK_CONFIG=a.yml; export LEFTHOOK_CONFIG; git commit", {"a.yml"}},
        // Exported without a value the line knows.
        {"export LEFTHOOK_CONFIG; git commit", {"$LEFTHOOK_CONFIG"}},
        {"LEFTHOOK_CONFIG=a.yml export LEFTHOOK_CONFIG; git commit", {"$LEFTHOOK_CONFIG"}},  // bash a.yml, zsh its own
        {"declare -xn LEFTHOOK_CONFIG=OTHER; git commit", {"$LEFTHOOK_CONFIG"}},
        // Inner shells get what is exported to them; eval runs in this shell.
        {"LEFTHOOK_CONFIG=ci/lh.yml sh -c 'git commit'", {"ci/lh.yml"}},
        {"export LEFTHOOK_CONFIG=ci/lh.yml; bash -c 'lefthook run pre-commit'", {"ci/lh.yml"}},
        {"typeset -x LEFTHOOK_CONFIG=ci/lh.yml; zsh -c 'cd sub && git commit'", {"ci/lh.yml"}},
        {"sh -c 'export LEFTHOOK_CONFIG=ci/lh.yml; git commit'", {"ci/lh.yml"}},
        {"sh -c 'export LEFTHOOK_CONFIG=a.yml'; git commit", {}},
        {"typeset +x LEFTHOOK_CONFIG=a.yml; sh -c 'git commit'", {}},
        {"eval 'export LEFTHOOK_CONFIG=a.yml'; git commit", {"a.yml"}},
        {"export LEFTHOOK_CONFIG=a.yml; eval git commit", {"a.yml"}},
        {"LEFTHOOK_CONFIG=a.yml eval 'git commit'", {"a.yml"}},
        {"export LEFTHOOK_CONFIG=a.yml; echo $(git commit)", {"a.yml"}},
        {"echo $(git commit); export LEFTHOOK_CONFIG=a.yml", {}},
        {"export LEFTHOOK_CONFIG=a.yml | cat; git commit", {}},
        {"export LEFTHOOK_CONFIG=a.yml; unset LEFTHOOK_CONFIG | cat; git commit", {"a.yml"}},
        {"echo | export LEFTHOOK_CONFIG=a.yml; git commit", {"a.yml"}},  // zsh
        // After "&&" or "||" a statement may not run, and the one before
        // may have failed: every state stands.
        {"export LEFTHOOK_CONFIG=a.yml || export LEFTHOOK_CONFIG=b.yml; git commit", {"b.yml", "a.yml"}},
        {"export LEFTHOOK_CONFIG=a.yml && typeset +x LEFTHOOK_CONFIG || git commit", {"a.yml"}},
        {"false && export LEFTHOOK_CONFIG=a.yml; git commit", {"a.yml"}},
        {"test -f x || LEFTHOOK_CONFIG=a.yml; LEFTHOOK_CONFIG=b.yml git commit", {"b.yml"}},
        {"export LEFTHOOK_CONFIG=a.yml; eval 'unset LEFTHOOK_CONFIG' || git commit", {"a.yml"}},
        {"export LEFTHOOK_CONFIG=a.yml & git commit", {"a.yml"}},
        // Package scripts and build targets run with it.
        {"export LEFTHOOK_CONFIG=ci/lh.yml; npm test", {"ci/lh.yml"}},
        {"LEFTHOOK_CONFIG=ci/lh.yml npm run lint", {"ci/lh.yml"}},
        {"LEFTHOOK_CONFIG=ci/lh.yml pnpm install", {"ci/lh.yml"}},
        {"declare -x LEFTHOOK_CONFIG=ci/lh.yml; make check", {"ci/lh.yml"}},
        {"LEFTHOOK_CONFIG=ci/lh.yml sh -c 'yarn lint'", {"ci/lh.yml"}},
        {"LEFTHOOK_CONFIG=ci/lh.yml npm install --ignore-scripts", {}},
        {"LEFTHOOK_CONFIG=ci/lh.yml cargo build", {}},
    };
    // The empty braces make an Inherited whose lefthookConfig is absent, so a value in a row's
    // answer can only come from its own line.
    expectLefthookConfigs(cases, {});
    // sh may be dash, where "typeset" and "declare" are not there: their
    // change may not happen in an inner sh, a hook or a package script.
    expectLefthookConfigs({{"export LEFTHOOK_CONFIG=a.yml; sh -c 'typeset +x LEFTHOOK_CONFIG; git commit'", {"a.yml"}},
                           {"export LEFTHOOK_CONFIG=a.yml; bash -c 'typeset +x LEFTHOOK_CONFIG; git commit'", {}},
                           {"sh -c 'declare -x LEFTHOOK_CONFIG=b.yml; git commit'", {"b.yml"}},
                           {"sh -c 'export LEFTHOOK_CONFIG=a.yml; unset LEFTHOOK_CONFIG; git commit'", {}},
                           {"export LEFTHOOK_CONFIG=a.yml; sh -c 'builtin export LEFTHOOK_CONFIG=b.yml; git commit'",
                            {"b.yml", "a.yml"}},
                           {"true | eval 'export LEFTHOOK_CONFIG=a.yml'; git commit", {"a.yml"}}},
                          {});
    // The overload with one argument reads the text as a hook's or a package script's, where
    // typeset may not exist. Its "+x" may then have no effect and a.yml still counts, whereas the
    // same line in the table above, read as typed by the user, expects {}.
    const auto script = RepoTriggers::matchAll("export LEFTHOOK_CONFIG=a.yml; typeset +x LEFTHOOK_CONFIG; git commit");
    EXPECT_EQ(lefthookConfigsOf(script), std::vector<std::string>{"a.yml"});
}

// The value the shell exported before the line reaches its commands, as
// the line's own would.
TEST(RepoTriggers, LefthookConfigTheShellExportedReachesTheLine) {
    // What the line does to the variable comes on top of the inherited value:
    // "LEFTHOOK_CONFIG=own.yml; git commit" replaces it without a new export, since a variable
    // that is already exported stays so. A bare "export LEFTHOOK_CONFIG" now has a value that can
    // be told, ci/lh.yml, where the test before expects "$LEFTHOOK_CONFIG".
    const std::vector<LefthookConfigCase> cases = {
        {"git commit", {"ci/lh.yml"}},
        {"lefthook run pre-push", {"ci/lh.yml"}},
        {"npm test", {"ci/lh.yml"}},
        {"sh -c 'git commit'", {"ci/lh.yml"}},
        {"LEFTHOOK_CONFIG=own.yml; git commit", {"own.yml"}},
        {"export LEFTHOOK_CONFIG; git commit", {"ci/lh.yml"}},
        {"unset LEFTHOOK_CONFIG; git commit", {}},
        {"typeset +x LEFTHOOK_CONFIG; git commit", {}},
        {"LEFTHOOK_CONFIG= git commit", {}},
        {"cargo build", {}},
    };
    // Each row starts again from this value; an unset in one line does not carry over to the next,
    // as no state is kept between calls.
    expectLefthookConfigs(cases, {.lefthookConfig = "ci/lh.yml"});
    // An empty value leaves lefthook's own files; none exported, none reaches.
    EXPECT_TRUE(lefthookConfigsOf(RepoTriggers::matchAll("git commit", {.lefthookConfig = ""})).empty());
    // The control for the rows above: the "git commit" that got ci/lh.yml there gets nothing once
    // the shell holds nothing.
    EXPECT_TRUE(lefthookConfigsOf(RepoTriggers::matchAll("git commit", {})).empty());
}

// An env in front of the command that takes LEFTHOOK_CONFIG away, as GNU
// env, the BSDs' and busybox's read their options, leaves only what it
// assigns after; where they do not agree on the words, or the words may
// mean more than they say, the value still reaches.
TEST(RepoTriggers, LefthookConfigAfterAnEnvThatTakesItAway) {
    // A removal counts only when it is certain, since a value dropped by mistake would hide the
    // configuration that is really read. "env -u LEFTHOOK_CONFIG git commit" expects {}, but with
    // -u "$NAME" the inherited ci/lh.yml stays. Order matters too: "env -i LEFTHOOK_CONFIG=b.yml
    // git commit" expects b.yml, assigned after the clearing. Wrappers in front of env are held to
    // the same measure: "nice -n 5" lets the removal through, "nice -n x" does not.
    const std::vector<LefthookConfigCase> cases = {
        {"env -u LEFTHOOK_CONFIG git commit", {}},
        {"env -uLEFTHOOK_CONFIG lefthook run pre-commit", {}},
        {"env -vu LEFTHOOK_CONFIG git commit", {}},
        {"/usr/bin/env -u LEFTHOOK_CONFIG -- git commit", {}},
        {"env -i git commit", {}},
        {"env -i PATH=/usr/bin git commit", {}},
        {"env - git commit", {}},
        {"env -u LEFTHOOK_CONFIG - git commit", {}},
        // GNU's long options (the BSDs refuse these: nothing runs there).
        {"env --unset=LEFTHOOK_CONFIG git commit", {}},
        {"env --ignore-e git commit", {}},
        {"env --block-signal -u LEFTHOOK_CONFIG git commit", {}},
        // An option only one dialect has stops the others.
        {"env -C sub -u LEFTHOOK_CONFIG git commit", {}},
        {"env -P /usr/bin -u LEFTHOOK_CONFIG git commit", {}},
        {"LEFTHOOK_CONFIG=a.yml env -u LEFTHOOK_CONFIG git commit", {}},
        {"env -u LEFTHOOK_CONFIG env git commit", {}},
        {"env -u LEFTHOOK_CONFIG sh -c 'git commit'", {}},
        {"env -u LEFTHOOK_CONFIG npm test", {}},
        // Assigned again after it, or another variable taken away.
        {"env -u LEFTHOOK_CONFIG LEFTHOOK_CONFIG=b.yml git commit", {"b.yml"}},
        {"env -i LEFTHOOK_CONFIG=b.yml git commit", {"b.yml"}},
        {"env -u LEFTHOOK_CONFIG env LEFTHOOK_CONFIG=b.yml git commit", {"b.yml"}},
        {"env -u OTHER git commit", {"ci/lh.yml"}},
        {"env LEFTHOOK_CONFIG=b.yml env -u OTHER git commit", {"b.yml"}},
        // Not certain: a name an expansion makes, a split text, macOS
        // running "LEFTHOOK_CONFIG" for "--unset NAME", GNU running "-u".
        {"env -u \"$NAME\" git commit", {"ci/lh.yml"}},
        {"env -S '-u LEFTHOOK_CONFIG' git commit", {"ci/lh.yml"}},
        {"env --unset LEFTHOOK_CONFIG git commit", {"ci/lh.yml"}},
        {"env -- -u LEFTHOOK_CONFIG git commit", {"ci/lh.yml"}},
        // Wrappers that pass their environment on, in the forms every shell
        // and every version of them reads alike, before or after the env.
        {"nice env -u LEFTHOOK_CONFIG lefthook run pre-commit", {}},
        {"nice -n 5 env -i git commit", {}},
        {"nice -n-5 env -i git commit", {}},
        {"nice -10 /usr/bin/env -u LEFTHOOK_CONFIG git commit", {}},
        {"nohup env -u LEFTHOOK_CONFIG git commit", {}},
        {"nohup -- nice env -u LEFTHOOK_CONFIG git commit", {}},
        {"command env -u LEFTHOOK_CONFIG git commit", {}},
        {"command -p env -u LEFTHOOK_CONFIG git commit", {}},
        {"exec env -u LEFTHOOK_CONFIG git commit", {}},
        {"time env -u LEFTHOOK_CONFIG git commit", {}},
        {"stdbuf -oL env -u LEFTHOOK_CONFIG git commit", {}},
        {"stdbuf -o L --error=0 env -u LEFTHOOK_CONFIG git commit", {}},
        {"timeout 30s env -u LEFTHOOK_CONFIG git commit", {}},
        {"env -u LEFTHOOK_CONFIG nice git commit", {}},
        {"env -u LEFTHOOK_CONFIG nohup nice -n 2 git commit", {}},
        {"nice env -u LEFTHOOK_CONFIG nice env LEFTHOOK_CONFIG=b.yml git commit", {"b.yml"}},
        // Forms some shell or version reads otherwise, or a wrapper that
        // may change the environment: the value still counts.
        {"nice --adjustment=5 env -u LEFTHOOK_CONFIG git commit", {"ci/lh.yml"}},
        {"nice -n x env -u LEFTHOOK_CONFIG git commit", {"ci/lh.yml"}},
        {"time -p env -u LEFTHOOK_CONFIG git commit", {"ci/lh.yml"}},
        {"exec -c env -u LEFTHOOK_CONFIG git commit", {"ci/lh.yml"}},
        {"command -v env -u LEFTHOOK_CONFIG git commit", {"ci/lh.yml"}},
        {"timeout -s KILL 5 env -u LEFTHOOK_CONFIG git commit", {"ci/lh.yml"}},
        {"sudo env -u LEFTHOOK_CONFIG git commit", {"ci/lh.yml"}},
        {"nice -n \"$N\" env -u LEFTHOOK_CONFIG git commit", {"ci/lh.yml"}},
    };
    // The inherited value is what gives the rows their meaning: had the shell exported nothing, {}
    // would be the answer whether or not env's options were understood.
    expectLefthookConfigs(cases, {.lefthookConfig = "ci/lh.yml"});
    // In a hook or a package script, after the text exported it.
    const auto script = RepoTriggers::matchAll("export LEFTHOOK_CONFIG=a.yml\nenv -u LEFTHOOK_CONFIG lefthook run pre-commit\n");
    EXPECT_TRUE(lefthookConfigsOf(script).empty());
}

// `pre-commit try-repo` names the repository whose hooks it runs: its first
// word that is no option or option value, as argparse reads them; a line
// that does not tell it for certain names none ("").
TEST(RepoTriggers, PreCommitTryRepoNamesTheRepositoryItRuns) {
    // The repository, and the hook argparse takes: only the word right
    // after the repository, or after a "--" there (checked with pre-commit
    // 3.0.4: "REPO --verbose HOOK" is refused, "REPO --files f HOOK" runs
    // every hook with HOOK as a file).
    const std::optional<std::string> none;
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
        {"pre-commit try-repo .", ".", none},
        {"pre-commit try-repo vendor/hooks some-hook", "vendor/hooks", "some-hook"},
        {"pre-commit try-repo vendor/hooks some-hook --verbose", "vendor/hooks", "some-hook"},
        {"pre-commit try-repo vendor/hooks --verbose some-hook", "vendor/hooks", none},
        {"pre-commit try-repo . --files a b", ".", none},
        {"pre-commit try-repo . -- b", ".", "b"},
        {"pre-commit try-repo -- ../repo b", "../repo", "b"},
        {"pre-commit try-repo . -- --ref", ".", "--ref"},
        {"pre-commit try-repo -v . b", ".", "b"},
        {"pre-commit try-repo --color never ../other", "../other", none},
        {"pre-commit try-repo -a -v .", ".", none},
        // The hooks of a revision, not of the folder's files.
        {"pre-commit try-repo --ref=main -a -v .", "", none},
        {"pre-commit try-repo . --rev v2 --all-files", "", none},
        {"pre-commit try-repo file://vendor/hooks x --ref=v2", "", none},
        {"pre-commit try-repo https://example.com/hooks --ref v2", "https://example.com/hooks", none},
        {"pre-commit try-repo git@example.com:hooks.git --ref v2", "git@example.com:hooks.git", none},
        {"pre-commit try-repo . $OPTS", "", none},
        {"pre-commit try-repo -c x.yaml --hook-stage manual .", ".", none},
        {"pre-commit try-repo -cx.yaml -s a -o b .", ".", none},
        {"pre-commit try-repo --hook-st manual .", ".", none},
        {"pre-commit try-repo --verb .", ".", none},
        {"pre-commit try-repo -- -odd", "-odd", none},
        {"pre-commit try-repo https://example.com/hooks", "https://example.com/hooks", none},
        {"pre-commit try-repo --files a b .", "", none},
        {"pre-commit try-repo --r x .", "", none},
        {"pre-commit try-repo $DIR", "", none},
        {"pre-commit try-repo", "", none},
    };
    for (const auto& [line, repository, hook] : cases) {
        const auto found = RepoTriggers::match(line);
        ASSERT_TRUE(found) << line;
        // An absent optional is unequal to a string, so a row that expects "" demands a value that
        // is set but empty.
        EXPECT_EQ(found->hooksRepository, repository) << line;
        EXPECT_EQ(found->tryRepoHook, hook) << line;
    }
    // `run` has no repository to name, and the field has to be absent here, not "", or it would
    // look like a try-repo whose repository could not be told.
    EXPECT_EQ(RepoTriggers::match("pre-commit run -a")->hooksRepository, std::nullopt);
    // Two runs of one repository for two hooks are each kept.
    EXPECT_EQ(RepoTriggers::matchAll("pre-commit try-repo . a; pre-commit try-repo . b").size(), 2u);
}

// pre-commit started through another program runs the configuration it names.
TEST(RepoTriggers, PreCommitStartedAnotherWayNamesItsConfiguration) {
    // Each pair is a line and the name its trigger is reported under, which is the program typed
    // first and not pre-commit.
    for (const auto& [line, command] : std::vector<std::pair<std::string, std::string>>{
             {"python -m pre_commit run -c x.yaml", "python"},
             {"uvx pre-commit run -c x.yaml", "uvx"},
             {"pipx run pre-commit run --config x.yaml", "pipx"},
             {"npx pre-commit run -cx.yaml", "npx"}}) {
        const auto found = RepoTriggers::match(line);
        ASSERT_TRUE(found) << line;
        EXPECT_EQ(found->command, command) << line;
        // Has to be found behind the launcher in three spellings, "-c x.yaml", "--config x.yaml"
        // and "-cx.yaml", without taking the launcher's own words for pre-commit's.
        EXPECT_EQ(found->configuration, "x.yaml") << line;
    }
}

// One line that runs a manager's command twice, for other hooks or another
// configuration, names each run: neither answers for the other.
TEST(RepoTriggers, ManagerRunsOfOtherHooksOrConfigurationsAreEachKept) {
    // The two commands differ in nothing but the hook they run, so `runsHooks` has to take part in
    // deciding what is a repeat.
    const auto hooks = RepoTriggers::matchAll("lefthook run pre-commit; lefthook run pre-push");
    // Fatal, because the indexing below would read past the end of a shorter vector.
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].runsHooks, std::vector<std::string>{"pre-commit"});
    EXPECT_EQ(hooks[1].runsHooks, std::vector<std::string>{"pre-push"});
    // After "&&" the second run may not happen, yet it has to be listed with its own
    // configuration.
    const auto configurations = RepoTriggers::matchAll("pre-commit run -c a.yaml && pre-commit run -c b.yaml");
    ASSERT_EQ(configurations.size(), 2u);
    EXPECT_EQ(configurations[0].configuration, "a.yaml");
    EXPECT_EQ(configurations[1].configuration, "b.yaml");
    // The counterpart to the checks above: the same hook asked for twice is one trigger.
    EXPECT_EQ(RepoTriggers::matchAll("lefthook run pre-push; lefthook run pre-push").size(), 1u);
}

// In these examples each replaced parenthesis becomes one separator, so the text keeps its length
// and the other characters keep their places: "(cd web && npm ci)" has 18 characters before and
// after.
TEST(RepoTriggers, FlatteningKeepsSubstitutionsAndQuotes) {
    EXPECT_EQ(RepoTriggers::flattenSubshells("(cd web && npm ci)"), ";cd web && npm ci;");
    // Everything up to the end of the substitution stays, the inner "(x)" included, though outside
    // of "$(" that pair would be replaced.
    EXPECT_EQ(RepoTriggers::flattenSubshells("$(npm bin (x))"), "$(npm bin (x))");
    // Three ways for a parenthesis to be left alone in one line: apostrophes, double quotes and a
    // backslash before it.
    EXPECT_EQ(RepoTriggers::flattenSubshells("echo '(a)' \"(b)\" \\(c\\)"), "echo '(a)' \"(b)\" \\(c\\)");
    // A backslash inside double quotes keeps an escaped quote from closing them.
    EXPECT_EQ(RepoTriggers::flattenSubshells("\"a\\\"(\" (x)"), "\"a\\\"(\" ;x;");
    // In apostrophes a backslash is an ordinary character.
    EXPECT_EQ(RepoTriggers::flattenSubshells("'\\' (x)"), "'\\' ;x;");
    // An escaped "$" still opens a substitution; inside quotes nothing changes.
    EXPECT_EQ(RepoTriggers::flattenSubshells("\\$(x)"), "\\$(x)");
    // The quoted pair stays and the one after the closing quote is replaced, so the quoted state
    // has to end exactly at that quote.
    EXPECT_EQ(RepoTriggers::flattenSubshells("\"(a)\" (b)"), "\"(a)\" ;b;");
    // Braces group commands without starting a subshell, so a folder change in them lasts; they
    // are passed through unchanged.
    EXPECT_EQ(RepoTriggers::flattenSubshells("{ a; }"), "{ a; }");
    // Characters, not bytes: a quote with a combining mark is no quote.
    EXPECT_EQ(RepoTriggers::flattenSubshells("'\u0301 (x) é"), "'\u0301 ;x; é");
    // The accent here belongs to the letter and not to an apostrophe, so both apostrophes still
    // count as quotes and the "(x)" after them is flattened.
    EXPECT_EQ(RepoTriggers::flattenSubshells("'é' (x)"), "'é' ;x;");
}

// One entry of the list `matchAll` returns. Unlike in Case the kind is required, since a line
// without triggers is told by an empty list.
struct Expected {
    Kind kind;
    std::string command;
    std::optional<std::string> directory{};
    bool unknown = false;
};

struct AllCase {
    std::string line;
    // In the order they have to be returned. {} expects that the line runs no project code, as for
    // "ls; echo hi".
    std::vector<Expected> triggers;
};

// Prints the line only; which trigger differs is told by the index that the test adds to its
// messages.
void PrintTo(const AllCase& c, std::ostream* os) { *os << c.line; }

class RepoTriggersMatchAll : public ::testing::TestWithParam<AllCase> {};

// A pipeline of as many stages as the scan hands over at once: one stage
// more comes in a part of its own.
std::string longPipeline() {
    // The first stage is written here, so the loop starts at 1 and adds kPartStages - 1 more: were
    // the constant 3, the text would be "cat | cat | cat". Using the constant keeps the rows at
    // the limit when it changes.
    std::string text = "cat";
    for (std::size_t i = 1; i < ShellScan::kPartStages; ++i) text += " | cat";
    return text;
}

// Compares the whole list, so a missing trigger, an additional one or a wrong order fails the row,
// where the `match` tables see the first trigger alone.
TEST_P(RepoTriggersMatchAll, ClassifiesEveryCommandWhereItRuns) {
    const AllCase& c = GetParam();
    const auto found = RepoTriggers::matchAll(c.line);
    // Both vectors are read with the same index below, so unequal lengths have to end the test
    // here.
    ASSERT_EQ(found.size(), c.triggers.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Names the position of the trigger in failure messages; the note is dropped at the end of
        // each pass.
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].kind, c.triggers[i].kind);
        EXPECT_EQ(found[i].command, c.triggers[i].command);
        // Folder and certainty are separate answers: "cd $DIR && npm i" expects the text "$DIR"
        // together with the unknown flag checked next.
        EXPECT_EQ(found[i].directory, c.triggers[i].directory);
        EXPECT_EQ(found[i].folderUnknown, c.triggers[i].unknown);
    }
}

// A repeat is dropped when nothing about it differs: "npm i; npm i" is one install, but "npm i &&
// cd ../evil && npm i" is two, as the folder changed in between. In "cd web | cat; npm i" the cd
// ends with its stage. As the last stage it may or may not have moved the shell, so "echo | cd
// web; npm i" expects no directory and unknown set. The longPipeline rows ask the same of a
// pipeline that the scan hands over in more than one part.
INSTANTIATE_TEST_SUITE_P(ListsAndPipelines, RepoTriggersMatchAll, ::testing::Values(
    AllCase{"git pull && npm install", {{Kind::git, "git pull"}, {Kind::install, "npm"}}},
    AllCase{"git stash && npm run build", {{Kind::git, "git stash"}, {Kind::run, "npm"}}},
    AllCase{"npm i && cd ../evil && npm i", {{Kind::install, "npm"}, {Kind::install, "npm", "../evil"}}},
    AllCase{"git clone https://x.example/r.git x && cd x && npm install", {{Kind::install, "npm", "x"}}},
    AllCase{"npm i | tee log || make", {{Kind::install, "npm"}, {Kind::build, "make"}}},
    AllCase{"npm i; npm i\nnpm i", {{Kind::install, "npm"}}},
    AllCase{"git status; ls", {{Kind::git, "git status"}}},
    AllCase{"ls; echo hi", {}},
    AllCase{"cd web || exit; npm i", {{Kind::install, "npm", "web"}}},
    AllCase{"cd a; cd b; cd c && npm i", {{Kind::install, "npm", "a/b/c"}}},
    // A folder change in the background or inside a pipeline stays there;
    // the last command of a pipeline moves zsh but not bash.
    AllCase{"cd web & npm i", {{Kind::install, "npm"}}},
    AllCase{"cd web | cat; npm i", {{Kind::install, "npm"}}},
    AllCase{"echo | cd web; npm i", {{Kind::install, "npm", std::nullopt, true}}},
    AllCase{"cd web | " + longPipeline() + "; npm i", {{Kind::install, "npm"}}},
    AllCase{longPipeline() + " | cd web; npm i", {{Kind::install, "npm", std::nullopt, true}}},
    // The same command running other parts of the project is kept apart.
    AllCase{"git commit -n -m a && git commit -m b", {{Kind::git, "git commit"}, {Kind::git, "git commit"}}},
    AllCase{"npm ci --ignore-scripts; npm ci", {{Kind::install, "npm"}, {Kind::install, "npm"}}},
    AllCase{"npm ci; npm ci", {{Kind::install, "npm"}}}));

// A folder change lasts as long as the shell it happens in. For "cd a; (cd b; (cd c; make); npm
// i); yarn" make runs in "a/b/c", npm in "a/b" once the inner parentheses close, and yarn in "a".
// An inner sh behaves alike, so "sh -c 'cd web'; npm i" expects no folder, while eval runs in the
// shell itself and "eval cd web; npm i" expects "web".
INSTANTIATE_TEST_SUITE_P(Subshells, RepoTriggersMatchAll, ::testing::Values(
    AllCase{"(cd web && npm ci); npm test", {{Kind::install, "npm", "web"}, {Kind::run, "npm"}}},
    AllCase{"cd a; (cd b; (cd c; make); npm i); yarn",
            {{Kind::build, "make", "a/b/c"}, {Kind::install, "npm", "a/b"}, {Kind::install, "yarn", "a"}}},
    AllCase{"echo $(cd web && npm ci)", {{Kind::install, "npm", "web"}}},
    AllCase{"cd a && echo $(cd b && npm ci)", {{Kind::install, "npm", "a/b"}}},
    AllCase{"echo $(npm ci); cd a && echo `yarn`", {{Kind::install, "yarn", "a"}, {Kind::install, "npm"}}},
    AllCase{"sh -c 'cd web'; npm i", {{Kind::install, "npm"}}},
    AllCase{"eval cd web; npm i", {{Kind::install, "npm", "web"}}},
    AllCase{"cd a && bash -c 'npm i'", {{Kind::install, "npm", "a"}}}));

// pushd and popd work on a stack: in "pushd a; pushd b; pushd; make" the bare pushd swaps the top
// two and make runs in "a". "env -C" and "sudo -D" move just their own command, so after "env
// --chdir=/abs npm i" the "npm ci" expects no folder. $HOME is written as "~"; other expansions
// are kept as text with unknown set. After "cd $DIR" a relative "cd sub" adds nothing and "$DIR"
// stays, but "cd /x" makes the folder known again.
INSTANTIATE_TEST_SUITE_P(FolderChanges, RepoTriggersMatchAll, ::testing::Values(
    AllCase{"pushd web && npm i && popd && npm test", {{Kind::install, "npm", "web"}, {Kind::run, "npm"}}},
    AllCase{"pushd a && pushd b && popd && make", {{Kind::build, "make", "a"}}},
    AllCase{"pushd a; pushd b; pushd; make", {{Kind::build, "make", "a"}}},
    AllCase{"popd && npm i", {{Kind::install, "npm", std::nullopt, true}}},
    AllCase{"pushd +1 && npm i", {{Kind::install, "npm", "+1", true}}},
    AllCase{"env -C web npm install", {{Kind::install, "npm", "web"}}},
    AllCase{"env --chdir=/abs npm i; npm ci", {{Kind::install, "npm", "/abs"}, {Kind::install, "npm"}}},
    AllCase{"env -i -C web FOO=1 npm i", {{Kind::install, "npm", "web"}}},
    AllCase{"cd a && env -C b npm i", {{Kind::install, "npm", "a/b"}}},
    AllCase{"sudo -D sub make", {{Kind::build, "make", "sub"}}},
    AllCase{"cd $HOME/x && npm i", {{Kind::install, "npm", "~/x"}}},
    AllCase{"cd \"${HOME}\" && npm i", {{Kind::install, "npm", "~"}}},
    AllCase{"cd ~/x && npm i", {{Kind::install, "npm", "~/x"}}},
    AllCase{"cd $DIR && npm i", {{Kind::install, "npm", "$DIR", true}}},
    AllCase{"cd \"$(dirname x)\" && npm i", {{Kind::install, "npm", "$(dirname x)", true}}},
    AllCase{"cd ~bob/x && npm i", {{Kind::install, "npm", "~bob/x", true}}},
    AllCase{"cd p* && npm i", {{Kind::install, "npm", "p*", true}}},
    AllCase{"cd a b && npm i", {{Kind::install, "npm", std::nullopt, true}}},
    AllCase{"cd $DIR; cd sub; npm i; cd /x && npm ci",
            {{Kind::install, "npm", "$DIR", true}, {Kind::install, "npm", "/x"}}},
    AllCase{"npm --prefix $DIR install", {{Kind::install, "npm", "$DIR", true}}},
    AllCase{"git -C $DIR pull", {{Kind::git, "git pull", "$DIR", true}}},
    AllCase{"code $PWD", {{Kind::editor, "code", "$PWD", true}}}));

// Covers a line with more triggers than the list may hold. The list must not simply stop: its last
// entry has an unknown folder, so the commands left out do not go unmentioned.
TEST(RepoTriggers, ManyCommandsEndInOneWhoseFolderIsNotKnown) {
    std::string line;
    // Each step names an absolute folder of its own, /d0 to /d199, so the 200 installs all differ
    // and none is dropped as a repeat.
    for (int i = 0; i < 200; ++i) line += "cd /d" + std::to_string(i) + " && npm i; ";
    const auto found = RepoTriggers::matchAll(line);
    // front() and back() must not be called on an empty vector, so this check has to be fatal.
    ASSERT_FALSE(found.empty());
    // An upper bound and not an exact size: at most 64 entries may come out of the 200 installs.
    EXPECT_LE(found.size(), 64u);
    EXPECT_TRUE(found.back().folderUnknown);
    // What is left out comes from later in the line; the first install keeps its known folder.
    EXPECT_EQ(found.front().directory, "/d0");
}

TEST(RepoTriggers, LongRunsOfFolderChangesStayBounded) {
    // Relative steps past any real path length lose the folder instead of
    // growing it.
    std::string line;
    // Joined plainly, the steps would make a path of 100000 letters and 99999 slashes, 199999
    // characters. Copying such a growing path at each step would also take time that rises with
    // the square of the number of steps.
    for (int i = 0; i < 100000; ++i) line += "cd a; ";
    // The one command on the line that can be a trigger, so whatever the folder steps come to
    // shows in it.
    line += "npm i";
    const auto found = RepoTriggers::matchAll(line);
    // The install is still reported: losing the folder must mark the command, not remove it.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found.front().folderUnknown);
}

// Joining works on the text alone, so links, missing folders and ".." have no influence on the
// result.
TEST(RepoTriggers, JoinsFoldersWithoutResolvingThem) {
    EXPECT_EQ(RepoTriggers::joinDirectory(std::nullopt, "a"), "a");
    EXPECT_EQ(RepoTriggers::joinDirectory("a", "b"), "a/b");
    // The slash already there is used. "a//b" would name the same folder but compare as a
    // different text.
    EXPECT_EQ(RepoTriggers::joinDirectory("a/", "b"), "a/b");
    EXPECT_EQ(RepoTriggers::joinDirectory("a", "/b"), "/b");
    // A "~" at the start makes the second folder stand by itself, also when a name follows
    // directly and not a slash.
    EXPECT_EQ(RepoTriggers::joinDirectory("a", "~x"), "~x");
    // The ".." is kept, because cancelling it against the part before it could name another folder
    // when that part is a link.
    EXPECT_EQ(RepoTriggers::joinDirectory("~", "../x"), "~/../x");
}

// Guards the word sets that are also written into the zsh pre-filter, where a missing word would
// drop a line before the matcher sees it.
TEST(RepoTriggers, WordSetsHoldTheirWords) {
    EXPECT_TRUE(RepoTriggers::gitHookSubcommands().contains("status"));
    // "git log" is still a trigger, of kind gitConfig in the Git table; it is just not among the
    // hook subcommands.
    EXPECT_FALSE(RepoTriggers::gitHookSubcommands().contains("log"));
    // A plain "git clone u" expects no trigger; in the hooks-folder rows it takes a setting such
    // as --template to make it one.
    EXPECT_FALSE(RepoTriggers::gitHookSubcommands().contains("clone"));
    const auto& first = RepoTriggers::firstWords();
    // git is judged by the word after it. As a first word it would send each git command to the
    // checker.
    EXPECT_FALSE(first.contains("git"));
    for (const auto* w : {"npm", "pnpm", "yarn", "bun", "corepack", "eval", "docker-compose", "pipx", "uvx", "claude",
                          "gemini", "codex", "cursor-agent"})
        EXPECT_TRUE(first.contains(w)) << w;
    // Counted in the loop, as the editors' command names are defined in EditorProfile and may
    // change without this test.
    std::size_t launchers = 0;
    for (const auto& profile : EditorProfile::all()) {
        for (const auto& name : profile.cli) {
            EXPECT_TRUE(first.contains(name)) << name;
            ++launchers;
        }
    }
    // The set holds a word once while `launchers` counts each name, so the sum also fails if an
    // editor's name equals another editor's or one of the other words. Adding or removing a first
    // word means adjusting the numbers here.
    EXPECT_EQ(first.size(), 5u + 34u + 5u + launchers);
    // Every first word can start a trigger, so the pre-filter drops no line
    // the matcher would answer.
    for (const auto& w : first) {
        // Several continuations are tried, because no single one suits all words: "yarn" answers
        // alone, "docker-compose" is answered with " up", and eval needs a whole command such as "
        // npm ci". One answer is enough. A new first word that fits none of them needs a
        // continuation of its own here.
        const bool answers = RepoTriggers::match(w).has_value() || RepoTriggers::match(w + " x").has_value() ||
                             RepoTriggers::match(w + " run x").has_value() ||
                             RepoTriggers::match(w + " compose up").has_value() ||
                             RepoTriggers::match(w + " x.sh").has_value() ||
                             RepoTriggers::match(w + " install -e .").has_value() ||
                             RepoTriggers::match(w + " build").has_value() ||
                             RepoTriggers::match(w + " task x").has_value() ||
                             RepoTriggers::match(w + " up").has_value() ||
                             RepoTriggers::match(w + " npm ci").has_value();
        // A failure means that the pre-filter sends lines to the checker for a word that none of
        // these forms turns into a trigger.
        EXPECT_TRUE(answers) << w;
    }
    // The "add" serves subcommands that count only with the right word after them: in the Git
    // table "git worktree" alone is gitConfig and "git worktree add" is git. For others it is just
    // an argument.
    for (const auto& sub : RepoTriggers::gitHookSubcommands()) {
        const auto found = RepoTriggers::match("git " + sub + " add");
        ASSERT_TRUE(found.has_value()) << sub;
        EXPECT_EQ(found->kind, Kind::git) << sub;
    }
    // The first and last words stand for the order: by bytes "add" has to come first and
    // "write-tree" last. A new subcommand that sorts outside this range changes the two checks
    // below.
    const auto list = RepoTriggers::sorted(RepoTriggers::gitHookSubcommands());
    EXPECT_EQ(list.front(), "add");
    EXPECT_EQ(list.back(), "write-tree");
}

// Kinds are finer than moments: run and build both fall under runScript, git and gitConfig under
// gitHook. A moment can therefore not be turned back into one kind.
TEST(RepoTrigger, KindsAndMoments) {
    const std::vector<std::pair<Kind, RepoMoment>> table = {
        {Kind::install, RepoMoment::install},   {Kind::run, RepoMoment::runScript},
        {Kind::build, RepoMoment::runScript},   {Kind::editor, RepoMoment::folderOpen},
        {Kind::agent, RepoMoment::agentSession}, {Kind::git, RepoMoment::gitHook},
        {Kind::gitConfig, RepoMoment::gitHook}};
    for (const auto& [kind, moment] : table) {
        EXPECT_EQ(repoMoment(kind), moment);
        // The text form has to survive the round trip, so toString and the parser must know the
        // same names; a kind added to one of them belongs in the other and in the table.
        EXPECT_EQ(parseRepoTriggerKind(toString(kind)), kind);
    }
    // Spelled out, since the round trip alone would accept whatever spelling the two functions
    // agree on.
    EXPECT_EQ(toString(Kind::gitConfig), "gitConfig");
    // The parser is exact about upper and lower case, and answers nothing for a name it does not
    // know instead of falling back to some kind.
    EXPECT_EQ(parseRepoTriggerKind("GitConfig"), std::nullopt);
}

// Equality has to treat two encodings of the same characters as one, which matters when a typed
// name and a stored one differ only in that form.
TEST(RepoTrigger, TextsCompareUnderCanonicalEquivalence) {
    // Each accented letter is a single code point here; U+00E9 takes two bytes in UTF-8.
    const RepoTrigger composed{.kind = Kind::run, .command = "./caf\u00e9.sh", .directory = "d\u00e9j\u00e0"};
    // The same letters written as a base letter and a combining accent: "e" and U+0301 take three
    // bytes in UTF-8. A comparison by bytes would call the two triggers different.
    const RepoTrigger decomposed{.kind = Kind::run, .command = "./cafe\u0301.sh", .directory = "de\u0301ja\u0300"};
    EXPECT_EQ(composed, decomposed);
    // Starts as an equal of `composed`, so the one field changed next is what makes them differ.
    // The same reset comes before each later change; without it the differences would pile up and
    // hide a field that is not compared.
    RepoTrigger other = decomposed;
    // Tests absent against present: a trigger without a directory is not equal to one that names a
    // folder.
    other.directory.reset();
    EXPECT_NE(composed, other);
    other = decomposed;
    other.kind = Kind::build;
    EXPECT_NE(composed, other);
    other = decomposed;
    // Were this flag left out of the comparison, a command in an uncertain folder would equal the
    // same command in a known one.
    other.folderUnknown = true;
    EXPECT_NE(composed, other);
    other = decomposed;
    // Fits the list test, where "npm ci --ignore-scripts; npm ci" expects two triggers and not
    // one.
    other.scriptsOff = true;
    EXPECT_NE(composed, other);
    other = decomposed;
    // `composed` keeps the default of `hooks`, so the check also needs that default to be
    // something other than `unverified`.
    other.hooks = RepoTrigger::Hooks::unverified;
    EXPECT_NE(composed, other);
    // The parentheses around each trigger keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_NE((RepoTrigger{.kind = Kind::run, .command = "a"}), (RepoTrigger{.kind = Kind::run, .command = "b"}));
}

}  // namespace
}  // namespace tarnu
