#include "core/guard-host/paste_publication.h"

#include <atomic>

namespace tarnu {

namespace {
// The ordinal of the latest intent of this process; 0 before the first.
std::atomic<std::uint64_t> nextPasteIntentOrdinal{0};
}  // namespace

PasteToggleIntent::PasteToggleIntent(Uuid hostID, bool enabled)
    : hostID_(hostID), ordinal_(nextPasteIntentOrdinal.fetch_add(1, std::memory_order_relaxed) + 1),
      enabled_(enabled) {}

}  // namespace tarnu
