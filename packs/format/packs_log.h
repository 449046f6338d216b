#pragma once
// The "packs" category of the log, written by every library of the packs
// floor. It lives with the pack format, the lowest of them, so each one
// above reaches it without a new link.
#include "platform/log.h"

namespace tarnu {

const log::Logger& packsLogger();

}  // namespace tarnu
