// The plug-in host's frames: the parent's requests and broker replies, and
// what a detector hands back (call bodies and outputs), over its strict JSON
// reader. What the reader accepts is standard JSON (a general reader accepts
// it too, numbers past a double's range aside), and what the writer writes
// of it reads back the same.
#include <cstdlib>
#include <set>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/general_json.h"
#include "helpers/tarnu-plugin-host/json.h"
#include "helpers/tarnu-plugin-host/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu::pluginhost;
    static const std::set<std::string> minted{"tok-1", "tok-2"};
    const std::string_view t = tarnu::fuzz::text(data, size);
    if (const auto json = readJson(t)) {
        tarnu::fuzz::requireGeneralJson(t);
        std::string out;
        writeJson(out, *json);
        const auto again = readJson(out);
        if (!again || toText(*again) != out) std::abort();
        mintedToken(*json);
    }
    checkStructure(t);
    parseRequest(t);
    decodeReply(t);
    for (int index = 0; index < 3; ++index)
        if (const auto body = decodeBody(t, index)) writeCall(1, *body);
    if (const auto output = decodeOutput(t, minted)) writeDone(output->findings, false);
    return 0;
}
