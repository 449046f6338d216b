#pragma once
// The probe's command table. A subcommand file registers its operations:
//
//   static const probe::Command cleanCommand{"safe-text", "clean", "--max N < text",
//       [](probe::Args& args) { ...; return 0; }};
//
// Handlers read standard input with `readInput()`, print one JSON value with
// `printJson` (or piece by piece with a `JsonStream` when the answer grows
// with the input), and throw `UsageError` on bad arguments (exit 2 with usage).
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

namespace tarnu {
struct NoticeLane;
}

namespace tarnu::probe {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The arguments after "<area> <operation>"; option helpers consume from it.
class Args {
public:
    explicit Args(std::vector<std::string> items) : items_(std::move(items)) {}

    // Removes "--name VALUE" (or "--name=VALUE") and returns VALUE.
    std::optional<std::string> option(const std::string& name);
    std::string requiredOption(const std::string& name);
    // Removes "--name" and says whether it was there.
    bool flag(const std::string& name);
    // Removes and returns the next positional argument.
    std::optional<std::string> positional();
    std::string requiredPositional(const std::string& what);
    // Fails unless every argument has been consumed.
    void done() const;
    const std::vector<std::string>& rest() const { return items_; }

private:
    std::vector<std::string> items_;
};

using Handler = std::function<int(Args&)>;

struct Command {
    Command(std::string area, std::string operation, std::string usage, Handler handler);
};

// All of standard input, as bytes.
std::string readInput();
// One JSON value on one line of standard output (UTF-8 kept as is).
void printJson(const nlohmann::json& value);
// The same for an insertion-ordered document; invalid UTF-8 is replaced.
void printOrdered(const OrderedJson& value);
// {"error": message} on standard output; the status 1 to return.
int printError(const std::string& message);

// While it lives, what `printJson` and `printOrdered` print goes nowhere: a
// run's teardown calls back as its steps did, and none of that is output.
class OutputDiscarded {
public:
    OutputDiscarded();
    ~OutputDiscarded();
    OutputDiscarded(const OutputDiscarded&) = delete;
    OutputDiscarded& operator=(const OutputDiscarded&) = delete;

private:
    struct Nowhere final : std::streambuf {
        int overflow(int c) override { return traits_type::not_eof(c); }
    };
    Nowhere nowhere_;
    std::streambuf* kept_;
};
// Standard input as JSON; nesting deeper than 64 levels is refused before the
// parse, so a hostile document costs neither stack nor a deep tree.
nlohmann::json readJsonInput();
// One JSON value written piece by piece to standard output, in exactly the
// bytes `printJson` gives for the whole document, so an answer that grows
// with the input never has to sit in memory at once. Object keys must come
// in byte order, the order `printJson` writes them in; a key out of order
// throws std::logic_error. `finish` ends the line.
class JsonStream {
public:
    explicit JsonStream(std::ostream& out);
    JsonStream();

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view key);
    // One complete value (a scalar, or a container small enough to build).
    void value(const nlohmann::json& value);
    void string(std::string_view text);
    // `key` then `value`.
    void member(std::string_view key, const nlohmann::json& value);
    void finish();

private:
    struct Level {
        bool isObject = false;
        bool any = false;
        std::string lastKey;
    };
    void beforeValue();
    void writeString(std::string_view text);

    std::ostream& out_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
};

// Integers from arguments, with a usage error on bad text.
long long parseInteger(const std::string& text, const std::string& what);
// Bytes from hexadecimal text, with a usage error on bad text.
std::string parseHex(const std::string& text, const std::string& what);
// The tarnu-check beside this probe, or the bare name when that cannot be told.
std::string defaultCheckPath();
// A notice lane's word on an output line: "own", "external" or "community".
std::string laneWord(const NoticeLane& lane);

}  // namespace tarnu::probe
