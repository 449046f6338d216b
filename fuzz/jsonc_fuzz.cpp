// JSON with comments, with and without the source map (which must not change
// what is read), and the command texts of every top-level value.
#include <algorithm>
#include <cstdlib>
#include "fuzz/fuzz_input.h"
#include "rules/project-files/jsonc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    const JSONC::Parsed plain = JSONC::parse(t, false);
    const JSONC::Parsed mapped = JSONC::parse(t, true);
    // A not-a-number value (the words nan and inf are numbers here, with an
    // issue) is never equal to itself, so only the issues compare then.
    const bool nonFinite = std::any_of(plain.issues.begin(), plain.issues.end(), [](const JSONC::Issue& issue) {
        return issue.kind == JSONC::Issue::Kind::numberOverflow;
    });
    if ((!nonFinite && plain.object != mapped.object) || plain.issues != mapped.issues ||
        plain.malformed != mapped.malformed)
        std::abort();
    if (const auto object = JSONC::object(t)) {
        for (const auto& [key, value] : object->members()) {
            JSONC::commands(&value);
            object->find(key);
        }
    }
    if (const auto value = JSONC::topLevelValue(t)) JSONC::commands(&*value);
    return 0;
}
