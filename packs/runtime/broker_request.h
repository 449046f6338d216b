#pragma once
// What a pack's detector asks for while it runs, who runs it as the brokers
// see it, and the broker sets that answer: a query's rows, an evidence token
// or a classification of facts. A broker that cannot answer gives no answer;
// the detector then gets a null reply.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/async/task.h"
#include "core/findings/pack_identity.h"
#include "core/base/clock.h"
#include "core/base/uuid.h"
#include "packs/format/capability.h"
#include "packs/format/json_value.h"
#include "packs/trust/loaded_pack.h"

namespace tarnu {

struct BrokerRequest {
    // A positional parameter of a query call.
    struct Param {
        struct Int {
            std::int64_t value = 0;
            bool operator==(const Int&) const = default;
        };
        struct Bool {
            bool value = false;
            bool operator==(const Bool&) const = default;
        };
        struct Code {
            std::string value;  // a rule name
            bool operator==(const Code&) const = default;
        };
        std::variant<Int, Bool, Code> value;
        static Param int_(std::int64_t v) { return {Int{v}}; }
        static Param bool_(bool v) { return {Bool{v}}; }
        static Param code(std::string v) { return {Code{std::move(v)}}; }
        bool operator==(const Param&) const = default;
    };
    // One fact of a classification call.
    struct Fact {
        struct Code {
            std::string value;  // a rule name
            bool operator==(const Code&) const = default;
        };
        struct Number {
            std::int64_t value = 0;
            bool operator==(const Number&) const = default;
        };
        struct Flag {
            bool value = false;
            bool operator==(const Flag&) const = default;
        };
        std::variant<Code, Number, Flag> value;
        static Fact code(std::string v) { return {Code{std::move(v)}}; }
        static Fact number(std::int64_t v) { return {Number{v}}; }
        static Fact flag(bool v) { return {Flag{v}}; }
        bool operator==(const Fact&) const = default;
    };
    // The form of the evidence a mint call wants.
    enum class Kind { codeBlock, table, timeline };

    struct Query {
        std::string id;
        std::vector<Param> params;
        bool operator==(const Query&) const = default;
    };
    struct Mint {
        std::string field;
        Kind kind = Kind::codeBlock;
        bool operator==(const Mint&) const = default;
    };
    struct Classify {
        std::uint8_t schema = 0;
        std::vector<std::pair<std::string, Fact>> facts;
        bool operator==(const Classify&) const = default;
    };

    std::variant<Query, Mint, Classify> value;

    bool operator==(const BrokerRequest&) const = default;
};

std::string_view toString(BrokerRequest::Kind kind);
// The case names exactly; any other text is nothing.
std::optional<BrokerRequest::Kind> parseBrokerRequestKind(std::string_view raw);
std::span<const BrokerRequest::Kind> allBrokerRequestKinds();
// The capability a request needs and counts against: query, evidence mint
// or AI classification.
Capability::Kind neededCapability(const BrokerRequest& request);

// One run as the brokers see it; they tell runs apart by `id` alone.
struct DerivedRun {
    Uuid id;
    PackKey pack;
    std::string digest;
    std::uint64_t consentGeneration = 0;
    bool operator==(const DerivedRun&) const = default;
};

// What a broker set is told when a run begins.
struct BrokerSetup {
    LoadedPack pack;
    Instant deadline;
    // Whether the run is still wanted; any thread, any number of times.
    std::function<bool()> isLive;
};

// A broker set, shared by every run of a runtime: it must take calls for
// different runs at the same time. Nothing here throws.
class PluginBrokers {
public:
    virtual ~PluginBrokers() = default;
    // Once before the detector starts; false ends the run without it.
    virtual Task<bool> begin(DerivedRun run, BrokerSetup setup) = 0;
    // One call of the detector; no value leaves the call unanswered.
    virtual Task<std::optional<StrictJSON::JSONValue>> answer(BrokerRequest request, DerivedRun run) = 0;
    // Once after the run, however it ended; the result is the run's
    // AI-assisted flag.
    virtual Task<bool> finish(DerivedRun run) = 0;
};

// Lets every run go ahead and answers nothing.
struct RefusingBrokers final : PluginBrokers {
    Task<bool> begin(DerivedRun run, BrokerSetup setup) override;
    Task<std::optional<StrictJSON::JSONValue>> answer(BrokerRequest request, DerivedRun run) override;
    Task<bool> finish(DerivedRun run) override;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::DerivedRun> {
    std::size_t operator()(const tarnu::DerivedRun& run) const noexcept;
};
