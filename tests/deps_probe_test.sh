#!/bin/sh
# The dependency readers through the probe: one file read by the reader its
# name picks, from a path or from standard input under a given name.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

printf '{"name":"app","dependencies":{"left-pad":"1.3.0","forked":"github:expessjs/forked"}}' > "$tmp/package.json"
check "package.json" \
  '{"file":"package.json","complete":null,"packages":[{"eco":"npm","name":"left-pad","version":"1.3.0"}],"remotes":[{"host":null,"imitates":"expressjs","installs":false,"integrity":false,"owner":"expessjs","source":"git","url":"github:expessjs/forked","what":"forked"}],"root":{"isPrivate":false,"name":"app","version":null}}' \
  "$("$probe" deps read "$tmp/package.json")"

check "go.sum from standard input" \
  '{"file":"go.sum","complete":false,"packages":[{"eco":"go","name":"example.com/a","version":null}],"remotes":[]}' \
  "$(printf 'example.com/a v1.0.0\n' | "$probe" deps read --as go.sum)"

check "registry tarball over http" \
  '{"file":"yarn.lock","complete":true,"packages":[{"eco":"npm","name":"h","version":"1.0.0"}],"remotes":[]}' \
  "$(printf 'h@^1.0.0:\n  version "1.0.0"\n  resolved "http://registry.yarnpkg.com/h/-/h-1.0.0.tgz#x"\n' | "$probe" deps read --as yarn.lock -)"

# A registry's own tarball names the package it installs; folders on this
# machine are neither git nor registry sources.
printf '{"name":"app","dependencies":{"chalk":"https://registry.npmjs.org/chalk/-/chalk-5.6.1.tgz","b":"../b","a":"./libs/a","c":"/abs/c","d":"~/x"}}' > "$tmp/package.json"
check "package.json with a registry tarball and folders" \
  '{"file":"package.json","complete":null,"packages":[{"eco":"npm","name":"chalk","version":"5.6.1"}],"remotes":[],"root":{"isPrivate":false,"name":"app","version":null}}' \
  "$("$probe" deps read "$tmp/package.json")"

if "$probe" deps read --as notes.txt < /dev/null >/dev/null 2>&1; then
  echo "FAIL a name no reader reads was accepted"
  failures=$((failures + 1))
fi

finish
echo "deps probe: all checks passed"
