// The YARA helper's requests in each of its three modes.
#include "fuzz/fuzz_input.h"
#include "helpers/tarnu-yara/yara_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu::yara;
    const std::string_view t = tarnu::fuzz::text(data, size);
    for (Mode mode : {Mode::compile, Mode::seal, Mode::scan}) decodeRequest(t, mode);
    return 0;
}
