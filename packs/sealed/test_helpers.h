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

#include <future>

#include "core/async/executor.h"
#include "core/async/task.h"

namespace tarnu::sealedtest {

// The value of a task run on the shared pool, waited for on this thread.
template <typename T>
T await(Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    detach([](Task<T> inner, std::shared_ptr<std::promise<T>> into) -> Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(inner);
            into->set_value();
        } else {
            into->set_value(co_await std::move(inner));
        }
    }(std::move(task), promise), ThreadPool::shared());
    return future.get();
}

}  // namespace tarnu::sealedtest
