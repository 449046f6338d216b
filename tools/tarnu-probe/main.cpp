/*
 * Runs one operation picked by the first two command-line words and gives its handler the tools to
 * read arguments and input and to print JSON. Command objects fill a shared table with handlers,
 * and main looks up the pair, wraps the other words in an Args and returns the handler's result as
 * the exit status. Args removes each word it hands out, so a handler takes options and flags
 * first, then positionals, and calls done last to refuse what is left. Usage mistakes end with
 * status 2, JSON exceptions with 1. JsonStream writes large output piece by piece and checks its
 * structure as it goes.
 */
#include <filesystem>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <map>
#include <utility>

#include "probe.h"

#include "core/findings/json_coding.h"
#include "core/base/json_nesting.h"
#include "core/guard/budget_lane.h"

namespace tarnu::probe {

namespace {

struct Entry {
    std::string usage;
    Handler handler;
};

// The map is built on first use, so a Command constructed during static initialisation finds it
// ready whatever the order of the source files.
std::map<std::pair<std::string, std::string>, Entry>& table() {
    static std::map<std::pair<std::string, std::string>, Entry> t;
    return t;
}

int usage(const std::string& message) {
    std::cerr << "tarnu-probe: " << message << "\n";
    std::cerr << "usage: tarnu-probe <area> <operation> [args]\n";
    for (const auto& [key, entry] : table())
        std::cerr << "  tarnu-probe " << key.first << " " << key.second << " " << entry.usage << "\n";
    return 2;
}

}  // namespace

// Registers the handler under its pair of words. A second Command with the same pair replaces the
// first.
Command::Command(std::string area, std::string operation, std::string usage, Handler handler) {
    table()[{std::move(area), std::move(operation)}] = Entry{std::move(usage), std::move(handler)};
}

// Takes the first match out of the list, written as "--name value" or "--name=value", and returns
// the value. From "--limit 5 x" it returns "5" and leaves "x". The word after the name is taken
// whatever it looks like, even when it starts with dashes.
std::optional<std::string> Args::option(const std::string& name) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i] == name) {
            if (i + 1 >= items_.size()) throw UsageError(name + " needs a value");
            std::string value = items_[i + 1];
            items_.erase(items_.begin() + static_cast<long>(i), items_.begin() + static_cast<long>(i) + 2);
            return value;
        }
        if (items_[i].starts_with(name + "=")) {
            std::string value = items_[i].substr(name.size() + 1);
            items_.erase(items_.begin() + static_cast<long>(i));
            return value;
        }
    }
    return std::nullopt;
}

std::string Args::requiredOption(const std::string& name) {
    auto v = option(name);
    if (!v) throw UsageError("missing " + name);
    return *v;
}

bool Args::flag(const std::string& name) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i] == name) {
            items_.erase(items_.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

// Returns the first word that does not start with "--"; a single dash counts as a positional.
// Options have to be taken before, or the 5 of "--limit 5" would be returned here.
std::optional<std::string> Args::positional() {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // The "--" stays in the list so that later calls stop at it too: "-- --a b" gives "--a",
        // then "b".
        if (items_[i] == "--") {
            if (i + 1 >= items_.size()) return std::nullopt;
            std::string v = items_[i + 1];
            items_.erase(items_.begin() + static_cast<long>(i) + 1);
            return v;
        }
        if (!items_[i].starts_with("--") || items_[i] == "-") {
            std::string v = items_[i];
            items_.erase(items_.begin() + static_cast<long>(i));
            return v;
        }
    }
    return std::nullopt;
}

std::string Args::requiredPositional(const std::string& what) {
    auto v = positional();
    if (!v) throw UsageError("missing " + what);
    return *v;
}

void Args::done() const {
    for (const auto& item : items_)
        if (item != "--") throw UsageError("unexpected argument: " + item);
}

// Reads standard input to its end. A read interrupted by a signal is repeated; any other error
// ends the loop and what has arrived so far is returned.
std::string readInput() {
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            break;
        }
    }
    return data;
}

void printJson(const nlohmann::json& value) {
    // Bytes that are not valid UTF-8 are printed as the replacement character; the default handler
    // would throw instead.
    std::cout << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

void printOrdered(const OrderedJson& value) {
    std::cout << value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) << "\n";
}

// Points std::cout at another buffer for the lifetime of the object. The destructor puts the old
// one back, so nested objects must end in reverse order.
OutputDiscarded::OutputDiscarded() : kept_(std::cout.rdbuf(&nowhere_)) {}

OutputDiscarded::~OutputDiscarded() {
    std::cout.rdbuf(kept_);
}

int printError(const std::string& message) {
    printJson({{"error", message}});
    return 1;
}

nlohmann::json readJsonInput() {
    constexpr int maxNesting = 64;
    const std::string text = readInput();
    // The depth is checked on the raw text, before parse builds a tree from it.
    if (!JsonNesting::within(text, maxNesting))
        json_coding::corruptedValue(nlohmann::json(), "JSON nested deeper than " + std::to_string(maxNesting) + " levels");
    return nlohmann::json::parse(text);
}

JsonStream::JsonStream(std::ostream& out) : out_(out) {}
JsonStream::JsonStream() : JsonStream(std::cout) {}

// Runs before each value and writes the comma it needs. A value after a key needs none, as key has
// already written it; in an array each element but the first gets one. At the top level nothing is
// written.
void JsonStream::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty()) return;
    if (levels_.back().isObject) throw std::logic_error("JsonStream: a value in an object needs a key");
    if (levels_.back().any) out_ << ',';
    levels_.back().any = true;
}

void JsonStream::beginObject() {
    beforeValue();
    out_ << '{';
    levels_.push_back({.isObject = true, .any = false, .lastKey = {}});
}

void JsonStream::endObject() {
    // A pending key also stops the object from closing, as it would be left without a value.
    if (levels_.empty() || !levels_.back().isObject || afterKey_) throw std::logic_error("JsonStream: no object to end");
    levels_.pop_back();
    out_ << '}';
}

void JsonStream::beginArray() {
    beforeValue();
    out_ << '[';
    levels_.push_back({.isObject = false, .any = false, .lastKey = {}});
}

void JsonStream::endArray() {
    if (levels_.empty() || levels_.back().isObject) throw std::logic_error("JsonStream: no array to end");
    levels_.pop_back();
    out_ << ']';
}

void JsonStream::key(std::string_view key) {
    if (levels_.empty() || !levels_.back().isObject || afterKey_) throw std::logic_error("JsonStream: a key outside an object");
    Level& level = levels_.back();
    // Keys must rise strictly in byte order, so "a" then "b" passes, while "b" then "a" or a
    // repeated "a" throws. nlohmann::json sorts its keys the same way by default.
    if (level.any && !(level.lastKey < key)) throw std::logic_error("JsonStream: key out of order: " + std::string(key));
    if (level.any) out_ << ',';
    level.any = true;
    level.lastKey = key;
    writeString(key);
    out_ << ':';
    afterKey_ = true;
}

void JsonStream::value(const nlohmann::json& value) {
    beforeValue();
    out_ << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void JsonStream::string(std::string_view text) {
    beforeValue();
    writeString(text);
}

void JsonStream::writeString(std::string_view text) {
    out_ << nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void JsonStream::member(std::string_view key, const nlohmann::json& value) {
    this->key(key);
    this->value(value);
}

// Must come last: it throws while a level is open or a key waits for its value, then ends the line
// and flushes.
void JsonStream::finish() {
    if (!levels_.empty() || afterKey_) throw std::logic_error("JsonStream: unfinished value");
    out_ << '\n';
    out_.flush();
}

long long parseInteger(const std::string& text, const std::string& what) {
    try {
        std::size_t used = 0;
        const long long v = std::stoll(text, &used);
        // stoll stops at the first character that does not fit: "12x" uses 2 of 3 characters and
        // is refused. Text without a number and values out of range throw types derived from
        // logic_error, so they get the same message.
        if (used != text.size()) throw UsageError(what + " is not an integer: " + text);
        return v;
    } catch (const std::logic_error&) {
        throw UsageError(what + " is not an integer: " + text);
    }
}

std::string laneWord(const NoticeLane& lane) {
    if (lane.isCommunity()) return "community";
    return lane == NoticeLane::external() ? "external" : "own";
}

// Looks beside the running program, so /opt/bin/tarnu-probe gives /opt/bin/tarnu-check. If the
// link cannot be read, the bare name is returned.
std::string defaultCheckPath() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("tarnu-check") : (self.parent_path() / "tarnu-check").string();
}

std::string parseHex(const std::string& text, const std::string& what) {
    // An even length also keeps text[i + 1] in range below. Each pair makes one byte: "4a" is 4 *
    // 16 + 10 = 74, and empty text gives an empty result.
    if (text.size() % 2 != 0) throw UsageError(what + " is not hexadecimal");
    std::string out;
    out.reserve(text.size() / 2);
    auto nibble = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw UsageError(what + " is not hexadecimal");
    };
    for (std::size_t i = 0; i < text.size(); i += 2)
        out.push_back(static_cast<char>(nibble(text[i]) * 16 + nibble(text[i + 1])));
    return out;
}

}  // namespace tarnu::probe

int main(int argc, char** argv) {
    using namespace tarnu::probe;
    if (argc < 3) return usage("missing area or operation");
    const auto it = table().find({argv[1], argv[2]});
    if (it == table().end()) return usage(std::string("unknown operation: ") + argv[1] + " " + argv[2]);
    Args args(std::vector<std::string>(argv + 3, argv + argc));
    try {
        return it->second.handler(args);
    } catch (const UsageError& e) {
        std::cerr << "tarnu-probe: " << e.what() << "\n";
        std::cerr << "usage: tarnu-probe " << argv[1] << " " << argv[2] << " " << it->second.usage << "\n";
        return 2;
    } catch (const nlohmann::json::exception& e) {
        // Input that is not the JSON an operation reads is refused, never
        // left to end the process.
        std::cerr << "tarnu-probe: " << e.what() << "\n";
        return 1;
    }
}
