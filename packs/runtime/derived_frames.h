#pragma once
// The frames between this side and the plug-in host: the texts written to
// it, the strict parsers of what it writes back, the caps of each frame and
// the per-run allowance of calls. Every frame is one unit of the helper frame
// codec; the caps are its payload caps. The parsers are pure and never
// throw: a message that breaks any rule is refused whole (no value).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/findings/risk_level.h"
#include "core/sensors/column_id.h"
#include "core/sensors/sensor_id.h"
#include "core/sensors/sensor_value.h"
#include "packs/format/capability.h"
#include "packs/format/json_value.h"
#include "packs/runtime/broker_request.h"

namespace tarnu::DerivedFrames {

// Payload caps, in bytes.
inline constexpr std::size_t loadCap = 81'920;
inline constexpr std::size_t moduleCap = 2'097'152;
inline constexpr std::size_t loadReplyCap = 256;
inline constexpr std::size_t runCap = 81'920;
inline constexpr std::size_t inputCap = 81'920;
inline constexpr std::size_t messageCap = 81'920;
inline constexpr std::size_t answerCap = 81'920;
// The largest input frame the runtime lets a run have.
inline constexpr std::size_t maxInputBytes = 65'536;
// Nesting levels the reader admits in a frame from the host.
inline constexpr std::int64_t maxDepth = 8;

// One finding as the host reports it.
struct HostFinding {
    std::string rule;
    RiskLevel risk = RiskLevel::low;
    std::optional<std::uint16_t> count;
    std::map<std::string, std::string> codes;  // at most 6
    std::vector<std::string> evidence;         // at most 4 tokens
    bool operator==(const HostFinding&) const = default;
};

// What the host sends during a run.
struct Message {
    struct Call {
        std::uint64_t token = 0;
        BrokerRequest request;
        bool operator==(const Call&) const = default;
    };
    struct Done {
        std::vector<HostFinding> findings;
        bool unanswered = false;
        bool operator==(const Done&) const = default;
    };
    struct Trap {
        std::string word;
        bool operator==(const Trap&) const = default;
    };
    std::variant<Call, Done, Trap> value;
    bool operator==(const Message&) const = default;
};

// The ten words a trap may carry.
const std::set<std::string, std::less<>>& trapWords();
// Calls of each kind one run may make: query 8, evidence mint 4, AI
// classification 2.
const std::map<Capability::Kind, int>& callsPerRun();

// The load frame: {"op":"load","imports":[...]}.
std::string load(const std::vector<std::string>& imports);
// The run frame: {"op":"run","run":token}; `token` is at most 2^63 - 1.
std::string run(std::uint64_t token);
// The input frame: the token as 8 little-endian bytes, then
// {"v":1,"sensor":...,"columns":{...}} with the columns in ascending order
// of their ids (the caller has already left out what the never-list
// excludes).
std::string input(std::uint64_t token, SensorID sensor, const std::map<ColumnID, SensorValue>& columns);
// The answer frame {"reply":...}; {"reply":null} for no answer and for an
// answer whose frame would be longer than its cap.
std::string answer(const std::optional<StrictJSON::JSONValue>& reply);

// True only for the acknowledgement {"ok":true}.
bool isLoaded(std::string_view payload);
// One message frame of a run, or nothing when refused.
std::optional<Message> message(std::string_view payload);
// The members of a call object: its token and request, or nothing.
std::optional<std::pair<std::uint64_t, BrokerRequest>> call(std::span<const StrictJSON::JSONValue::Member> members);
// One element of a "findings" array, or nothing.
std::optional<HostFinding> finding(const StrictJSON::JSONValue& value);

// The compact text of a value: no whitespace, members in their order, the
// short escapes for quote, reverse solidus, tab, line feed and carriage
// return, \u00xx for the other control characters, everything else as its
// UTF-8 bytes; numbers as the shortest text that reads back the same.
std::string compactText(const StrictJSON::JSONValue& value);

}  // namespace tarnu::DerivedFrames
