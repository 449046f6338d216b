// JSON with comments, with and without the source map, and the command
// texts of every top-level value.
#include "fuzz/fuzz_input.h"
#include "rules/project-files/jsonc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    JSONC::parse(t, false);
    const JSONC::Parsed mapped = JSONC::parse(t, true);
    (void)mapped;
    if (const auto object = JSONC::object(t)) {
        for (const auto& [key, value] : object->members()) {
            JSONC::commands(&value);
            object->find(key);
        }
    }
    if (const auto value = JSONC::topLevelValue(t)) JSONC::commands(&*value);
    return 0;
}
