// Probe operations on sealed files: seal standard input into a file, and
// read a sealed file back as found, absent or unverified.
#include <cstdint>
#include <iostream>
#include <vector>

#include "core/foundation/ordered_document.h"
#include "core/foundation/sealed_file.h"
#include "core/base/unicode.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

// Decodes the mandatory hexadecimal key into bytes for both commands, so a file written with a key
// can be read back with the same argument. `write` seals standard input into the path, and `read`
// opens it again and names one of three states.
std::vector<std::uint8_t> keyArgument(Args& args) {
    const std::string key = parseHex(args.requiredOption("--key-hex"), "--key-hex");
    return {key.begin(), key.end()};
}

const Command write{"sealed", "write", "--key-hex K PATH < body", [](Args& args) {
    const auto key = keyArgument(args);
    const std::string path = args.requiredPositional("PATH");
    args.done();
    const bool written = SealedFile::write(readInput(), path, key);
    printJson({{"written", written}});
    // A failed write shows both in the JSON and as exit code 1, so a script can check either.
    return written ? 0 : 1;
}};

const Command read{"sealed", "read", "--key-hex K PATH", [](Args& args) {
    const auto key = keyArgument(args);
    const std::string path = args.requiredPositional("PATH");
    args.done();
    const auto result = SealedFile::read(path, key);
    // The body is printed only when the file verified. Otherwise a missing file and one that did
    // not verify are told apart by state, and the exit code is 0 in every case.
    if (const std::string* body = result.bodyIfVerified()) {
        // Bytes that are not valid UTF-8 are repaired for JSON, so such a body does not print byte
        // for byte.
        printOrdered({{"state", "found"}, {"body", unicode::repairUtf8(*body)}});
    } else {
        printOrdered({{"state", result.isAbsent() ? "absent" : "unverified"}});
    }
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
