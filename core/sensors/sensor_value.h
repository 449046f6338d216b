#pragma once
// One column value of a sensor row: a yes/no fact, a count or size, a closed
// code word, or free text. Codes and texts are bounded when an event is built
// (see SensorEvent), never here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "core/findings/hash_mix.h"

namespace tarnu {

struct SensorValue {
    struct Bool {
        bool value = false;
        bool operator==(const Bool&) const = default;
    };
    struct Int {
        std::int64_t value = 0;
        bool operator==(const Int&) const = default;
    };
    struct Code {
        std::string value;
        bool operator==(const Code&) const = default;
    };
    struct Text {
        std::string value;
        bool operator==(const Text&) const = default;
    };

    // Declaration order; hashing numbers the cases 0 to 3 in it.
    std::variant<Bool, Int, Code, Text> value;

    static SensorValue boolean(bool v) { return {Bool{v}}; }
    static SensorValue integer(std::int64_t v) { return {Int{v}}; }
    static SensorValue code(std::string v) { return {Code{std::move(v)}}; }
    static SensorValue text(std::string v) { return {Text{std::move(v)}}; }

    bool operator==(const SensorValue&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::SensorValue> {
    std::size_t operator()(const tarnu::SensorValue& v) const noexcept {
        tarnu::HashMix h;
        h.add(v.value.index());
        std::visit([&](const auto& c) { h.of(c.value); }, v.value);
        return h.value();
    }
};
