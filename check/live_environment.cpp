// The real program's environment. Kept apart from the checker's logic so
// that tests link only the doubles they use.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include "check/check_environment.h"
#include "check/process_io.h"
#include "core/base/identity.h"
#include "core/foundation/language.h"
#include "ledger/sealed_ledger.h"
#include "paste/seals/held_spool.h"
#include "rules/analysis/paste_analyzer.h"

extern char** environ;

namespace tarnu {

// Looks in the user's own ledger directory and hands an absent key straight on. Callers treat
// absence as a normal outcome: without a key there is no held record, no proof event and no window
// token, while the check itself still answers.
std::optional<SymmetricKey> ledgerKey(std::string_view purpose) {
    return SealedLedger::existingDerivedKey(SealedLedger::userDirectory(), purpose);
}

CheckEnvironment liveEnvironment(Instant startTime) {
    CheckEnvironment env;
    env.clock = &Clock::system();
    env.startTime = startTime;
    env.readInput = [](std::int64_t wanted) -> std::expected<std::optional<std::string>, std::error_code> {
        auto bytes = CheckIO::readStandardInput(static_cast<std::size_t>(wanted));
        // The error code comes from errno, so it has to be read right after the failed call,
        // before anything else can overwrite it.
        if (!bytes) return std::unexpected(std::error_code(errno, std::generic_category()));
        // An empty read becomes a successful result holding no value, which keeps the end of input
        // apart from both an error and a chunk of bytes.
        if (bytes->empty()) return std::optional<std::string>{};
        return std::optional<std::string>(std::move(*bytes));
    };
    env.writeOutput = [](std::string_view text) { CheckIO::writeStandardOutput(text); };
    env.writeError = [](std::string_view text) { CheckIO::writeStandardError(text); };
    env.exit = [](std::int32_t status) { CheckIO::endProcess(status); };
    env.park = [] {
        // pause returns once a signal handler has run, so the loop puts the thread back to sleep.
        // Other threads keep running and can still end the process.
        for (;;) ::pause();
    };
    env.ledgerKey = [](std::string_view purpose) { return ledgerKey(purpose); };
    env.analyze = [](std::string_view text, std::optional<bool> comments) {
        return PasteAnalyzer::analyze(text, comments);
    };
    env.storeHeld = [](const PasteHeldRecord& record) {
        const auto json = record.encoded();
        // A record that cannot be encoded counts as not stored, and the spool is then not touched.
        return json && PasteHeldSpool::live().writeEncoded(record.ref, *json, std::chrono::system_clock::now());
    };
    env.notifications = &DistributedNotifications::standard();
    env.getenv = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // An unset variable gives no value, while one set to nothing gives an empty string.
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    env.preferredLanguages = [] { return tarnu::preferredLanguages(); };
    env.wallSeconds = [] {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    };
    env.currentDirectory = [] {
        std::string path(4096, '\0');
        // The buffer starts at 4096 bytes and doubles only while getcwd reports ERANGE: 8192,
        // 16384 and so on up to 1 MiB. Failing at that size, or for another reason, gives an empty
        // path.
        while (::getcwd(path.data(), path.size()) == nullptr) {
            if (errno != ERANGE || path.size() >= (std::size_t{1} << 20)) return std::string();
            path.resize(path.size() * 2);
        }
        // Cuts the string at the terminator getcwd wrote, since the rest of the buffer is still
        // zero bytes.
        path.resize(std::char_traits<char>::length(path.c_str()));
        return path;
    };
    env.home = [] { return TarnuIdentity::homeFolder(); };
    env.environment = [] {
        std::map<std::string, std::string> all;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            const std::size_t eq = text.find('=');
            // Entries without an equals sign are skipped. The split is at the first one, so A=b=c
            // gives the name A and the value b=c; for a repeated name, emplace keeps the first
            // entry.
            if (eq == std::string_view::npos) continue;
            all.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
        }
        return all;
    };
    return env;
}

}  // namespace tarnu
