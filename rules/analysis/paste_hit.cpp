// The paste-hit records and byte tests are inline (see paste_hit.h); this unit
// keeps the header self-contained under the library's own build.
#include "rules/analysis/paste_hit.h"
