#!/bin/sh
# The platform stand-ins and core/foundation include each other only one way:
# the stand-ins build on the base of core/foundation alone (the files of
# tarnu_core_foundation_base and header-only helpers that include nothing of
# the project), and that base includes no stand-in.
set -eu
. "$TARNU_SOURCE_DIR/tests/lib.sh"
cd "$TARNU_SOURCE_DIR"
base="base64 canonical_path clock identity private_files secure_random unicode text_units json_nesting uuid"
allowed() {
  for name in $base; do [ "$1" = "core/foundation/$name.h" ] && return 0; done
  return 1
}
bad=""
for file in platform/*.h platform/*.cpp; do
  case "$file" in *_test.cpp) continue ;; esac
  for header in $(sed -n 's/^#include "\(core\/[^"]*\)".*/\1/p' "$file"); do
    allowed "$header" || bad="$bad $file:$header"
  done
done
check "platform includes only the foundation base" "" "$bad"
bad=""
for name in $base; do
  for file in core/foundation/$name.h core/foundation/$name.cpp; do
    [ -f "$file" ] || continue
    for header in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file"); do
      case "$header" in
        core/foundation/*) allowed "$header" || bad="$bad $file:$header" ;;
        *) bad="$bad $file:$header" ;;
      esac
    done
  done
done
check "the foundation base includes nothing above it" "" "$bad"
# The rules decide; the paste floor above them seals and spools what they
# decide. Nothing of the rules reaches up into it.
bad=""
for file in $(find rules -name '*.h' -o -name '*.cpp'); do
  for header in $(sed -n 's/^#include "\(paste\/[^"]*\)".*/\1/p' "$file"); do
    bad="$bad $file:$header"
  done
done
check "the rules include nothing of the paste floor" "" "$bad"
finish
