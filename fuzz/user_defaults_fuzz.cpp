// The user-defaults document reader: the input is a domain's document as
// read from its file, checked and parsed as the file store does, and every
// key is then read with each typed read, as callers read them; what a write
// would publish of it reads back the same.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "core/base/json_nesting.h"
#include "platform/defaults.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view bytes = fuzz::text(data, size);
    // The file store never asks about an empty file (it holds nothing) nor
    // about one past the cap (unreadable).
    if (bytes.empty() || bytes.size() > FileUserDefaults::maxDocumentSize) return 0;
    const log::Capture quiet;  // a damaged document is logged; not to the system log here
    const auto keys = FileUserDefaults::documentKeys(bytes, "fuzz.json");
    if (!keys) return 0;
    if (!keys->is_object()) __builtin_trap();
    const MemoryUserDefaults store(*keys);
    for (const auto& [key, value] : keys->items()) {
        (void)store.boolean(key);
        (void)store.integer(key);
        (void)store.number(key);
        (void)store.string(key);
        (void)store.data(key);
    }
    // What a write publishes: the document again, as text. The store
    // publishes it only within the reader's cap and nesting bound, and what
    // it publishes then reads back as the same keys.
    try {
        const std::string text = keys->dump(2) + "\n";
        if (text.size() <= FileUserDefaults::maxDocumentSize && JsonNesting::within(text, FileUserDefaults::maxNesting)) {
            const auto again = FileUserDefaults::documentKeys(text, "fuzz.json");
            if (!again || *again != *keys) __builtin_trap();
        }
    } catch (const nlohmann::json::exception&) {
        // The store refuses such a write and keeps the document.
    }
    return 0;
}
