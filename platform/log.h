#pragma once
// The unified log stand-in: syslog(3) with the bundle identifier as the
// subsystem and one category per area ("<category>: message"). Messages are
// short lower-case phrases; every argument is marked public or private, and
// private ones are written as "<private>". Secrets are never logged.
//
//   static const log::Logger logger("paste");
//   logger.info("held paste {} for {}", log::pub(count), log::priv(path));
//
// Tests install a `log::Capture` to see what would have been written.
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarnu::log {

enum class Level { debug, info, notice, error, fault };

struct Arg {
    std::string text;
    bool isPublic;
};

template <typename T>
std::string toLogText(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<T>) {
        return std::to_string(value);
    } else {
        return std::string(std::string_view(value));
    }
}

template <typename T>
Arg pub(const T& value) { return Arg{toLogText(value), true}; }
template <typename T>
Arg priv(const T& value) { return Arg{toLogText(value), false}; }

struct Entry {
    Level level;
    std::string subsystem;
    std::string category;
    std::string message;  // as written: private arguments already redacted
    bool operator==(const Entry&) const = default;
};

// Replaces each "{}" of `format` with the next argument ("<private>" for a
// private one). Extra arguments are dropped; missing ones leave "{}".
std::string render(std::string_view format, const std::vector<Arg>& args);

void write(Level level, std::string_view category, std::string message);

// The subsystem of every entry; the bundle identifier unless changed.
void setSubsystem(std::string subsystem);
std::string subsystem();

class Logger {
public:
    explicit Logger(std::string category) : category_(std::move(category)) {}

    template <typename... A>
    void debug(std::string_view f, A&&... a) const { emit(Level::debug, f, {std::forward<A>(a)...}); }
    template <typename... A>
    void info(std::string_view f, A&&... a) const { emit(Level::info, f, {std::forward<A>(a)...}); }
    template <typename... A>
    void notice(std::string_view f, A&&... a) const { emit(Level::notice, f, {std::forward<A>(a)...}); }
    template <typename... A>
    void error(std::string_view f, A&&... a) const { emit(Level::error, f, {std::forward<A>(a)...}); }
    template <typename... A>
    void fault(std::string_view f, A&&... a) const { emit(Level::fault, f, {std::forward<A>(a)...}); }

    const std::string& category() const { return category_; }

private:
    void emit(Level level, std::string_view format, std::vector<Arg> args) const {
        write(level, category_, render(format, args));
    }
    std::string category_;
};

// While alive, entries go to this capture instead of syslog. Captures nest;
// the innermost one receives.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Entry> entries() const;
    void clear();

private:
    friend void write(Level, std::string_view, std::string);
    void add(Entry e);
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    Capture* previous_;
};

}  // namespace tarnu::log
