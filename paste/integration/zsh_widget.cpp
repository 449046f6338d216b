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
constexpr std::array<std::string_view, 3> promptGitTools{"lfs", "crypt", "annex"};
constexpr std::array<std::string_view, 2> promptPythonModules{"nbstripout", "jupytext"};
constexpr std::array<std::string_view, 4> promptSystemPrefixes{"/usr/", "/opt/homebrew/", "/opt/local/", "/nix/"};

// The words of a set as zsh associative-array pairs ("word 1"), ascending.
std::string pairs(const RepoTriggers::WordSet& set) {
    std::string out;
    for (const auto& w : RepoTriggers::sorted(set)) {
        if (!out.empty()) out.push_back(' ');
        out += w;
        out += " 1";
    }
    return out;
}

template <std::size_t N>
std::string alternative(const std::array<std::string_view, N>& words, std::string_view suffix = {}) {
    std::string out;
    for (const auto w : words) {
        if (!out.empty()) out.push_back('|');
        out += w;
        out += suffix;
    }
    return out;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The shell-syntax characters of a filter command, as a bracket class body:
// the line feed first, then each other character behind a backslash.
std::string shellMetaClass() {
    return std::string("$'\\n'") + "\\$\\&\\(\\)\\;\\<\\>\\`\\|";
}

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

constexpr std::string_view widgets = R"ZSH(functions[_tarnu_paste]='if [[ -o interactive_comments ]]; then _tarnu_uc=--comments; else _tarnu_uc=--no-comments; fi; if ! _tarnu_paste_go "$@"; then builtin zle "$_tarnu_kp" -- "$@" || return; return 0; fi; if (( _tarnu_prc == 3 || _tarnu_prc == 4 )); then builtin local -a zle_highlight; zle_highlight=("${_tarnu_zh[@]}"); fi; builtin zle "$_tarnu_kp"; _tarnu_paste_after'
functions[_tarnu_gate]='if [[ -o interactive_comments ]]; then _tarnu_uc=--comments; else _tarnu_uc=--no-comments; fi; _tarnu_gate_go "$1" || return 0; builtin shift; { builtin zle "$_tarnu_next" -- "$@" } always { _tarnu_gate_done }'
functions[_tarnu_run_anyway]='if _tarnu_run_go; then { builtin zle "$_tarnu_next" } always { _tarnu_gate_done }; return 0; fi; [[ -n $_tarnu_next ]] && builtin zle "$_tarnu_next" -- "$@"; return 0'
functions[_tarnu_gate_any]='_tarnu_gate "$WIDGET" "$@" || return'
functions[_tarnu_gate_accept-line]='_tarnu_gate accept-line "$@" || return'
functions[_tarnu_gate_accept-and-hold]='_tarnu_gate accept-and-hold "$@" || return'
functions[_tarnu_gate_accept-line-and-down-history]='_tarnu_gate accept-line-and-down-history "$@" || return'
functions[_tarnu_gate_accept-and-infer-next-history]='_tarnu_gate accept-and-infer-next-history "$@" || return'
)ZSH";

constexpr std::string_view body = R"ZSH(() {
  [[ -o interactive ]] || return 0
  [[ $TERM_PROGRAM == WarpTerminal ]] && return 0
  (( ${+widgets[bracketed-paste]} )) || return 0
  typeset -g _tarnu_check=@CHECK@
  [[ -x $_tarnu_check ]] || return 0
  typeset -g _tarnu_dir="@DIR@" _tarnu_git_held="@HELD@"
  typeset -g _tarnu_checking= _tarnu_checking_asked=
  zmodload -F zsh/zselect b:zselect 2>/dev/null
  typeset -g _tarnu_held= _tarnu_held_src= _tarnu_held_kind= _tarnu_note= _tarnu_hl= _tarnu_fin=
  typeset -g _tarnu_ptext= _tarnu_pasted= _tarnu_unchecked= _tarnu_repo_line= _tarnu_uc=--no-comments
  typeset -g _tarnu_allowed_said= _tarnu_escm= _tarnu_next= _tarnu_predisplay= _tarnu_paste_was_on= _tarnu_rescope=
  typeset -gi _tarnu_prc=0 _tarnu_pstart=0 _tarnu_ptail=0 _tarnu_palone=0 _tarnu_depth=0 _tarnu_burst=0
  typeset -ga _tarnu_zh
  _tarnu_zh=()
  typeset -gA _tarnu_said
  _tarnu_said=()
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
  typeset -gA _tarnu_repo_words _tarnu_git_words
  _tarnu_repo_words=(@REPO_WORDS@)
  _tarnu_git_words=(@GIT_WORDS@)

  _tarnu_on() {
    [[ -e $_tarnu_dir/$1.on && -x $_tarnu_check ]]
  }

  # Whether the shell marks pastes (bracketed paste is on).
  _tarnu_marks_pastes() {
    (( ${+zle_bracketed_paste} && ${#zle_bracketed_paste} ))
  }

  # A text from the checker as the terminal can show it.
  _tarnu_shown() {
    REPLY=$1
    [[ -n $_tarnu_ascii ]] || return 0
    REPLY=${REPLY//($'\xe2\x80\x9c'|$'\xe2\x80\x9d')/\"}
    REPLY=${REPLY//($'\xe2\x80\x98'|$'\xe2\x80\x99')/\'}
    REPLY=${REPLY//$'\xe2\x96\xb8'/>}
    REPLY=${REPLY//$'\xe2\x80\xa6'/...}
    REPLY=${REPLY//($'\xe2\x80\x93'|$'\xe2\x80\x94')/-}
  }

  # Says TEXT above the prompt, once per KEY in this shell.
  _tarnu_say() {
    (( ${+_tarnu_said[$1]} )) && return 0
    _tarnu_said[$1]=1
    zle && zle -I
    print -r -- "$2" >&2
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
      return 4
    fi
    if [[ $2 == 3 && $reply[1] == caution && -n $reply[3] ]]; then return 3; fi
    [[ $2 == 5 ]] && return 5
    return 0
  }

  _tarnu_ask() {
    local out st
    local -a args
    args=(paste $_tarnu_uc)
    if [[ $2 == window ]] && (( $#_tarnu_allowed )); then
      args+=(--shell $$ --allowed ${(j:,:)_tarnu_allowed})
    fi
    out=$(print -rn -- "$1" | $_tarnu_check $args 2>/dev/null)
    st=$?
    _tarnu_reply "$out" $st
  }

  _tarnu_ask_repo() {
    local out= st= shown= fd said
    if (( ! ${+builtins[zselect]} )); then
      out=$(print -rn -- "$1" | $_tarnu_check repo --command "$PWD" 2>/dev/null)
      st=$?
    else
      exec {fd}< <(print -rn -- "$1" | $_tarnu_check repo --command "$PWD" 2>/dev/null; print -rn -- $'\0'$?)
      if ! zselect -t 30 -r $fd 2>/dev/null; then
        if [[ -z $_tarnu_checking_asked ]]; then
          _tarnu_checking_asked=1
          said=$($_tarnu_check repo --say-checking --command "$PWD" </dev/null 2>/dev/null)
          if [[ $said == Tarnu* ]]; then
            _tarnu_shown "$said"
            _tarnu_checking=$REPLY
          fi
        fi
        if [[ -n $_tarnu_checking ]]; then
          zle -M "$_tarnu_checking"
          zle -R
          shown=1
        fi
      fi
      IFS= read -r -d '' -u $fd out
      IFS= read -r -u $fd st
      exec {fd}<&-
      if [[ -n $shown ]]; then
        zle -M ''
        zle -R
      fi
    fi
    out=${out%$'\n'}
    [[ $st == <-> ]] || st=0
    _tarnu_reply "$out" $st
  }

  _tarnu_approve() {
    local out said
    out=$(print -rn -- "$1" | $_tarnu_check paste $_tarnu_uc --approve --shell $$ 2>/dev/null)
    [[ $out == [A-Za-z]*@*@* && $out != *[^A-Za-z0-9@.,-]* ]] || return 0
    _tarnu_allowed+=(${(s:,:)out})
    (( $#_tarnu_allowed > 32 )) && _tarnu_allowed=(${_tarnu_allowed[-32,-1]})
    if [[ -z $_tarnu_allowed_said ]]; then
      _tarnu_allowed_said=1
      said=$($_tarnu_check paste --say-allowed </dev/null 2>/dev/null)
      if [[ $said == Tarnu* ]]; then
        _tarnu_shown "$said"
        zle && zle -I
        print -r -- "$REPLY" >&2
      fi
    fi
    return 0
  }

  _tarnu_repo_candidate() {
    _tarnu_on repo || return 1
    [[ -z $TARNU_NO_REPO_CHECK ]] || return 1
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
    _tarnu_repo_scan 0 && return 0
    [[ -n $_tarnu_rgit ]] || return 1
    _tarnu_git_flagged
  }

  # The project-command test over _tarnu_rwords (command positions in
  # _tarnu_rpos); a command inside $(…), backquotes or a process
  # substitution is tested as a line of its own. Sets _tarnu_rgit when a
  # git command was seen.
  _tarnu_repo_scan() {
    local w raw base inner
    local -i i depth=$1 git=0
    local -a words pos
    words=("${(@)_tarnu_rwords}") pos=("${(@)_tarnu_rpos}")
    for (( i = 1; i <= $#words; i++ )); do
      raw=$words[i]
      w=${(Q)raw}
      w=${w#=}
      base=${w:t}
      [[ -n $base ]] && (( ${+_tarnu_repo_words[$base]} )) && return 0
      [[ $w == ./* ]] && return 0
      # A project file sourced runs as a project script does.
      if (( pos[i] )) && [[ $w == (source|.) ]]; then
        w=${(Q)words[i+1]}
        [[ -n $w && ( $w != (/|\~|\$)* || $w == $PWD/* ) ]] && return 0
      fi
      if [[ $base == git ]]; then
        git=1 _tarnu_rgit=1
      elif (( git )) && [[ -n $w ]] && (( ${+_tarnu_git_words[$w]} )); then
        return 0
      fi
      if (( depth < 4 )) && [[ $raw == *(\$\(|\`|[\<\>=]\()* ]]; then
        inner=${raw#*(\$\(|\`|[\<\>=]\()}
        _tarnu_rwords=(${(z)inner}) _tarnu_rpos=(1)
        _tarnu_repo_scan $(( depth + 1 )) && return 0
      fi
    done
    return 1
  }

  _tarnu_git_flagged() {
    local d=${PWD:A} h=${HOME:A}
    while [[ $d != / && $d != "$h" ]]; do
      if [[ -e $d/.git ]]; then
        # Held, or never checked (nor trusted): the gate reads it.
        [[ -e $_tarnu_git_held$d/.held || ! -e $_tarnu_git_allowed$d/.ok ]]
        return
      fi
      d=${d:h}
    done
    return 1
  }

  _tarnu_clear() {
    if zle; then
      [[ -n $_tarnu_hl ]] && region_highlight=("${(@)region_highlight:#$_tarnu_hl}")
      [[ -n $_tarnu_predisplay && $PREDISPLAY == "$_tarnu_predisplay" ]] && PREDISPLAY=
    fi
    _tarnu_hl= _tarnu_held= _tarnu_held_src= _tarnu_held_kind= _tarnu_note= _tarnu_predisplay=
  }

  # Shows the note of a hold under the line. A line taller than the window
  # leaves no room below it, so there the note goes above the line's first
  # row, and the line is shown from its start.
  _tarnu_show_note() {
    local text=$PREBUFFER$BUFFER row
    local -i rows=1 width=${COLUMNS:-80} height=${LINES:-24}
    (( width > 0 )) || width=80
    for row in "${(@f)text}" "${(@f)_tarnu_note}"; do
      (( rows += ${#row} / width + 1 ))
    done
    if (( rows < height )); then
      zle -M "$_tarnu_note"
      return 0
    fi
    _tarnu_predisplay=$_tarnu_note$'\n'
    PREDISPLAY=$_tarnu_predisplay
    CURSOR=0
    zle -R
    return 0
  }

  # Holds the whole line with the note of the answer in reply.
  _tarnu_hold() {
    _tarnu_held=$PREBUFFER$BUFFER _tarnu_held_kind=$1 _tarnu_held_src=$2 _tarnu_note="$reply[3]"$'\n'"$reply[4]"
    _tarnu_drain
    _tarnu_show_note
  }

  # Without bracketed paste a pasted text arrives as typed keys: what came
  # in the same burst as the line feed that held the line (bytes already
  # waiting when Enter was read, and what follows them at once) is the rest
  # of the paste, and must neither edit the held line nor release it. It is
  # read and dropped. Keys typed after that stay.
  _tarnu_drain() {
    local keys
    local -i n=0
    (( _tarnu_burst > 0 )) || return 0
    _tarnu_burst=0
    while (( n++ < 65536 )); do
      if (( PENDING > 0 )); then
        read -k $PENDING keys 2>/dev/null || break
      else
        read -t 0.05 -k 1 keys 2>/dev/null || break
      fi
    done
  }

  _tarnu_paste_pre() {
    _tarnu_on paste || return 1
    local paste
    _tarnu_pstart=$CURSOR
    _tarnu_ptail=$(( ${#BUFFER} - CURSOR ))
    _tarnu_prc=0
    if [[ -z $PREBUFFER && -z $BUFFER ]]; then _tarnu_palone=1; else _tarnu_palone=0; fi
    zle .bracketed-paste paste || return 1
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
      zle -M "$_tarnu_note"
    fi
    zle -U - "$paste"$'\e[201~'
    return 0
  }

  # The paste widget's part before the widget it wraps: 1 when that widget
  # is to take the paste alone, unchecked.
  _tarnu_paste_go() {
    (( $# )) && return 1
    _tarnu_paste_pre || return 1
    if (( _tarnu_prc == 3 || _tarnu_prc == 4 )); then
      _tarnu_zh=(${zle_highlight:#paste:*})
      (( $#_tarnu_zh )) || _tarnu_zh=(region:standout)
    fi
    return 0
  }

  _tarnu_paste_after() {
    _tarnu_pasted=$PREBUFFER$BUFFER
    if (( _tarnu_prc == 5 )); then _tarnu_unchecked=1; else _tarnu_unchecked=; fi
    (( _tarnu_prc == 3 || _tarnu_prc == 4 )) || return 0
    _tarnu_mark $_tarnu_pstart $(( ${#BUFFER} - _tarnu_ptail ))
    # Shown again under the inserted paste: one that takes more rows than
    # the line had is drawn over a note shown before it. The redraw first
    # clears that note, which a second message would be written over.
    zle -R
    _tarnu_show_note
    if (( _tarnu_prc == 4 )); then
      _tarnu_held=$PREBUFFER$BUFFER _tarnu_held_src=$_tarnu_ptext _tarnu_held_kind=paste
    else
      _tarnu_note=
    fi
    return 0
  }

  _tarnu_mark() {
    zle || return 0
    [[ -n $_tarnu_hl ]] && region_highlight=("${(@)region_highlight:#$_tarnu_hl}")
    _tarnu_hl="$1 $2 fg=white,bg=red"
    region_highlight+=("$_tarnu_hl")
  }

  _tarnu_gate_check() {
    local whole=$PREBUFFER$BUFFER st
    if [[ -n $_tarnu_unchecked && $whole == "$_tarnu_pasted" && $whole != "$_tarnu_held" ]] \
        && (( _tarnu_palone )) && _tarnu_on paste; then
      if [[ -n $_tarnu_held ]]; then
        _tarnu_cleared
        _tarnu_clear
      fi
      _tarnu_unchecked=
      _tarnu_ask "$whole" window
      st=$?
      if (( st == 4 )); then
        _tarnu_hold paste "$whole"
        return 1
      fi
      if (( st == 3 )); then
        zle -I
        print -r -- "$reply[3]" >&2
      fi
    elif [[ -n $_tarnu_held ]]; then
      if [[ $whole == "$_tarnu_held" ]]; then
        _tarnu_drain
        _tarnu_show_note
        return 1
      fi
      if [[ $_tarnu_held_kind == paste ]] && _tarnu_on paste; then
        _tarnu_ask "$whole"
        st=$?
        if (( st == 4 )); then
          [[ $_tarnu_held_src != "$whole" ]] && _tarnu_cleared
          _tarnu_clear
          _tarnu_hold paste "$whole"
          return 1
        fi
      fi
      _tarnu_cleared
      _tarnu_clear
    elif [[ -n $_tarnu_pasted ]] && { (( ! _tarnu_palone )) || [[ $whole != "$_tarnu_pasted" ]] } \
        && _tarnu_on paste; then
      _tarnu_ask "$whole"
      st=$?
      if (( st == 4 )); then
        _tarnu_hold paste "$whole"
        return 1
      fi
    elif [[ -z $_tarnu_pasted || $whole != "$_tarnu_pasted" ]] && _tarnu_on paste \
        && _tarnu_paste_candidate "$whole"; then
      _tarnu_ask "$whole"
      st=$?
      if (( st == 4 )); then
        _tarnu_hold paste "$whole"
        return 1
      fi
    fi
    if ! _tarnu_repo_candidate "$whole"; then
      [[ -n $PREBUFFER ]] && _tarnu_repo_candidate "$BUFFER" || return 0
    fi
    _tarnu_ask_repo "$_tarnu_repo_line"
    st=$?
    if (( st == 4 )); then
      _tarnu_hold repo "$reply[2]"
      return 1
    fi
    if (( st == 3 )); then
      zle -I
      print -r -- "$reply[3]" >&2
    fi
    return 0
  }

  _tarnu_run_held() {
    [[ -n $_tarnu_held ]] || return 1
    local said
    local -a args
    if [[ $_tarnu_held_kind == repo ]]; then
      if [[ $_tarnu_held_src != run-once && -x $_tarnu_check ]]; then
        args=(repo --allow --command)
        [[ -n $_tarnu_held_src ]] && args+=(--shown=$_tarnu_held_src)
        args+=("$PWD")
        if ! print -rn -- "$_tarnu_repo_line" | $_tarnu_check $args >/dev/null 2>&1; then
          # The trust was not recorded: the next run is held again.
          said=$($_tarnu_check repo --say-not-allowed --command "$PWD" </dev/null 2>/dev/null)
          if [[ $said == Tarnu* ]]; then
            _tarnu_shown "$said"
            zle -I
            print -r -- "$REPLY" >&2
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
    elif [[ $PREBUFFER$BUFFER == "$_tarnu_held" && -x $_tarnu_check ]]; then
      _tarnu_approve "$_tarnu_held"
      if [[ -n $_tarnu_held_src && $_tarnu_held_src != "$_tarnu_held" ]]; then
        ( setopt no_bg_nice; print -rn -- "$_tarnu_held_src" | $_tarnu_check paste --ran >/dev/null 2>&1 & )
      fi
    fi
    _tarnu_clear
    return 0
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
      return 0
    fi
    # Only a paste the shell does not mark arrives as a burst of keys.
    if _tarnu_marks_pastes; then
      _tarnu_burst=0
    else
      _tarnu_burst=$PENDING
    fi
    if [[ -n $_tarnu_held && $LASTWIDGET == (vi-cmd-mode|_tarnu_esc) ]]; then
      _tarnu_run_held
    else
      _tarnu_gate_check || return 1
    fi
    (( ++_tarnu_depth ))
    return 0
  }

  # Esc then Enter typed together (the bytes of Alt-Enter): 0 when a held
  # line was released and is to be accepted through _tarnu_next; else 1,
  # with _tarnu_next what the keys did before the script took them.
  _tarnu_run_go() {
    if _tarnu_run_held; then
      _tarnu_next=${_tarnu_kept[accept-line]:-._tarnu_orig_accept-line}
      (( ${+widgets[$_tarnu_next]} )) || _tarnu_next=.accept-line
      (( ++_tarnu_depth ))
      return 0
    fi
    _tarnu_next=$_tarnu_escm
    return 1
  }

  _tarnu_gate_done() {
    (( _tarnu_depth > 0 )) && (( _tarnu_depth-- ))
    return 0
  }

  # Esc on its own where it did nothing but beep: on a held line it arms the
  # next Enter to run the line anyway.
  _tarnu_esc() {
    [[ -n $_tarnu_held ]] || zle beep
    return 0
  }

  _tarnu_cleared() {
    [[ $_tarnu_held_kind == paste && -n $_tarnu_held_src && -x $_tarnu_check ]] || return 0
    ( setopt no_bg_nice; print -rn -- "$_tarnu_held_src" | $_tarnu_check paste --cleared >/dev/null 2>&1 & )
    return 0
  }

  _tarnu_line_init() {
    _tarnu_fin= _tarnu_depth=0
    if [[ -n $PREBUFFER && -n $_tarnu_held ]]; then
      [[ -n $_tarnu_hl ]] && region_highlight=("${(@)region_highlight:#$_tarnu_hl}")
      _tarnu_hl=
      return 0
    fi
    _tarnu_cleared
    _tarnu_clear
    if [[ -z $PREBUFFER ]]; then
      _tarnu_pasted= _tarnu_unchecked=
    fi
    return 0
  }

  _tarnu_line_finish() {
    _tarnu_fin=$PREBUFFER$BUFFER
  }

  _tarnu_preexec() {
    local fin=$_tarnu_fin
    _tarnu_fin=
    [[ -n $_tarnu_held ]] || return 0
    if [[ $_tarnu_held_kind == paste && -n $_tarnu_held_src && -x $_tarnu_check ]] \
        && _tarnu_same "$_tarnu_held" "$fin"; then
      ( setopt no_bg_nice; print -rn -- "$_tarnu_held_src" | $_tarnu_check paste --ran >/dev/null 2>&1 & )
    fi
    _tarnu_hl=
    _tarnu_held= _tarnu_held_src= _tarnu_held_kind= _tarnu_note=
    return 0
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
      [[ $v == "user:$2" ]] && return 0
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
        [[ $form == highlight ]] && return 1
        return 2
      fi
      [[ $v == (builtin|user:bracketed-paste-magic|user:bracketed-paste-url-magic|user:_zsh_autosuggest_orig_*) ]] && return 1
      return 2
    done
    return 2
  }

  # Keeps widget W under a name of its own and puts FN in its place;
  # records the kept name for the wrapper. A widget replaced after the
  # wrapper was put in is kept under a new name, a few times at most.
  _tarnu_wrap_one() {
    local w=$1 fn=$2 kept=$3
    local -i n=1
    while (( ${+widgets[$kept]} )); do
      (( ++n > 5 )) && return 1
      kept=$3_$n
    done
    zle -A $w $kept || return 1
    if ! zle -N $w $fn; then
      zle -D $kept 2>/dev/null
      return 1
    fi
    if [[ $fn == _tarnu_paste ]]; then _tarnu_kp=$kept; else _tarnu_kept[$w]=$kept; fi
    return 0
  }

  _tarnu_wrap() {
    local w fn line open=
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
    for line in ${(f)"$(bindkey -M main '^M'; bindkey -M main '^J'; bindkey -M vicmd '^M'; bindkey -M vicmd '^J')"}; do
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
    # Pastes are told from typing only through bracketed paste; a marker
    # that disappears turns the check off. Both are said once.
    if _tarnu_on paste; then
      _tarnu_paste_was_on=1
      _tarnu_marks_pastes || _tarnu_say unmarked "$_tarnu_unmarked"
    elif [[ -n $_tarnu_paste_was_on && -x $_tarnu_check ]]; then
      _tarnu_paste_was_on=
      _tarnu_say paste-off "$_tarnu_paste_off"
    fi
    return 0
  }

  _tarnu_wrap

  # Esc then Enter runs a held line anyway. Typed together in the emacs
  # keymap they are one key (Alt-Enter's), which does what it did before
  # unless a line is held. In vi insert mode Esc is the switch to command
  # mode, which the accept widgets see, so the keys keep their meaning
  # there; on its own Esc is bound only where it did nothing but beep.
  _tarnu_escm=${${(z)"$(bindkey -M emacs '^[^M')"}[2]}
  [[ $_tarnu_escm == (undefined-key|_tarnu_run_anyway) ]] && _tarnu_escm=
  zle -N _tarnu_run_anyway
  bindkey -M emacs '^[^M' _tarnu_run_anyway
  zle -N _tarnu_esc
  [[ ${${(z)"$(bindkey -M emacs '^[')"}[2]} == (undefined-key|_tarnu_esc) ]] && bindkey -M emacs '^[' _tarnu_esc
  [[ ${${(z)"$(bindkey -M vicmd '^[')"}[2]} == (beep|_tarnu_esc) ]] && bindkey -M vicmd '^[' _tarnu_esc

  autoload -Uz add-zle-hook-widget
  add-zle-hook-widget line-init _tarnu_line_init
  add-zle-hook-widget line-finish _tarnu_line_finish
@GITSCOPE@
@ANCHORS@
  chpwd_functions=(_tarnu_git_scope ${chpwd_functions:#_tarnu_git_scope})
  precmd_functions=(_tarnu_git_scope ${${precmd_functions:#_tarnu_git_scope}:#_tarnu_wrap} _tarnu_wrap)
  preexec_functions=(${preexec_functions:#_tarnu_preexec} _tarnu_preexec)
  return 0
}
)ZSH";

constexpr std::string_view gitScopeText = R"ZSH(
  typeset -g _tarnu_git_allowed="@ALLOWED@" _tarnu_scope_root= _tarnu_scope_pwd=
  typeset -gi _tarnu_scope_base=0 _tarnu_scope_count=0 _tarnu_scope_had=0
  typeset -gA _tarnu_scope_told
  _tarnu_scope_told=()

  _tarnu_git_value() {
    setopt localoptions extendedglob
    if [[ $val != *[\"\\]* ]]; then
      val=${val%%[\#\;]*}
      val=${val%%[[:blank:]]#}
      return 0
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
    setopt localoptions extendedglob
    local d=${1:A} g line sect key val f text w1 w2 w3 common
    local -i mon=0 i=1 bad all=0
    local -a files words
    local -aU names
    while [[ ! -e $d/.git ]]; do
      [[ $d == / ]] && return 1
      d=${d:h}
    done
    [[ $d == / ]] && return 1
    g=$d/.git
    if [[ -f $g ]]; then
      line=
      IFS= read -r line < $g 2>/dev/null
      [[ $line == 'gitdir: '* ]] || return 1
      g=${line#gitdir: }
      [[ $g == /* ]] || g=$d/$g
    fi
    [[ -f $g/config ]] && files+=($g/config)
    [[ -f $g/config.worktree ]] && files+=($g/config.worktree)
    files+=($g/modules/**/config(N.))
    if [[ -r $g/commondir ]]; then
      common=
      IFS= read -r common < $g/commondir 2>/dev/null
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
      text=
      IFS= read -r -d '' text < $f 2>/dev/null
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
        IFS= read -r -d '' text < $f 2>/dev/null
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
        unset GIT_CONFIG_KEY_$i GIT_CONFIG_VALUE_$i
      done
      if (( _tarnu_scope_had )); then
        export GIT_CONFIG_COUNT=$_tarnu_scope_base
      else
        unset GIT_CONFIG_COUNT
      fi
    fi
    _tarnu_scope_root=
  }

  _tarnu_git_scope() {
    setopt localoptions no_bg_nice
    local top said f
    local -i mon n=0 k
    local -a reply names pairs args
    if [[ -n $_tarnu_rescope ]]; then
      _tarnu_rescope=
      set -- again
    fi
    if [[ $1 != again ]]; then
      [[ $PWD == "$_tarnu_scope_pwd" ]] && return 0
      _tarnu_scope_pwd=$PWD
    fi
    if ! _tarnu_on repo || [[ -n $TARNU_NO_REPO_CHECK ]]; then
      _tarnu_scope_off
      return 0
    fi
    if ! _tarnu_git_cmdkeys $PWD; then
      _tarnu_scope_off
      return 0
    fi
    top=$reply[1] mon=$reply[2]
    names=(${reply[3,-1]})
    [[ $1 != again && $top == "$_tarnu_scope_root" ]] && return 0
    _tarnu_scope_off
    if [[ -e $_tarnu_git_allowed$top/.ok ]] \
        && $_tarnu_check repo --trusted -- $top </dev/null >/dev/null 2>&1; then
      return 0
    fi
    if (( ${+GIT_CONFIG_COUNT} )); then
      [[ $GIT_CONFIG_COUNT == <-> ]] || return 0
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
      export "GIT_CONFIG_KEY_$n=$pairs[k]" "GIT_CONFIG_VALUE_$n=$pairs[k+1]"
      (( n++ ))
    done
    export GIT_CONFIG_COUNT=$n
    _tarnu_scope_count=n _tarnu_scope_root=$top
    (( ${+_tarnu_scope_told[$top]} )) && return 0
    _tarnu_scope_told[$top]=1
    args=(repo --say-scoped)
    (( mon )) && args+=(--fsmonitor)
    (( $#names )) && args+=(--filter)
    args+=(-- $top)
    said=$($_tarnu_check $args </dev/null 2>/dev/null)
    if [[ $said == Tarnu* ]]; then
      _tarnu_shown "$said"
      said=$REPLY
      zle && zle -I
      if [[ -t 2 ]]; then
        print -r -- $'\e[2m'"$said"$'\e[22m' >&2
      else
        print -r -- "$said" >&2
      fi
    fi
    $_tarnu_check repo --hook -- $top </dev/null >/dev/null 2>&1 &!
    return 0
  }
)ZSH";

}  // namespace

std::string singleQuoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string doubleQuotedBody(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"' || c == '`') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

const std::string& gitHeldDirectory() {
    static const std::string text = "$HOME/" + std::string(TarnuIdentity::cachesPath) + "/repo/git-held";
    return text;
}

const std::string& gitAllowedDirectory() {
    static const std::string text = "$HOME/" + std::string(TarnuIdentity::cachesPath) + "/repo/git-allowed";
    return text;
}

std::string gitScope(std::string_view gitAllowed) {
    std::string text(gitScopeText);
    replaceAll(text, "@META@", shellMetaClass());
    replaceAll(text, "@TOOLS@", alternative(promptTools));
    replaceAll(text, "@GITTOOLS@", alternative(promptGitTools));
    replaceAll(text, "@PREFIXES@", alternative(promptSystemPrefixes, "*"));
    replaceAll(text, "@PYMODULES@", alternative(promptPythonModules));
    // Last: the folder is data and may hold anything.
    replaceAll(text, "@ALLOWED@", doubleQuotedBody(gitAllowed));
    return text;
}

std::string script(std::string_view checkPath, std::string_view directory, std::string_view gitHeld,
                   std::string_view gitAllowed) {
    std::string inner(body);
    replaceAll(inner, "@REPO_WORDS@", pairs(RepoTriggers::firstWords()));
    replaceAll(inner, "@GIT_WORDS@", pairs(RepoTriggers::gitHookSubcommands()));
    // The generated pieces go in before the caller's values, and those from
    // the last place to the first, so that a placeholder-like text inside a
    // path is never taken for a placeholder.
    const std::size_t scopeAt = inner.find("@GITSCOPE@");
    inner.replace(scopeAt, 10, gitScope(gitAllowed));
    const std::size_t anchorsAt = inner.find("@ANCHORS@");
    inner.replace(anchorsAt, 9, PasteAnchors::zsh());
    for (const auto& [mark, value] : std::array<std::pair<std::string_view, std::string>, 3>{{
             {"@HELD@", doubleQuotedBody(gitHeld)},
             {"@DIR@", doubleQuotedBody(directory)},
             {"@CHECK@", singleQuoted(checkPath)},
         }}) {
        const std::size_t at = inner.find(mark);
        inner.replace(at, mark.size(), value);
    }

    std::string out(header);
    replaceAll(out, "@VERSION@", std::to_string(version));
    out += widgets;
    out += "\nbuiltin emulate zsh -o no_aliases -o interactive_comments -c ";
    out += singleQuoted(inner);
    out += '\n';
    return out;
}

std::string loader(std::string_view scriptRelativeToHome) {
    std::string path = "\"$HOME/";
    path += scriptRelativeToHome;
    path += '"';
    std::string out(loaderHeader);
    out += "\n[[ -r " + path + " ]] && source " + path + "\n";
    return out;
}

}  // namespace tarnu::ZshWidget
