/*
 * Tests posting, listening and observing, mostly against a private dbus-daemon that a test starts
 * for itself, and skips those tests where the daemon is not available. Listeners are opened before
 * anything is posted, because a signal reaches only subscriptions that already exist. Child
 * processes play the senders that exit at once or run as another user. Handlers run on an
 * observer's thread, so their results go through a mutex-guarded record that the test thread waits
 * on.
 */
#include "platform/notify.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace std::chrono_literals;

// A dbus-daemon of the test's own, stopped when the object goes.
class PrivateBus {
public:
    // Absent when dbus-daemon is not installed or does not start.
    static std::unique_ptr<PrivateBus> start(const std::string& configFile = "") {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return nullptr;
        // With --fork the command ends once the daemon runs in the background, so closing the pipe
        // does not wait for the bus itself. Both prints go to descriptor 1, the pipe read below.
        const std::string command = "dbus-daemon --fork --print-address=1 --print-pid=1 " +
                                    (configFile.empty() ? std::string("--session") : "--config-file=" + configFile);
        FILE* out = ::popen(command.c_str(), "r");
        if (!out) return nullptr;
        char address[512] = {};
        char pid[32] = {};
        // The address comes first and the process id second, one per line; a daemon that fails to
        // start leaves a line missing.
        const bool ok = std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
        ::pclose(out);
        if (!ok) return nullptr;
        auto bus = std::unique_ptr<PrivateBus>(new PrivateBus);
        bus->address_ = address;
        while (!bus->address_.empty() && bus->address_.back() == '\n') bus->address_.pop_back();
        bus->pid_ = std::atoi(pid);
        return bus;
    }
    ~PrivateBus() {
        // The check matters: kill with process id 0 would signal the test's own process group.
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    const std::string& address() const { return address_; }

private:
    PrivateBus() = default;
    std::string address_;
    pid_t pid_ = 0;
};

// GTEST_SKIP returns from the enclosing function, so this has to stand directly in a test body. It
// declares the variable there as well, so the bus lives until the test ends.
#define START_BUS(var, ...)                                           \
    auto var = PrivateBus::start(__VA_ARGS__);                        \
    if (!var) GTEST_SKIP() << "dbus-daemon is not available here"

TEST(Notifications, PostReachesAListenerWithEveryValueType) {
    START_BUS(bus);
    auto listener = NotificationListener::open(bus->address());
    ASSERT_TRUE(listener);
    // One entry for each type a value can hold, plus an empty string, which must arrive as a
    // present entry. 0.25 is exact in binary, so comparing for equality is sound.
    const NotificationInfo info = {{"kind", std::string("finding")},
                                   {"at", std::int64_t{-1'700'000'000}},
                                   {"ratio", 0.25},
                                   {"flag", true},
                                   {"empty", std::string()}};
    BusNotifications(bus->address()).post("com.korvanel.tarnu.paste.event.v2", info);
    BusNotifications(bus->address()).post("second", {});
    EXPECT_EQ(listener->next(2s), (Notification{"com.korvanel.tarnu.paste.event.v2", info}));
    EXPECT_EQ(listener->next(2s), (Notification{"second", {}}));
    // A third wait finds nothing, so neither post was delivered twice.
    EXPECT_FALSE(listener->next(50ms));
}

TEST(Notifications, SenderThatExitsAtOnceIsStillHeard) {
    START_BUS(bus);
    auto listener = NotificationListener::open(bus->address());
    ASSERT_TRUE(listener);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens a connection of its own inside `post` and does not touch the inherited
        // listener. Leaving through _exit skips destructors, so the child's copy of the bus object
        // does not stop the daemon.
        BusNotifications(bus->address()).post("gone", {{"k", std::string("v")}});
        ::_exit(0);
    }
    int status = 0;
    // Only after the child is gone does the parent read, so the bus can no longer name the
    // sender's user and the listener has to fall back on who owns the bus.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(listener->next(2s), (Notification{"gone", {{"k", std::string("v")}}}));
}

TEST(Notifications, WithoutABusPostingDoesNothing) {
    RecordingNotifications unused;  // keeps the double's symbols honest
    const std::string nowhere = "unix:path=/nonexistent/tarnu-test-bus";
    EXPECT_FALSE(NotificationListener::open(nowhere));
    BusNotifications(nowhere).post("x", {{"k", std::string("v")}});

    // No session bus in the environment either.
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because the setenv and unsetenv calls below may invalidate the pointer getenv
    // returned.
    const std::string savedValue = saved ? saved : "";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtimeValue = runtime ? runtime : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    // The address variable is set but leads nowhere, so the early check of the environment passes
    // and the failure comes from connecting.
    BusNotifications().post("x", {});
    EXPECT_FALSE(NotificationListener::open());
    saved ? ::setenv("DBUS_SESSION_BUS_ADDRESS", savedValue.c_str(), 1) : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (runtime) ::setenv("XDG_RUNTIME_DIR", runtimeValue.c_str(), 1);
}

TEST(Notifications, ListenerRefusesAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to post as another user";
    // A bus that, unlike a session bus, admits every user.
    testing::TempDir temp;
    // The policy admits all users and lets them send and receive, so only the listener's own check
    // can keep the forged notification out.
    const auto config = temp.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    START_BUS(bus, config.string());
    auto listener = NotificationListener::open(bus->address());
    ASSERT_TRUE(listener);

    // Two pipes order the processes: `posted` tells the parent that the forged signal has been
    // sent, `release` tells the child that it may leave the bus.
    int posted[2], release[2];
    ASSERT_EQ(::pipe(posted), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t other = testing::otherUid();
        // The group ids go first, because after giving up root the process could no longer change
        // them.
        if (::setresgid(other, other, other) != 0 || ::setresuid(other, other, other) != 0) ::_exit(1);
        // Posts and stays connected, so the bus can still name its user.
        sd_bus* raw = nullptr;
        sd_bus_message* m = nullptr;
        // The raw sd-bus calls replace `BusNotifications`, which would disconnect after the post.
        // The body is well formed, a name and a dictionary of 0 entries, so it can only be refused
        // for its sender. The flush blocks until it is written.
        if (sd_bus_new(&raw) < 0 || sd_bus_set_address(raw, bus->address().c_str()) < 0 ||
            sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0 ||
            sd_bus_message_new_signal(raw, &m, NotificationBus::objectPath, NotificationBus::interface,
                                      NotificationBus::member) < 0 ||
            sd_bus_message_append(m, "sa{sv}", "forged", 0) < 0 || sd_bus_send(raw, m, nullptr) < 0 ||
            sd_bus_flush(raw) < 0) {
            ::_exit(2);
        }
        char c = 1;
        (void)!::write(posted[1], &c, 1);
        (void)!::read(release[0], &c, 1);  // stays on the bus until told
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(posted[0], &c, 1), 1);
    // Posted after the forged one, so a listener that accepted both would return "forged" first
    // and fail the next check.
    BusNotifications(bus->address()).post("genuine", {});
    EXPECT_EQ(listener->next(2s), (Notification{"genuine", {}}));
    EXPECT_FALSE(listener->next(50ms));
    ASSERT_EQ(::write(release[1], &c, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Status 1 means the child could not change user and 2 that it could not post. Without this
    // check the test would also pass when nothing forged was ever sent.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {posted[0], posted[1], release[0], release[1]}) ::close(fd);
}

// What an observer's handler saw, for a test thread to wait on.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Notification> notifications;

    void add(const Notification& n) {
        std::lock_guard guard(mutex);
        notifications.push_back(n);
        changed.notify_all();
    }
    // True once at least `count` notifications are in, false after 5 seconds. The predicate also
    // covers those that arrived before the wait began.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return notifications.size() >= count; });
    }
    std::vector<Notification> all() {
        std::lock_guard guard(mutex);
        return notifications;
    }
};

TEST(Notifications, ObserverSeesItsNameUntilCancelled) {
    START_BUS(bus);
    auto seen = std::make_shared<Seen>();
    // The handler holds a second reference to `seen`; the use count at the end shows whether
    // cancelling released it.
    auto cancel = observe("wanted", [seen](const Notification& n) { seen->add(n); }, bus->address());
    auto witness = NotificationListener::open(bus->address());
    ASSERT_TRUE(witness);
    BusNotifications(bus->address()).post("other", {});
    BusNotifications(bus->address()).post("wanted", {{"n", std::int64_t{1}}});
    ASSERT_TRUE(seen->waitFor(1));
    // Cancelling while the listener thread waits on the bus returns, and
    // nothing posted afterwards reaches the handler.
    cancel();
    // The second call has to return as well, although the thread has already ended.
    cancel();
    BusNotifications(bus->address()).post("wanted", {{"n", std::int64_t{2}}});
    // The witness receives all three posts, which proves that the last one did travel over the bus
    // and was missing from `seen` only because of the cancel.
    EXPECT_EQ(witness->next(2s)->name, "other");
    EXPECT_EQ(witness->next(2s)->name, "wanted");
    EXPECT_EQ(witness->next(2s), (Notification{"wanted", {{"n", std::int64_t{2}}}}));
    EXPECT_EQ(seen->all(), (std::vector<Notification>{{"wanted", {{"n", std::int64_t{1}}}}}));
    EXPECT_EQ(seen.use_count(), 1) << "the handler is released once cancelled";
}

TEST(Notifications, ObserverCancelledFromItsOwnHandlerStopsThere) {
    START_BUS(bus);
    auto seen = std::make_shared<Seen>();
    auto cancel = std::make_shared<CancelObservation>();
    std::mutex cancelMutex;
    *cancel = observe(
        "once",
        [seen, cancel, &cancelMutex](const Notification& n) {
            // Blocks the handler until the test has made both posts, so the second is already sent
            // when the first cancels.
            std::lock_guard guard(cancelMutex);
            (*cancel)();  // returns at once: this handler is the one running
            seen->add(n);
        },
        bus->address());
    {
        std::lock_guard guard(cancelMutex);
        BusNotifications(bus->address()).post("once", {});
        BusNotifications(bus->address()).post("once", {});
    }
    ASSERT_TRUE(seen->waitFor(1));
    // The handler keeps this mutex until it returns, so taking it waits for that handler to
    // finish. Holding it during the cancel cannot block the observer's thread, since `cancelled`
    // is set and no further handler will ask for it.
    std::lock_guard guard(cancelMutex);
    (*cancel)();  // waits for the thread to end
    EXPECT_EQ(seen->all().size(), 1u);
    *cancel = nullptr;
}

TEST(Notifications, ObserveWithoutABusRegistersNothing) {
    bool called = false;
    // The handler captures a local by reference, which is fine as no thread is started and the
    // returned function is empty.
    auto cancel = observe("x", [&](const Notification&) { called = true; }, "unix:path=/nonexistent/tarnu-test-bus");
    cancel();
    EXPECT_FALSE(called);
}

TEST(Notifications, RecordingDoubleKeepsEveryPost) {
    RecordingNotifications notifications;
    // Posts go through the base class, as they would from code that only knows the interface.
    DistributedNotifications& any = notifications;
    any.post("a", {{"k", std::int64_t{1}}});
    any.post("b", {});
    EXPECT_EQ(notifications.posted(),
              (std::vector<Notification>{{"a", {{"k", std::int64_t{1}}}}, {"b", {}}}));
}

}  // namespace
}  // namespace tarnu
