#include "paste/integration/fish_script.h"

#include "rules/analysis/paste_anchors.h"

namespace tarnu::FishWidget {

namespace {

constexpr std::string_view comments = R"FISH(# The paste check runs only while the file paste.on exists in the shell folder.
# Whatever goes wrong (no checker, a missing marker, an odd answer) lets the line run.
)FISH";

// Fish before 4 neither routes bracketed paste through __fish_paste nor
// names keys, so the script stays out of it.
constexpr std::string_view startChecks = R"FISH(status is-interactive; or return 0
test "$TERM_PROGRAM" = WarpTerminal; and return 0
string match -qr -- '^[1-9][0-9]+\.|^[4-9]\.' $version; or return 0
)FISH";

constexpr std::string_view variables = R"FISH(set -g __tarnu_held ''
set -g __tarnu_held_src ''
set -g __tarnu_note
set -g __tarnu_pasted ''
set -g __tarnu_unchecked ''
set -g __tarnu_palone 0
set -g __tarnu_esc 0
set -g __tarnu_reply
set -gu __tarnu_allowed
set -g __tarnu_allowed_said ''
)FISH";

// The background calls: sh starts the checker and exits at once, so the job
// table and last status stay the user's. A background command of a
// non-interactive sh reads /dev/null unless its input comes through another
// descriptor, hence the copy to descriptor 3.
constexpr std::string_view functionsUpToHoldIf = R"FISH(
function __tarnu_on
    test -e "$__tarnu_dir/$argv[1].on"; and test -x "$__tarnu_check"
end

function __tarnu_ask
    set -l args paste
    if test "$argv[2]" = window; and set -q __tarnu_allowed[1]
        set -a args --shell $fish_pid --allowed (string join , -- $__tarnu_allowed)
    end
    set -l out (printf %s "$argv[1]" | $__tarnu_check $args 2>/dev/null)
    set -l st $status
    set -g __tarnu_reply (string split \t -- "$out[1]")
    if test $st -eq 4; and test "$__tarnu_reply[1]" = hold; and test -n "$__tarnu_reply[3]"
        return 4
    end
    if test $st -eq 3; and test "$__tarnu_reply[1]" = caution; and test -n "$__tarnu_reply[3]"
        return 3
    end
    test $st -eq 5; and return 5
    return 0
end

function __tarnu_approve
    set -l out (printf %s "$argv[1]" | $__tarnu_check paste --approve --shell $fish_pid 2>/dev/null)
    set -l line (printf %s "$argv[1]" | string collect)
    set -l src (printf %s "$argv[2]" | string collect)
    if test -n "$argv[2]"; and test "$src" != "$line"
        printf %s "$argv[2]" | command /bin/sh -c 'exec 3<&0; "$1" paste --ran <&3 >/dev/null 2>&1 3<&- &' sh $__tarnu_check
    end
    string match -qr -- '^[a-zA-Z]+@[a-z0-9.-]+@[0-9a-f]{64}(,[a-zA-Z]+@[a-z0-9.-]+@[0-9a-f]{64})*$' "$out"; or return 0
    for token in (string split , -- "$out")
        contains -- $token $__tarnu_allowed; or set -ga __tarnu_allowed $token
    end
    set -q __tarnu_allowed[33]; and set -g __tarnu_allowed $__tarnu_allowed[-32..-1]
    if test -z "$__tarnu_allowed_said"
        set -g __tarnu_allowed_said 1
        set -l said ($__tarnu_check paste --say-allowed </dev/null 2>/dev/null)
        string match -q -- 'Tarnu*' "$said[1]"; and __tarnu_say "$said[1]"
    end
    return 0
end

function __tarnu_say
    printf '\n' >&2
    printf '%s\n' $argv >&2
    commandline -f repaint
end

function __tarnu_ours
    string match -qr -- ' __tarnu_(enter|escape|run_anyway)$' (bind --user -M $argv[1] $argv[2] 2>/dev/null)
end

function __tarnu_bind_run
    for mode in default insert
        if __tarnu_ours $mode alt-enter; or not bind --user -M $mode alt-enter >/dev/null 2>&1
            bind -M $mode alt-enter __tarnu_run_anyway
        end
    end
    if test "$fish_key_bindings" = fish_default_key_bindings
        if __tarnu_ours default escape; or not bind --user -M default escape >/dev/null 2>&1
            bind -M default escape __tarnu_escape
        end
    end
end

function __tarnu_unbind_run
    for mode in default insert
        __tarnu_ours $mode alt-enter; and bind --user -M $mode -e alt-enter
    end
    __tarnu_ours default escape; and bind --user -M default -e escape
    return 0
end

function __tarnu_clear
    set -g __tarnu_held ''
    set -g __tarnu_held_src ''
    set -g __tarnu_note
    set -g __tarnu_pasted ''
    set -g __tarnu_unchecked ''
    set -g __tarnu_palone 0
    set -g __tarnu_esc 0
    __tarnu_unbind_run
end

function __tarnu_hold
    set -g __tarnu_held "$argv[1]"
    if test -n "$argv[2]"
        set -g __tarnu_held_src "$argv[2]"
    else
        set -g __tarnu_held_src "$argv[1]"
    end
    set -g __tarnu_note "$__tarnu_reply[3]" "$__tarnu_reply[4]"
    set -g __tarnu_esc 0
    __tarnu_bind_run
    __tarnu_say $__tarnu_note
end

function __tarnu_hold_if
    __tarnu_ask "$argv[1]"
    test $status -eq 4; or return 1
    __tarnu_hold "$argv[1]"
    return 0
end
)FISH";

constexpr std::string_view paste = R"FISH(
if not functions -q __tarnu_orig_fish_paste; and functions -q __fish_paste
    functions --copy __fish_paste __tarnu_orig_fish_paste
end
if functions -q __tarnu_orig_fish_paste
    function __fish_paste
        if not __tarnu_on paste
            __tarnu_orig_fish_paste $argv
            return
        end
        set -l before (commandline)
        if test -z "$before"
            set -g __tarnu_palone 1
            __tarnu_ask "$argv[1]" window
        else
            set -g __tarnu_palone 0
            __tarnu_ask "$argv[1]"
        end
        set -l st $status
        __tarnu_orig_fish_paste $argv
        set -g __tarnu_pasted (commandline | string collect -N)
        if test $st -eq 5
            set -g __tarnu_unchecked 1
        else
            set -g __tarnu_unchecked ''
        end
        if test $st -eq 4
            __tarnu_hold "$__tarnu_pasted" "$argv[1]"
        else if test $st -eq 3
            __tarnu_say "$__tarnu_reply[3]" "$__tarnu_reply[4]"
        end
    end
end
)FISH";

constexpr std::string_view keysAndEvents = R"FISH(
function __tarnu_enter
    if commandline --paging-mode; or commandline --search-mode; or not __tarnu_on paste
        __tarnu_clear
        commandline -f execute
        return
    end
    set -l line (commandline | string collect -N)
    if test -n "$__tarnu_unchecked"; and test "$__tarnu_palone" = 1; and test "$line" = "$__tarnu_pasted"; and test "$line" != "$__tarnu_held"
        set -g __tarnu_unchecked ''
        __tarnu_ask "$line" window
        set -l st $status
        if test $st -eq 4
            __tarnu_hold "$line"
            return
        else if test $st -eq 3
            __tarnu_say "$__tarnu_reply[3]"
        end
    else if test -n "$__tarnu_held"
        if test "$line" = "$__tarnu_held"
            if test "$__tarnu_esc" = 1; or begin; test "$fish_bind_mode" = default; and test "$fish_key_bindings" != fish_default_key_bindings; end
                __tarnu_approve "$__tarnu_held" "$__tarnu_held_src"
                __tarnu_clear
                commandline -f execute
                return
            end
            __tarnu_say $__tarnu_note
            return
        end
        __tarnu_hold_if "$line"; and return
    else if test -n "$__tarnu_pasted"; and begin; test "$__tarnu_palone" = 0; or test "$line" != "$__tarnu_pasted"; end
        __tarnu_hold_if "$line"; and return
    else if test "$line" != "$__tarnu_pasted"; and __tarnu_paste_candidate "$line"
        __tarnu_hold_if "$line"; and return
    end
    __tarnu_clear
    commandline -f execute
end

function __tarnu_escape
    set -g __tarnu_esc 1
    commandline -f cancel
end

function __tarnu_run_anyway
    set -l line (commandline | string collect -N)
    if test -n "$__tarnu_held"; and test "$line" = "$__tarnu_held"
        __tarnu_approve "$__tarnu_held" "$__tarnu_held_src"
        __tarnu_clear
        commandline -f execute
        return
    end
    commandline -i \n
end

function __tarnu_reset --on-event fish_preexec
    if test -n "$__tarnu_held_src"; and test -x "$__tarnu_check"
        set -l ran (printf %s "$argv[1]" | string collect)
        set -l held (printf %s "$__tarnu_held" | string collect)
        if test "$ran" = "$held"
            printf %s "$__tarnu_held_src" | command /bin/sh -c 'exec 3<&0; "$1" paste --ran <&3 >/dev/null 2>&1 3<&- &' sh $__tarnu_check
        end
    end
    __tarnu_clear
end

function __tarnu_cancel --on-event fish_cancel
    if test -n "$__tarnu_held_src"; and test -x "$__tarnu_check"
        printf %s "$__tarnu_held_src" | command /bin/sh -c 'exec 3<&0; "$1" paste --cleared <&3 >/dev/null 2>&1 3<&- &' sh $__tarnu_check
    end
    __tarnu_clear
end

)FISH";

constexpr std::string_view enterBindings = R"FISH(
for __tarnu_mode in default insert
    if __tarnu_ours $__tarnu_mode enter; or not bind --user -M $__tarnu_mode enter >/dev/null 2>&1
        bind -M $__tarnu_mode enter __tarnu_enter
    end
end
set -e __tarnu_mode
)FISH";

// The body of a double-quoted fish string: backslash and double quote
// escaped, "$" left to expand.
std::string doubleQuotedBody(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string script(std::string_view checkPath, std::string_view directory) {
    std::string t = "# Tarnu paste guard v" + std::to_string(version) +
                    " for fish. Managed by Tarnu.app: rewritten on every launch, edits here are replaced.\n";
    t += comments;
    t += startChecks;
    t += "set -g __tarnu_check " + PasteAnchors::fishQuoted(checkPath) + "\n";
    t += "test -x \"$__tarnu_check\"; or return 0\n";
    t += "set -g __tarnu_dir \"" + doubleQuotedBody(directory) + "\"\n";
    t += variables;
    t += functionsUpToHoldIf;
    t += paste;
    t += keysAndEvents;
    t += PasteAnchors::fish();
    t += enterBindings;
    return t;
}

std::string loader(std::string_view scriptRelativeToHome) {
    const std::string path = "\"$HOME/" + std::string(scriptRelativeToHome) + "\"";
    return std::string(header) + "\ntest -r " + path + "; and source " + path + "\n";
}

}  // namespace tarnu::FishWidget
