#pragma once
// Everything the checker touches outside its own memory, as functions and
// objects the program fills with the real ones (`liveEnvironment`) and tests
// with doubles: the clock and the start instant, standard input and output,
// the process end, the ledger keys, the analysis, the held-paste spool, the
// notification centre, the environment variables, the wall clock, and the
// repository gate with the folders it starts from.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/repo_services.h"
#include "core/base/clock.h"
#include "ledger/symmetric_key.h"
#include "platform/notify.h"
#include "rules/analysis/held_paste_record.h"
#include "rules/analysis/paste_input.h"
#include "rules/analysis/paste_verdict.h"

namespace tarnu {

struct CheckEnvironment {
    // The continuous clock, and the instant the process started on it.
    const Clock* clock = nullptr;
    Instant startTime{};

    // The chunk reader of standard input.
    PasteInput::Chunk readInput;
    // Unbuffered writes of standard output and standard error.
    std::function<void(std::string_view)> writeOutput;
    std::function<void(std::string_view)> writeError;
    // Ends the process with a status. Any thread may call it; in the program
    // it never returns.
    std::function<void(std::int32_t)> exit;
    // Waits for the end of the process (the program blocks for good; a test
    // returns at once).
    std::function<void()> park;

    // The existing derived key of a purpose; never creates a key.
    std::function<std::optional<SymmetricKey>(std::string_view purpose)> ledgerKey;
    // The paste analysis.
    std::function<PasteVerdict(std::string_view text, std::optional<bool> comments)> analyze;
    // Stores a held-paste record in the spool; true when it is in place.
    std::function<bool(const PasteHeldRecord& record)> storeHeld;
    // How long a held write may take before the event goes out without it.
    std::chrono::milliseconds heldWait{PasteHeldRecord::buildMilliseconds};
    // The distributed notification centre.
    DistributedNotifications* notifications = nullptr;

    // One environment variable (absent when unset).
    std::function<std::optional<std::string>(const char* name)> getenv;
    // The user's preferred languages, in order.
    std::function<std::vector<std::string>()> preferredLanguages;
    // Wall-clock seconds since 1970, the fraction dropped.
    std::function<std::int64_t()> wallSeconds;

    // The repository gate; absent, repository mode answers with the usage
    // text, which the shell integration reads as "let the line run".
    const RepoServices* repo = nullptr;
    // The process's current directory (empty when it cannot be read), the
    // user's home folder and the whole environment.
    std::function<std::string()> currentDirectory;
    std::function<std::filesystem::path()> home;
    std::function<std::map<std::string, std::string>()> environment;
    // A debug build of the checker: the test stall variable is honoured and
    // a stalled run posts nothing.
    bool debug = false;
};

// The environment of the real program, started at `startTime`.
CheckEnvironment liveEnvironment(Instant startTime);

// The existing derived key of `purpose` in the current user's ledger folder.
std::optional<SymmetricKey> ledgerKey(std::string_view purpose);

}  // namespace tarnu
