#pragma once
// Distributed notifications: a name and a small dictionary, posted by one
// process of the user and seen by every listening process of the same user.
//
// On Linux they are D-Bus signals on the session bus: object
// /com/korvanel/tarnu, interface com.korvanel.tarnu.Notifications, member
// Post, body (name "s", user info "a{sv}"). Posting is fire and forget: with
// no session bus (or no D-Bus library, which is loaded only when a bus is
// first wanted) it does nothing, and it never reports an error. Listeners
// accept only notifications from processes of their own user.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnu {

using NotificationValue = std::variant<std::string, std::int64_t, double, bool>;
using NotificationInfo = std::map<std::string, NotificationValue>;

struct Notification {
    std::string name{};
    NotificationInfo userInfo{};
    bool operator==(const Notification&) const = default;
};

namespace NotificationBus {
inline constexpr const char* objectPath = "/com/korvanel/tarnu";
inline constexpr const char* interface = "com.korvanel.tarnu.Notifications";
inline constexpr const char* member = "Post";
}  // namespace NotificationBus

class DistributedNotifications {
public:
    virtual ~DistributedNotifications() = default;
    // Posts for immediate delivery. Never fails loudly.
    virtual void post(std::string_view name, const NotificationInfo& userInfo) = 0;

    // The session bus of this process.
    static DistributedNotifications& standard();
};

// Posts on a D-Bus bus: the session bus, or the one at `address` (a D-Bus
// server address, as tests use for a private bus). Each post connects, sends
// and waits at most `flushLimit` for the signal to leave the process.
class BusNotifications final : public DistributedNotifications {
public:
    explicit BusNotifications(std::optional<std::string> address = std::nullopt,
                              std::chrono::milliseconds flushLimit = std::chrono::milliseconds(150));
    void post(std::string_view name, const NotificationInfo& userInfo) override;

private:
    std::optional<std::string> address_;
    std::chrono::milliseconds flushLimit_;
};

// The test double: remembers every post.
class RecordingNotifications final : public DistributedNotifications {
public:
    void post(std::string_view name, const NotificationInfo& userInfo) override;
    std::vector<Notification> posted() const;

private:
    mutable std::mutex mutex_;
    std::vector<Notification> posted_;
};

// Receives the notifications posted on a bus by processes of this user.
// A sender's user is asked of the bus; a sender that has already left it is
// judged by the bus itself, which must belong to this user (a D-Bus session
// bus admits only its owner unless configured otherwise).
class NotificationListener {
public:
    // Absent when there is no bus to listen on. The subscription is in place
    // when this returns: nothing posted afterwards is missed.
    static std::unique_ptr<NotificationListener> open(std::optional<std::string> address = std::nullopt);
    ~NotificationListener();
    NotificationListener(const NotificationListener&) = delete;
    NotificationListener& operator=(const NotificationListener&) = delete;

    // The next accepted notification, waiting at most `timeout`; absent at
    // once when `interrupt` was called since the last wait began.
    std::optional<Notification> next(std::chrono::milliseconds timeout);
    // Ends the current (or the next) wait in `next` early. Any thread.
    void interrupt();
    // False once the connection has failed: `next` will never answer again.
    bool usable() const;

    struct State;

private:
    explicit NotificationListener(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

using NotificationHandler = std::function<void(const Notification&)>;
using CancelObservation = std::function<void()>;

// Calls `handler` with every accepted notification named `name`, on a
// listener thread of this registration, one at a time, until the returned
// cancel function is called. The registration is in place when this
// returns. Cancelling returns only once no handler runs or will start (from
// inside the handler itself it returns at once, and no later one starts); a
// second call does nothing. Without a bus nothing is registered and the
// cancel function does nothing. `address` names a private bus, as tests use.
CancelObservation observe(std::string name, NotificationHandler handler,
                          std::optional<std::string> address = std::nullopt);

}  // namespace tarnu
