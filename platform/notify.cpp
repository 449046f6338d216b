/*
 * Sends and receives small named dictionaries as D-Bus signals through sd-bus, whose functions are
 * looked up at run time. A post opens its own connection, builds the signal, queues it and runs
 * the connection until the signal is written or a deadline passes. A listener keeps one
 * connection: the match callback only queues messages, and `next` later checks the sender's user
 * and decodes the body. An observation runs such a listener on a detached thread, and its mutex
 * orders cancelling against the end of that thread. The `sd()` helper may be used only after
 * `connect` has returned a bus.
 */
#include "platform/notify.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <thread>

#include "core/base/clock.h"

namespace tarnu {
namespace {

using SteadyTime = Instant;  // the continuous clock

// The sd-bus functions we call. The library is opened the first time a bus
// is wanted, not when the process starts: most runs of a short-lived program
// (the checker) post nothing, and loading the library with its own
// dependencies would cost them more than all their other work.
#define TARNU_SD_BUS_FUNCTIONS(X)                                                                          \
    X(sd_bus_open_user) X(sd_bus_new) X(sd_bus_set_address) X(sd_bus_set_bus_client) X(sd_bus_start)       \
    X(sd_bus_flush_close_unref) X(sd_bus_process) X(sd_bus_wait) X(sd_bus_get_n_queued_write)              \
    X(sd_bus_is_ready) X(sd_bus_send) X(sd_bus_add_match) X(sd_bus_slot_unref) X(sd_bus_get_name_creds)    \
    X(sd_bus_get_owner_creds) X(sd_bus_creds_get_euid) X(sd_bus_creds_unref) X(sd_bus_message_new_signal)  \
    X(sd_bus_message_ref) X(sd_bus_message_unref) X(sd_bus_message_get_sender) X(sd_bus_message_append)    \
    X(sd_bus_message_open_container) X(sd_bus_message_close_container) X(sd_bus_message_enter_container)   \
    X(sd_bus_message_exit_container) X(sd_bus_message_peek_type) X(sd_bus_message_read)                    \
    X(sd_bus_message_skip) X(sd_bus_get_fd) X(sd_bus_get_events) X(sd_bus_get_timeout)

struct SdBus {
// The pointer types come from the systemd header through decltype, so they follow its
// declarations, while the functions themselves are found at run time and need no linking.
#define TARNU_SD_BUS_POINTER(name) decltype(&::name) name = nullptr;
    TARNU_SD_BUS_FUNCTIONS(TARNU_SD_BUS_POINTER)
#undef TARNU_SD_BUS_POINTER
};

// The loaded functions, or null when the library or one of them is missing
// (then there is no bus to post to or to listen on). Loaded once.
const SdBus* sdBus() {
    // Initialising a function-local static is thread safe, so concurrent first posts load the
    // library once. A failure is remembered too: later calls get null without trying again.
    static const std::optional<SdBus> loaded = []() -> std::optional<SdBus> {
        void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return std::nullopt;
        SdBus api;
        // One missing symbol rejects the whole table, so callers never need to test a single
        // pointer for null.
        bool complete = true;
#define TARNU_SD_BUS_RESOLVE(name)                                              \
    api.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
    complete = complete && api.name != nullptr;
        TARNU_SD_BUS_FUNCTIONS(TARNU_SD_BUS_RESOLVE)
#undef TARNU_SD_BUS_RESOLVE
        if (!complete) return std::nullopt;
        return api;  // the library stays loaded for the life of the process
    }();
    return loaded ? &*loaded : nullptr;
}
#undef TARNU_SD_BUS_FUNCTIONS

// The functions, once a bus exists (and so they were loaded).
const SdBus& sd() { return *sdBus(); }

// A unique_ptr skips its deleter when it holds null, so `sd()` is reached here only for a bus that
// exists, which means the table was loaded. The same holds for the two deleters below.
struct BusUnref {
    void operator()(sd_bus* bus) const { sd().sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd().sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

struct CredsUnref {
    void operator()(sd_bus_creds* c) const { sd().sd_bus_creds_unref(c); }
};
using Creds = std::unique_ptr<sd_bus_creds, CredsUnref>;

// False when the environment names no session bus: neither a bus address nor
// a runtime folder holding the bus socket. Connecting would fail then, so the
// library need not be loaded to find that out.
bool sessionBusMayExist() {
    // secure_getenv gives null in a process running with raised privileges, so such a process does
    // not take its bus from the caller's environment. The variable only has to be present here;
    // whether its address works shows when connecting.
    if (::secure_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return true;
    const char* runtime = ::secure_getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr) return false;
    struct stat info{};
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0;
}

// Connects to the bus at `address`, or to the session bus.
Bus connect(const std::optional<std::string>& address) {
    // The environment matters only for the session bus; an explicit address goes straight on to
    // loading the library.
    if (!address && !sessionBusMayExist()) return nullptr;
    const SdBus* api = sdBus();
    if (api == nullptr) return nullptr;
    sd_bus* raw = nullptr;
    if (!address) {
        if (api->sd_bus_open_user(&raw) < 0) return nullptr;
        return Bus(raw);
    }
    if (api->sd_bus_new(&raw) < 0) return nullptr;
    // Ownership is taken before the calls that can fail, so each early return below also releases
    // the half-configured bus.
    Bus bus(raw);
    // Marking the connection as a bus client makes sd-bus introduce itself to the daemon with the
    // Hello call, which must be set before the start. Starting does not wait for the handshake to
    // end, which is why `flushUntil` also asks whether the bus is ready.
    if (api->sd_bus_set_address(raw, address->c_str()) < 0 || api->sd_bus_set_bus_client(raw, 1) < 0 ||
        api->sd_bus_start(raw) < 0) {
        return nullptr;
    }
    return bus;
}

// Time left, never negative: with a deadline 150 ms ahead and 40 ms gone it is 110000, and once
// the deadline has passed it is 0. Without the clamp a negative count would turn into a huge
// unsigned wait.
std::uint64_t microsecondsUntil(SteadyTime deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - ContinuousClock::now());
    return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

// Runs the connection until nothing is left to write, or the deadline.
void flushUntil(sd_bus* bus, SteadyTime deadline) {
    while (true) {
        const int r = sd().sd_bus_process(bus, nullptr);
        if (r < 0) return;
        // A positive result means some work was done and more may be at hand, so it processes
        // again before looking at the queue or sleeping.
        if (r > 0) continue;
        std::uint64_t queued = 0;
        if (sd().sd_bus_get_n_queued_write(bus, &queued) < 0) return;
        // Both conditions are needed: an empty queue says little while the handshake is still
        // going on, and a ready connection may still hold the signal unsent.
        if (queued == 0 && sd().sd_bus_is_ready(bus) > 0) return;
        const std::uint64_t left = microsecondsUntil(deadline);
        if (left == 0) return;
        if (sd().sd_bus_wait(bus, left) < 0) return;
    }
}

// Appends the value as a D-Bus variant: "v", then the signature of the content, then the content.
// The branch is chosen at compile time for each alternative, because the variadic call needs
// exactly the C type that the signature promises.
int appendValue(sd_bus_message* m, const NotificationValue& value) {
    return std::visit(
        [m](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return sd().sd_bus_message_append(m, "v", "s", v.c_str());
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return sd().sd_bus_message_append(m, "v", "x", v);
            } else if constexpr (std::is_same_v<T, double>) {
                return sd().sd_bus_message_append(m, "v", "d", v);
            } else {
                // The remaining alternative is bool. sd-bus takes a D-Bus boolean as an int in its
                // variadic arguments, hence the cast.
                return sd().sd_bus_message_append(m, "v", "b", static_cast<int>(v));
            }
        },
        value);
}

// Writes the body in the order `readBody` expects: the name, then an array of dictionary entries.
// A post of "a" with {"k": 1} becomes the string "a" and one entry "k" holding a variant of type
// "x". An empty dictionary still opens and closes the array, so the signature stays "sa{sv}". The
// first negative result is returned and the message is then not sent.
int appendBody(sd_bus_message* m, std::string_view name, const NotificationInfo& info) {
    // A string_view need not end in a null character, which the C interface requires, so the name
    // is copied.
    const std::string n(name);
    int r = sd().sd_bus_message_append(m, "s", n.c_str());
    if (r < 0) return r;
    if ((r = sd().sd_bus_message_open_container(m, 'a', "{sv}")) < 0) return r;
    for (const auto& [key, value] : info) {
        if ((r = sd().sd_bus_message_open_container(m, 'e', "sv")) < 0) return r;
        if ((r = sd().sd_bus_message_append(m, "s", key.c_str())) < 0) return r;
        if ((r = appendValue(m, value)) < 0) return r;
        if ((r = sd().sd_bus_message_close_container(m)) < 0) return r;
    }
    return sd().sd_bus_message_close_container(m);
}

// Reads one variant of a supported type; other types are skipped (absent).
std::optional<NotificationValue> readValue(sd_bus_message* m) {
    char type = 0;
    const char* contents = nullptr;
    // Peeking does not advance the read position; it only tells which signature the variant holds,
    // so that the matching read can be chosen.
    if (sd().sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents) return std::nullopt;
    const std::string_view signature = contents;
    std::optional<NotificationValue> out;
    if (signature == "s") {
        const char* s = nullptr;
        // The pointer refers to memory inside the message, so the text is copied out before the
        // message can go.
        if (sd().sd_bus_message_read(m, "v", "s", &s) > 0 && s) out = std::string(s);
    } else if (signature == "x") {
        std::int64_t x = 0;
        if (sd().sd_bus_message_read(m, "v", "x", &x) > 0) out = x;
    } else if (signature == "d") {
        double d = 0;
        if (sd().sd_bus_message_read(m, "v", "d", &d) > 0) out = d;
    } else if (signature == "b") {
        int b = 0;
        if (sd().sd_bus_message_read(m, "v", "b", &b) > 0) out = b != 0;
    } else {
        // The unsupported value still has to be consumed: `readBody` leaves the dictionary entry
        // next, and sd-bus refuses to leave a container with unread content.
        sd().sd_bus_message_skip(m, "v");
    }
    return out;
}

// Decodes a body written by `appendBody`, or gives nothing when its shape differs, in which case
// `next` drops the message and goes on. An entry with an unsupported value type is left out
// without rejecting the rest.
std::optional<Notification> readBody(sd_bus_message* m) {
    const char* name = nullptr;
    if (sd().sd_bus_message_read(m, "s", &name) <= 0 || !name) return std::nullopt;
    Notification n{name, {}};
    if (sd().sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return std::nullopt;
    while (sd().sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd().sd_bus_message_read(m, "s", &key) <= 0 || !key) return std::nullopt;
        auto value = readValue(m);
        // emplace keeps the value already there, so of two entries with the same key the first
        // wins.
        if (value) n.userInfo.emplace(key, std::move(*value));
        if (sd().sd_bus_message_exit_container(m) < 0) return std::nullopt;
    }
    if (sd().sd_bus_message_exit_container(m) < 0) return std::nullopt;
    return n;
}

}  // namespace

DistributedNotifications& DistributedNotifications::standard() {
    // Built without an address, so the environment is consulted anew at each post rather than once
    // here.
    static BusNotifications notifications;
    return notifications;
}

BusNotifications::BusNotifications(std::optional<std::string> address, std::chrono::milliseconds flushLimit)
    : address_(std::move(address)), flushLimit_(flushLimit) {}

void BusNotifications::post(std::string_view name, const NotificationInfo& userInfo) {
    // The deadline is taken before connecting, so time spent there counts against the limit: with
    // 150 ms allowed and 30 ms used to connect, the flush gets 120 ms.
    const SteadyTime deadline = ContinuousClock::now() + flushLimit_;
    Bus bus = connect(address_);
    if (!bus) return;  // no bus: nothing to post to
    sd_bus_message* raw = nullptr;
    if (sd().sd_bus_message_new_signal(bus.get(), &raw, NotificationBus::objectPath, NotificationBus::interface,
                                  NotificationBus::member) < 0) {
        return;
    }
    // Declared after the bus, so the message is released before the connection is closed.
    Message message(raw);
    if (appendBody(raw, name, userInfo) < 0) return;
    // Sending may only queue the signal, since the connection can still be starting; the flush
    // below gets it out. The null cookie says that no reply is tracked.
    if (sd().sd_bus_send(bus.get(), raw, nullptr) < 0) return;
    flushUntil(bus.get(), deadline);
}

void RecordingNotifications::post(std::string_view name, const NotificationInfo& userInfo) {
    std::lock_guard guard(mutex_);
    posted_.push_back(Notification{std::string(name), userInfo});
}

// Returns a copy made under the lock, so the caller can inspect it while other threads go on
// posting.
std::vector<Notification> RecordingNotifications::posted() const {
    std::lock_guard guard(mutex_);
    return posted_;
}

// Everything behind a listener. The match callback holds its address as user data, so it must stay
// at one place on the heap from `open` until the slot is released.
struct NotificationListener::State {
    Bus bus;
    bool busIsOurs = false;
    // Declared after `bus` and therefore destroyed before it, so queued messages are released
    // while the connection still exists.
    std::deque<Message> pending;  // received, not yet judged
    sd_bus_slot* slot = nullptr;
    int wakeFd = -1;  // an eventfd: `interrupt` makes it readable
    bool failed = false;  // the connection broke: nothing more will come

    ~State() {
        // The destructor body runs before the members go, so the subscription ends while the bus
        // and the queue its callback writes to are still alive.
        if (slot) sd().sd_bus_slot_unref(slot);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    enum class Waited { ready, interrupted, failed };

    // Waits up to `micros` for the bus (or its own timeout), or until
    // interrupted; an interruption is consumed.
    Waited wait(std::uint64_t micros) {
        const int fd = sd().sd_bus_get_fd(bus.get());
        const int events = sd().sd_bus_get_events(bus.get());
        if (fd < 0 || events < 0) return Waited::failed;
        std::uint64_t limit = micros;
        std::uint64_t busTimeout = 0;
        // sd-bus reports an absolute CLOCK_MONOTONIC time in microseconds, or UINT64_MAX for none,
        // so the current time is subtracted. A bus timeout of 5000000 at time 4200000 limits the
        // wait to 800000; one already past makes it 0.
        if (sd().sd_bus_get_timeout(bus.get(), &busTimeout) >= 0 && busTimeout != UINT64_MAX) {
            struct timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowMicros =
                static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
            limit = std::min(limit, busTimeout > nowMicros ? busTimeout - nowMicros : 0);
        }
        struct pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {wakeFd, POLLIN, 0}};
        // Rounded up to whole milliseconds: 1 microsecond gives 1 ms and 1001 give 2. Rounding
        // down would turn the last fraction of a millisecond into a zero timeout, and `next` would
        // spin until its deadline.
        const std::uint64_t ms = (limit + 999) / 1000;
        const int r = ::poll(fds, 2, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
        // A signal handler interrupting poll counts as ready: `next` then loops and works out the
        // remaining time again. A plain timeout takes the same path.
        if (r < 0) return errno == EINTR ? Waited::ready : Waited::failed;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading resets the eventfd counter to zero, so several interruptions before this
            // point end only one wait.
            [[maybe_unused]] const auto n = ::read(wakeFd, &count, sizeof count);
            return Waited::interrupted;
        }
        return Waited::ready;
    }

    // Only takes a reference, which keeps the message alive after dispatch. Judging it needs a
    // call to the bus, which is left to `next`, outside the callback.
    static int onSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
        static_cast<State*>(userdata)->pending.emplace_back(sd().sd_bus_message_ref(m));
        return 0;
    }

    bool fromOurUser(sd_bus_message* m) {
        const char* sender = sd().sd_bus_message_get_sender(m);
        if (!sender) return false;
        sd_bus_creds* raw = nullptr;
        if (sd().sd_bus_get_name_creds(bus.get(), sender, SD_BUS_CREDS_EUID, &raw) >= 0) {
            Creds creds(raw);
            uid_t uid = 0;
            // When the bus still knows the sender, its user alone decides; `busIsOurs` plays no
            // part.
            return sd().sd_bus_creds_get_euid(raw, &uid) >= 0 && uid == ::geteuid();
        }
        // The sender has left the bus (a checker posts and exits at once):
        // only the bus's own admission of users can vouch for it.
        return busIsOurs;
    }
};

NotificationListener::NotificationListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because destroying the unique_ptr needs the complete `State`.
NotificationListener::~NotificationListener() = default;

std::unique_ptr<NotificationListener> NotificationListener::open(std::optional<std::string> address) {
    auto state = std::make_unique<State>();
    state->bus = connect(address);
    if (!state->bus) return nullptr;
    state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0) return nullptr;
    sd_bus_creds* raw = nullptr;
    if (sd().sd_bus_get_owner_creds(state->bus.get(), SD_BUS_CREDS_EUID, &raw) >= 0) {
        Creds owner(raw);
        uid_t uid = 0;
        // Stays false when the owner cannot be learned, so senders that have already left are then
        // refused.
        state->busIsOurs = sd().sd_bus_creds_get_euid(raw, &uid) >= 0 && uid == ::geteuid();
    }
    const std::string rule = std::string("type='signal',path='") + NotificationBus::objectPath + "',interface='" +
                             NotificationBus::interface + "',member='" + NotificationBus::member + "'";
    // Without a callback for the installation, this call waits for the daemon's answer, so the
    // subscription is active when it returns.
    if (sd().sd_bus_add_match(state->bus.get(), &state->slot, rule.c_str(), &State::onSignal, state.get()) < 0) {
        return nullptr;
    }
    return std::unique_ptr<NotificationListener>(new NotificationListener(std::move(state)));
}

// Hands out queued messages first, then lets sd-bus work, and sleeps only when neither yields
// anything. Refused or malformed messages do not end the call, and the deadline is fixed at the
// start so they do not extend it. Even a zero timeout processes what has already arrived.
std::optional<Notification> NotificationListener::next(std::chrono::milliseconds timeout) {
    const SteadyTime deadline = ContinuousClock::now() + timeout;
    auto& s = *state_;
    while (true) {
        while (!s.pending.empty()) {
            Message m = std::move(s.pending.front());
            s.pending.pop_front();
            if (!s.fromOurUser(m.get())) continue;
            if (auto n = readBody(m.get())) return n;
        }
        const int r = sd().sd_bus_process(s.bus.get(), nullptr);
        if (r < 0) {
            s.failed = true;
            return std::nullopt;
        }
        if (r > 0) continue;
        const std::uint64_t left = microsecondsUntil(deadline);
        if (left == 0) return std::nullopt;
        const auto waited = s.wait(left);
        if (waited == State::Waited::failed) s.failed = true;
        if (waited != State::Waited::ready) return std::nullopt;
    }
}

bool NotificationListener::usable() const { return !state_->failed; }

// Touches only the eventfd, which does not change after `open`, so it can run while another thread
// is inside `next`. The counter keeps the wake-up if no wait is in progress.
void NotificationListener::interrupt() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(state_->wakeFd, &one, sizeof one);
}

namespace {

// One registration of `observe`: its listener, its thread and its handler.
struct Observation {
    std::mutex mutex;
    std::condition_variable ended;
    bool cancelled = false;  // no handler starts once this is set
    bool exited = false;     // the thread runs no handler any more
    std::thread::id thread;
    std::unique_ptr<NotificationListener> listener;  // released by the thread under `mutex`
    std::string name;
    NotificationHandler handler;

    static void run(std::shared_ptr<Observation> self) {
        while (true) {
            {
                std::lock_guard guard(self->mutex);
                if (self->cancelled) break;
            }
            // The listener is the thread's own; `interrupt` alone comes from
            // elsewhere, under `mutex`, while the listener is still here.
            auto n = self->listener->next(std::chrono::hours(1));
            if (!n) {
                if (!self->listener->usable()) break;
                continue;
            }
            // The match rule does not cover the name, so the listener also delivers notifications
            // meant for others.
            if (n->name != self->name) continue;
            {
                std::lock_guard guard(self->mutex);
                // Checked again because a cancel may have come while `next` was waiting or handing
                // over a message.
                if (self->cancelled) break;
            }
            self->handler(*n);
        }
        std::unique_ptr<NotificationListener> listener;
        NotificationHandler handler;
        {
            std::lock_guard guard(self->mutex);
            // Moved out under the mutex, so `cancel` finds either a live listener or null. Both
            // are destroyed after unlocking, since destroying the handler runs the destructors of
            // whatever it captured.
            listener = std::move(self->listener);
            handler = std::move(self->handler);
        }
        listener.reset();
        handler = nullptr;  // what the handler holds goes before anyone is told
        std::lock_guard guard(self->mutex);
        self->exited = true;
        self->ended.notify_all();
    }

    // Sets the flag, wakes the thread and waits until it has let go of its handler. A later call
    // finds no listener and `exited` already set, so it returns at once.
    void cancel() {
        std::unique_lock lock(mutex);
        cancelled = true;
        if (listener) listener->interrupt();
        // The handler runs on the thread that would set `exited`; waiting for it here would never
        // end.
        if (std::this_thread::get_id() == thread) return;  // from inside the handler
        ended.wait(lock, [this] { return exited; });
    }
};

}  // namespace

CancelObservation observe(std::string name, NotificationHandler handler, std::optional<std::string> address) {
    auto listener = NotificationListener::open(std::move(address));
    if (!listener) return [] {};
    auto observation = std::make_shared<Observation>();
    observation->listener = std::move(listener);
    observation->name = std::move(name);
    observation->handler = std::move(handler);
    {
        // Held until the id is stored: the new thread's first step takes this mutex, so no handler
        // can call `cancel` before `thread` is known.
        std::lock_guard guard(observation->mutex);
        std::thread worker(&Observation::run, observation);
        observation->thread = worker.get_id();
        worker.detach();
    }
    // The cancel function and the detached thread share ownership, so either may outlive the
    // other.
    return [observation] { observation->cancel(); };
}

}  // namespace tarnu
