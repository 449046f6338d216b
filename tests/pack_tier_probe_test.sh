#!/bin/sh
# Trust tiers through the probe: the bundled catalog is the native baseline,
# user-added catalogs stay untrusted even co-signed, others are trusted only
# when co-signed, and every text but the two names decodes as untrusted.
set -eu
probe="$TARNU_BIN/tarnu-probe"
. "$TARNU_SOURCE_DIR/tests/lib.sh"

tier() { "$probe" pack tier "$@" | sed -n 's/^{"tier":"\([a-zA-Z]*\)".*$/\1/p'; }

check "bundled" nativeBaseline "$(tier --catalog bundled)"
check "bundled co-signed" nativeBaseline "$(tier --catalog bundled --cosigned)"
check "linked co-signed" untrusted "$(tier --catalog linked --cosigned)"
check "local co-signed" untrusted "$(tier --catalog local --cosigned)"
check "public" untrusted "$(tier --catalog public)"
check "public co-signed" trusted "$(tier --catalog public --cosigned)"
check "feeds co-signed" trusted "$(tier --catalog tarnu-feeds --cosigned)"
check "decode Trusted" untrusted "$(tier --decode Trusted)"
check "decode empty" untrusted "$(tier --decode '')"
check "decode untrusted" untrusted "$(tier --decode untrusted)"
check "decode trusted" trusted "$(tier --decode trusted)"
finish
