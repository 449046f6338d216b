#!/bin/sh
# Every include runs downward by folder: core/base includes nothing of the
# project above it, the platform stand-ins include core/base alone of core/,
# and nothing below core/foundation includes it.
set -eu
. "$TARNU_SOURCE_DIR/tests/lib.sh"
cd "$TARNU_SOURCE_DIR"
bad=""
for file in platform/*.h platform/*.cpp; do
  case "$file" in *_test.cpp) continue ;; esac
  for header in $(sed -n 's/^#include "\(core\/[^"]*\)".*/\1/p' "$file"); do
    case "$header" in core/base/*) ;; *) bad="$bad $file:$header" ;; esac
  done
done
check "platform includes only core/base" "" "$bad"
bad=""
for file in core/base/*.h core/base/*.cpp; do
  case "$file" in *_test.cpp) continue ;; esac
  for header in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file"); do
    case "$header" in core/base/*) ;; *) bad="$bad $file:$header" ;; esac
  done
done
check "core/base includes nothing above it" "" "$bad"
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
