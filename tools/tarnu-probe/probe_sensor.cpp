// Probe operations on the sensor values: column names, events as a sensor
// would emit them, withheld paths, size classes, subscribers and the row of a
// settled file.
//
//   tarnu-probe sensor column NAME
//   tarnu-probe sensor event --sensor S [--subject P] [--root R]... < columns.json
//   tarnu-probe sensor omission --kind K [--device HEX | --session HEX] < path
//   tarnu-probe sensor size-class N
//   tarnu-probe sensor subscriber --guard G --generation N
//   tarnu-probe sensor settled < report.json
//
// Column values are written as one-key objects: {"bool":…}, {"int":…},
// {"code":…} or {"text":…}. Paths given as arguments are resolved (they must
// exist). Bad input prints {"error": "…"} and exits 1; bad arguments exit 2.
#include <charconv>
#include <iostream>

#include "core/base/json_nesting.h"
#include "core/foundation/ordered_document.h"
#include "core/findings/scan_report.h"
#include "core/foundation/hex_text.h"
#include "core/guard/guard_id.h"
#include "core/sensors/path_omission.h"
#include "core/sensors/sensor_columns.h"
#include "core/sensors/sensor_event.h"
#include "core/sensors/sensor_scope.h"
#include "core/sensors/sensor_subscription.h"
#include "probe.h"

namespace tarnu::probe {
namespace {


// Resolves a path argument, or ends in a usage error that names the option and quotes the text.
// The commands here turn arguments and JSON into sensor values and print what the sensor types
// make of them, with `readValue` and `valueJson` as the two directions of the one-key column
// format. Where input JSON is decoded, its exceptions are caught in the command and printed as an
// error.
CanonicalPath resolvedPath(const std::string& text, const std::string& what) {
    auto path = CanonicalPath::make(text);
    if (!path) throw UsageError(what + " does not resolve: " + text);
    return *path;
}

// The type of the alternative picks the key, so an integer 5 becomes {"int":5}. The last branch
// takes whatever the first three do not, so a new alternative would be printed as text unless it
// gets a branch of its own.
OrderedJson valueJson(const SensorValue& value) {
    OrderedJson out = OrderedJson::object();
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, SensorValue::Bool>) out["bool"] = c.value;
            else if constexpr (std::is_same_v<T, SensorValue::Int>) out["int"] = c.value;
            else if constexpr (std::is_same_v<T, SensorValue::Code>) out["code"] = c.value;
            else out["text"] = c.value;
        },
        value.value);
    return out;
}

// A sorted object: the columns come in their id order anyway, and an
// insertion-ordered object would search its keys on every insert.
nlohmann::json columnsJson(const SensorColumnMap& columns) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [id, value] : columns) out[id.rawValue()] = valueJson(value);
    return out;
}

// The reverse of `valueJson`: {"int":3} becomes an integer value, while an empty object, two keys
// or an unknown key are rejected. The function ends on `corruptedValue` with no return after it,
// so that call has to leave by an exception.
SensorValue readValue(const nlohmann::json& json) {
    using namespace json_coding;
    requireObject(json);
    // Must come before `begin()` is used, since an empty object has no first entry to read.
    if (json.size() != 1) corruptedValue(json, "a column value has exactly one of bool, int, code, text");
    const auto only = json.begin();
    const std::string& key = only.key();
    const nlohmann::json& payload = only.value();
    if (key == "bool") return SensorValue::boolean(readBool(payload));
    if (key == "int") return SensorValue::integer(readInt(payload));
    if (key == "code") return SensorValue::code(readString(payload));
    if (key == "text") return SensorValue::text(readString(payload));
    corruptedValue(json, "unknown column value kind \"" + key + "\"");
}

SensorColumnMap readColumns(const nlohmann::json& json) {
    json_coding::requireObject(json);
    SensorColumnMap out;
    for (const auto& [name, value] : json.items()) {
        // The name goes through the JSON decoder of `ColumnID` and not through `make`, so a bad
        // name raises an error the way a bad value does, and one handler in the command covers
        // both.
        out.insert_or_assign(ColumnID::fromJson(nlohmann::json(name)), readValue(value));
    }
    return out;
}

std::array<std::uint8_t, 32> identityBytes(const std::string& hex, const std::string& what) {
    const std::string bytes = parseHex(hex, what);
    // Checked before the copy, which writes as many bytes as were decoded into an array of 32.
    if (bytes.size() != 32) throw UsageError(what + " must be 32 bytes (64 hexadecimal digits)");
    std::array<std::uint8_t, 32> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Covers the full unsigned range, whose upper half the signed `parseInteger` cannot hold. The
// whole text has to be used up: "12x" stops at the x and is refused, "-1" is refused because
// `from_chars` takes no minus sign for unsigned types, and 18446744073709551616 is refused as one
// past the maximum.
std::uint64_t parseUnsigned(const std::string& text, const std::string& what) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw UsageError(what + " is not an unsigned 64-bit integer: " + text);
    return value;
}

const Command columnCommand{"sensor", "column", "NAME", [](Args& args) {
    const std::string name = args.requiredPositional("NAME");
    args.done();
    OrderedJson out = OrderedJson::object();
    // The name is tested along both routes, `make` here and the JSON decoder below, so a
    // difference between them would be visible in one output.
    out["valid"] = ColumnID::make(name).has_value();
    // The same name read as a JSON string, the way manifests carry it.
    try {
        out["decoded"] = ColumnID::fromJson(OrderedJson(name)).rawValue();
    } catch (const nlohmann::json::exception& e) {
        // A rejected name is a result here, not a failure: the message goes into the output and
        // the exit code stays 0.
        out["decodeError"] = e.what();
    }
    printOrdered(out);
    return 0;
}};

const Command eventCommand{
    "sensor", "event", "--sensor S [--subject P] [--root R]... < columns.json", [](Args& args) {
        const std::string sensorText = args.requiredOption("--sensor");
        const auto sensor = parseSensorID(sensorText);
        if (!sensor) throw UsageError("unknown sensor: " + sensorText);
        std::optional<CanonicalPath> subject;
        // Without `--subject` the event carries no subject; the scope is still asked about it, and
        // the "subject" key is left out.
        if (auto text = args.option("--subject")) subject = resolvedPath(*text, "--subject");
        // The loop below takes one `--root` per pass until none is left. The roots form a set, so
        // naming a root twice changes nothing.
        SensorScope scope;
        while (auto root = args.option("--root")) scope.roots.insert(resolvedPath(*root, "--root"));
        args.done();
        try {
            // The event needs a time but none is printed, so a fixed one, the clock's epoch, is
            // enough. The columns are read inside the try so that malformed JSON is printed as an
            // error.
            const SensorEvent event(*sensor, subject, readColumns(readJsonInput()), std::chrono::system_clock::time_point{});
            nlohmann::json out = nlohmann::json::object();
            out["sensor"] = std::string(toString(event.sensor()));
            if (event.subject()) out["subject"] = event.subject()->path();
            out["columns"] = columnsJson(event.columns());
            // Admission is only reported: the columns are printed even when the scope turns the
            // event away.
            out["admitted"] = scope.admits(event.subject());
            printJson(out);
            return 0;
        } catch (const nlohmann::json::exception& e) {
            return printError(e.what());
        }
    }};

const Command omissionCommand{
    "sensor", "omission", "--kind K [--device HEX | --session HEX] < path", [](Args& args) {
        const std::string kindText = args.requiredOption("--kind");
        const auto kind = parsePathOmissionKind(kindText);
        if (!kind) throw UsageError("unknown path omission kind: " + kindText);
        const auto device = args.option("--device");
        const auto session = args.option("--session");
        // A subject has a single identity, either device or session, so giving both is refused
        // before the path is read.
        if (device && session) throw UsageError("give --device or --session, not both");
        args.done();
        // An empty result means this path is not withheld for this kind, and the output is then
        // just {"omitted":false}.
        const auto omission = PathColumnOmission::capture(*kind, readInput());
        OrderedJson out = OrderedJson::object();
        out["omitted"] = omission.has_value();
        if (omission) {
            out["kind"] = pathOmissionKindToJson(omission->kind);
            out["fingerprint"] = HexText::lowercase(omission->fingerprint.bytes());
            out["directory"] = omission->directory.toJson();
            // The subject is added only when an identity was given. The digits are decoded at this
            // point, so they play no part when nothing is omitted.
            if (device || session) {
                // The label follows the option in use, so a decoding error names the right one.
                const auto id = *OpaqueOmissionID::make(
                    identityBytes(device ? *device : *session, device ? "--device" : "--session"));
                const PathOmissionSubject subject{
                    .kind = omission->kind,
                    .identity = device ? OmissionIdentity::device(id) : OmissionIdentity::session(id),
                    .directory = omission->directory,
                };
                out["subject"] = subject.toJson();
            }
        }
        printOrdered(out);
        return 0;
    }};

const Command sizeClassCommand{"sensor", "size-class", "N", [](Args& args) {
    const long long size = parseInteger(args.requiredPositional("N"), "N");
    args.done();
    // Printed through `valueJson`, so the output shows which kind of column value the class is as
    // well as its content.
    printOrdered(valueJson(SensorColumns::sizeClass(size)));
    return 0;
}};

const Command subscriberCommand{"sensor", "subscriber", "--guard G --generation N", [](Args& args) {
    // Braced initialisers run in order, so `--guard` is taken first and `--generation` second,
    // both before `done`.
    const SubscriberID subscriber{
        .guardID = GuardID{args.requiredOption("--guard")},
        .consentGeneration = parseUnsigned(args.requiredOption("--generation"), "--generation"),
    };
    args.done();
    printOrdered(OrderedJson{{"description", subscriber.description()}});
    return 0;
}};

const Command settledCommand{"sensor", "settled", "< report.json", [](Args& args) {
    args.done();
    try {
        const auto report = ScanReport::fromJson(readJsonInput(), DateCoding::standard());
        // Prints the same one-key column format that `sensor event` reads, so this output can be
        // piped into that command.
        printJson(columnsJson(SettledFileColumns::columns(report)));
        return 0;
    } catch (const nlohmann::json::exception& e) {
        // Covers both text that is not JSON and JSON that does not decode as a report; either way
        // the message is printed as an error.
        return printError(e.what());
    }
}};

}  // namespace
}  // namespace tarnu::probe
