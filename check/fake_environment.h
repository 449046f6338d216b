#pragma once
// Test double of the checker's environment: a manual clock, standard input
// from a text (or a scripted reader), captured output, a recorded exit, a
// real ledger and spool in a temporary home, and recorded notifications.
// Header-only; used by the tests of this folder.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/check_environment.h"
#include "ledger/sealed_ledger.h"
#include "paste/seals/held_spool.h"
#include "tests/support/temp_dir.h"

namespace tarnu::testing {

class FakeChecker {
public:
    FakeChecker() {
        env.clock = &clock;
        env.startTime = clock.now();
        env.readInput = [this](std::int64_t wanted) -> std::expected<std::optional<std::string>, std::error_code> {
            ++reads;
            if (onRead) onRead();
            if (failRead) return std::unexpected(std::make_error_code(std::errc::io_error));
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(wanted), input.size() - offset);
            if (n == 0) return std::optional<std::string>{};
            std::string chunk = input.substr(offset, n);
            offset += n;
            return std::optional<std::string>(std::move(chunk));
        };
        env.writeOutput = [this](std::string_view text) {
            std::lock_guard lock(mutex);
            out += text;
        };
        env.writeError = [this](std::string_view text) {
            std::lock_guard lock(mutex);
            err += text;
        };
        env.exit = [this](std::int32_t status) {
            std::lock_guard lock(mutex);
            statuses.push_back(status);
            ended.notify_all();
        };
        env.park = [] {};
        env.ledgerKey = [this](std::string_view purpose) {
            return SealedLedger::existingDerivedKey(SealedLedger::standardDirectory(home.path()), purpose);
        };
        env.analyze = [this](std::string_view text, std::optional<bool> comments) {
            analyzed.emplace_back(text);
            commentsSeen.push_back(comments);
            return verdict;
        };
        env.storeHeld = [this](const PasteHeldRecord& record) {
            const auto json = record.encoded();
            return json && spool().writeEncoded(record.ref, *json, std::chrono::system_clock::now());
        };
        env.notifications = &notifications;
        env.getenv = [this](const char* name) -> std::optional<std::string> {
            const auto it = variables.find(name);
            if (it == variables.end()) return std::nullopt;
            return it->second;
        };
        env.preferredLanguages = [this] { return preferred; };
        env.wallSeconds = [this] { return wallSeconds; };
        // The record write here is quick, but a loaded machine can stretch it
        // past the checker's real 50 ms wait; the worker would then outlive
        // this fake. Tests of the slow path set the wait themselves.
        env.heldWait = std::chrono::minutes(1);
    }

    // Makes the device key, as the desktop application does.
    void createDeviceKey() {
        auto ledger = SealedLedger::standard(home.path());
        ASSERT_TRUE(ledger.derivedKey("setup").has_value());
    }
    std::optional<SymmetricKey> key(std::string_view purpose) const { return env.ledgerKey(purpose); }
    PasteHeldSpool spool() const { return PasteHeldSpool::live(home.path()); }

    // The file names in the spool folder.
    std::vector<std::string> spooled() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(spool().directory, ec))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Waits (on the test's own condition, not a clock) for the first exit.
    std::int32_t awaitExit() {
        std::unique_lock lock(mutex);
        ended.wait(lock, [this] { return !statuses.empty(); });
        return statuses.front();
    }
    std::vector<std::int32_t> exits() {
        std::lock_guard lock(mutex);
        return statuses;
    }
    std::string output() {
        std::lock_guard lock(mutex);
        return out;
    }
    std::string errors() {
        std::lock_guard lock(mutex);
        return err;
    }

    TempDir home;
    ManualClock clock;
    CheckEnvironment env;
    RecordingNotifications notifications;

    std::string input;
    std::size_t offset = 0;
    bool failRead = false;
    int reads = 0;
    std::function<void()> onRead;

    PasteVerdict verdict = PasteVerdict::ok;
    std::vector<std::string> analyzed;
    std::vector<std::optional<bool>> commentsSeen;

    std::map<std::string, std::string> variables;
    std::vector<std::string> preferred{"en-US"};
    std::int64_t wallSeconds = 1700000000;

private:
    std::mutex mutex;
    std::condition_variable ended;
    std::string out;
    std::string err;
    std::vector<std::int32_t> statuses;
};

}  // namespace tarnu::testing
