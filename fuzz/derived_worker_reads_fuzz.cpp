// What the derived worker reads of its plug-in host: each target is built
// with the name of what it reads its input as (TARNU_FUZZ_FILE). "frames":
// the host's output as a stream of helper frames under the message cap, each
// payload (and the whole input as one payload) through the load reply and
// run message readers. "status": the text of a /proc status, through the
// footprint sum.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "helperkit/frame_codec.h"
#include "helperkit/helper_process.h"
#include "packs/runtime/derived_frames.h"

namespace {

using namespace tarnu;

void readPayload(std::string_view payload) {
    (void)DerivedFrames::isLoaded(payload);
    (void)DerivedFrames::message(payload);
}

void readFrames(std::string_view input) {
    readPayload(input);
    std::size_t at = 0;
    const FrameCodec::ByteSource source = [&](std::int64_t count) {
        const std::size_t n = std::min(static_cast<std::size_t>(count), input.size() - at);
        std::string out(input.substr(at, n));
        at += n;
        return out;
    };
    for (;;) {
        const auto frame = FrameCodec::read(static_cast<std::int64_t>(DerivedFrames::messageCap), source);
        if (!frame || !*frame) break;
        if ((*frame)->size() > DerivedFrames::messageCap) __builtin_trap();
        readPayload(**frame);
    }
}

void readStatus(std::string_view text) {
    const auto footprint = HelperProcess::footprintOf(text);
    // Three numbers of at most 2^50 KiB each.
    if (footprint && *footprint > (std::uint64_t{3} << 60)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tarnu::fuzz::text(data, size);
    const std::string_view as = TARNU_FUZZ_FILE;
    if (as == "frames")
        readFrames(input);
    else if (as == "status")
        readStatus(input);
    else
        __builtin_trap();  // a target built for a name no reader takes
    return 0;
}
