/*
 * Turns log messages into text and sends each entry to the innermost live Capture or, without one,
 * to syslog. One mutex guards the active capture, the subsystem name and the opening of syslog,
 * and each Capture has a second one for its own entries. A write to a capture takes the first and
 * then the second, so code that holds a capture's mutex must not log.
 */
#include "platform/log.h"

#include <syslog.h>

namespace tarnu::log {

namespace {

std::mutex& stateMutex() {
    static std::mutex m;
    return m;
}
Capture*& activeCapture() {
    static Capture* c = nullptr;
    return c;
}
std::string& subsystemName() {
    static std::string s = "com.korvanel.tarnu";
    return s;
}

int syslogPriority(Level level) {
    switch (level) {
        case Level::debug: return LOG_DEBUG;
        case Level::info: return LOG_INFO;
        case Level::notice: return LOG_NOTICE;
        case Level::error: return LOG_ERR;
        case Level::fault: return LOG_CRIT;
    }
    return LOG_INFO;
}

}  // namespace

std::string render(std::string_view format, const std::vector<Arg>& args) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Argument text is appended and not scanned again, so a "{}" inside an argument stays as
        // it is.
        if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && next < args.size()) {
            const Arg& a = args[next++];
            out += a.isPublic ? a.text : "<private>";
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

void setSubsystem(std::string s) {
    std::lock_guard lock(stateMutex());
    subsystemName() = std::move(s);
}

std::string subsystem() {
    std::lock_guard lock(stateMutex());
    return subsystemName();
}

void write(Level level, std::string_view category, std::string message) {
    std::unique_lock lock(stateMutex());
    // Added under the state lock, so the capture cannot be destroyed meanwhile: its destructor
    // needs the same lock.
    if (Capture* c = activeCapture()) {
        c->add(Entry{level, subsystemName(), std::string(category), std::move(message)});
        return;
    }
    static bool opened = false;
    if (!opened) {
        // Never LOG_PERROR: the checker must not write to standard error.
        openlog(subsystemName().c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
        opened = true;
    }
    // A string_view need not end in a null character, which "%s" relies on.
    const std::string cat(category);
    lock.unlock();
    syslog(syslogPriority(level), "%s: %s", cat.c_str(), message.c_str());
}

Capture::Capture() {
    std::lock_guard lock(stateMutex());
    previous_ = activeCapture();
    activeCapture() = this;
}

// Puts back the capture that was active at construction, so captures must end in the reverse order
// of their creation, as nested scopes do.
Capture::~Capture() {
    std::lock_guard lock(stateMutex());
    activeCapture() = previous_;
}

std::vector<Entry> Capture::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void Capture::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void Capture::add(Entry e) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(e));
}

}  // namespace tarnu::log
