#!/bin/sh
# The pieces of the gate's texts about a held project command through the
# probe: each piece with its parts in order, the language option, and a
# missing part refused with the usage status.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

check "headline vi" '"Tarnu: “demo” có dấu hiệu rủi ro: x."' "$("$probe" repo-texts riskyHeadline --lang vi demo x)"
check "headline en" '"Tarnu: “demo” looks risky: x."' "$("$probe" repo-texts riskyHeadline demo x)"
check "uncompared" '"Tarnu could not compare all dependencies in a/b"' \
  "$("$probe" repo-texts uncomparedDependencies a/b)"
check "at least one" '"t, và ít nhất 1 vấn đề khác"' "$("$probe" repo-texts atLeastOneMoreIssue --lang vi t)"
check "at least n" '"t, and at least 3 other issues"' "$("$probe" repo-texts atLeastMoreIssues t 3)"
check "one more" '"t, and 1 other issue"' "$("$probe" repo-texts oneMoreIssue t)"
check "more" '"t, và 4 vấn đề khác"' "$("$probe" repo-texts moreIssues --lang vi t 4)"
check "located" '"t (tại p)"' "$("$probe" repo-texts located --lang vi t p)"
check "turned off" \
  "\"Tarnu turned off git's fsmonitor for “p” in this terminal because it runs the project's own code. Choose “Trust This Project” in Tarnu to turn it back on.\"" \
  "$("$probe" repo-texts settingTurnedOff fsmonitor p)"
check "turned off, unlisted" \
  '"Tarnu đã tắt filter của git trong “p” ở terminal này vì nó chạy mã của chính dự án. Tarnu không liệt kê được mọi thư mục trong dự án này nên chưa tin dự án. Hãy kiểm tra lại hoặc bỏ qua cảnh báo này."' \
  "$("$probe" repo-texts settingTurnedOffUnlisted --lang vi filter p)"

status=0
"$probe" repo-texts riskyHeadline demo >/dev/null 2>&1 || status=$?
check "missing part" 2 "$status"
status=0
"$probe" repo-texts located --lang fr t p >/dev/null 2>&1 || status=$?
check "unknown language" 2 "$status"

finish
