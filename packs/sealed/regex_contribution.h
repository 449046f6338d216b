#pragma once
// A pack's byte-regex rules loaded into one tarnu-regex process, asked view
// list by view list which rules match; and the sealed regex worker, which
// runs the rules once in a fresh helper over a snapshot.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helperkit/helper_process.h"
#include "packs/format/regex_rule.h"
#include "packs/runtime/sealed_run.h"

namespace tarnu {

class RegexContribution {
public:
    static constexpr std::int64_t maxViewBytes = 65'536;
    static constexpr std::int64_t maxViewsBytes = 262'144;
    static constexpr std::int64_t requestCap = 2'097'152;
    static constexpr std::int64_t replyCap = 65'536;
    static constexpr double startup = 2.0;

    struct Hits {
        std::vector<std::vector<std::string>> rules;  // per view, in view order
        bool incomplete = false;
        bool operator==(const Hits&) const = default;
    };

    // Thrown by construction.
    struct LoadError {
        struct Refused {
            std::map<std::int64_t, std::string> patterns;  // rule index -> the helper's reason
            std::optional<std::string> set;
            bool operator==(const Refused&) const = default;
        };
        struct HelperFailed {
            bool operator==(const HelperFailed&) const = default;
        };
        std::variant<Refused, HelperFailed> value;
        bool operator==(const LoadError&) const = default;
    };

    // Starts the helper and loads the rules; throws LoadError.
    RegexContribution(const std::filesystem::path& helper, std::vector<RegexRule> rules);
    ~RegexContribution();
    RegexContribution(const RegexContribution&) = delete;
    RegexContribution& operator=(const RegexContribution&) = delete;

    // Which rules match each view, or nothing when the exchange failed (the
    // helper is then stopped for good). One caller at a time.
    std::optional<Hits> hits(const std::vector<std::string>& views);

    const std::vector<RegexRule>& rules() const { return rules_; }
    double deadline() const { return deadline_; }

    // The sealed regex worker: symbols[i] is the verdict of rules[i].
    static SealedRun::Worker sealedWorker(const std::filesystem::path& helper, const std::vector<RegexRule>& rules,
                                          const std::vector<std::uint8_t>& symbols);

private:
    std::optional<std::string> exchange(const std::string& message);
    void stop();

    std::shared_ptr<HelperProcess> helper_;
    std::vector<RegexRule> rules_;
    double deadline_ = 3.0;
};

}  // namespace tarnu
