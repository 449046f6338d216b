// The entry of a fuzz target built without libFuzzer (TARNU_BUILD_FUZZ_REPLAY):
// each file named on the command line, or standard input when none is, is
// read whole and handed to the target once. It measures a reader on given
// inputs under the compiler and sanitizers of the build at hand.
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int replay(std::istream& in) {
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    // A fixed mmap threshold: glibc otherwise raises it to the size of each
    // large block freed, so a target that reads its input several times
    // builds its later reads on the heap, which keeps every page it grew
    // by. Fixed, the memory one read frees is given back before the next,
    // and the peak measured is that of the largest read.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    if (argc < 2) {
        std::ios::sync_with_stdio(false);
        return replay(std::cin);
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 2;
        }
        if (replay(in) != 0) return 1;
    }
    return 0;
}
