#pragma once
// What the tests of the derived worker and runtime share: the scripted
// stand-in host linked under a name of its own beside its script, brokers
// whose answers a test sets, and waits for a state (a file, a count).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/async/task_clock.h"
#include "packs/runtime/broker_request.h"

namespace tarnu::derivedtest {

// The folders made by `freshFolder`, removed when the test process ends.
struct FreshFolders {
    std::mutex mutex;
    std::vector<std::filesystem::path> made;
    ~FreshFolders() {
        for (const auto& folder : made) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
};

// A fresh folder of this test process.
inline std::filesystem::path freshFolder(const std::string& name) {
    static std::atomic<int> counter{0};
    static FreshFolders folders;
    const auto folder = std::filesystem::path(::testing::TempDir()) /
                        ("derived_" + name + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::lock_guard lock(folders.mutex);
    folders.made.push_back(folder);
    return folder;
}

// The stand-in host under `folder`/host, following `script`.
inline std::string scriptedHost(const std::filesystem::path& folder, const std::string& script) {
    const auto host = folder / "host";
    std::filesystem::create_symlink(TARNU_FAKE_PLUGIN_HOST, host);
    std::ofstream(host.string() + ".script") << script;
    return host.string();
}

// The script lines of a host that comes up and loads.
inline const std::string loads = "ready\nread\nread\nwrite {\"ok\":true}\n";

// Waits until `done` holds (the state comes from another thread or process),
// for up to a minute so that a loaded machine does not fail it.
inline bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 60'000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

inline bool lines(const std::filesystem::path& file, std::vector<std::string>& out) {
    out.clear();
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return true;
}

// Brokers whose answer to each request a test sets; a request with no
// answer function waits until it is cancelled.
class Brokers final : public PluginBrokers {
public:
    using Answering = std::function<std::optional<StrictJSON::JSONValue>(const BrokerRequest&)>;
    explicit Brokers(std::shared_ptr<TaskClock> clock) : clock_(std::move(clock)) {}

    Task<bool> begin(DerivedRun run, BrokerSetup setup) override {
        {
            std::lock_guard lock(mutex);
            begun.push_back(run);
            setups.push_back(setup.deadline);
        }
        co_return admit;
    }
    Task<std::optional<StrictJSON::JSONValue>> answer(BrokerRequest request, DerivedRun) override {
        Answering answering;
        {
            std::lock_guard lock(mutex);
            asked.push_back(request);
            answering = answers;
        }
        if (answering) co_return answering(request);
        waiting.fetch_add(1);
        co_await sleepFor(*clock_, std::chrono::hours(24));
        co_return std::nullopt;
    }
    Task<bool> finish(DerivedRun run) override {
        {
            std::lock_guard lock(mutex);
            finished.push_back(run);
        }
        co_return aiAssisted;
    }

    std::size_t askedCount() {
        std::lock_guard lock(mutex);
        return asked.size();
    }

    std::mutex mutex;
    Answering answers;
    bool admit = true;
    bool aiAssisted = false;
    std::vector<DerivedRun> begun;
    std::vector<Instant> setups;
    std::vector<BrokerRequest> asked;
    std::vector<DerivedRun> finished;
    std::atomic<int> waiting{0};

private:
    std::shared_ptr<TaskClock> clock_;
};

}  // namespace tarnu::derivedtest
