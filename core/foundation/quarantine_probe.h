#pragma once
// Whether a file carries the quarantine attribute that marks downloaded
// files, answered from the attribute's size alone: its value is never read
// and never parsed. On Linux the attribute is the extended attribute
// `user.com.apple.quarantine`.
//
// Stateless; every error becomes a state, nothing throws.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnu::QuarantineProbe {

// The attribute's name as the operating system of downloads knows it.
inline constexpr std::string_view name = "com.apple.quarantine";
// The extended attribute that carries it here (user namespace).
inline constexpr const char* attributeName = "user.com.apple.quarantine";

struct State {
    // The attribute exists; `empty` when its value has length 0.
    struct Present {
        bool empty;
        bool operator==(const Present&) const = default;
    };
    // The attribute could not be read for any other reason.
    struct Unreadable {
        std::int32_t error;
        bool operator==(const Unreadable&) const = default;
    };
    // The file has no quarantine attribute.
    struct Absent {
        bool operator==(const Absent&) const = default;
    };
    // The file system keeps no extended attributes.
    struct Unsupported {
        bool operator==(const Unsupported&) const = default;
    };
    // The path does not lead to a file.
    struct Gone {
        bool operator==(const Gone&) const = default;
    };

    std::variant<Present, Unreadable, Absent, Unsupported, Gone> value;

    static State present(bool empty) { return State{Present{empty}}; }
    static State unreadable(std::int32_t error) { return State{Unreadable{error}}; }
    static State absent() { return State{Absent{}}; }
    static State unsupported() { return State{Unsupported{}}; }
    static State gone() { return State{Gone{}}; }

    bool operator==(const State&) const = default;
};

// What a reader answers: the attribute's size when it is 0 or more (then
// `errno_` is 0), else a negative size and the error number.
struct AttributeSize {
    std::int64_t size = 0;
    std::int32_t errno_ = 0;
    bool operator==(const AttributeSize&) const = default;
};

using Reader = std::function<AttributeSize(const std::string& path)>;

// Asks the file system for the size of the attribute on `path` itself,
// without following a final symbolic link.
AttributeSize live(const std::string& path);

// The state of `path` as `read` reports it. Callers pass `live`.
State state(const std::string& path, const Reader& read);

// "present", "unreadable", "absent", "unsupported" or "gone".
std::string_view caseName(const State& state);

}  // namespace tarnu::QuarantineProbe
