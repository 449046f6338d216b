// Probe operations on the paste events of the desktop engine:
//
//   tarnu-probe flag-limit admit --per-key S --per-minute N KEY@SECONDS...
//       the admission of each flag in turn, as a JSON array of Booleans
//   tarnu-probe paste-events watch [--count N] [--timeout MS] [--home H]
//       the distributed-notification source and the processor, with the
//       home's held-paste spool, a recording sink and a collecting sensor:
//       {"listening":true}, then one JSON line per sink call ("call"), per
//       sensor row ("row") and per "paste" log line ("log"), until N lines
//       or MS milliseconds (default 5000) without one
//   tarnu-probe paste-events decode [--name NAME] < user-info.json
//       the paste event a notification's user info decodes to under NAME
//       (default: under each of the two paste names)
#include <iostream>

#include "core/async/executor.h"
#include "core/base/identity.h"
#include "core/guard-notices/guard_protocols.h"
#include "core/sensors/push_sensor.h"
#include "paste/events/distributed_paste_events.h"
#include "paste/events/external_flag_limit.h"
#include "paste/events/paste_event_processor.h"
#include "platform/log.h"
#include "probe.h"
#include "rules/analysis/paste_protocol.h"

namespace tarnu::probe {
namespace {

Duration secondsOf(const std::string& text, const std::string& what) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        throw UsageError(what + ": not a number of seconds");
    }
    if (used != text.size() || !(value >= -1e9 && value <= 1e9)) throw UsageError(what + ": not a number of seconds");
    return seconds(value);
}

const Command flagLimitAdmit{"flag-limit", "admit", "--per-key S --per-minute N KEY@SECONDS...", [](Args& args) {
    const Duration perKey = secondsOf(args.requiredOption("--per-key"), "--per-key");
    const long long perMinute = parseInteger(args.requiredOption("--per-minute"), "--per-minute");
    std::vector<std::pair<std::string, Duration>> flags;
    while (auto flag = args.positional()) {
        const auto at = flag->rfind('@');
        if (at == std::string::npos) throw UsageError("expected KEY@SECONDS");
        flags.emplace_back(flag->substr(0, at), secondsOf(flag->substr(at + 1), "seconds"));
    }
    args.done();
    ExternalFlagLimit limit;
    const Instant start(Duration(1'000'000'000'000));
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [key, offset] : flags) out.push_back(limit.admit(key, start + offset, perKey, perMinute));
    printJson(out);
    return 0;
}};

// Lines waiting to be printed by the thread that drives the processor.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> pending;
    void add(const OrderedJson& line) {
        std::lock_guard guard(mutex);
        pending.push_back(line.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
    }
    std::vector<std::string> take() {
        std::lock_guard guard(mutex);
        return std::exchange(pending, {});
    }
};

class PrintingSink final : public GuardSink {
public:
    explicit PrintingSink(std::shared_ptr<Lines> lines) : lines_(std::move(lines)) {}

    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    Task<void> notice(const GuardNotice& n) override {
        add("notice", n, std::nullopt);
        co_return;
    }
    Task<void> notice(const GuardNotice& n, const NoticeLane& lane) override {
        add("notice", n, lane);
        co_return;
    }
    Task<void> update(const GuardNotice& n) override {
        add("update", n, std::nullopt);
        co_return;
    }
    Task<void> recount(const GuardNotice& n) override {
        add("recount", n, std::nullopt);
        co_return;
    }
    Task<void> settle(const GuardNotice& n) override {
        add("settle", n, std::nullopt);
        co_return;
    }
    Task<void> incomplete(AnalysisIncomplete a) override {
        OrderedJson line = OrderedJson::object();
        line["call"] = "incomplete";
        line["analysis"] = a.toJson();
        lines_->add(line);
        co_return;
    }

private:
    void add(const char* call, const GuardNotice& n, const std::optional<NoticeLane>& lane) {
        OrderedJson line = OrderedJson::object();
        line["call"] = call;
        if (lane) line["lane"] = laneWord(*lane);
        line["notice"] = n.toJson(DateCoding::secondsSince1970());
        lines_->add(line);
    }
    std::shared_ptr<Lines> lines_;
};

OrderedJson rowJson(const SensorEvent& event) {
    OrderedJson columns = OrderedJson::object();
    for (const auto& [id, value] : event.columns()) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                OrderedJson cell = OrderedJson::object();
                if constexpr (std::is_same_v<T, SensorValue::Bool>) cell["bool"] = v.value;
                if constexpr (std::is_same_v<T, SensorValue::Int>) cell["int"] = v.value;
                if constexpr (std::is_same_v<T, SensorValue::Code>) cell["code"] = v.value;
                if constexpr (std::is_same_v<T, SensorValue::Text>) cell["text"] = v.value;
                columns[id.rawValue()] = cell;
            },
            value.value);
    }
    OrderedJson line = OrderedJson::object();
    line["row"] = columns;
    return line;
}

const Command watch{"paste-events", "watch", "[--count N] [--timeout MS] [--home H]", [](Args& args) {
    const auto countText = args.option("--count");
    const auto timeoutText = args.option("--timeout");
    const auto homeText = args.option("--home");
    args.done();
    const long long count = countText ? parseInteger(*countText, "--count") : -1;
    const auto timeout = std::chrono::milliseconds(timeoutText ? parseInteger(*timeoutText, "--timeout") : 5000);
    const std::filesystem::path home = homeText ? std::filesystem::path(*homeText) : TarnuIdentity::homeFolder();

    if (!NotificationListener::open()) {
        printJson({{"listening", false}});
        return 1;
    }
    log::Capture logs;
    auto lines = std::make_shared<Lines>();
    auto executor = std::make_shared<TestExecutor>();  // driven by this thread
    auto sensor = std::make_shared<PushSensor>(SensorID::pasteCommand);
    sensor->collect(std::set<CanonicalPath>{}, [lines](SensorEvent event) { lines->add(rowJson(event)); });
    auto processor = PasteEventProcessor::make(std::make_shared<PrintingSink>(lines), sensor,
                                               PasteHeldSpool::live(home), nullptr, nullptr, executor);
    DistributedPasteEvents source;
    auto streams = source.events();
    auto cancelInput = streams.cancelInput;
    detach(processor->run(std::move(streams)), executor);
    printJson({{"listening", true}});
    std::cout.flush();

    long long printed = 0;
    std::size_t logsSeen = 0;
    // Prints what is new; true when something was (or the count is reached).
    auto flush = [&] {
        auto now = lines->take();
        const auto entries = logs.entries();
        for (; logsSeen < entries.size(); ++logsSeen) {
            if (entries[logsSeen].category != "paste") continue;
            OrderedJson line = OrderedJson::object();
            line["log"] = entries[logsSeen].message;
            now.push_back(line.dump());
        }
        for (const auto& line : now) {
            if (count >= 0 && printed >= count) break;
            std::cout << line << '\n';
            ++printed;
        }
        std::cout.flush();
        return !now.empty() || (count >= 0 && printed >= count);
    };
    while (count < 0 || printed < count) {
        if (!executor->runUntil(flush, timeout)) break;
    }
    cancelInput();
    executor->runUntilIdle();
    return 0;
}};

// A JSON value as a notification value; arrays, objects and null have no
// counterpart and are left out, as the bus reader leaves out other types.
std::optional<NotificationValue> notificationValue(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) return v.get<double>();
    return std::nullopt;
}

const Command decode{"paste-events", "decode", "[--name NAME] < user-info.json", [](Args& args) {
    const auto name = args.option("--name");
    args.done();
    nlohmann::json input;
    try {
        input = readJsonInput();
    } catch (const std::exception& e) {
        return printError(e.what());
    }
    if (!input.is_object()) return printError("expected a JSON object");
    NotificationInfo info;
    for (const auto& [key, value] : input.items())
        if (auto v = notificationValue(value)) info.emplace(key, std::move(*v));
    const std::vector<std::string> names =
        name ? std::vector<std::string>{*name}
             : std::vector<std::string>{PasteProtocol::heldNotification(), PasteEventCodec::notificationName()};
    nlohmann::json out = nlohmann::json::object();
    for (const auto& n : names) {
        const auto event = PasteEventCodec::decode(n, info);
        if (!event) {
            out[n] = nullptr;
            continue;
        }
        nlohmann::json payload = nlohmann::json::object();
        for (const auto& [key, value] : PasteEventCodec::encode(*event)) payload[key] = value;
        out[n] = payload;
    }
    printJson(out);
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
