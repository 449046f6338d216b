// The frames of the SQL helper: requests, responses and single values. What
// decodes and encodes again decodes to the same record.
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "sqlprotocol/sql_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    const auto again = [](const auto& decoded, auto decode) {
        if (!decoded) return;
        const std::optional<std::string> text = encodeJSON(*decoded);
        if (!text) return;
        const auto back = decode(*text);
        if (!back || !(*back == *decoded)) std::abort();
    };
    again(decodeSQLRequest(t), decodeSQLRequest);
    again(decodeSQLResponse(t), decodeSQLResponse);
    again(decodeSQLValue(t), decodeSQLValue);
    parseSQLFailure(t);
    return 0;
}
