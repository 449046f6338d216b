#pragma once
// The programs a cargo configuration (`.cargo/config.toml`, `.cargo/config`)
// makes cargo run, read through the TOML tree as cargo reads the file: every
// spelling of a key counts (dotted, quoted, inline tables, arrays across
// lines, any string form), and sections do not qualify keys (a `runner`
// under any table counts).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::CargoConfig {

// The keys whose value is a program cargo runs, in order.
const std::vector<std::string_view>& programKeys();

struct Program {
    std::string key;      // one of the program keys ("linker" for a rustflags linker)
    std::string value;    // the whole value: a string, or an array's strings joined by spaces
    std::string program;  // the program it runs
    std::size_t offset = 0;  // where the value starts in the text
    bool operator==(const Program&) const = default;
};

struct Read {
    std::vector<Program> programs{};
    // Why the text could not be read ("unparsed", "tooDeep"); empty when it
    // was. No programs are given then.
    std::string unread{};
    bool operator==(const Read&) const = default;
};

// In the order the file gives them.
Read programs(std::string_view text);

// What rustup reads of a `rust-toolchain.toml` that runs code: the
// `toolchain.path` of a toolchain on disk, in every spelling of the key.
struct Toolchain {
    // Where the path's value starts; none without one.
    std::optional<std::size_t> pathOffset{};
    // Why the text could not be read; empty when it was.
    std::string unread{};
    bool operator==(const Toolchain&) const = default;
};
Toolchain toolchain(std::string_view text);

// One command alias of the file's `[alias]` table: a string cargo splits
// at white space, or an array of words.
struct Alias {
    std::string name;
    std::vector<std::string> words{};
    bool array = false;
    // A value of another type (a number, a table, an array holding one),
    // which cargo refuses.
    bool unread = false;
    bool operator==(const Alias&) const = default;
};

struct Aliases {
    std::vector<Alias> aliases{};
    // As for `Read`: why the text could not be read; no aliases then.
    std::string unread{};
    bool operator==(const Aliases&) const = default;
};

Aliases aliases(std::string_view text);

}  // namespace tarnu::CargoConfig
