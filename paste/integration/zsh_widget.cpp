/*
 * Builds the zsh script that checks a command line before it runs, and the line that sources that
 * script from a start-up file. script() fills the marks (@NAME@) in the shell texts with word
 * tables, paths and two generated pieces, then quotes the result and sets it behind a header and
 * the widget functions. In the shell those widgets hand the line to functions from the quoted
 * text, which may pipe it to a checker program and then hold it or let it run. The shell texts
 * share _tarnu_ names, so a rename has to reach each of them.
 */
#include "paste/integration/zsh_widget.h"

#include <array>

#include "core/base/identity.h"
#include "rules/analysis/paste_anchors.h"
#include "rules/project-files/repo_triggers.h"

namespace tarnu::ZshWidget {

namespace {

// Programs, git subcommands and python modules a git filter may run, and
// the folders under which a tool's absolute path still counts as the tool.
constexpr std::array<std::string_view, 6> promptTools{"git-lfs",    "git-crypt",  "git-annex",
                                                      "git-secret", "nbstripout", "jupytext"};
// Second words after a bare git, as in git lfs clean. They are kept apart from the programs
// because the two lists differ: git-secret stands only among the programs, so a filter command
// that starts with git secret matches neither list and _tarnu_git_cmdkeys reports its filter as
// one to turn off.
constexpr std::array<std::string_view, 3> promptGitTools{"lfs", "crypt", "annex"};
// Third words after an interpreter and -m. The shell text accepts them only when the interpreter
// is an absolute path under one of the prefixes below: /usr/bin/python3 -m nbstripout matches,
// while python3 -m nbstripout does not, since a bare name is compared only with the programs and
// with git.
constexpr std::array<std::string_view, 2> promptPythonModules{"nbstripout", "jupytext"};
// Each prefix ends in a slash so that it stands for a whole folder name: with /usr in place of
// /usr/, a path such as /usrx/git-lfs would match too. Folders below a prefix need no entry of
// their own, so /usr/local/bin is covered by the first one. gitScope() adds the star that turns
// each prefix into a pattern.
constexpr std::array<std::string_view, 4> promptSystemPrefixes{"/usr/", "/opt/homebrew/", "/opt/local/", "/nix/"};

// The words of a set as zsh associative-array pairs ("word 1"), ascending.
std::string pairs(const RepoTriggers::WordSet& set) {
    // The result goes unquoted between the parentheses of an array assignment in body, so no word
    // may hold a blank, a quote or another character the shell reads. A blank inside a word would
    // split it and shift keys against values, or leave an odd count that zsh rejects for an
    // associative array. An empty set gives an empty text and so an empty table.
    std::string out;
    // With a sorted order the text depends on the words alone: the same set gives the same script
    // each time, so two generated scripts can be compared as text.
    for (const auto& w : RepoTriggers::sorted(set)) {
        // The blank goes in front of each pair but the first. With the words npm and make the text
        // is first "make 1" and then "make 1 npm 1".
        if (!out.empty()) out.push_back(' ');
        out += w;
        // The 1 only fills the value slot that an associative array needs. The look-ups in body
        // ask whether a key exists, as with ${+_tarnu_repo_words[$base]}, or list the keys, so any
        // other plain word would do as well.
        out += " 1";
    }
    return out;
}

// Joins words into the inside of a zsh alternation: lfs, crypt and annex become lfs|crypt|annex,
// which gitScopeText holds between parentheses on the right of ==. Nothing is escaped, so the
// words must be free of pattern characters such as a star, a bar or a bracket. SUFFIX is put after
// each word and may be a pattern itself. N is deduced from the array, so a longer list needs no
// change here.
template <std::size_t N>
std::string alternative(const std::array<std::string_view, N>& words, std::string_view suffix = {}) {
    std::string out;
    for (const auto w : words) {
        // A bar stands only between two words. One at the start or the end would add an empty
        // alternative, and that matches an empty word: a filter with no command at all, whose
        // first word is empty, would then pass for a known tool.
        if (!out.empty()) out.push_back('|');
        out += w;
        // The suffix belongs inside the loop. A star must follow each folder prefix, because a bar
        // separates whole patterns: a single star at the end of the joined text would apply to the
        // last prefix only, and the others would match nothing but the bare folder name.
        out += suffix;
    }
    return out;
}

// Replaces each FROM in TEXT in place, in one pass from left to right. FROM must not be empty: an
// empty text is found at any position, so the loop would have no end. Neither view may point into
// TEXT, because replace can move or overwrite the characters they show. A mark that does not occur
// leaves TEXT as it was without any error, so a misspelled mark is noticed only in the generated
// script.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a value that contains the mark itself is not
    // expanded again and the loop ends. In a@X@b@X@ with 11 for @X@, the first match is at 1 and
    // gives a11b@X@; the search resumes at 1 + 2 = 3, finds the second mark at 4 and ends with
    // a11b11.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The shell-syntax characters of a filter command, as a bracket class body:
// the line feed first, then each other character behind a backslash.
std::string shellMetaClass() {
    // The text is used as a pattern over the whole filter command, so one of these characters
    // anywhere in it makes the filter count as unknown, whatever its first word is. The command
    // nbstripout | tee out fails because of the bar, while git-lfs clean -- %f has none of them
    // and goes on to the test of its words. The backslashes and the $'...' form keep the shell
    // from reading the characters as its own syntax inside the test.
    return std::string("$'\\n'") + "\\$\\&\\(\\)\\;\\<\\>\\`\\|";
}

// The first lines of the generated script, for a reader who opens it in an editor. Each line has
// to start with a comment sign, because this text stays outside the quoted body and the shell
// reads it directly. @VERSION@ is its only mark. Since it is outside the quotes, apostrophes in it
// need no escaping, and nothing here can change how the rest behaves.
constexpr std::string_view header = R"ZSH(# Tarnu shell guard v@VERSION@. Managed by Tarnu.app: rewritten on every launch, edits here are replaced.
# The paste check runs only while the file paste.on exists in the shell folder,
# the repository gate and the git scope only while repo.on exists there.
# Whatever goes wrong (no checker, a missing marker, an odd answer) lets the
# line run: this script never blocks a line it could not judge.
# The code below the widget definitions runs under zsh emulation, whatever
# options you set. The widget bodies defined here only hand over to it and to
# the widgets they wrap, which run in your own options; they call every
# builtin through "builtin" and expand nothing your options could change.
)ZSH";

// Widget bodies, stored through the functions table outside the quoted body: a function defined
// inside emulate -c keeps that emulation, and the wrapped widgets would then run under it and not
// under the user's options. The three longer bodies call the helpers and use what those leave
// behind. _tarnu_gate runs the widget named in _tarnu_next only when _tarnu_gate_go returns 0, and
// its always block lowers _tarnu_depth even if that widget fails. _tarnu_paste gives the paste
// straight to the wrapped widget when _tarnu_paste_go returns 1; otherwise that widget reads the
// text which zle -U pushed back.
constexpr std::string_view widgets = R"ZSH(functions[_tarnu_paste]='if [[ -o interactive_comments ]]; then _tarnu_uc=--comments; else _tarnu_uc=--no-comments; fi; if ! _tarnu_paste_go "$@"; then builtin zle "$_tarnu_kp" -- "$@" || builtin return; builtin return 0; fi; if (( _tarnu_prc == 3 || _tarnu_prc == 4 )); then builtin local -a zle_highlight; zle_highlight=("${_tarnu_zh[@]}"); fi; builtin zle "$_tarnu_kp"; _tarnu_paste_after'
functions[_tarnu_gate]='if [[ -o interactive_comments ]]; then _tarnu_uc=--comments; else _tarnu_uc=--no-comments; fi; _tarnu_gate_go "$1" || builtin return 0; builtin shift; { builtin zle "$_tarnu_next" -- "$@" } always { _tarnu_gate_done }'
functions[_tarnu_run_anyway]='if _tarnu_run_go; then { builtin zle "$_tarnu_next" } always { _tarnu_gate_done }; builtin return 0; fi; [[ -n $_tarnu_next ]] && builtin zle "$_tarnu_next" -- "$@"; builtin return 0'
functions[_tarnu_gate_any]='_tarnu_gate "$WIDGET" "$@" || builtin return'
functions[_tarnu_gate_accept-line]='_tarnu_gate accept-line "$@" || builtin return'
functions[_tarnu_gate_accept-and-hold]='_tarnu_gate accept-and-hold "$@" || builtin return'
functions[_tarnu_gate_accept-line-and-down-history]='_tarnu_gate accept-line-and-down-history "$@" || builtin return'
functions[_tarnu_gate_accept-and-infer-next-history]='_tarnu_gate accept-and-infer-next-history "$@" || builtin return'
)ZSH";

// An anonymous function that sets up the guard; it returns before it replaces any widget when the
// shell is not interactive or the checker cannot be run. At Enter, _tarnu_gate_check asks the
// checker. _tarnu_reply accepts status 4 only with the word hold, 3 with caution and 0 with ok or
// a silent repository check; the rest ends as 5, not checked. On 4, _tarnu_hold keeps the line in
// _tarnu_held, and Enter on the unchanged text is refused unless _tarnu_run_held releases it. The
// raw string needs the delimiter ZSH because the shell text has parentheses followed by a double
// quote.
constexpr std::string_view body = R"ZSH(() {
  [[ -o interactive ]] || builtin return 0
  [[ $TERM_PROGRAM == WarpTerminal ]] && builtin return 0
  (( ${+widgets[bracketed-paste]} )) || builtin return 0
  # The script's own settings are read-only for the rest of the shell; a
  # second source lifts that for its own assignments.
  typeset -g +r _tarnu_check _tarnu_dir _tarnu_git_held _tarnu_git_allowed _tarnu_norepo _tarnu_fn \
    _tarnu_repo_words _tarnu_git_words _tarnu_git_quiet_words 2>/dev/null
  typeset -g _tarnu_check=@CHECK@
  [[ -x $_tarnu_check ]] || builtin return 0
  typeset -g _tarnu_dir="@DIR@" _tarnu_git_held="@HELD@"
  # The gate switch is the one the shell started with: a variable set later
  # (by a paste, say) does not turn the gate off.
  typeset -g _tarnu_norepo=${TARNU_NO_REPO_CHECK-}
  # Notes said while the start-up files are read wait for the first prompt.
  typeset -g _tarnu_loading=1
  typeset -ga _tarnu_queued
  _tarnu_queued=()
  typeset -g _tarnu_checking= _tarnu_checking_asked=
  builtin zmodload -F zsh/zselect b:zselect 2>/dev/null
  builtin zmodload -F zsh/datetime p:EPOCHREALTIME 2>/dev/null
  typeset -g _tarnu_held= _tarnu_held_src= _tarnu_held_kind= _tarnu_note= _tarnu_hl= _tarnu_fin=
  typeset -g _tarnu_ptext= _tarnu_pasted= _tarnu_unchecked= _tarnu_repo_line= _tarnu_uc=--no-comments
  typeset -g _tarnu_finishing= _tarnu_passed= _tarnu_back= _tarnu_back_kind= _tarnu_back_src= _tarnu_back_note=
  typeset -g _tarnu_allowed_said= _tarnu_escm= _tarnu_next= _tarnu_predisplay= _tarnu_postdisplay= _tarnu_paste_was_on= _tarnu_rescope=
  typeset -gi _tarnu_prc=0 _tarnu_pstart=0 _tarnu_ptail=0 _tarnu_palone=0 _tarnu_depth=0 _tarnu_burst=0
  typeset -ga _tarnu_zh
  _tarnu_zh=()
  typeset -gA _tarnu_said _tarnu_heldset
  _tarnu_said=() _tarnu_heldset=()
  # The widgets the wrappers hand over to outlive a second source: a
  # wrapper put in before it still calls them.
  (( ${+_tarnu_kp} )) || typeset -g _tarnu_kp=._tarnu_orig_paste
  typeset -gA _tarnu_kept
  # Notes are written in ASCII where the terminal cannot show UTF-8.
  typeset -g _tarnu_ascii=
  if zmodload zsh/langinfo 2>/dev/null; then
    [[ ${(U)langinfo[CODESET]} == UTF-8 ]] || _tarnu_ascii=1
  else
    [[ ${(L)${LC_ALL:-${LC_CTYPE:-$LANG}}} == *utf(-|)8* ]] || _tarnu_ascii=1
  fi
  typeset -gaU _tarnu_allowed
  typeset -ga _tarnu_rwords _tarnu_rpos
  typeset -g _tarnu_rgit=
  typeset -g _tarnu_unguarded="Tarnu: Enter no longer goes through Tarnu's check in this shell: a widget or key binding of yours bypasses it."
  # A hold's advice while that is so: the next Enter may run the line.
  typeset -g _tarnu_open_advice="Enter may run it unchecked: a widget or key binding of yours bypasses Tarnu's check in this shell. Ctrl-C to clear."
  typeset -g _tarnu_open=
  typeset -g _tarnu_unmarked="Tarnu: pastes are not checked in this shell, because zle_bracketed_paste is unset; typed lines still are."
  typeset -g _tarnu_paste_off="Tarnu: paste checking is off in this shell now: its marker file was removed."
  _tarnu_allowed=()
  typeset -gA _tarnu_repo_words _tarnu_git_words _tarnu_git_quiet_words
  _tarnu_repo_words=(@REPO_WORDS@)
  _tarnu_git_words=(@GIT_WORDS@)
  _tarnu_git_quiet_words=(@GIT_QUIET_WORDS@)

  _tarnu_on() {
    [[ -e $_tarnu_dir/$1.on && -x $_tarnu_check ]]
  }

  # Vietnamese where the locale asks for it, else English.
  _tarnu_vi() {
    [[ ${LC_ALL:-${LC_MESSAGES:-$LANG}} == vi* ]]
  }

  # Says once, in the user's language, that Tarnu is off in this shell and
  # why: KEY, then the reason in English and in Vietnamese.
  _tarnu_off() {
    if _tarnu_vi; then
      _tarnu_say off-$1 "Tarnu đã tắt trong shell này: $3."
    else
      _tarnu_say off-$1 "Tarnu is off in this shell: $2."
    fi
  }

  # Whether the script is still what it installed: the line editor on, its
  # functions unchanged, the builtins it calls there, its widget bound, its
  # hooks in place, the checker the one it was installed with and
  # executable. What is not so is said once; the hooks are put back.
  _tarnu_intact() {
    local f
    if [[ ! -o zle ]]; then
      _tarnu_off zle "the line editor (ZLE) was turned off, so pastes and typed lines are not checked; open a new window to turn it on again" \
        "trình soạn dòng lệnh (ZLE) đã bị tắt nên các dòng dán và dòng gõ không được kiểm tra; mở cửa sổ mới để bật lại"
      builtin return 1
    fi
    [[ -e $_tarnu_dir/paste.on || -e $_tarnu_dir/repo.on ]] || builtin return 0
    if [[ $_tarnu_check != @CHECK2@ ]]; then
      _tarnu_off check-path "the path of its checker was changed in this shell; open a new window to turn it on again" \
        "đường dẫn trình kiểm tra của nó đã bị đổi trong shell này; mở cửa sổ mới để bật lại"
      builtin return 1
    fi
    if [[ ! -x $_tarnu_check ]]; then
      _tarnu_off check-gone "its checker $_tarnu_check is missing or cannot be run" \
        "trình kiểm tra $_tarnu_check không còn hoặc không chạy được"
      builtin return 1
    fi
    for f in builtin command; do
      if (( ${+functions[$f]} )); then
        _tarnu_off fn-$f "a function named $f replaces the shell's own command; open a new window to turn it on again" \
          "một hàm tên $f thay thế lệnh của shell; mở cửa sổ mới để bật lại"
        builtin return 1
      fi
    done
    for f in builtin command print read zle exec shift unset export return setopt bindkey set; do
      if (( ! ${+builtins[$f]} )); then
        _tarnu_off builtin-$f "the shell builtin $f it calls was disabled; open a new window to turn it on again" \
          "lệnh dựng sẵn $f mà nó dùng đã bị vô hiệu hoá; mở cửa sổ mới để bật lại"
        builtin return 1
      fi
    done
    for f in ${(k)_tarnu_fn}; do
      if [[ ${functions[$f]-} != "$_tarnu_fn[$f]" ]]; then
        _tarnu_off fn "its function $f was changed or removed; open a new window to turn it on again" \
          "hàm $f của nó đã bị thay đổi hoặc bị gỡ; mở cửa sổ mới để bật lại"
        builtin return 1
      fi
    done
    if [[ ${widgets[_tarnu_run_anyway]-} != user:_tarnu_run_anyway ]]; then
      _tarnu_off widget "its widget _tarnu_run_anyway was changed or removed; open a new window to turn it on again" \
        "widget _tarnu_run_anyway của nó đã bị thay đổi hoặc bị gỡ; mở cửa sổ mới để bật lại"
      builtin return 1
    fi
    if (( ! ${precmd_functions[(Ie)_tarnu_wrap]} || ! ${precmd_functions[(Ie)_tarnu_git_scope]} \
        || ! ${chpwd_functions[(Ie)_tarnu_git_scope]} || ! ${preexec_functions[(Ie)_tarnu_preexec]} )); then
      if _tarnu_vi; then
        _tarnu_say hooks "Tarnu: các hook dấu nhắc của nó đã bị gỡ trong shell này; chúng đã được đặt lại."
      else
        _tarnu_say hooks "Tarnu: its prompt hooks were removed in this shell; they are put back."
      fi
      chpwd_functions=(_tarnu_git_scope ${chpwd_functions:#_tarnu_git_scope})
      precmd_functions=(_tarnu_git_scope ${${precmd_functions:#_tarnu_git_scope}:#_tarnu_wrap} _tarnu_wrap)
      preexec_functions=(${preexec_functions:#_tarnu_preexec} _tarnu_preexec)
    fi
    if [[ ${TARNU_NO_REPO_CHECK-} != "$_tarnu_norepo" ]]; then
      if _tarnu_vi; then
        _tarnu_say norepo "Tarnu: TARNU_NO_REPO_CHECK chỉ có hiệu lực khi shell khởi động; đổi nó trong shell này không thay đổi gì."
      else
        _tarnu_say norepo "Tarnu: TARNU_NO_REPO_CHECK counts only when a shell starts; changing it in this shell changes nothing."
      fi
    fi
    builtin return 0
  }

  # Whether the shell marks pastes (bracketed paste is on).
  _tarnu_marks_pastes() {
    (( ${+zle_bracketed_paste} && ${#zle_bracketed_paste} ))
  }

  # A text from the checker as the terminal can show it.
  _tarnu_shown() {
    REPLY=$1
    [[ -n $_tarnu_ascii ]] || builtin return 0
    REPLY=${REPLY//($'\xe2\x80\x9c'|$'\xe2\x80\x9d')/\"}
    REPLY=${REPLY//($'\xe2\x80\x98'|$'\xe2\x80\x99')/\'}
    REPLY=${REPLY//$'\xe2\x96\xb8'/>}
    REPLY=${REPLY//$'\xe2\x80\xa6'/...}
    REPLY=${REPLY//($'\xe2\x80\x93'|$'\xe2\x80\x94')/-}
  }

  # Says TEXT above the prompt, once per KEY in this shell.
  # Written without "builtin" where a function of that name would silence
  # it: then the builtins are reached by their own names where no function
  # stands in for them.
  _tarnu_say() {
    if (( ! ${+_tarnu_said[$1]} )); then
      _tarnu_said[$1]=1
      if [[ -n $_tarnu_loading ]]; then
        _tarnu_queued+=("$2")
      elif (( ${+functions[builtin]} )); then
        if (( ! ${+functions[print]} )); then
          print -r -- "$2" >&2
        elif (( ! ${+functions[echo]} )); then
          echo -E - "$2" >&2
        fi
      else
        builtin zle && builtin zle -I
        builtin print -r -- "$2" >&2
      fi
    fi
  }

  # A checker's answer that is none of its own (a crash, a program that
  # cannot start, another program in its place): said once, and the line
  # counts as not checked.
  _tarnu_unanswered() {
    if _tarnu_vi; then
      _tarnu_say answer "Tarnu: trình kiểm tra $_tarnu_check không trả lời như nó vẫn trả lời (mã thoát $1); dòng lệnh chạy mà không được kiểm tra."
    else
      _tarnu_say answer "Tarnu: its checker $_tarnu_check gave none of its own answers (exit status $1); lines run unchecked while this lasts."
    fi
  }

  _tarnu_reply() {
    reply=("${(@ps:\t:)1}")
    if [[ -n $_tarnu_ascii ]]; then
      _tarnu_shown "$reply[3]"; reply[3]=$REPLY
      _tarnu_shown "$reply[4]"; reply[4]=$REPLY
    fi
    if [[ $2 == 4 && $reply[1] == hold && -n $reply[3] ]]; then
      # A hold promises "Not run" only while Enter passes the check.
      [[ -n $_tarnu_open ]] && reply[4]=$_tarnu_open_advice
      builtin return 4
    fi
    if [[ $2 == 3 && $reply[1] == caution && -n $reply[3] ]]; then builtin return 3; fi
    [[ $2 == 5 ]] && builtin return 5
    # A repository check that ran out of time before it found a project
    # exits 0 without a word.
    [[ $2 == 0 && ( $reply[1] == ok || ( $3 == repo && -z $1 ) ) ]] && builtin return 0
    _tarnu_unanswered $2
    builtin return 5
  }

  _tarnu_ask() {
    local out st
    local -a args
    args=(paste $_tarnu_uc)
    if [[ $2 == window ]] && (( $#_tarnu_allowed )); then
      args+=(--shell $$ --allowed ${(j:,:)_tarnu_allowed})
    fi
    out=$(builtin print -rn -- "$1" | command $_tarnu_check $args 2>/dev/null)
    st=$?
    _tarnu_reply "$out" $st
  }

  _tarnu_ask_repo() {
    local out= st= shown= fd said
    if (( ! ${+builtins[zselect]} )); then
      out=$(builtin print -rn -- "$1" | command $_tarnu_check repo --command "$PWD" 2>/dev/null)
      st=$?
      _tarnu_reply "$out" $st repo
      builtin return
    else
      builtin exec {fd}< <(builtin print -rn -- "$1" | command $_tarnu_check repo --command "$PWD" 2>/dev/null; builtin print -rn -- $'\0'$?)
      if ! builtin zselect -t 30 -r $fd 2>/dev/null; then
        if [[ -z $_tarnu_checking_asked ]]; then
          _tarnu_checking_asked=1
          said=$(command $_tarnu_check repo --say-checking --command "$PWD" </dev/null 2>/dev/null)
          if [[ $said == Tarnu* ]]; then
            _tarnu_shown "$said"
            _tarnu_checking=$REPLY
          fi
        fi
        if [[ -n $_tarnu_checking ]]; then
          builtin zle -M "$_tarnu_checking"
          builtin zle -R
          shown=1
        fi
      fi
      IFS= builtin read -r -d '' -u $fd out
      IFS= builtin read -r -u $fd st
      builtin exec {fd}<&-
      if [[ -n $shown ]]; then
        builtin zle -M ''
        builtin zle -R
      fi
    fi
    out=${out%$'\n'}
    [[ $st == <-> ]] || st=0
    _tarnu_reply "$out" $st repo
  }

  _tarnu_approve() {
    local out said
    out=$(builtin print -rn -- "$1" | command $_tarnu_check paste $_tarnu_uc --approve --shell $$ 2>/dev/null)
    [[ $out == [A-Za-z]*@*@* && $out != *[^A-Za-z0-9@.,-]* ]] || builtin return 0
    _tarnu_allowed+=(${(s:,:)out})
    (( $#_tarnu_allowed > 32 )) && _tarnu_allowed=(${_tarnu_allowed[-32,-1]})
    if [[ -z $_tarnu_allowed_said ]]; then
      _tarnu_allowed_said=1
      said=$(command $_tarnu_check paste --say-allowed </dev/null 2>/dev/null)
      if [[ $said == Tarnu* ]]; then
        _tarnu_shown "$said"
        builtin zle && builtin zle -I
        builtin print -r -- "$REPLY" >&2
      fi
    fi
    builtin return 0
  }

  _tarnu_repo_candidate() {
    _tarnu_on repo || builtin return 1
    [[ -z $_tarnu_norepo ]] || builtin return 1
    # A line too long to walk word by word in the shell goes to the check.
    if (( ${#1} > @LONGEST@ )); then
      _tarnu_repo_line=$1
      builtin return 0
    fi
    local w v blank=
    local -i i=1 cmdpos=1 expanded=0 next=0 steps=0 count=0
    local -a words value
    local -A active
    words=(${(z)1})
    _tarnu_rwords=() _tarnu_rpos=()
    # Aliases in command position, as zsh expands them: again inside an
    # expansion (each alias once per command), and the word after a value
    # that ends in a blank as well.
    while (( i <= $#words && steps++ < 4096 )); do
      w=$words[i]
      (( next && i == next )) && cmdpos=1 next=0
      if (( cmdpos )) && [[ -n $w ]] && (( ${+aliases[$w]} && ! ${+active[$w]} )); then
        v=$aliases[$w]
        active[$w]=1
        value=(${(z)v})
        words[i,i]=("${value[@]}")
        expanded=1
        [[ $v == *[[:blank:]] ]] && next=$(( i + $#value ))
        continue
      fi
      _tarnu_rwords+=("$w") _tarnu_rpos+=($cmdpos)
      if (( count )); then
        count=0 cmdpos=1
      else
        case $w in
          (';'|'&&'|'||'|'|'|'|&'|'&'|$'\n') cmdpos=1 active=() ;;
          ('{'|'('|'!'|then|do|else|elif|if|while|until|nocorrect|time) (( cmdpos )) || cmdpos=0 ;;
          (repeat) if (( cmdpos )); then count=1; fi; cmdpos=0 ;;
          (*) cmdpos=0 ;;
        esac
      fi
      (( i++ ))
    done
    if (( expanded )); then _tarnu_repo_line=${(j: :)_tarnu_rwords}; else _tarnu_repo_line=$1; fi
    _tarnu_rgit=
    _tarnu_repo_scan 0 && builtin return 0
    [[ -n $_tarnu_rgit ]] || builtin return 1
    _tarnu_git_flagged
  }

  # The project-command test over _tarnu_rwords (command positions in
  # _tarnu_rpos); a command inside $(…), backquotes or a process
  # substitution is tested as a line of its own. Sets _tarnu_rgit when a
  # git command was seen.
  _tarnu_repo_scan() {
    local w raw base inner
    local -i i depth=$1 git=0 skip=0 cmd=0
    local -a words pos
    words=("${(@)_tarnu_rwords}") pos=("${(@)_tarnu_rpos}")
    for (( i = 1; i <= $#words; i++ )); do
      raw=$words[i]
      w=${(Q)raw}
      w=${w#=}
      base=${w:t}
      [[ -n $base ]] && (( ${+_tarnu_repo_words[$base]} )) && builtin return 0
      [[ $w == ./* ]] && builtin return 0
      # pip as pip3.11, a command word made by an expansion, and the
      # variables that give git settings or another git folder.
      [[ $base == pip* && -z ${${base#pip}//[0-9.]/} ]] && builtin return 0
      # (A command word: in command position, or after assignments or a
      # wrapper's words in front of it.)
      (( pos[i] )) && cmd=1
      if (( cmd )); then
        [[ $raw == *[\$\`]* ]] && builtin return 0
        [[ $w == -* || ( $w == *=* && -n ${w%%=*} && ${w%%=*} != *[^A-Za-z0-9_]* ) || \
          $base == (sudo|env|nice|nohup|time|timeout|exec|command|builtin|noglob|nocorrect|xargs|flock|ionice|taskset|chrt|doas|stdbuf|[0-9]*) ]] || cmd=0
      fi
      [[ $w == GIT_*=* ]] && builtin return 0
      # A project file sourced runs as a project script does.
      if (( pos[i] )) && [[ $w == (source|.) ]]; then
        w=${(Q)words[i+1]}
        [[ -n $w && ( $w != (/|\~|\$)* || $w == $PWD/* ) ]] && builtin return 0
      fi
      # git's own options, then its command: settings on the line, another
      # git folder or work tree, a command that may run hooks and a word git
      # does not ship (an alias) go to the check; only a command known to
      # run no hook does not.
      if [[ $base == git ]]; then
        git=1 skip=0 _tarnu_rgit=1
      elif (( skip )); then
        skip=0
      elif (( git == 1 )); then
        case $w in
          (-c|--config-env|--config-env=*|--git-dir|--git-dir=*|--work-tree|--work-tree=*|--bare|--exec-path=*)
            builtin return 0 ;;
          (-C|--namespace|--super-prefix) skip=1 ;;
          (-*) [[ $raw == *[\$\`]* ]] && builtin return 0 ;;
          (*)
            [[ -n $w ]] && (( ${+_tarnu_git_quiet_words[$w]} )) || builtin return 0
            git=2 ;;
        esac
      fi
      if (( depth < 4 )) && [[ $raw == *(\$\(|\`|[\<\>=]\()* ]]; then
        inner=${raw#*(\$\(|\`|[\<\>=]\()}
        _tarnu_rwords=(${(z)inner}) _tarnu_rpos=(1)
        _tarnu_repo_scan $(( depth + 1 )) && builtin return 0
      fi
      # A quoted text of words, which a wrapper may run as a command line
      # ("script -c 'npm ci'", "flock l -c '…'").
      if (( depth < 4 )) && [[ $raw == [\'\"]* && $w == *[[:blank:]]* ]]; then
        _tarnu_rwords=(${(z)w}) _tarnu_rpos=(1)
        _tarnu_repo_scan $(( depth + 1 )) && builtin return 0
      fi
    done
    builtin return 1
  }

  _tarnu_git_flagged() {
    local d=${PWD:A} h=${HOME:A}
    while [[ $d != / && $d != "$h" ]]; do
      if [[ -e $d/.git ]]; then
        # Held, or never checked (nor trusted): the gate reads it.
        [[ -e $_tarnu_git_held$d/.held || ! -e $_tarnu_git_allowed$d/.ok ]]
        builtin return
      fi
      d=${d:h}
    done
    builtin return 1
  }

  _tarnu_clear() {
    if zle; then
      [[ -n $_tarnu_hl ]] && region_highlight=("${(@)region_highlight:#$_tarnu_hl}")
      [[ -n $_tarnu_predisplay && $PREDISPLAY == "$_tarnu_predisplay" ]] && PREDISPLAY=
      [[ -n $_tarnu_postdisplay && $POSTDISPLAY == "$_tarnu_postdisplay" ]] && POSTDISPLAY=
    fi
    _tarnu_hl= _tarnu_held= _tarnu_held_src= _tarnu_held_kind= _tarnu_note= _tarnu_predisplay= _tarnu_postdisplay=
  }

  # Shows the note of a hold under the line. A line taller than the window
  # leaves no room below it, so there the note goes above the line's first
  # row, and the line is shown from its start.
  # With "after" (a line brought back, before its first draw) a note that
  # fits goes after the line as part of its display: a message set before a
  # fresh line's first draw is drawn over its prompt once a plug-in sets one
  # too, and the plug-in's message would come first.
  _tarnu_show_note() {
    [[ -n $_tarnu_predisplay && $PREDISPLAY == "$_tarnu_predisplay" ]] && builtin return 0
    [[ -n $_tarnu_postdisplay && $POSTDISPLAY == "$_tarnu_postdisplay" ]] && builtin return 0
    local text=$PREBUFFER$BUFFER row
    local -i rows=1 width=${COLUMNS:-80} height=${LINES:-24}
    (( width > 0 )) || width=80
    for row in "${(@f)text}" "${(@f)_tarnu_note}"; do
      (( rows += ${#row} / width + 1 ))
    done
    if (( rows < height )); then
      if [[ $1 == after ]]; then
        _tarnu_postdisplay=$'\n'$_tarnu_note
        POSTDISPLAY=$_tarnu_postdisplay
      else
        builtin zle -M "$_tarnu_note"
      fi
      builtin return 0
    fi
    _tarnu_predisplay=$_tarnu_note$'\n'
    PREDISPLAY=$_tarnu_predisplay
    CURSOR=0
    builtin zle -R
    builtin return 0
  }

  # Holds the whole line with the note of the answer in reply.
  _tarnu_hold() {
    _tarnu_held=$PREBUFFER$BUFFER _tarnu_held_kind=$1 _tarnu_held_src=$2 _tarnu_note="$reply[3]"$'\n'"$reply[4]"
    _tarnu_remember
    _tarnu_drain
    # At the line's end the note waits for the line to come back: drawn
    # there, it would be drawn over by the next prompt.
    [[ -n $_tarnu_finishing ]] || _tarnu_show_note
  }

  # A line held in this shell is checked again wherever it comes back from
  # (the buffer stack, a widget that restores it): the last 64 are kept.
  _tarnu_remember() {
    (( $#_tarnu_heldset >= 64 )) && _tarnu_heldset=()
    _tarnu_heldset[$_tarnu_held]=$_tarnu_held_kind
  }

  # Keys that came in the same burst as the key that held the line (bytes
  # already waiting when it was read, and what follows them at once) are
  # the rest of a paste, typed keys without bracketed paste or after a paste
  # that closed its own bracket, and must neither edit the held line nor
  # release it. They are read and dropped. Keys typed after that stay.
  _tarnu_drain() {
    local keys
    local -i n=0
    (( _tarnu_burst > 0 )) || builtin return 0
    _tarnu_burst=0
    while (( n++ < 65536 )); do
      if (( PENDING > 0 )); then
        builtin read -k $PENDING keys 2>/dev/null || break
      else
        builtin read -t 0.05 -k 1 keys 2>/dev/null || break
      fi
    done
  }

  _tarnu_paste_pre() {
    _tarnu_on paste || builtin return 1
    local paste
    _tarnu_pstart=$CURSOR
    _tarnu_ptail=$(( ${#BUFFER} - CURSOR ))
    _tarnu_prc=0
    if [[ -z $PREBUFFER && -z $BUFFER ]]; then _tarnu_palone=1; else _tarnu_palone=0; fi
    builtin zle .bracketed-paste paste || builtin return 1
    if [[ -n $PREBUFFER ]]; then
      _tarnu_ptext=$PREBUFFER$LBUFFER$paste$RBUFFER
    else
      _tarnu_ptext=$paste
    fi
    if (( _tarnu_palone )); then _tarnu_ask "$_tarnu_ptext" window; else _tarnu_ask "$_tarnu_ptext"; fi
    _tarnu_prc=$?
    if (( _tarnu_prc == 3 || _tarnu_prc == 4 )); then
      _tarnu_clear
      _tarnu_note="$reply[3]"$'\n'"$reply[4]"
      _tarnu_mark $_tarnu_pstart $(( _tarnu_pstart + ${#paste} ))
      # A hold's note is drawn once the paste is in place.
      (( _tarnu_prc == 3 )) && builtin zle -M "$_tarnu_note"
    fi
    builtin zle -U - "$paste"$'\e[201~'
    builtin return 0
  }

  # The paste widget's part before the widget it wraps: 1 when that widget
  # is to take the paste alone, unchecked.
  _tarnu_paste_go() {
    (( $# )) && builtin return 1
    _tarnu_paste_pre || builtin return 1
    if (( _tarnu_prc == 3 || _tarnu_prc == 4 )); then
      _tarnu_zh=(${zle_highlight:#paste:*})
      (( $#_tarnu_zh )) || _tarnu_zh=(region:standout)
    fi
    builtin return 0
  }

  _tarnu_paste_after() {
    _tarnu_pasted=$PREBUFFER$BUFFER
    if (( _tarnu_prc == 5 )); then _tarnu_unchecked=1; else _tarnu_unchecked=; fi
    (( _tarnu_prc == 3 || _tarnu_prc == 4 )) || builtin return 0
    _tarnu_mark $_tarnu_pstart $(( ${#BUFFER} - _tarnu_ptail ))
    # Shown under the inserted paste, after a redraw of the line with it. A
    # hold's note goes after the line where it fits: a message there is
    # drawn over the prompt once another plug-in sets one too.
    builtin zle -R
    if (( _tarnu_prc == 4 )); then _tarnu_show_note after; else _tarnu_show_note; fi
    if (( _tarnu_prc == 4 )); then
      _tarnu_held=$PREBUFFER$BUFFER _tarnu_held_src=$_tarnu_ptext _tarnu_held_kind=paste
      _tarnu_remember
      _tarnu_burst=$(( PENDING + KEYS_QUEUED_COUNT ))
      _tarnu_drain
    else
      _tarnu_note=
    fi
    builtin return 0
  }

  _tarnu_mark() {
    builtin zle || builtin return 0
    [[ -n $_tarnu_hl ]] && region_highlight=("${(@)region_highlight:#$_tarnu_hl}")
    _tarnu_hl="$1 $2 fg=white,bg=red"
    region_highlight+=("$_tarnu_hl")
  }

  # Whether the shell knows WORD as a command, so that its spelling
  # correction leaves it alone.
  _tarnu_known() {
    (( ${+commands[$1]} || ${+aliases[$1]} || ${+functions[$1]} || ${+builtins[$1]} || ${reswords[(Ie)$1]} )) \
      || [[ -o auto_cd && -d $1 ]]
  }

  # Whether PATTERN (a CORRECT_IGNORE or CORRECT_IGNORE_FILE value) means
  # the same under every glob option of the user's: then it is matched here
  # as zsh matches it. Parentheses, bars, ranges and the extended forms
  # change their meaning with options these functions do not run under.
  _tarnu_plain_pattern() {
    [[ $1 != *[\(\)\|\^\#\~\<\>]* ]]
  }

  # REPLY: the program the checks look for (of _tarnu_cands) that zsh's
  # spelling correction may put in place of the command word $1, one the
  # shell does not know: one letter off (changed, dropped, added, swapped
  # with a neighbour), two in a word of five or more, as zsh corrects.
  # Empty where none is that near. The caller sets extendedglob.
  _tarnu_near_program() {
    local -a near
    near=(${(M)_tarnu_cands:#(#a1)${(b)1}})
    (( $#near || ${#1} < 5 )) || near=(${(M)_tarnu_cands:#(#a2)${(b)1}})
    REPLY=${near[1]-}
  }

  # REPLY: the folder a leading ~PREFIX names (PREFIX: what stands between
  # the ~ and the first slash), as zsh expands it: the home folder, ~+ and
  # ~-, an entry of the folder stack (~N, ~+N, ~-N), a named folder (hash
  # -d, or a variable whose value starts with a slash) or a user's home
  # folder. Status 1 where it names none, 2 where what zsh reads there
  # cannot be told here: hidden by a local variable of these functions, or
  # a ~+N or ~-N whose count from either end of the stack names another
  # folder (the option pushd_minus, which swaps the two, is not seen by
  # functions running under the script's emulation).
  _tarnu_tilde() {
    local _tarnu_tp=$1
    local -a _tarnu_ts
    local -i _tarnu_tn
    case $_tarnu_tp in
      ('') REPLY=$HOME ;;
      # (Expanded by the shell: its folders, not the variables, which an
      # assignment may have set apart from them.)
      (+) REPLY=~+ ;;
      (-) REPLY=~- ;;
      ([0-9]|[0-9][0-9]|[+-][0-9]|[+-][0-9][0-9]|[+-][0-9][0-9][0-9])
        _tarnu_ts=("$PWD" "${(@)dirstack}")
        _tarnu_tn=${_tarnu_tp#[+-]}
        (( _tarnu_tn < $#_tarnu_ts )) || builtin return 1
        REPLY=$_tarnu_ts[_tarnu_tn+1]
        [[ $_tarnu_tp != [+-]* || $_tarnu_ts[-_tarnu_tn-1] == "$REPLY" ]] || builtin return 2 ;;
      (*)
        [[ $_tarnu_tp == [[:alnum:]_.-]## ]] || builtin return 1
        if (( ${+nameddirs[$_tarnu_tp]} )); then
          REPLY=$nameddirs[$_tarnu_tp]
          builtin return 0
        fi
        if [[ $_tarnu_tp == [[:alpha:]_][[:alnum:]_]# ]]; then
          [[ ${(Pt)_tarnu_tp} == *-local* ]] && builtin return 2
          if [[ ${(Pt)_tarnu_tp} == scalar* && ${(P)_tarnu_tp} == /* ]]; then
            REPLY=${(P)_tarnu_tp}
            builtin return 0
          fi
        fi
        (( ${+userdirs[$_tarnu_tp]} )) || builtin return 1
        REPLY=$userdirs[$_tarnu_tp] ;;
    esac
    builtin return 0
  }

  # REPLY: the file name zsh's spelling correction may put in place of $1, a
  # name of no existing file. Each part of the path that names nothing in
  # its folder is read as the one entry there near it (a folder where more
  # parts follow): as many letters off as a quarter of its length, two at
  # least, case aside; zsh corrects no further. Entries CORRECT_IGNORE_FILE
  # matches are none (_tarnu_ign, set by the caller). Where the first part
  # is near nothing the name stays as typed; where a later part is, the
  # parts before it stay corrected and the rest as typed (neither names a
  # file). Status 1 where more than one entry is near a part, as zsh then
  # takes the last the folder lists: that part is left as one not known
  # ($_tarnu_unknown, made at run time); the same where what zsh reads
  # cannot be told here. A leading ~PREFIX/ or $NAME/ is read as zsh
  # expands it and kept as typed; zsh corrects nothing inside what it
  # expands. The caller sets extendedglob.
  _tarnu_spelt() {
    REPLY=$1
    local lead= pre= name=$1 dir p
    local -i i allowed st=0 first=1
    local -a parts entries
    # (A name in this folder, the most common, in one look.)
    if [[ $name != */* ]]; then
      allowed=$(( ${#name} / 4 > 2 ? ${#name} / 4 : 2 ))
      (( ${+_tarnu_here} )) || local -a _tarnu_here=(./*(DN:t))
      entries=(${(M)_tarnu_here:#(#ia$allowed)${(b)name}})
      (( $#entries == 1 )) && REPLY=$entries[1]
      (( $#entries > 1 )) && REPLY='$_tarnu_unknown' && builtin return 1
      builtin return 0
    fi
    if [[ $name == \~* ]]; then
      lead=${name%%/*}
      _tarnu_tilde "${lead#\~}"
      case $? in
        (1) REPLY=$1; builtin return 0 ;;
        (2) REPLY='$_tarnu_unknown'; builtin return 1 ;;
      esac
      pre=$REPLY
    elif [[ $name == \$* ]]; then
      lead=${name%%/*}
      p=${lead#\$}
      REPLY='$_tarnu_unknown'
      [[ $p == [[:alpha:]_][[:alnum:]_]# ]] || builtin return 1
      [[ ${(Pt)p} == *-local* ]] && builtin return 1
      [[ ${(Pt)p} == (|scalar|integer|float)(|-*) ]] || builtin return 1
      pre=${(P)p}
    fi
    REPLY=$1
    [[ -n $lead ]] && name=$pre/${name#*/}
    [[ -e $name || -L $name ]] && builtin return 0
    parts=("${(@s:/:)name}")
    for (( i = 1; i <= $#parts; i++ )); do
      p=$parts[i]
      [[ -n $p ]] || builtin continue
      dir=${(j:/:)parts[1,i-1]}
      if (( i == 1 )); then dir=.; elif [[ -z $dir ]]; then dir=/; fi
      if (( i < $#parts )); then
        [[ -d $dir/$p ]] && first=0 && builtin continue
      else
        [[ -e $dir/$p || -L $dir/$p ]] && builtin continue
      fi
      [[ -d $dir ]] || builtin return 0
      allowed=$(( ${#p} / 4 > 2 ? ${#p} / 4 : 2 ))
      # zsh's approximate match counts the same letters off, in one look
      # at the folder.
      if (( i < $#parts )); then
        entries=($dir/(#ia$allowed)${(b)p}(DN-/:t))
      else
        entries=($dir/(#ia$allowed)${(b)p}(DN:t))
      fi
      [[ -n $_tarnu_ign ]] && entries=(${entries:#$~_tarnu_ign})
      if (( ! $#entries )); then
        (( first )) && builtin return 0
        builtin break
      fi
      first=0
      if (( $#entries > 1 )); then
        parts[i]='$_tarnu_unknown' st=1
        builtin break
      fi
      parts[i]=$entries[1]
    done
    name=${(j:/:)parts}
    if [[ -z $lead ]]; then
      REPLY=$name
    elif [[ -z $pre ]]; then
      # (zsh mangles a correction after an empty expansion.)
      [[ $name == "/${1#*/}" ]] || { REPLY='$_tarnu_unknown'; st=1 }
    elif [[ $name == "$pre"* ]]; then
      REPLY=$lead${name:${#pre}}
    else
      st=0
    fi
    builtin return $st
  }

  # REPLY: the line as zsh's spelling correction may run it. With the
  # option correct (or correct_all) on, zsh offers a near name in place of
  # a command word it does not know, after Enter was judged, and runs that
  # name when the user takes it. Such a word near a program the checks look
  # for (_tarnu_near_program) is read as that program, the word kept where
  # there is none; =NAME the same where NAME is no command. A command word
  # with a slash in it, and with correct_all every other word of the
  # command but options, assignments and the targets of redirections other
  # than < and <>, is corrected as a file name (_tarnu_spelt); with
  # correct_all a word =NAME is corrected as the command word. Candidates
  # CORRECT_IGNORE (for programs) or CORRECT_IGNORE_FILE (for entries)
  # matches are none where the pattern means the same under every option
  # (else all are kept: zsh corrects to no more than that). A line of more
  # words than a budget, or with more words to look up than another (or
  # whose look-ups take longer than 150 ms, in a large folder), is not
  # known as a whole, never as typed (a line of its own, $_tarnu_unknown,
  # comes first): a long paste costs no more than that.
  _tarnu_corrected() {
    REPLY=$1
    [[ -o correct || -o correct_all ]] || builtin return 0
    local w c _tarnu_ign=
    local -i n cmdpos=1 skip=0 changed=0 all=0 target=0 looked=0 cands=0 budget=256 over=0
    local -F start=${EPOCHREALTIME:-0}
    local -a words _tarnu_here _tarnu_cands
    local -A spelt
    # (extendedglob for zsh's approximate match, set here once: a long
    # paste has many words; the entries of this folder listed once.)
    builtin setopt localoptions extendedglob
    [[ -o correct_all ]] && all=1
    [[ -n ${CORRECT_IGNORE_FILE-} ]] && _tarnu_plain_pattern "$CORRECT_IGNORE_FILE" && _tarnu_ign=$CORRECT_IGNORE_FILE
    if (( all )); then
      _tarnu_here=(./*(DN:t))
      [[ -n $_tarnu_ign ]] && _tarnu_here=(${_tarnu_here:#$~_tarnu_ign})
    fi
    words=(${(z)1})
    if (( $#words > 4096 )); then
      REPLY='$_tarnu_unknown'$'\n'$1
      builtin return 0
    fi
    for w in "${words[@]}"; do
      (( n++ ))
      # A redirection's target: zsh corrects only what < and <> read.
      if (( target )); then
        if (( target == 2 && all && ! skip )) && [[ ! -e $w ]]; then
          c=$w
          _tarnu_spell_word
        fi
        target=0
        builtin continue
      fi
      if [[ $w == *[\<\>]* ]]; then
        if [[ ${w//[0-9]/} == (\<|\<\>) ]]; then
          target=2
          builtin continue
        fi
        if [[ ${w//[0-9]/} == (\>|\<\<|\>\||\>\!|\>\>|\>\>\||\>\>\!|\&\>|\>\&|\&\>\>|\>\>\&|\<\&|\<\<\<|\&\>\||\&\>\!|\&\>\>\||\&\>\>\!)(|-) ]]; then
          target=1
          builtin continue
        fi
      fi
      if (( cmdpos )); then
        [[ $w == [[:alpha:]_]*=* && ${w%%=*} != *[^[:alnum:]_]* ]] && builtin continue
        case $w in
          (nocorrect) skip=1; builtin continue ;;
          ('{'|'('|'!'|then|do|else|elif|if|while|until|time|builtin|command|exec|noglob|-) builtin continue ;;
        esac
        cmdpos=0
        if (( ! skip )); then
          if [[ $w == \$[[:alpha:]_][[:alnum:]_]# ]]; then
            c=$w
            _tarnu_spell_param
          elif [[ $w == \=* || ( $w == [[:alnum:]]* && $w != *[^[:alnum:]._+-]* ) ]] && ! _tarnu_known "$w"; then
            c=$w
            _tarnu_spell_command
          elif [[ $w == */* ]] && _tarnu_plain_name "$w"; then
            c=$w
            _tarnu_spell_word
          fi
        fi
      elif (( all && ! skip )) && [[ $w != [-%]* && ! -e $w ]]; then
        c=$w
        if [[ $w == \$[[:alpha:]_][[:alnum:]_]# ]]; then
          _tarnu_spell_param
        elif [[ $w == \=* ]]; then
          _tarnu_spell_command
        elif (( ${+spelt[$w]} )); then
          [[ $spelt[$w] != "$w" ]] && words[n]=$spelt[$w] changed=1
        else
          _tarnu_spell_word
        fi
      fi
      (( over )) && builtin break
      case $w in
        (';'|'&&'|'||'|'|'|'|&'|'&'|$'\n'|'('|'{'|then|do|else|elif|if|while|until) cmdpos=1 skip=0 ;;
      esac
    done
    if (( over )); then
      REPLY='$_tarnu_unknown'$'\n'$1
    elif (( changed )); then
      REPLY=${(j: :)words}
    else
      REPLY=$1
    fi
    builtin return 0
  }

  # For _tarnu_corrected: the command word (or =NAME word) $c at words[n].
  _tarnu_spell_command() {
    local name=${c#=}
    if [[ $c == \=* ]]; then
      # Never with a slash; a known command or alias is left. (Read as
      # expanded under no_equals too, an option these functions do not run
      # under: zsh then runs nothing by that name.)
      [[ $name == [[:alnum:]._+-]## ]] || builtin return 0
      (( ${+commands[$name]} || ${+aliases[$name]} )) && builtin return 0
    fi
    if (( looked++ >= budget || ( start && EPOCHREALTIME - start > 0.15 ) )); then
      over=1
      builtin return 0
    fi
    if (( ! cands )); then
      cands=1
      local ci=
      [[ -n ${CORRECT_IGNORE-} ]] && _tarnu_plain_pattern "$CORRECT_IGNORE" && ci=$CORRECT_IGNORE
      for name in ${(k)_tarnu_repo_words} ${(k)_tarnu_paste_anchors}; do
        _tarnu_known "$name" || builtin continue
        [[ -n $ci && $name == $~ci ]] && builtin continue
        _tarnu_cands+=($name)
      done
      name=${c#=}
    fi
    _tarnu_near_program "$name"
    [[ -n $REPLY ]] || builtin return 0
    if [[ $c == \=* ]]; then words[n]="=$REPLY"; else words[n]=$REPLY; fi
    changed=1
  }

  # For _tarnu_corrected: the word $c at words[n], a name of no file, as
  # zsh's correction may read it (each word looked up once).
  # A word that is one unset parameter, $NAME, which zsh offers to change
  # into a set parameter near it (as a command word under correct, as any
  # word under correct_all): judged as that parameter; as not known where
  # more than one is near, or where a local of these functions hides what
  # the user's shell holds under that name.
  _tarnu_spell_param() {
    local name=${c#\$}
    local -a near
    if (( ${+parameters[$name]} )); then
      [[ ${parameters[$name]} == *-local* ]] && words[n]='$_tarnu_unknown' changed=1
      builtin return 0
    fi
    if (( looked++ >= budget || ( start && EPOCHREALTIME - start > 0.15 ) )); then
      over=1
      builtin return 0
    fi
    near=(${(M)${(k)parameters}:#(#a1)${(b)name}})
    (( $#near || ${#name} < 5 )) || near=(${(M)${(k)parameters}:#(#a2)${(b)name}})
    (( $#near )) || builtin return 0
    if (( $#near > 1 )) || [[ ${parameters[$near[1]]} == *-local* ]]; then
      words[n]='$_tarnu_unknown'
    else
      words[n]="\$$near[1]"
    fi
    changed=1
  }
  _tarnu_spell_word() {
    if (( ! ${+spelt[$c]} )); then
      REPLY=$c
      if _tarnu_plain_name "$c"; then
        if (( looked++ >= budget || ( start && EPOCHREALTIME - start > 0.15 ) )); then
          over=1
          builtin return 0
        fi
        _tarnu_spelt "$c"
      fi
      spelt[$c]=$REPLY
    fi
    [[ $spelt[$c] != "$c" ]] && words[n]=$spelt[$c] changed=1
  }

  # Whether zsh's spelling correction reads WORD as a file name: no option
  # (- or %), no assignment, two letters at least, nothing quoted, expanded
  # or matched as a pattern but a leading ~PREFIX/ or $NAME/.
  _tarnu_plain_name() {
    local w=$1
    if [[ $w == \~* ]]; then
      [[ $w == \~(|+|-|[+-]#[0-9]##|[[:alnum:]_.-]##)/* ]] || builtin return 1
      w=/${w#*/}
    fi
    [[ $w == \$[[:alpha:]_]*/* ]] && w=/${w#*/}
    [[ $w == [[:alpha:]_]*=* && ${w%%=*} != *[^[:alnum:]_]* ]] && builtin return 1
    [[ ${#1} -ge 2 && $1 != (in|[-%]*) && $w != *[^[:alnum:]._+/,@:=-]* ]]
  }

  _tarnu_gate_check() {
    local whole=$PREBUFFER$BUFFER st judged
    # What is judged is what zsh's spelling correction may run.
    _tarnu_corrected "$whole"
    judged=$REPLY
    if [[ -n $_tarnu_unchecked && $whole == "$_tarnu_pasted" && $whole != "$_tarnu_held" ]] \
        && (( _tarnu_palone )) && _tarnu_on paste; then
      if [[ -n $_tarnu_held ]]; then
        _tarnu_cleared
        _tarnu_clear
      fi
      _tarnu_unchecked=
      _tarnu_ask "$judged" window
      st=$?
      if (( st == 4 )); then
        _tarnu_hold paste "$whole"
        builtin return 1
      fi
      if (( st == 3 )); then
        builtin zle -I
        builtin print -r -- "$reply[3]" >&2
      fi
    elif [[ -n $_tarnu_held ]]; then
      if [[ $whole == "$_tarnu_held" ]]; then
        _tarnu_drain
        _tarnu_show_note
        builtin return 1
      fi
      if [[ $_tarnu_held_kind == paste ]] && _tarnu_on paste; then
        _tarnu_ask "$judged"
        st=$?
        if (( st == 4 )); then
          [[ $_tarnu_held_src != "$whole" ]] && _tarnu_cleared
          _tarnu_clear
          _tarnu_hold paste "$whole"
          builtin return 1
        fi
      fi
      _tarnu_cleared
      _tarnu_clear
    elif [[ ${_tarnu_heldset[$whole]-} == paste && $whole != "$_tarnu_pasted" ]] && _tarnu_on paste; then
      # A line held before in this shell, back from elsewhere; a window
      # approval softens it as it softens the same paste.
      if [[ -z $PREBUFFER ]]; then _tarnu_ask "$judged" window; else _tarnu_ask "$judged"; fi
      st=$?
      if (( st == 4 )); then
        _tarnu_hold paste "$whole"
        builtin return 1
      fi
    elif [[ -n $_tarnu_pasted ]] && { (( ! _tarnu_palone )) || [[ $whole != "$_tarnu_pasted" ]] } \
        && _tarnu_on paste; then
      _tarnu_ask "$judged"
      st=$?
      if (( st == 4 )); then
        _tarnu_hold paste "$whole"
        builtin return 1
      fi
    elif [[ -z $_tarnu_pasted || $whole != "$_tarnu_pasted" ]] && _tarnu_on paste \
        && _tarnu_paste_candidate "$judged"; then
      _tarnu_ask "$judged"
      st=$?
      if (( st == 4 )); then
        _tarnu_hold paste "$whole"
        builtin return 1
      fi
    elif [[ $judged != "$whole" ]] && _tarnu_on paste; then
      # A paste alone, checked as it came, which spelling correction may
      # change into another line.
      _tarnu_ask "$judged" window
      st=$?
      if (( st == 4 )); then
        _tarnu_hold paste "$whole"
        builtin return 1
      fi
    fi
    if ! _tarnu_repo_candidate "$judged"; then
      [[ -n $PREBUFFER ]] && _tarnu_repo_candidate "$BUFFER" || builtin return 0
    fi
    _tarnu_ask_repo "$_tarnu_repo_line"
    st=$?
    if (( st == 4 )); then
      _tarnu_hold repo "$reply[2]"
      builtin return 1
    fi
    if (( st == 3 )); then
      builtin zle -I
      builtin print -r -- "$reply[3]" >&2
    fi
    builtin return 0
  }

  # 0 when the held line is released, 1 when nothing is held, 2 when the
  # held line was edited (only the unchanged line runs anyway).
  _tarnu_run_held() {
    [[ -n $_tarnu_held ]] || builtin return 1
    [[ $PREBUFFER$BUFFER == "$_tarnu_held" ]] || builtin return 2
    local said
    local -a args
    if [[ $_tarnu_held_kind == repo ]]; then
      if [[ $_tarnu_held_src != run-once && -x $_tarnu_check ]]; then
        args=(repo --allow --command)
        [[ -n $_tarnu_held_src ]] && args+=(--shown=$_tarnu_held_src)
        args+=("$PWD")
        if ! builtin print -rn -- "$_tarnu_repo_line" | command $_tarnu_check $args >/dev/null 2>&1; then
          # The trust was not recorded: the next run is held again.
          said=$(command $_tarnu_check repo --say-not-allowed --command "$PWD" </dev/null 2>/dev/null)
          if [[ $said == Tarnu* ]]; then
            _tarnu_shown "$said"
            builtin zle -I
            builtin print -r -- "$REPLY" >&2
          fi
        fi
      fi
      # The line runs as the user chose, without the scope that keeps the
      # project's git settings off: git would refuse a filter turned off.
      # The next prompt puts the scope back where it still applies.
      if [[ -n $_tarnu_scope_root ]]; then
        _tarnu_scope_off
        _tarnu_rescope=1
      fi
    elif [[ -x $_tarnu_check ]]; then
      _tarnu_approve "$_tarnu_held"
      if [[ -n $_tarnu_held_src && $_tarnu_held_src != "$_tarnu_held" ]]; then
        ( builtin setopt no_bg_nice; builtin print -rn -- "$_tarnu_held_src" | command $_tarnu_check paste --ran >/dev/null 2>&1 & )
      fi
    fi
    _tarnu_heldset[$_tarnu_held]=ran
    _tarnu_clear
    builtin return 0
  }

  # The accept widgets' part before the widget they wrap, for the guarded
  # widget or bound widget $1: 1 when the line is held. Enter right after an
  # Esc that followed a hold runs the held line anyway; a wrapper reached
  # from inside another one lets the line through.
  _tarnu_gate_go() {
    _tarnu_next=${_tarnu_kept[$1]:-._tarnu_orig_$1}
    if (( ! ${+widgets[$_tarnu_next]} )); then
      if (( ${+widgets[.$1]} )); then _tarnu_next=.$1; else _tarnu_next=.accept-line; fi
    fi
    if (( _tarnu_depth > 0 )); then
      (( ++_tarnu_depth ))
      builtin return 0
    fi
    # A paste that closes its own bracket sends the rest as keys, whatever
    # the bracketed-paste setting.
    _tarnu_burst=$(( PENDING + KEYS_QUEUED_COUNT ))
    _tarnu_intact
    # Esc then Enter: the switch to command mode (vi keys, or a vi-mode
    # plug-in's own Esc widget) right before it, on the unchanged held line.
    if [[ -n $_tarnu_held && $LASTWIDGET == (vi-cmd-mode|_tarnu_esc|zvm_*) ]] && _tarnu_run_held; then
      :
    else
      _tarnu_gate_check || builtin return 1
    fi
    _tarnu_passed=$PREBUFFER$BUFFER
    (( ++_tarnu_depth ))
    builtin return 0
  }

  # Esc then Enter typed together (the bytes of Alt-Enter): 0 when a held
  # line was released and is to be accepted through _tarnu_next; else 1,
  # with _tarnu_next what the keys did before the script took them.
  _tarnu_run_go() {
    local -i st
    _tarnu_burst=$(( PENDING + KEYS_QUEUED_COUNT ))
    _tarnu_intact
    _tarnu_run_held
    st=$?
    # An edited held line is checked like any other at Enter.
    if (( st == 2 )); then
      _tarnu_next=
      _tarnu_gate_check || builtin return 1
      st=0
    fi
    if (( st == 0 )); then
      _tarnu_passed=$PREBUFFER$BUFFER
      _tarnu_next=${_tarnu_kept[accept-line]:-._tarnu_orig_accept-line}
      (( ${+widgets[$_tarnu_next]} )) || _tarnu_next=.accept-line
      (( ++_tarnu_depth ))
      builtin return 0
    fi
    _tarnu_next=$_tarnu_escm
    builtin return 1
  }

  _tarnu_gate_done() {
    (( _tarnu_depth > 0 )) && (( _tarnu_depth-- ))
    builtin return 0
  }

  # Esc on its own where it did nothing but beep: on a held line it arms the
  # next Enter to run the line anyway.
  _tarnu_esc() {
    [[ -n $_tarnu_held ]] || builtin zle beep
    builtin return 0
  }

  _tarnu_cleared() {
    [[ $_tarnu_held_kind == paste && -n $_tarnu_held_src && -x $_tarnu_check ]] || builtin return 0
    ( builtin setopt no_bg_nice; builtin print -rn -- "$_tarnu_held_src" | command $_tarnu_check paste --cleared >/dev/null 2>&1 & )
    builtin return 0
  }

  _tarnu_line_init() {
    _tarnu_fin= _tarnu_depth=0 _tarnu_passed=
    if [[ -n $_tarnu_back ]]; then
      _tarnu_bring_back
      builtin return 0
    fi
    if [[ -n $PREBUFFER && -n $_tarnu_held ]]; then
      [[ -n $_tarnu_hl ]] && region_highlight=("${(@)region_highlight:#$_tarnu_hl}")
      _tarnu_hl=
      builtin return 0
    fi
    _tarnu_cleared
    _tarnu_clear
    if [[ -z $PREBUFFER ]]; then
      _tarnu_pasted= _tarnu_unchecked=
    fi
    builtin return 0
  }

  # The line that runs is the line judged. What the editor hands on can
  # differ from what Enter let through: a widget of the user's that changed
  # the line before the editor's own accept-line, Enter from the
  # incremental search (which accepts without the accept widgets), Enter
  # bound past the guard, and zsh's history expansion, which is done here
  # so that the text judged is the text that runs. A line held here is
  # replaced by an empty one and comes back held at the next prompt.
  _tarnu_line_finish() {
    local -i st=0
    if [[ -o bang_hist && ( $BUFFER == *\!* || $BUFFER == \^* ) ]] && _tarnu_intact; then
      builtin zle .expand-history 2>/dev/null
    fi
    _tarnu_fin=$PREBUFFER$BUFFER
    [[ -n $BUFFER && $_tarnu_fin != "$_tarnu_passed" ]] || builtin return 0
    _tarnu_intact || builtin return 0
    _tarnu_burst=0
    _tarnu_back=
    _tarnu_finishing=1
    _tarnu_gate_check
    st=$?
    _tarnu_finishing=
    _tarnu_passed=$_tarnu_fin
    (( st == 1 )) || builtin return 0
    _tarnu_back=$BUFFER _tarnu_back_kind=$_tarnu_held_kind _tarnu_back_src=$_tarnu_held_src _tarnu_back_note=$_tarnu_note
    _tarnu_clear
    BUFFER=
    _tarnu_fin=$PREBUFFER
    builtin return 0
  }

  # A line held as it was handed on, back in the editor, held.
  _tarnu_bring_back() {
    BUFFER=$_tarnu_back
    CURSOR=${#BUFFER}
    _tarnu_held=$PREBUFFER$BUFFER _tarnu_held_kind=$_tarnu_back_kind _tarnu_held_src=$_tarnu_back_src
    _tarnu_note=$_tarnu_back_note
    _tarnu_back= _tarnu_back_kind= _tarnu_back_src= _tarnu_back_note=
    _tarnu_mark 0 ${#BUFFER}
    _tarnu_show_note after
  }

  # While a line is held its note and marking stay through redraws: a
  # prompt theme's reset-prompt clears the message, a plug-in writes its
  # own over it. The note goes back under the line before each redraw.
  _tarnu_line_redraw() {
    if [[ -n $_tarnu_postdisplay ]]; then
      # A widget that takes the text after the line into it (a suggestion
      # plug-in's accept) took the note: the line is the held line again.
      [[ -n $_tarnu_held && $PREBUFFER$BUFFER == "$_tarnu_held$_tarnu_postdisplay" ]] && BUFFER=${BUFFER%"$_tarnu_postdisplay"}
      # The note after the line goes with the first edit.
      if [[ -z $_tarnu_held || $PREBUFFER$BUFFER != "$_tarnu_held" ]]; then
        [[ $POSTDISPLAY == "$_tarnu_postdisplay" ]] && POSTDISPLAY=
        _tarnu_postdisplay=
      else
        POSTDISPLAY=$_tarnu_postdisplay
      fi
    fi
    [[ -n $_tarnu_held && -n $_tarnu_note ]] || builtin return 0
    [[ $PREBUFFER$BUFFER == "$_tarnu_held" ]] || builtin return 0
    [[ -n $_tarnu_predisplay || -n $_tarnu_postdisplay ]] && builtin return 0
    # A paste draws its own note; a line of more than one row keeps the
    # note the editor drew under it (a message set again there is drawn
    # over the line).
    [[ $LASTWIDGET == (bracketed-paste|_tarnu_*) ]] && builtin return 0
    [[ -z $PREBUFFER && $BUFFER != *$'\n'* ]] && (( ${#BUFFER} + 20 < ${COLUMNS:-80} )) || builtin return 0
    builtin zle -M "$_tarnu_note"
    if [[ -n $_tarnu_hl ]] && (( ! ${region_highlight[(Ie)$_tarnu_hl]} )); then
      region_highlight+=("$_tarnu_hl")
    fi
    builtin return 0
  }

  _tarnu_preexec() {
    local fin=$_tarnu_fin
    _tarnu_fin=
    [[ -n $_tarnu_held ]] || builtin return 0
    if [[ $_tarnu_held_kind == paste && -n $_tarnu_held_src && -x $_tarnu_check ]] \
        && _tarnu_same "$_tarnu_held" "$fin"; then
      ( builtin setopt no_bg_nice; builtin print -rn -- "$_tarnu_held_src" | command $_tarnu_check paste --ran >/dev/null 2>&1 & )
    fi
    _tarnu_hl=
    _tarnu_held= _tarnu_held_src= _tarnu_held_kind= _tarnu_note=
    builtin return 0
  }

  _tarnu_same() {
    local a=$1 b=$2
    while [[ $a == *[$'\n\r'] ]]; do a=${a%?}; done
    while [[ $b == *[$'\n\r'] ]]; do b=${b%?}; done
    [[ $a == "$b" ]]
  }

  _tarnu_reaches() {
    local w=$1 v rest form= prefix=${ZSH_AUTOSUGGEST_ORIGINAL_WIDGET_PREFIX-autosuggest-orig-}
    local -i n=0
    while (( n++ < 16 )); do
      v=${widgets[$w]}
      [[ $v == "user:$2" ]] && builtin return 0
      if [[ $v == user:_zsh_autosuggest_bound_<->_* ]]; then
        rest=${v#user:_zsh_autosuggest_bound_}
        w=$prefix${rest%%_*}-${rest#*_}
        form=autosuggest
        continue
      fi
      if [[ $v == user:_zsh_highlight_widget_orig-* ]]; then
        w=${v#user:_zsh_highlight_widget_}
        form=highlight
        continue
      fi
      if [[ -z $v ]]; then
        [[ $form == highlight ]] && builtin return 1
        builtin return 2
      fi
      [[ $v == (builtin|user:bracketed-paste-magic|user:bracketed-paste-url-magic|user:_zsh_autosuggest_orig_*) ]] && builtin return 1
      builtin return 2
    done
    builtin return 2
  }

  # Keeps widget W under a name of its own and puts FN in its place;
  # records the kept name for the wrapper. A widget replaced after the
  # wrapper was put in is kept under a new name, a few times at most.
  _tarnu_wrap_one() {
    local w=$1 fn=$2 kept=$3
    local -i n=1
    while (( ${+widgets[$kept]} )); do
      (( ++n > 5 )) && builtin return 1
      kept=$3_$n
    done
    builtin zle -A $w $kept || builtin return 1
    if ! builtin zle -N $w $fn; then
      builtin zle -D $kept 2>/dev/null
      builtin return 1
    fi
    if [[ $fn == _tarnu_paste ]]; then _tarnu_kp=$kept; else _tarnu_kept[$w]=$kept; fi
    builtin return 0
  }

  # The line-editor hooks, each the last of its kind so that its note and
  # its judgment come after the plug-ins' own; put back at every prompt
  # where a hook widget was replaced or another hook was added after ours.
  _tarnu_zle_hooks() {
    local h fn
    local -a list
    for h fn in line-init _tarnu_line_init line-finish _tarnu_line_finish line-pre-redraw _tarnu_line_redraw; do
      list=()
      builtin zstyle -a zle-$h widgets list 2>/dev/null
      list=(${(@on)list})
      if [[ ${widgets[zle-$h]-} != user:azhw:zle-$h || ${list[-1]#<->:} != $fn ]]; then
        add-zle-hook-widget -d $h $fn 2>/dev/null
        add-zle-hook-widget $h $fn
      fi
    done
  }

  _tarnu_wrap() {
    local w fn line open=
    if [[ -z $_tarnu_loading ]] && (( $#_tarnu_queued )); then
      builtin print -r -- "${(@F)_tarnu_queued}" >&2
      _tarnu_queued=()
    fi
    if [[ ${precmd_functions[-1]} != _tarnu_wrap ]]; then
      precmd_functions=(${precmd_functions:#_tarnu_wrap} _tarnu_wrap)
    fi
    (( ${preexec_functions[(Ie)_tarnu_preexec]} )) || preexec_functions+=(_tarnu_preexec)
    for w in bracketed-paste accept-line accept-and-hold accept-line-and-down-history accept-and-infer-next-history; do
      (( ${+widgets[$w]} )) || continue
      if [[ $w == bracketed-paste ]]; then fn=_tarnu_paste; else fn=_tarnu_gate_$w; fi
      _tarnu_reaches $w $fn && continue
      if [[ $w == bracketed-paste ]]; then
        _tarnu_wrap_one $w $fn ._tarnu_orig_paste || open=1
      else
        _tarnu_wrap_one $w $fn ._tarnu_orig_$w || open=1
      fi
    done
    # Enter bound to a widget of the user's: that widget is guarded too. One
    # bound to the editor's own accept widget cannot be, and is told.
    for line in ${(f)"$(builtin bindkey -M main '^M'; builtin bindkey -M main '^J'; builtin bindkey -M vicmd '^M'; builtin bindkey -M vicmd '^J')"}; do
      w=${${(z)line}[2]}
      case $w in
        (accept-line|accept-and-hold|accept-line-and-down-history|accept-and-infer-next-history|_tarnu_*|'') continue ;;
        (.accept-line|.accept-and-hold|.accept-line-and-down-history|.accept-and-infer-next-history)
          open=1
          continue ;;
      esac
      [[ ${widgets[$w]} == user:* ]] || continue
      _tarnu_reaches $w _tarnu_gate_any && continue
      _tarnu_wrap_one $w _tarnu_gate_any ._tarnu_orig_$w || open=1
    done
    _tarnu_open=$open
    [[ -n $open ]] && _tarnu_say unguarded "$_tarnu_unguarded"
    if [[ -z $_tarnu_loading ]]; then
      _tarnu_zle_hooks
      _tarnu_intact
    fi
    # Pastes are told from typing only through bracketed paste; a marker
    # that disappears turns the check off. Both are said once.
    if _tarnu_on paste; then
      _tarnu_paste_was_on=1
      _tarnu_marks_pastes || _tarnu_say unmarked "$_tarnu_unmarked"
    elif [[ -n $_tarnu_paste_was_on && -x $_tarnu_check ]]; then
      _tarnu_paste_was_on=
      _tarnu_say paste-off "$_tarnu_paste_off"
    fi
    builtin return 0
  }

  _tarnu_wrap

  # Esc then Enter runs a held line anyway. Typed together in the emacs
  # keymap they are one key (Alt-Enter's), which does what it did before
  # unless a line is held. In vi insert mode Esc is the switch to command
  # mode, which the accept widgets see, so the keys keep their meaning
  # there; on its own Esc is bound only where it did nothing but beep.
  _tarnu_escm=${${(z)"$(builtin bindkey -M emacs '^[^M')"}[2]}
  [[ $_tarnu_escm == (undefined-key|_tarnu_run_anyway) ]] && _tarnu_escm=
  builtin zle -N _tarnu_run_anyway
  builtin bindkey -M emacs '^[^M' _tarnu_run_anyway
  builtin zle -N _tarnu_esc
  [[ ${${(z)"$(builtin bindkey -M emacs '^[')"}[2]} == (undefined-key|_tarnu_esc) ]] && builtin bindkey -M emacs '^[' _tarnu_esc
  [[ ${${(z)"$(builtin bindkey -M vicmd '^[')"}[2]} == (beep|_tarnu_esc) ]] && builtin bindkey -M vicmd '^[' _tarnu_esc

  builtin autoload -Uz add-zle-hook-widget
  _tarnu_zle_hooks
@GITSCOPE@
@ANCHORS@
  chpwd_functions=(_tarnu_git_scope ${chpwd_functions:#_tarnu_git_scope})
  precmd_functions=(_tarnu_git_scope ${${precmd_functions:#_tarnu_git_scope}:#_tarnu_wrap} _tarnu_wrap)
  preexec_functions=(${preexec_functions:#_tarnu_preexec} _tarnu_preexec)
  # What the script installed, for the check at every prompt and Enter.
  typeset -gA _tarnu_fn
  _tarnu_fn=()
  local f
  for f in ${(k)functions[(I)_tarnu_*]}; do
    _tarnu_fn[$f]=$functions[$f]
  done
  typeset -gr _tarnu_check _tarnu_dir _tarnu_git_held _tarnu_git_allowed _tarnu_norepo _tarnu_fn \
    _tarnu_repo_words _tarnu_git_words _tarnu_git_quiet_words
  _tarnu_loading=
  builtin return 0
}
)ZSH";

// Overrides a project's git settings that run programs through GIT_CONFIG_COUNT and its KEY and
// VALUE variables. _tarnu_git_scope runs on a folder change and at prompts; _tarnu_git_cmdkeys
// tells it which filters, and whether fsmonitor, to turn off. New entries go behind the user's
// own. With a count of 2, fsmonitor and one filter add 1 + 3 entries, numbered 2 to 5, and the
// count becomes 6. _tarnu_scope_off unsets 2 to 5 and restores 2, but only while the count is
// still 6, so that entries added by others are not cut off.
constexpr std::string_view gitScopeText = R"ZSH(
  typeset -g _tarnu_git_allowed="@ALLOWED@" _tarnu_scope_root= _tarnu_scope_pwd= _tarnu_scope_trusted=
  typeset -gi _tarnu_scope_base=0 _tarnu_scope_count=0 _tarnu_scope_had=0
  typeset -gA _tarnu_scope_told
  _tarnu_scope_told=()

  _tarnu_git_value() {
    builtin setopt localoptions extendedglob
    if [[ $val != *[\"\\]* ]]; then
      val=${val%%[\#\;]*}
      val=${val%%[[:blank:]]#}
      builtin return 0
    fi
    local out= held= c
    local -i i q=0
    for (( i = 1; i <= ${#val}; i++ )); do
      c=${val[i]}
      if [[ $c == \\ ]]; then
        (( i++ ))
        c=${val[i]}
        case $c in
          n) c=$'\n' ;;
          t) c=$'\t' ;;
          b) c=$'\b' ;;
        esac
        out+=$held$c held=
      elif [[ $c == \" ]]; then
        (( q = !q ))
      elif (( !q )) && [[ $c == [\#\;] ]]; then
        break
      elif (( !q )) && [[ $c == [[:blank:]] ]]; then
        held+=$c
      else
        out+=$held$c held=
      fi
    done
    val=$out
  }

  _tarnu_git_cmdkeys() {
    builtin setopt localoptions extendedglob
    local d=${1:A} g line sect key val f text w1 w2 w3 common
    local -i mon=0 i=1 bad all=0
    local -a files words
    local -aU names
    # As git finds it: a ".git" entry, or a folder that is itself a git
    # folder (HEAD, objects and refs; its work tree may be named inside).
    while [[ ! -e $d/.git ]] && [[ ! -f $d/HEAD || ! -d $d/objects || ! -d $d/refs ]]; do
      [[ $d == / ]] && builtin return 1
      d=${d:h}
    done
    if [[ -e $d/.git ]]; then
      [[ $d == / ]] && builtin return 1
      g=$d/.git
    else
      g=$d
    fi
    if [[ -f $g ]]; then
      line=
      IFS= builtin read -r line < $g 2>/dev/null
      line=${line%%[[:space:]]#}
      [[ $line == 'gitdir: '* ]] || builtin return 1
      g=${line#gitdir: }
      [[ $g == /* ]] || g=$d/$g
    fi
    [[ -f $g/config ]] && files+=($g/config)
    [[ -f $g/config.worktree ]] && files+=($g/config.worktree)
    files+=($g/modules/**/config(N.))
    if [[ -r $g/commondir ]]; then
      common=
      IFS= builtin read -r common < $g/commondir 2>/dev/null
      if [[ -n $common ]]; then
        [[ $common == /* ]] || common=$g/$common
        [[ -f $common/config ]] && files+=($common/config)
      fi
    fi
    # Files are read as git reads them, includes followed; past the cap, or
    # at a file that cannot be read, every filter the attributes name and
    # the monitor are scoped instead.
    while (( i <= $#files )); do
      if (( i > 64 )); then
        all=1
        break
      fi
      f=$files[i]
      (( i++ ))
      if [[ ! -r $f ]]; then
        all=1
        continue
      fi
      # Read whole, past any NUL, as git reads it; a NUL counts as a line
      # break and a byte-order mark at the start is dropped.
      text=$(< $f) 2>/dev/null
      text=${${text#$'\xef\xbb\xbf'}//$'\0'/$'\n'}
      [[ ${(L)text} == *(fsmonitor|filter|include)* ]] || continue
      # A value continues on the next line after a backslash.
      text=${text//\\$'\r'#$'\n'/}
      sect=
      for line in "${(@f)text}"; do
        line=${line##[[:blank:]]#}
        line=${line%$'\r'}
        [[ -z $line || $line == [\#\;]* ]] && continue
        if [[ $line == \[* ]]; then
          sect=${${line#\[}%%\]*}
          if [[ $sect == (#b)([^[:blank:]\"]##)[[:blank:]]##\"(*)\" ]]; then
            sect="${(L)match[1]} $match[2]"
          elif [[ $sect == *.* ]]; then
            sect="${(L)${sect%%.*}} ${(L)${sect#*.}}"
          else
            sect=${(L)sect}
          fi
          # A variable may follow the header on its line.
          line=${${line#*\]}##[[:blank:]]#}
          [[ -z $line || $line == [\#\;]* ]] && continue
        fi
        key=${(L)${line%%[[:blank:]=]*}}
        if [[ $line == *=* ]]; then
          val=${line#*=}
          val=${val##[[:blank:]]#}
        else
          val=true
        fi
        _tarnu_git_value
        case $sect in
          core)
            if [[ $key == fsmonitor && ${(L)val} != (true|false|yes|no|on|off|(-|)<->|) ]]; then
              mon=1
            fi
            ;;
          filter\ *)
            [[ $key == (clean|process) ]] || continue
            words=(${(Q)${(z)val}})
            w1=$words[1] w2=$words[2] w3=$words[3]
            bad=1
            if [[ $val == *[@META@]* || $w1 == *..* ]]; then
              bad=1
            elif [[ $w1 == (@TOOLS@) ]] || [[ $w1 == git && $w2 == (@GITTOOLS@) ]]; then
              bad=0
            elif [[ $w1 == (@PREFIXES@) ]] && { [[ ${w1:t} == (@TOOLS@) ]] \
                || [[ ${w1:t} == python* && $w2 == -m && $w3 == (@PYMODULES@) ]] }; then
              bad=0
            fi
            (( bad )) && names+=("${sect#filter }")
            ;;
          include|includeif\ *)
            [[ $key == path && -n $val ]] || continue
            if [[ $val == \~/* ]]; then
              val=$HOME/${val#\~/}
            elif [[ $val == \~* ]]; then
              all=1
              continue
            fi
            [[ $val == /* ]] || val=${f:h}/$val
            # An include that names no file is skipped, as git skips it.
            if [[ -f $val ]]; then
              files+=($val)
            elif [[ -e $val ]]; then
              all=1
            fi
            ;;
        esac
      done
    done
    if (( all )); then
      mon=1
      for f in $d/.gitattributes $g/info/attributes; do
        [[ -r $f ]] || continue
        text=
        IFS= builtin read -r -d '' text < $f 2>/dev/null
        for w1 in ${(M)${=text}:#filter=?*}; do
          names+=("${w1#filter=}")
        done
      done
    fi
    reply=(${d:A} $mon $names)
    (( mon || $#names ))
  }

  _tarnu_scope_off() {
    local -i i
    if [[ -n $_tarnu_scope_root && ${GIT_CONFIG_COUNT-} == "$_tarnu_scope_count" ]]; then
      for (( i = _tarnu_scope_base; i < _tarnu_scope_count; i++ )); do
        builtin unset GIT_CONFIG_KEY_$i GIT_CONFIG_VALUE_$i
      done
      if (( _tarnu_scope_had )); then
        builtin export GIT_CONFIG_COUNT=$_tarnu_scope_base
      else
        builtin unset GIT_CONFIG_COUNT
      fi
    fi
    _tarnu_scope_root=
  }

  # Whether the entries the scope set are still in the environment.
  _tarnu_scope_kept() {
    local -i i
    [[ ${GIT_CONFIG_COUNT-} == "$_tarnu_scope_count" ]] || builtin return 1
    for (( i = _tarnu_scope_base; i < _tarnu_scope_count; i++ )); do
      (( ${+parameters[GIT_CONFIG_KEY_$i]} && ${+parameters[GIT_CONFIG_VALUE_$i]} )) || builtin return 1
      [[ ${parameters[GIT_CONFIG_KEY_$i]} == *export* ]] || builtin return 1
    done
    builtin return 0
  }

  _tarnu_git_scope() {
    builtin setopt localoptions no_bg_nice
    local top said f
    local -i mon n=0 k
    local -a reply names pairs args
    if [[ -n $_tarnu_rescope ]]; then
      _tarnu_rescope=
      builtin set -- again
    fi
    # Computed at every prompt: a tree can appear in the current folder (an
    # archive unpacked in place). A tree found trusted stays so until the
    # folder changes, so the trust test runs once per visit.
    [[ $PWD == "$_tarnu_scope_pwd" ]] || _tarnu_scope_trusted=
    _tarnu_scope_pwd=$PWD
    # Entries of the scope removed or changed since they were set: the scope
    # is set again.
    if [[ -n $_tarnu_scope_root ]] && ! _tarnu_scope_kept; then
      if _tarnu_vi; then
        _tarnu_say scope-changed "Tarnu: phạm vi git của nó đã bị đổi trong shell này; nó được đặt lại."
      else
        _tarnu_say scope-changed "Tarnu: its git scope was changed in this shell; it is set again."
      fi
      _tarnu_scope_root=
      builtin set -- again
    fi
    if ! _tarnu_on repo || [[ -n $_tarnu_norepo ]]; then
      _tarnu_scope_off
      builtin return 0
    fi
    if ! _tarnu_git_cmdkeys $PWD; then
      _tarnu_scope_off
      builtin return 0
    fi
    top=$reply[1] mon=$reply[2]
    names=(${reply[3,-1]})
    [[ $1 != again && ( $top == "$_tarnu_scope_root" || $top == "$_tarnu_scope_trusted" ) ]] && builtin return 0
    _tarnu_scope_off
    if [[ -e $_tarnu_git_allowed$top/.ok ]] \
        && command $_tarnu_check repo --trusted -- $top </dev/null >/dev/null 2>&1; then
      _tarnu_scope_trusted=$top
      builtin return 0
    fi
    if (( ${+GIT_CONFIG_COUNT} )); then
      [[ $GIT_CONFIG_COUNT == <-> ]] || builtin return 0
      n=$GIT_CONFIG_COUNT
      _tarnu_scope_had=1
    else
      _tarnu_scope_had=0
    fi
    (( mon )) && pairs+=(core.fsmonitor false)
    for f in $names; do
      pairs+=(filter.$f.clean false filter.$f.process '' filter.$f.required true)
    done
    _tarnu_scope_base=n
    for (( k = 1; k <= $#pairs; k += 2 )); do
      builtin export "GIT_CONFIG_KEY_$n=$pairs[k]" "GIT_CONFIG_VALUE_$n=$pairs[k+1]"
      (( n++ ))
    done
    builtin export GIT_CONFIG_COUNT=$n
    _tarnu_scope_count=n _tarnu_scope_root=$top
    (( ${+_tarnu_scope_told[$top]} )) && builtin return 0
    _tarnu_scope_told[$top]=1
    args=(repo --say-scoped)
    (( mon )) && args+=(--fsmonitor)
    (( $#names )) && args+=(--filter)
    args+=(-- $top)
    said=$(command $_tarnu_check $args </dev/null 2>/dev/null)
    if [[ $said == Tarnu* ]]; then
      _tarnu_shown "$said"
      said=$REPLY
      builtin zle && builtin zle -I
      if [[ -t 2 ]]; then
        builtin print -r -- $'\e[2m'"$said"$'\e[22m' >&2
      else
        builtin print -r -- "$said" >&2
      fi
    fi
    command $_tarnu_check repo --hook -- $top </dev/null >/dev/null 2>&1 &!
    builtin return 0
  }
)ZSH";

}  // namespace

// Makes TEXT one shell word in which nothing is expanded. script() applies it in two layers: to
// the checker's path, and then to the whole filled body that already contains the quoted path. The
// shell removes the outer layer when it reads the emulate command and the inner one when it runs
// the body. An empty TEXT gives two apostrophes, which the shell reads as an empty argument and
// not as no argument.
std::string singleQuoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        // An apostrophe cannot stand between single quotes, so the quote is closed, an escaped
        // apostrophe follows, and a new quote is opened: it's becomes 'it'\''s'. Dollar signs,
        // backslashes, double quotes and line feeds have no meaning between single quotes and go
        // through as they are, which lets a whole script with many lines pass as one argument.
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// Escapes TEXT for a place between double quotes. The quotes themselves are not added, since they
// stand around the marks in the shell texts, as in "@DIR@". A dollar sign is left alone on purpose
// of use: a value such as the one from gitHeldDirectory() starts with $HOME, and the shell has to
// expand it when the script runs. A caller must therefore treat dollar signs in TEXT as shell
// syntax, unlike with singleQuoted().
std::string doubleQuotedBody(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // The double quote would end the string, the backquote would start a command substitution,
        // and a backslash would act on the character after it. So a"b becomes a\"b, and a
        // backslash is doubled. Each input character is looked at once, so a backslash added here
        // is not escaped in its turn.
        if (c == '\\' || c == '"' || c == '`') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The folder as shell text, with $HOME still to be expanded by the shell, so it is no path for
// file calls in this program. Passed to script() as gitHeld, it gets the full path of a project
// appended: for a project at /src/app, _tarnu_git_flagged looks for /src/app/.held below this
// folder. The text has no slash at its end because the project's path brings its own.
const std::string& gitHeldDirectory() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for every caller. The conversion to std::string is needed for joining the parts with
    // +.
    static const std::string text = "$HOME/" + std::string(TarnuIdentity::cachesPath) + "/repo/git-held";
    return text;
}

// Where the counterpart of the .held marker is kept: a file .ok under the project's full path. A
// git line in a project without it goes to the repository check, even when the git command itself
// runs no hook. For the git scope the marker is not enough: _tarnu_git_scope also runs the checker
// with repo --trusted and leaves the project's settings on only when that exits with 0.
const std::string& gitAllowedDirectory() {
    // A tree of its own beside the held markers, so one project can have an entry in both.
    // _tarnu_git_flagged then goes by the .held file: it sends the line to the check when .held
    // exists or .ok does not, and an existing .ok cannot outweigh a hold.
    static const std::string text = "$HOME/" + std::string(TarnuIdentity::cachesPath) + "/repo/git-allowed";
    return text;
}

// Fills the marks of gitScopeText for its place inside body. GITALLOWED is shell text and may
// start with $HOME; it is escaped here for the double quotes around its mark. The result is not
// quoted as a whole, because script() quotes it later together with body. It cannot run alone
// either: _tarnu_git_scope calls _tarnu_on, _tarnu_vi, _tarnu_say and _tarnu_shown, which body
// defines.
std::string gitScope(std::string_view gitAllowed) {
    // A copy is edited, so the constant keeps its marks for the next call. The tool lists filled
    // in below serve one test in _tarnu_git_cmdkeys, where a filter starts as unknown (bad=1) and
    // becomes known only through a match. A tool left out of the lists is therefore turned off in
    // an untrusted project, not let through.
    std::string text(gitScopeText);
    // The character class is tested before the tool names, in the same condition that rejects a
    // first word with two dots. This order matters: a known name at the start says nothing about
    // what a command adds after a semicolon or a bar, so the names are compared only once the
    // command is known to be a single plain one.
    replaceAll(text, "@META@", shellMetaClass());
    // This mark stands twice in the text, and both places need the list: once for a bare first
    // word such as git-lfs, and once for the last part of a path under a known prefix, such as
    // /usr/local/bin/git-lfs. A path like ./git-lfs matches neither, so a program inside the
    // project does not count as the tool of that name.
    replaceAll(text, "@TOOLS@", alternative(promptTools));
    replaceAll(text, "@GITTOOLS@", alternative(promptGitTools));
    // The star makes each prefix match any path below it, slashes included. For that reason the
    // text rejects a first word with two dots earlier on: /usr/../tmp/git-lfs would otherwise
    // match the prefix /usr/ and end in a known name, though it lies in another folder.
    replaceAll(text, "@PREFIXES@", alternative(promptSystemPrefixes, "*"));
    // Compared with the third word only after the path of the first matched a prefix, its last
    // part started with python and the second word was exactly -m. An interpreter option in front
    // of -m, as in python3 -I -m jupytext, moves the words along, and the filter then counts as
    // unknown.
    replaceAll(text, "@PYMODULES@", alternative(promptPythonModules));
    // Last: the folder is data and may hold anything.
    replaceAll(text, "@ALLOWED@", doubleQuotedBody(gitAllowed));
    return text;
}

std::string script(std::string_view checkPath, std::string_view directory, std::string_view gitHeld,
                   std::string_view gitAllowed) {
    // The order inside body matters when text is added to it. It first lifts the read-only flag
    // from its settings, so that a second source can assign them, and sets the flag again near its
    // end. In between, _tarnu_loading is set: notes are queued for the first prompt, and
    // _tarnu_wrap skips _tarnu_intact, whose table of functions is not filled yet. That table is
    // made after the two generated pieces, so any function they define under a _tarnu_ name is
    // watched for changes too.
    std::string inner(body);
    // _tarnu_repo_scan looks up the last path part of each word, not just of the command word:
    // /usr/bin/npm is found as npm, and so is an npm that follows another program's name. A match
    // only sends the line to the checker, which then decides, so a match too many costs one check.
    // The text inside $(...), backquotes and quoted words is scanned in the same way, up to four
    // levels deep. The keys also serve as candidates when a mistyped command is compared with near
    // names.
    replaceAll(inner, "@REPO_WORDS@", pairs(RepoTriggers::firstWords()));
    replaceAll(inner, "@GIT_WORDS@", pairs(RepoTriggers::gitHookSubcommands()));
    // This table works the other way round from the first: a git subcommand that is not in it goes
    // to the check. A word git does not ship, such as an alias, is thus checked without being
    // listed. A listed subcommand ends the test of that git command, and then only the project's
    // markers decide, through _tarnu_git_flagged. So a subcommand that can run a hook must not be
    // added here, or it would reach git unchecked in a project that has its .ok marker.
    replaceAll(inner, "@GIT_QUIET_WORDS@", pairs(RepoTriggers::gitQuietSubcommands()));
    // Goes into an arithmetic comparison, so it has to be plain digits, which std::to_string
    // gives. A line longer than this is not split into words and its aliases are not expanded;
    // _tarnu_repo_candidate hands it to the checker as it was typed. The limit therefore bounds
    // the time the shell spends at Enter, and does not exempt long lines from the check.
    replaceAll(inner, "@LONGEST@", std::to_string(PasteAnchors::longestTested));
    // The generated pieces go in before the caller's values, and those from
    // the last place to the first, so that a placeholder-like text inside a
    // path is never taken for a placeholder.
    const std::size_t scopeAt = inner.find("@GITSCOPE@");
    // The 10 is the length of @GITSCOPE@, and the 9 below is that of @ANCHORS@; a mark that is
    // renamed needs its number changed as well. The mark has to exist in body, since replace
    // throws std::out_of_range when find returned npos. It also has to stay above the typeset -gr
    // line near the end of body: this piece assigns _tarnu_git_allowed, which that line makes
    // read-only.
    inner.replace(scopeAt, 10, gitScope(gitAllowed));
    const std::size_t anchorsAt = inner.find("@ANCHORS@");
    // Goes in as it is, without any escaping, so it has to be valid zsh inside a function body;
    // its apostrophes are taken care of when the whole body is quoted. Body uses
    // _tarnu_paste_candidate and the keys of _tarnu_paste_anchors without defining them itself.
    // The first decides by its status whether a typed line is worth a run of the checker: 0 sends
    // the line there. The keys join the names that spelling correction may put in place of a
    // mistyped command.
    inner.replace(anchorsAt, 9, PasteAnchors::zsh());
    // The list runs from the last place in body to the first: @CHECK2@ in _tarnu_intact, then
    // @HELD@ and @DIR@, which share a line, and @CHECK@ above them. A mark that still has to be
    // filled thus stands in front of the values already put in. If DIRECTORY itself contained the
    // text @CHECK@, the search for that mark would still meet the assignment of _tarnu_check
    // first. Moving one of these marks in body means changing the order here.
    for (const auto& [mark, value] : std::array<std::pair<std::string_view, std::string>, 4>{{
             {"@CHECK2@", singleQuoted(checkPath)},
             {"@HELD@", doubleQuotedBody(gitHeld)},
             {"@DIR@", doubleQuotedBody(directory)},
             {"@CHECK@", singleQuoted(checkPath)},
         }}) {
        // Only the first match is filled, unlike in replaceAll(), so each of these marks may stand
        // once in body. That is why the checker's path has a second mark, @CHECK2@. The path is
        // written twice so that _tarnu_intact can compare the variable _tarnu_check with a literal
        // copy and say so when the variable was changed in the running shell.
        const std::size_t at = inner.find(mark);
        // If body has lost a mark, find returns npos and this call throws std::out_of_range.
        // Generation then stops here, whereas replaceAll() passes over a mark that is absent.
        inner.replace(at, mark.size(), value);
    }

    // From here on the text is put together in the order the shell reads it. The header and the
    // widget functions stay outside the quoted argument, so the shell parses them with the user's
    // own options, and only what follows the emulate command runs under fixed ones.
    std::string out(header);
    // Done while the text holds nothing but the header, so a path that happens to contain
    // @VERSION@ is not touched. The number on the first line shows which script a shell has
    // loaded.
    replaceAll(out, "@VERSION@", std::to_string(version));
    // The widget functions have to come before the body runs. Near its end the body records the
    // text of each function whose name starts with _tarnu_, and _tarnu_intact later compares the
    // functions with that record. Widget functions defined afterwards would be missing from it,
    // and a change to one of them would go unnoticed.
    out += widgets;
    // emulate -c runs its argument under zsh's default options and ties the functions defined
    // there to the same options for later calls, so the guard works alike whatever the user sets.
    // no_aliases keeps the user's aliases from replacing words of the body while it is parsed.
    // Because interactive_comments is on in there, the functions cannot see the user's own
    // setting, and the widget bodies pass it along in _tarnu_uc. The word builtin passes over a
    // function named emulate.
    out += "\nbuiltin emulate zsh -o no_aliases -o interactive_comments -c ";
    // Quoting comes after the last mark was filled, and must stay there. It also escapes the
    // apostrophes that singleQuoted(checkPath) put around the path, so they survive as quotes
    // inside the body. A value inserted later would bring bare apostrophes that close the argument
    // early, and the rest of the body would then be read as commands outside the emulation.
    out += singleQuoted(inner);
    out += '\n';
    // The text may be sourced more than once in a shell. _tarnu_reaches follows a widget through
    // known plug-in wrappers, at most 16 steps, and a widget that still leads to the guard is not
    // wrapped again. _tarnu_kp and _tarnu_kept are not reset by a second source, because wrappers
    // from the first one still need the names of the widgets they hand over to.
    return out;
}

// Gives the lines for a zsh start-up file: loaderHeader, then one line that tests for the script
// and sources it. The path is expected without a leading slash, since $HOME/ is put before it. It
// goes between double quotes without the escaping that doubleQuotedBody() does, so it must hold no
// double quote, backslash, backquote or dollar sign.
std::string loader(std::string_view scriptRelativeToHome) {
    // $HOME is left for the shell to expand, so the line follows the home folder the shell runs
    // with and no fixed path is written into the start-up file. The quotes keep a folder name with
    // blanks in one word. For app/guard.zsh the finished text is "$HOME/app/guard.zsh", quotes
    // included.
    std::string path = "\"$HOME/";
    path += scriptRelativeToHome;
    path += '"';
    // loaderHeader is copied first, and the next line starts with a line feed of its own. The
    // command therefore begins on a fresh line even when the header does not end with one; joined
    // to a comment line it would never run.
    std::string out(loaderHeader);
    // The test in front lets the start-up file go on without an error message when the script is
    // not there or cannot be read; the path is needed once for the test and once for the command.
    // The script has to be sourced and not started as a program, because a child process could not
    // change the widgets, functions and hooks of the shell the user types in.
    out += "\n[[ -r " + path + " ]] && source " + path + "\n";
    return out;
}

}  // namespace tarnu::ZshWidget
