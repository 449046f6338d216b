/*
 * Holds one "packs" logger, built on the first call.
 */
#include "packs/format/packs_log.h"

namespace tarnu {

const log::Logger& packsLogger() {
    static const log::Logger instance("packs");
    return instance;
}

}  // namespace tarnu
