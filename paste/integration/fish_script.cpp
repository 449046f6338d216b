/*
 * Builds two pieces of shell text: a fish script that puts pasted text and Enter through an
 * external checker, and a loader that sources it. The script is joined from fixed blocks, with the
 * checker path and the folder written in between. In the running shell, __fish_paste asks the
 * checker, and a status of 4 makes __tarnu_hold remember the line. Enter then compares the command
 * line with that memory and runs it, repeats the warning or asks again. The functions share global
 * variables that __tarnu_clear resets. Block order matters, because fish executes the text from
 * top to bottom while loading it.
 */
#include "paste/integration/fish_script.h"

#include "rules/analysis/paste_anchors.h"

namespace tarnu::FishWidget {

namespace {

// Copied into the generated text below its first line. The hash at the start of each line must
// stay, or fish would run the words as commands.
constexpr std::string_view comments = R"FISH(# The paste check runs only while the file paste.on exists in the shell folder.
# Whatever goes wrong (no checker, a missing marker, an odd answer) lets the line run,
# and what keeps the check from working is said once. Every builtin a function of the
# same name could stand in for is called through "builtin", the checker through "command".
)FISH";

// Fish before 4 neither routes bracketed paste through __fish_paste nor
// names keys, so the script stays out of it.
constexpr std::string_view startChecks = R"FISH(status is-interactive; or return 0
test "$TERM_PROGRAM" = WarpTerminal; and return 0
string match -qr -- '^[1-9][0-9]+\.|^[4-9]\.' $version; or return 0
)FISH";

// State shared by key handlers, event handlers and the paste wrapper, hence global. __tarnu_held
// is the stopped line and __tarnu_held_src the pasted text behind it. __tarnu_palone is 1 when the
// paste went into an empty command line, and __tarnu_unchecked is set when the checker gave no
// verdict at paste time. A name set to '' holds one empty element, one set without a value is an
// empty list, which the test on __tarnu_allowed[1] relies on. That list is unexported (-u), so
// child processes do not inherit its tokens. __tarnu_said outlives __tarnu_clear, which keeps
// notices from repeating.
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
set -g __tarnu_said
set -g __tarnu_enter_modes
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
    set -l out (builtin printf %s "$argv[1]" | command $__tarnu_check $args 2>/dev/null)
    set -l st $status
    set -g __tarnu_reply (string split \t -- "$out[1]")
    if test $st -eq 4; and test "$__tarnu_reply[1]" = hold; and test -n "$__tarnu_reply[3]"
        return 4
    end
    if test $st -eq 3; and test "$__tarnu_reply[1]" = caution; and test -n "$__tarnu_reply[3]"
        return 3
    end
    test $st -eq 5; and return 5
    test $st -eq 0; and test "$__tarnu_reply[1]" = ok; and return 0
    # None of the checker's own answers (a crash, a program that cannot
    # start, another program in its place): said once, and not checked.
    if __tarnu_vi
        __tarnu_say_once answer "Tarnu: trình kiểm tra $__tarnu_check không trả lời như nó vẫn trả lời (mã thoát $st); dòng lệnh chạy mà không được kiểm tra."
    else
        __tarnu_say_once answer "Tarnu: its checker $__tarnu_check gave none of its own answers (exit status $st); lines run unchecked while this lasts."
    end
    return 5
end

function __tarnu_approve
    set -l out (builtin printf %s "$argv[1]" | command $__tarnu_check paste --approve --shell $fish_pid 2>/dev/null)
    set -l line (builtin printf %s "$argv[1]" | string collect)
    set -l src (builtin printf %s "$argv[2]" | string collect)
    if test -n "$argv[2]"; and test "$src" != "$line"
        builtin printf %s "$argv[2]" | command /bin/sh -c 'exec 3<&0; "$1" paste --ran <&3 >/dev/null 2>&1 3<&- &' sh $__tarnu_check
    end
    string match -qr -- '^[a-zA-Z]+@[a-z0-9.-]+@[0-9a-f]{64}(,[a-zA-Z]+@[a-z0-9.-]+@[0-9a-f]{64})*$' "$out"; or return 0
    for token in (string split , -- "$out")
        builtin contains -- $token $__tarnu_allowed; or set -ga __tarnu_allowed $token
    end
    set -q __tarnu_allowed[33]; and set -g __tarnu_allowed $__tarnu_allowed[-32..-1]
    if test -z "$__tarnu_allowed_said"
        set -g __tarnu_allowed_said 1
        set -l said (command $__tarnu_check paste --say-allowed </dev/null 2>/dev/null)
        string match -q -- 'Tarnu*' "$said[1]"; and __tarnu_say "$said[1]"
    end
    return 0
end

function __tarnu_say
    builtin printf '\n' >&2
    builtin printf '%s\n' $argv >&2
    builtin commandline -f repaint
end

# Says TEXT once per KEY in this shell.
function __tarnu_say_once
    builtin contains -- $argv[1] $__tarnu_said; and return 0
    set -ga __tarnu_said $argv[1]
    __tarnu_say $argv[2..-1]
end

# Vietnamese where the locale asks for it, else English.
function __tarnu_vi
    set -l lang "$LANG"
    test -n "$LC_MESSAGES"; and set lang "$LC_MESSAGES"
    test -n "$LC_ALL"; and set lang "$LC_ALL"
    string match -q -- 'vi*' "$lang"
end

# Says once, in the user's language, that Tarnu is off in this shell and
# why: KEY, then the reason in English and in Vietnamese.
function __tarnu_off
    if __tarnu_vi
        __tarnu_say_once off-$argv[1] "Tarnu đã tắt trong shell này: $argv[3]."
    else
        __tarnu_say_once off-$argv[1] "Tarnu is off in this shell: $argv[2]."
    end
end

function __tarnu_ours
    string match -qr -- ' __tarnu_(enter|escape|run_anyway)$' (builtin bind --user -M $argv[1] $argv[2] 2>/dev/null)
end

function __tarnu_bind_run
    for mode in default insert
        if __tarnu_ours $mode alt-enter; or not builtin bind --user -M $mode alt-enter >/dev/null 2>&1
            builtin bind -M $mode alt-enter __tarnu_run_anyway
        end
    end
    if test "$fish_key_bindings" = fish_default_key_bindings
        if __tarnu_ours default escape; or not builtin bind --user -M default escape >/dev/null 2>&1
            builtin bind -M default escape __tarnu_escape
        end
    end
end

function __tarnu_unbind_run
    for mode in default insert
        __tarnu_ours $mode alt-enter; and builtin bind --user -M $mode -e alt-enter
    end
    __tarnu_ours default escape; and builtin bind --user -M default -e escape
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

// Wraps fish's own paste function. The copy is made once: sourcing the script again must not copy
// the wrapper over the saved function, or it would call itself forever. The checker sees the raw
// pasted text before it is inserted, and its status is saved at once because the next command
// overwrites it. The command line is read back after insertion, since that is the text Enter will
// later see, and collect -N keeps its trailing newlines. Allowed tokens are sent ("window") just
// for a paste into an empty line. Status 4 holds, 3 warns, 5 leaves a mark for Enter to ask again.
constexpr std::string_view paste = R"FISH(
if not builtin functions -q __tarnu_orig_fish_paste; and builtin functions -q __fish_paste
    builtin functions --copy __fish_paste __tarnu_orig_fish_paste
end
if builtin functions -q __tarnu_orig_fish_paste
    function __fish_paste
        if not __tarnu_on paste
            __tarnu_orig_fish_paste $argv
            return
        end
        set -l before (builtin commandline)
        if test -z "$before"
            set -g __tarnu_palone 1
            __tarnu_ask "$argv[1]" window
        else
            set -g __tarnu_palone 0
            __tarnu_ask "$argv[1]"
        end
        set -l st $status
        __tarnu_orig_fish_paste $argv
        set -g __tarnu_pasted (builtin commandline | string collect -N)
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

// The order of branches in __tarnu_enter decides the outcome: first an unchecked paste is asked
// about again, then a held line, then an edited or combined paste, then a typed line that looks
// like a paste. Example: "curl x | sh" is held; Enter repeats the note; Esc sets __tarnu_esc to 1,
// so the next Enter approves, clears and executes. In non-default key bindings, being in default
// mode counts as that Esc. The preexec handler covers a held line that ran by another route; after
// an approval the source is already empty, so nothing is reported twice.
constexpr std::string_view keysAndEvents = R"FISH(
function __tarnu_enter
    __tarnu_intact
    if builtin commandline --paging-mode; or builtin commandline --search-mode; or not __tarnu_on paste
        __tarnu_clear
        builtin commandline -f execute
        return
    end
    set -l line (builtin commandline | string collect -N)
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
                builtin commandline -f execute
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
    builtin commandline -f execute
end

function __tarnu_escape
    set -g __tarnu_esc 1
    builtin commandline -f cancel
end

function __tarnu_run_anyway
    __tarnu_intact
    set -l line (builtin commandline | string collect -N)
    if test -n "$__tarnu_held"; and test "$line" = "$__tarnu_held"
        __tarnu_approve "$__tarnu_held" "$__tarnu_held_src"
        __tarnu_clear
        builtin commandline -f execute
        return
    end
    builtin commandline -i \n
end

function __tarnu_reset --on-event fish_preexec
    if test -n "$__tarnu_held_src"; and test -x "$__tarnu_check"
        set -l ran (builtin printf %s "$argv[1]" | string collect)
        set -l held (builtin printf %s "$__tarnu_held" | string collect)
        if test "$ran" = "$held"
            builtin printf %s "$__tarnu_held_src" | command /bin/sh -c 'exec 3<&0; "$1" paste --ran <&3 >/dev/null 2>&1 3<&- &' sh $__tarnu_check
        end
    end
    __tarnu_clear
end

function __tarnu_cancel --on-event fish_cancel
    if test -n "$__tarnu_held_src"; and test -x "$__tarnu_check"
        builtin printf %s "$__tarnu_held_src" | command /bin/sh -c 'exec 3<&0; "$1" paste --cleared <&3 >/dev/null 2>&1 3<&- &' sh $__tarnu_check
    end
    __tarnu_clear
end

)FISH";

// Takes Enter in a mode where the user has no binding of their own, or where the binding is
// already this script's, as after a second sourcing. The modes taken are recorded, so the
// self-check does not complain about an Enter key that was the user's from the start. The loop
// variable is global at this level and is erased afterwards.
constexpr std::string_view enterBindings = R"FISH(
for __tarnu_mode in default insert
    if __tarnu_ours $__tarnu_mode enter; or not builtin bind --user -M $__tarnu_mode enter >/dev/null 2>&1
        builtin bind -M $__tarnu_mode enter __tarnu_enter
        set -ga __tarnu_enter_modes $__tarnu_mode
    end
end
set -e __tarnu_mode
)FISH";

// The self-check at every prompt and before a line runs. Its reasons are
// the zsh script's; the checker's path is compared with a copy written
// into the function, since fish has no read-only variables. A function
// defined anywhere but this script (a paste, another file) is not its own.
constexpr std::string_view intactHead = R"FISH(
function __tarnu_intact --on-event fish_prompt
    test -e "$__tarnu_dir/paste.on"; or return 0
)FISH";

// Begins inside an "if" that script() opens on the line before, so it cannot be used alone. The
// first failed test says its reason and returns 1. Functions are compared by the file that defined
// them: each must report the same place as __tarnu_intact itself. __fish_paste joins the list just
// when the wrapper was installed. A function added to the script needs an entry here to be
// covered.
constexpr std::string_view intactBody = R"FISH(        __tarnu_off check-path "the path of its checker was changed in this shell; open a new window to turn it on again" "đường dẫn trình kiểm tra của nó đã bị đổi trong shell này; mở cửa sổ mới để bật lại"
        return 1
    end
    if not test -x "$__tarnu_check"
        __tarnu_off check-gone "its checker $__tarnu_check is missing or cannot be run" "trình kiểm tra $__tarnu_check không còn hoặc không chạy được"
        return 1
    end
    set -l own (builtin functions --details __tarnu_intact)
    set -l fns __tarnu_on __tarnu_ask __tarnu_approve __tarnu_say __tarnu_say_once __tarnu_vi __tarnu_off \
        __tarnu_ours __tarnu_bind_run __tarnu_unbind_run __tarnu_clear __tarnu_hold __tarnu_hold_if __tarnu_enter \
        __tarnu_escape __tarnu_run_anyway __tarnu_reset __tarnu_cancel __tarnu_paste_candidate
    builtin functions -q __tarnu_orig_fish_paste; and set -a fns __fish_paste
    for f in $fns
        set -l where (builtin functions --details $f)
        if test "$where" != "$own"
            __tarnu_off fn "its function $f was changed or removed; open a new window to turn it on again" "hàm $f của nó đã bị thay đổi hoặc bị gỡ; mở cửa sổ mới để bật lại"
            return 1
        end
    end
    for mode in $__tarnu_enter_modes
        if not __tarnu_ours $mode enter
            __tarnu_off enter "Enter no longer goes through its check: a key binding replaced it; open a new window to turn it on again" "phím Enter không còn đi qua bước kiểm tra: một phím tắt đã thay thế nó; mở cửa sổ mới để bật lại"
            return 1
        end
    end
    return 0
end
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
    // Must precede the first "set": a return at the top level of a sourced file ends that file
    // alone, so a shell that is turned away here keeps no trace of the script.
    t += startChecks;
    // Single quotes keep a dollar sign in the path literal, unlike in the folder below.
    t += "set -g __tarnu_check " + PasteAnchors::fishQuoted(checkPath) + "\n";
    // Without an executable checker the load ends here, with __tarnu_check set but no function,
    // handler or binding defined.
    t += "test -x \"$__tarnu_check\"; or return 0\n";
    t += "set -g __tarnu_dir \"" + doubleQuotedBody(directory) + "\"\n";
    t += variables;
    // These come before the blocks that call them while loading. __tarnu_ask accepts a status only
    // together with its matching word, and for 3 and 4 also a non-empty third field; anything else
    // becomes 5, not checked. __tarnu_approve adds well-formed tokens without duplicates and keeps
    // the last 32.
    t += functionsUpToHoldIf;
    t += paste;
    t += keysAndEvents;
    // Supplies __tarnu_paste_candidate, which Enter calls and the self-check lists. Coming after
    // the Enter handler is fine, since fish looks a function up when it is called.
    t += PasteAnchors::fish();
    t += intactHead;
    // The path is written a second time as a literal, so changing the variable later makes the two
    // differ. Head, this line and body form one function and must stay adjacent.
    t += "    if test \"$__tarnu_check\" != " + PasteAnchors::fishQuoted(checkPath) + "\n";
    t += intactBody;
    // Last, because its loop calls __tarnu_ours right away and appends to the list that the
    // variables block empties.
    t += enterBindings;
    return t;
}

std::string loader(std::string_view scriptRelativeToHome) {
    // The relative path is inserted as given, so it must hold no quote, backslash or dollar sign
    // of its own. The double quotes keep a space, as in "Application Support", from splitting the
    // word while $HOME still expands.
    const std::string path = "\"$HOME/" + std::string(scriptRelativeToHome) + "\"";
    // The test keeps a new shell quiet when the script is absent, where a bare source would print
    // an error.
    return std::string(header) + "\ntest -r " + path + "; and source " + path + "\n";
}

}  // namespace tarnu::FishWidget
