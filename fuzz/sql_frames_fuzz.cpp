// The frames of the SQL helper: requests, responses and single values.
#include "fuzz/fuzz_input.h"
#include "sqlprotocol/sql_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    decodeSQLRequest(t);
    decodeSQLResponse(t);
    decodeSQLValue(t);
    parseSQLFailure(t);
    return 0;
}
