#pragma once
// The shell grammar: the data-flow passes over one scanned command line. The
// namespace gathers the passes (each in a header of its own); this header
// holds the state one analysis shares between its passes, `Read`, and the
// device-socket pattern several passes use.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <unicode/regex.h>

#include "rules/analysis/paste_hit.h"
#include "rules/shell/paste_work_budget.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::ShellGrammar {

// The state of one grammar analysis, shared by reference between its passes
// and dropped at the end of the call. One thread at a time.
class Read {
public:
    // An absent budget means unbounded work.
    explicit Read(std::shared_ptr<PasteWorkBudget> work = nullptr) : work(std::move(work)) {}
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    const std::shared_ptr<PasteWorkBudget> work;
    bool hasDollar = false;               // the scan's input holds a "$"
    std::vector<PasteHit> rawDisguises;   // disguise hits found before the stage walk
    bool preparedDisguises = false;

    // A nested scan came back cut short, or reusing a memoised one could not
    // be paid for. Never cleared.
    bool stopped() const { return stopped_; }
    void stop() { stopped_ = true; }
    // Stopped, or the budget is exhausted.
    bool isStopped() const { return stopped_ || (work && work->isExhausted()); }
    // Charges the budget; succeeds when there is none.
    bool spend(std::int64_t bytes, std::int64_t steps) { return !work || work->spend(bytes, steps); }

    // The scan of a text, memoised per text and comment flag for the call.
    // A memo hit costs the text's bytes. The reference lives as long as this
    // Read.
    const ShellScan& scan(std::string_view text, bool honourComments);
    // Whether the text, read as a script body, reaches a downloader
    // (memoised per text).
    bool reachesDownloader(std::string_view text);

    // The memo of the downloader-body test; written only while the analysis
    // goes on.
    std::optional<bool> memoisedMention(std::string_view text) const {
        if (auto it = mentions_.find(text); it != mentions_.end()) return it->second;
        return std::nullopt;
    }
    void rememberMention(std::string_view text, bool value) { mentions_.emplace(std::string(text), value); }

    std::size_t scanMemoCount() const { return scans_.size(); }
    std::size_t mentionMemoCount() const { return mentions_.size(); }

private:
    struct BytesHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    template <typename V>
    using ByBytes = std::unordered_map<std::string, V, BytesHash, std::equal_to<>>;

    bool stopped_ = false;
    ByBytes<ShellScan> scans_;
    ByBytes<bool> mentions_;
};

// "/dev/(tcp|udp)/<host>/<port>", compiled once with no options.
const icu::RegexPattern& deviceSocket();
// Whether a plain search of deviceSocket() finds a match in `text`. Every
// match begins with the literal "/dev/", so a text without it is answered
// without compiling or running the pattern.
bool findsDeviceSocket(std::string_view text);
inline constexpr std::string_view kDeviceSocketPattern = "/dev/(tcp|udp)/[0-9a-zA-Z._-]+/[0-9]+";

}  // namespace tarnu::ShellGrammar
