#pragma once
// Stand-in helpers for the tests: a shell script that writes given bytes
// (a ready frame and an answer), keeps a given number of input bytes in a
// file and exits with a given status.
#include <filesystem>
#include <fstream>
#include <string>

#include "helperkit/frame_codec.h"
#include "tests/support/temp_dir.h"

namespace tarnu::sealedtest {

inline std::string frame(const std::string& payload) { return FrameCodec::encode(payload, 1 << 30).value(); }

struct ScriptHelper {
    std::filesystem::path program;
    std::filesystem::path input;    // what it read
    std::filesystem::path started;  // exists once it ran
};

// Writes the ready frame and `output`, reads `keep` input bytes into
// `input` (all of it until the end when `keep` is negative), exits `status`.
inline ScriptHelper scriptHelper(const testing::TempDir& dir, const std::string& name, const std::string& output,
                                 long keep, int status, bool answerAfterInput = false) {
    ScriptHelper h{dir / name, dir / (name + ".in"), dir / (name + ".started")};
    dir.write(name + ".out", frame("ready") + (answerAfterInput ? "" : output));
    dir.write(name + ".answer", answerAfterInput ? output : "");
    const std::string read = keep < 0 ? "/bin/cat > '" + h.input.string() + "'"
                                      : "/usr/bin/head -c " + std::to_string(keep) + " > '" + h.input.string() + "'";
    std::ofstream(h.program) << "#!/bin/sh\n: > '" << h.started.string() << "'\n/bin/cat '"
                             << (dir / (name + ".out")).string() << "'\n" << read << "\n/bin/cat '"
                             << (dir / (name + ".answer")).string() << "'\nexit " << status << "\n";
    std::filesystem::permissions(h.program, std::filesystem::perms(0755));
    return h;
}

}  // namespace tarnu::sealedtest
