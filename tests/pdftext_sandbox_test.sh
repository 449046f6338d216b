#!/bin/sh
# The profiles of tarnu-pdftext as the helper writes them, and what a
# process may still do under each (entered through the helpers' start-up):
# read the program's folder, the PDF library's data and the fonts, and
# nothing else; no writes, no sockets, no programs.
set -u
. "$TARNU_SOURCE_DIR/tests/lib.sh"
tmp="$(cd "$tmp" && pwd -P)"

probe="$TARNU_BIN/tarnu-probe"
need_confinement


# --- golden text of the document modes' profile
mkdir -p "$tmp/F \"q\""
"$probe" helper profile --text pdf "$tmp/F \"q\"" > "$tmp/pdf.sb"
expected="$(printf '%s\n' \
  '(version 1)(deny default)' \
  '(allow file-read* (subpath "/System") (subpath "/usr/lib") (subpath "/usr/share") (subpath "/Library/Fonts")' \
  '    (subpath "/private/var/db/timezone") (literal "/dev/null") (literal "/dev/urandom") (literal "/dev/random")' \
  "    (subpath \"$tmp/F \\\"q\\\"\"))" \
  '(allow signal (target self))' \
  '(deny process-info*)' \
  '(allow process-info* (target self))')"
check "pdf profile text" "$expected" "$(cat "$tmp/pdf.sb")"
"$probe" helper profile --text pages "$tmp/F \"q\"" > "$tmp/pages.sb"
check "pages profile is pdf's" "$(cat "$tmp/pdf.sb")" "$(cat "$tmp/pages.sb")"
"$probe" helper profile --text ocr "$libexec" > "$tmp/ocr.sb"
check "ocr: recognition rules" 9 "$(grep -c -e '(allow sysctl-read' -e '(allow mach-lookup' -e '(allow iokit-open' "$tmp/ocr.sb")"
check "ocr without a cache: no cache rule" 0 "$(grep -c '/var"))' "$tmp/ocr.sb")"
check "pdf: no recognition rules" 0 "$(grep -c 'mach-lookup' "$tmp/pdf.sb")"

# --- what the document modes may read
font="$(find /usr/share/fonts -type f \( -name '*.ttf' -o -name '*.pfb' -o -name '*.otf' \) 2>/dev/null | head -n 1)"
data="$(find /usr/share/poppler -type f 2>/dev/null | head -n 1)"
printf 'x' > "$tmp/other"
"$probe" helper profile --text pdf "$libexec" > "$tmp/pdf-real.sb"
tries="read:$libexec/tarnu-pdftext read:/usr/lib/x86_64-linux-gnu/libc.so.6 read:/etc/passwd read:$tmp/other write:$tmp/new write:$libexec/new socket:inet socket:unix exec:/bin/true"
want="{\"read:$libexec/tarnu-pdftext\":\"ok\",\"read:/usr/lib/x86_64-linux-gnu/libc.so.6\":\"ok\",\"read:/etc/passwd\":\"EACCES\",\"read:$tmp/other\":\"EACCES\",\"write:$tmp/new\":\"EACCES\",\"write:$libexec/new\":\"EACCES\",\"socket:inet\":\"EPERM\",\"socket:unix\":\"EPERM\",\"exec:/bin/true\":\"EPERM\"}"
# shellcheck disable=SC2086
out="$("$try" --profile "$tmp/pdf-real.sb" $tries | after_ready)"
check "pdf profile tries" "$want" "$out"
[ -e "$tmp/new" ] && check "no new file" absent present
if [ -n "$font" ] && [ -n "$data" ]; then
  out="$("$try" --profile "$tmp/pdf-real.sb" "read:$font" "read:$data" | after_ready)"
  check "fonts and the PDF library's data" "{\"read:$font\":\"ok\",\"read:$data\":\"ok\"}" "$out"
else
  echo "SKIP: no font or no PDF library data installed"
fi

# --- ocr with a cache reads the cache, and still nothing else
mkdir -p "$tmp/cache"
printf 'm' > "$tmp/cache/model"
"$probe" helper profile --text ocr "$libexec" "$tmp/cache" > "$tmp/ocr-cache.sb"
out="$("$try" --profile "$tmp/ocr-cache.sb" "read:$tmp/cache/model" "read:$tmp/other" "write:$tmp/cache/new" socket:inet | after_ready)"
check "ocr cache tries" "{\"read:$tmp/cache/model\":\"ok\",\"read:$tmp/other\":\"EACCES\",\"write:$tmp/cache/new\":\"EACCES\",\"socket:inet\":\"EPERM\"}" "$out"

# --- the preview profile: no program folder, no fonts
"$probe" helper profile --text preview > "$tmp/preview.sb"
out="$("$try" --profile "$tmp/preview.sb" "read:$libexec/tarnu-pdftext" "read:$tmp/other" "write:$tmp/new" socket:inet exec:/bin/true | after_ready)"
check "preview tries" "{\"read:$libexec/tarnu-pdftext\":\"EACCES\",\"read:$tmp/other\":\"EACCES\",\"write:$tmp/new\":\"EACCES\",\"socket:inet\":\"EPERM\",\"exec:/bin/true\":\"EPERM\"}" "$out"

finish
