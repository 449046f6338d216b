#include "helpers/tarnu-yara/yara_rules.h"

#include <yara.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace tarnu::yara {
namespace {

struct CompileNotes {
    bool haveError = false;
    int line = 0;
};

// Keeps the place of the first error the compiler reports.
void onCompileMessage(int level, const char*, int line, const YR_RULE*, const char*, void* user) {
    auto* notes = static_cast<CompileNotes*>(user);
    if (level != YARA_ERROR_LEVEL_ERROR || notes->haveError) return;
    notes->haveError = true;
    notes->line = line;
}

// Every include is refused: a pack's source is one text, and the compiler must read no other file.
const char* refuseInclude(const char*, const char*, const char*, void*) { return nullptr; }

// Modules the engine side refuses in a pack's source, refused here again in case a source slipped
// past that check: the console module writes wherever the scanner's caller logs.
constexpr const char* refusedModules[] = {"console"};

std::string errorCode(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "E%03d", number < 0 ? 0 : number % 1000);
    return text;
}

struct ScanNotes {
    std::vector<std::string> matched;
    bool saturated = false;
    bool stoppedAtLimit = false;
};

// The number of matches of every pattern is looked at once the scan is over,
// while the scanner still holds them; the engine's own cap is higher.
void countMatches(YR_SCAN_CONTEXT* context, ScanNotes& notes) {
    const YR_RULE* rule;
    yr_rules_foreach(context->rules, rule) {
        const YR_STRING* string;
        yr_rule_strings_foreach(rule, string) {
            if (static_cast<std::size_t>(context->matches[string->idx].count) >= matchCap) notes.saturated = true;
        }
    }
}

int onScanMessage(YR_SCAN_CONTEXT* context, int message, void* data, void* user) {
    auto* notes = static_cast<ScanNotes*>(user);
    switch (message) {
        case CALLBACK_MSG_TOO_MANY_MATCHES:
            // A pattern reached the engine's own limit, far past the cap:
            // the answer is decided, so the scan stops here instead of
            // recording more matches of the other patterns.
            notes->saturated = notes->stoppedAtLimit = true;
            return CALLBACK_ABORT;
        case CALLBACK_MSG_RULE_MATCHING: {
            const auto* rule = static_cast<const YR_RULE*>(data);
            if (!RULE_IS_PRIVATE(rule)) notes->matched.emplace_back(rule->identifier);
            break;
        }
        case CALLBACK_MSG_SCAN_FINISHED: countMatches(context, *notes); break;
        default: break;
    }
    return CALLBACK_CONTINUE;
}

// An imported module is an object of the namespace the source was added to.
bool importsRefusedModule(YR_COMPILER* compiler) {
    for (const char* module : refusedModules)
        if (yr_hash_table_lookup(compiler->objects_table, module, "default") != nullptr) return true;
    return false;
}

// The engine records up to a million matches of a pattern before it says so,
// and offers no hook at each match: a hundred patterns matching at every byte
// would take gigabytes before the first of them reached that limit. While a
// scan of enough data to reach the cap runs, a watcher reads the recorded
// counts every millisecond; once one reaches the cap it notes saturation and
// gives the scanner a time limit already past, which the scanner checks as it
// walks the data, so the scan stops a few thousand bytes later. The watcher
// only reads the counts and writes the time limit, each one aligned word the
// scanner reads and writes whole.
class CapWatch {
public:
    CapWatch(YR_SCANNER* scanner, std::uint32_t strings) : scanner_(scanner), strings_(strings) {
        thread_ = std::thread([this] { watch(); });
    }
    ~CapWatch() { finish(); }
    CapWatch(const CapWatch&) = delete;
    CapWatch& operator=(const CapWatch&) = delete;

    // Ends the watch once the scan is over; true when it stopped the scan.
    bool finish() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                over_ = true;
            }
            wake_.notify_one();
            thread_.join();
        }
        return stopped_;
    }

private:
    bool atCap() const {
        for (std::uint32_t k = 0; k < strings_; ++k)
            if (static_cast<std::size_t>(__atomic_load_n(&scanner_->matches[k].count, __ATOMIC_RELAXED)) >= matchCap)
                return true;
        return false;
    }

    void watch() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(1), [this] { return over_; })) {
            if (!atCap()) continue;
            stopped_ = true;
            __atomic_store_n(&scanner_->timeout, std::uint64_t{1}, __ATOMIC_RELAXED);
            return;
        }
    }

    YR_SCANNER* scanner_;
    std::uint32_t strings_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool over_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

bool hasGlobalRule(YR_RULES* rules) {
    const YR_RULE* rule;
    yr_rules_foreach(rules, rule) {
        if (RULE_IS_GLOBAL(rule)) return true;
    }
    return false;
}

}  // namespace

bool startEngine() {
    if (yr_initialize() != ERROR_SUCCESS) return false;
    // Matches keep a copy of the bytes they matched, which nothing here
    // reads; one byte each keeps a recorded match small.
    return yr_set_configuration_uint32(YR_CONFIG_MAX_MATCH_DATA, 1) == ERROR_SUCCESS;
}

std::uint64_t lineStart(std::string_view source, int line) {
    std::uint64_t at = 0;
    for (int k = 1; k < line; ++k) {
        const auto next = source.find('\n', at);
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
    return at;
}

Compiled compileRules(std::string_view source) {
    Compiled out;
    YR_COMPILER* compiler = nullptr;
    if (yr_compiler_create(&compiler) != ERROR_SUCCESS) {
        out.failure = CompileFailure{errorCode(ERROR_INSUFFICIENT_MEMORY), std::nullopt};
        return out;
    }
    CompileNotes notes;
    yr_compiler_set_callback(compiler, onCompileMessage, &notes);
    yr_compiler_set_include_callback(compiler, refuseInclude, nullptr, nullptr);
    // The source is handed over as one text; the engine wants it terminated.
    const std::string text(source);
    const int errors = yr_compiler_add_string(compiler, text.c_str(), nullptr);
    YR_RULES* rules = nullptr;
    if (errors > 0) {
        CompileFailure failure{errorCode(compiler->last_error), std::nullopt};
        if (notes.haveError && notes.line > 0) failure.at = lineStart(source, notes.line);
        out.failure = failure;
    } else if (importsRefusedModule(compiler)) {
        out.failure = CompileFailure{errorCode(ERROR_UNKNOWN_MODULE), std::nullopt};
    } else if (const int e = yr_compiler_get_rules(compiler, &rules); e != ERROR_SUCCESS) {
        out.failure = CompileFailure{errorCode(e), std::nullopt};
    } else if (hasGlobalRule(rules)) {
        // A global rule gates every other rule of the set; pack sources may not hold one.
        yr_rules_destroy(rules);
        out.failure = CompileFailure{errorCode(ERROR_INVALID_ARGUMENT), std::nullopt};
    } else {
        out.rules = std::make_unique<RuleSet>(rules);
    }
    yr_compiler_destroy(compiler);
    return out;
}

RuleSet::~RuleSet() { yr_rules_destroy(static_cast<YR_RULES*>(rules_)); }

bool RuleSet::allPublic(const std::vector<std::string>& names) const {
    std::unordered_set<std::string> publicNames;
    const YR_RULE* rule;
    yr_rules_foreach(static_cast<YR_RULES*>(rules_), rule) {
        if (!RULE_IS_PRIVATE(rule)) publicNames.emplace(rule->identifier);
    }
    for (const auto& name : names)
        if (!publicNames.contains(name)) return false;
    return true;
}

ScanOutcome RuleSet::scan(std::string_view data, int seconds) const {
    ScanOutcome out;
    YR_SCANNER* scanner = nullptr;
    if (yr_scanner_create(static_cast<YR_RULES*>(rules_), &scanner) != ERROR_SUCCESS) return out;
    ScanNotes notes;
    yr_scanner_set_callback(scanner, onScanMessage, &notes);
    yr_scanner_set_timeout(scanner, seconds);
    yr_scanner_set_flags(scanner, SCAN_FLAGS_REPORT_RULES_MATCHING);
    // A pattern matches at most once at each offset, so shorter data never
    // reaches the cap and needs no watch.
    const std::uint32_t strings = static_cast<YR_RULES*>(rules_)->num_strings;
    std::optional<CapWatch> watch;
    if (data.size() >= matchCap && strings > 0) watch.emplace(scanner, strings);
    const int result = yr_scanner_scan_mem(scanner, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    if (watch && watch->finish()) notes.saturated = notes.stoppedAtLimit = true;
    watch.reset();
    yr_scanner_destroy(scanner);
    // A scan stopped at the cap or at the engine's limit ends with an error of
    // its own; its answer was decided when it stopped.
    if (result != ERROR_SUCCESS && !notes.stoppedAtLimit) return out;
    if (notes.saturated) {
        out.kind = ScanOutcome::Kind::saturated;
        return out;
    }
    out.kind = ScanOutcome::Kind::done;
    out.matched = std::move(notes.matched);
    return out;
}

}  // namespace tarnu::yara
