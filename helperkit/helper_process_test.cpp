/*
 * Runs a fake helper program as a real child process and checks what HelperChild and HelperProcess
 * report about it. The HelperChild tests make their own pipes and descriptors, pass them to the
 * spawn and close them by hand, while the HelperProcess tests go through `startFake` and read
 * whole frames with `payload`. Processes that the test cannot wait for are watched through /proc
 * instead. Time limits are loose on the upper side, so a busy machine does not fail a test.
 */
#include "helperkit/helper_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "helperkit/frame_codec.h"
#include "helperkit/helper_child.h"
#include "platform/log.h"

namespace tarnu {
namespace {

// The build supplies the path; the first argument given to the program picks how it behaves, such
// as "silent", "echo" or "exit".
const std::string fake = TARNU_FAKE_HELPER;

// No timer is passed, so deadlines in these tests run on `Timer::shared()` and take real time.
std::shared_ptr<HelperProcess> startFake(const std::vector<std::string>& arguments, bool detached = false) {
    return HelperProcess::start(fake, arguments, HelperQoS::default_, HelperChild::minimalEnvironment(), detached);
}

std::string payload(HelperProcess& helper, std::int64_t cap = 1 << 20) {
    // Both optionals must hold a value before the text is taken. Otherwise the marker text makes
    // the caller's comparison fail with something readable.
    const auto frame = FrameCodec::read(helper, cap);
    return frame && *frame ? **frame : std::string("<no frame>");
}

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    // The command name stands in parentheses and may itself hold spaces or ')', so the last ')' is
    // the one to search for. In "7 (a b) S 1" it is at index 6 and the state letter at index 8.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// True once `pid` is gone or a zombie; SIGKILL is delivered asynchronously.
bool endedSoon(pid_t pid) {
    // 400 rounds of 5 ms give the process about two seconds to end.
    for (int i = 0; i < 400; ++i) {
        const char state = processState(pid);
        // A zombie counts as ended: a grandchild is collected by whichever process inherits it, at
        // a time this test does not control.
        if (state == 0 || state == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(HelperChild, EnvironmentsAndFlags) {
    EXPECT_EQ(HelperChild::minimalEnvironment(),
              (std::vector<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C"}));
    // When the first argument is true the second makes no difference; when it is false the second
    // adds the bit 0x0002.
    EXPECT_EQ(SpawnFlags::of(true, true), 0x440Cu);
    EXPECT_EQ(SpawnFlags::of(true, false), 0x440Cu);
    EXPECT_EQ(SpawnFlags::of(false, true), 0x400Eu);
    EXPECT_EQ(SpawnFlags::of(false, false), 0x400Cu);
    EXPECT_EQ(HelperQoS::utility.spawnClass, 17);
    EXPECT_EQ(HelperQoS::background.spawnClass, 9);
    EXPECT_FALSE(HelperQoS::default_.spawnClass);
}

TEST(HelperChild, ExitCodesSignalsAndCollection) {
    auto in = HelperChild::pipe();
    ASSERT_TRUE(in);
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto exits = HelperChild::spawn(fake, {"exit", "65"}, {}, std::nullopt, devnull, std::nullopt,
                                    HelperQoS::default_, false, "/");
    ASSERT_TRUE(exits);
    EXPECT_EQ(exits->wait(), 65);
    // The raw status keeps the exit code in its second byte: 65 << 8 is 16640.
    EXPECT_EQ(exits->waitStatus(), 65 << 8);
    EXPECT_TRUE(exits->isReaped());
    EXPECT_TRUE(exits->hasExited());
    // Collected: nothing is sent any more, whoever holds the pid now.
    EXPECT_FALSE(exits->signal(SIGTERM));
    EXPECT_FALSE(exits->kill());

    auto silent = HelperChild::spawn(fake, {"silent"}, {}, std::nullopt, devnull, std::nullopt, HelperQoS::default_,
                                     false, "/");
    ASSERT_TRUE(silent);
    EXPECT_FALSE(silent->hasExited());
    // `killer()` returns a callable, and the second pair of parentheses runs it.
    EXPECT_TRUE(silent->killer()());
    // Death by a signal gives no exit code; the raw status then holds the bare signal number.
    EXPECT_EQ(silent->wait(), std::nullopt);
    EXPECT_EQ(silent->waitStatus(), SIGKILL);
    ::close(devnull);
    ::close(in->first);
    ::close(in->second);
}

TEST(HelperChild, DroppedChildIsStillCollected) {
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = 0;
    {
        auto child = HelperChild::spawn(fake, {"exit", "0"}, {}, std::nullopt, devnull, std::nullopt,
                                        HelperQoS::default_, false, "/");
        ASSERT_TRUE(child);
        // Only the pid leaves this block, so the test's reference to the child is gone without any
        // `wait`.
        pid = child->pid();
    }
    ::close(devnull);
    // The reaper collects it: no zombie is left behind.
    for (int i = 0; i < 400 && processState(pid) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stricter than `endedSoon`: an uncollected zombie still has its /proc entry and would read
    // 'Z' here.
    EXPECT_EQ(processState(pid), 0);
}

TEST(HelperChild, GrandchildInTheGroupDiesAtCollection) {
    auto out = HelperChild::pipe();
    ASSERT_TRUE(out);
    auto in = HelperChild::pipe();
    ASSERT_TRUE(in);
    // The parent's copy of the output's write end is closed right after the spawn. Were it kept
    // open, a read would block for ever after the writers had gone, instead of returning 0 and
    // failing the ASSERT_GT below.
    auto child = HelperChild::spawn(fake, {"grandchild"}, {}, in->first, out->second, std::nullopt,
                                    HelperQoS::default_, true, "/");
    ::close(out->second);
    ::close(in->first);
    ASSERT_TRUE(child);
    // The ready frame (9 bytes), then a frame holding the grandchild's pid.
    std::string bytes;
    char buffer[256];
    // 13 bytes are the ready frame (a length of 4 bytes and 5 of text) and the 4-byte length of
    // the second frame. A pipe may deliver them in several reads, hence the loop.
    while (bytes.size() < 13) {
        const ssize_t n = ::read(out->first, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // The length has its low byte last, and the text of a pid is far shorter than 256 bytes, so
    // byte 12 alone is enough. For "12345" it is 5 and the next loop reads on until 18 bytes are
    // there.
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[12]));
    while (bytes.size() < 13 + length) {
        const ssize_t n = ::read(out->first, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    const pid_t grandchild = std::stoi(bytes.substr(13, length));
    ASSERT_GT(grandchild, 0);
    EXPECT_NE(processState(grandchild), 0);
    // The grandchild must be in the group led by the child, or the signal below would not reach
    // it.
    EXPECT_EQ(::getpgid(grandchild), child->pid());

    EXPECT_TRUE(child->signal(SIGTERM));  // the group too: the grandchild ends as well
    EXPECT_EQ(child->wait(), std::nullopt);
    // The grandchild is not a child of this process, so it can only be polled, not waited for.
    EXPECT_TRUE(endedSoon(grandchild));
    ::close(out->first);
    ::close(in->second);
}

TEST(HelperChild, GroupKilledWhenTheLeaderExitsByItself) {
    auto out = HelperChild::pipe();
    ASSERT_TRUE(out);
    auto in = HelperChild::pipe();
    ASSERT_TRUE(in);
    auto child = HelperChild::spawn(fake, {"grandchild"}, {}, in->first, out->second, std::nullopt,
                                    HelperQoS::default_, true, "/");
    ::close(out->second);
    ::close(in->first);
    ASSERT_TRUE(child);
    std::string bytes;
    char buffer[256];
    // 14 bytes take in the second frame's length and at least the first digit of the pid.
    while (bytes.size() < 14) {
        const ssize_t n = ::read(out->first, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[12]));
    while (bytes.size() < 13 + length) {
        const ssize_t n = ::read(out->first, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    const pid_t grandchild = std::stoi(bytes.substr(13, length));
    // End of input: the helper exits 0 by itself, leaving its grandchild.
    ::close(in->second);
    EXPECT_EQ(child->wait(), 0);
    // The test itself signals nothing here, so the grandchild can only have ended through the
    // collection of its leader.
    EXPECT_TRUE(endedSoon(grandchild));
    ::close(out->first);
}

TEST(HelperChild, SpawnFailsForAMissingPathAndWhileSigchldIsIgnored) {
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    EXPECT_FALSE(HelperChild::spawn("/nonexistent/helper", {}, {}, std::nullopt, devnull, std::nullopt,
                                    HelperQoS::default_, false, "/"));

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    // While SIGCHLD is ignored the kernel discards the status of children that exit, so no exit
    // code could be collected. The setting holds for the whole process, so the saved one is put
    // back before the later checks.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
    log::Capture capture;
    EXPECT_TRUE(HelperChild::childrenAreAutoReaped());
    EXPECT_FALSE(HelperChild::spawn(fake, {"exit", "0"}, {}, std::nullopt, devnull, std::nullopt,
                                    HelperQoS::default_, false, "/"));
    ::sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_FALSE(HelperChild::childrenAreAutoReaped());
    // The capture began after the missing-path spawn, so the one entry comes from the refused
    // spawn; asking `childrenAreAutoReaped` twice adds none.
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].level, log::Level::fault);
    EXPECT_EQ(capture.entries()[0].message, "SIGCHLD is ignored or SA_NOCLDWAIT is set: nothing is spawned");
    ::close(devnull);
}

TEST(HelperChild, SpawnLogNamesEnvironmentWithoutValues) {
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    log::Capture capture;
    // Four kinds of entry: a name with a value, an empty name, no '=' at all, and a name with an
    // empty value. Only the first and last have a name to log, which gives "A,B".
    auto child = HelperChild::spawn(fake, {"exit", "0"}, {"A=secret", "=x", "noequals", "B="}, std::nullopt,
                                    devnull, std::nullopt, HelperQoS::default_, false, "/tmp");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(), 0);
    ::close(devnull);
    bool found = false;
    for (const auto& entry : capture.entries()) {
        // `rfind` from position 0 is a prefix test; other messages are passed over.
        if (entry.message.rfind("spawned ", 0) != 0) continue;
        found = true;
        EXPECT_EQ(entry.level, log::Level::info);
        // The whole message is compared, so neither the value "secret" nor the folder "/tmp" can
        // slip into it.
        EXPECT_EQ(entry.message, "spawned tarnu-fake-helper pid " + std::to_string(child->pid()) +
                                     ", start folder named, environment names: A,B");
    }
    // Without this the test would pass when no spawn message was logged at all.
    EXPECT_TRUE(found);
}

TEST(HelperChild, IdentityOfLiveChildrenOnly) {
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto child = HelperChild::spawn(fake, {"silent"}, {}, std::nullopt, devnull, std::nullopt, HelperQoS::utility,
                                    false, "/");
    ASSERT_TRUE(child);
    const auto identity = ChildIdentity::of(child->pid());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->pid, child->pid());
    EXPECT_EQ(ChildIdentity::of(child->pid()), identity);
    // The bound is 1.5 * 10^15, a point in 2017 when counted in microseconds since 1970. A count
    // in seconds or milliseconds would fall far below it.
    EXPECT_GT(identity->started, 1'500'000'000ull * 1'000'000);
    EXPECT_EQ(::sched_getscheduler(child->pid()), SCHED_BATCH);
    // This process is alive but is not its own child, so it has no identity here.
    EXPECT_FALSE(ChildIdentity::of(::getpid()));
    // 0x3fffffff is above the largest pid Linux hands out (its limit is 2^22), so no process can
    // have it.
    EXPECT_FALSE(ChildIdentity::of(0x3fffffff));
    child->kill();
    child->wait();
    EXPECT_FALSE(ChildIdentity::of(child->pid()));
    ::close(devnull);
}

TEST(HelperProcess, OnlyItsThreeDescriptorsReachTheChild) {
    // A descriptor open without close-on-exec in the parent.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    auto helper = startFake({"fds"});
    ASSERT_TRUE(helper);
    EXPECT_EQ(payload(*helper), "ready");
    // Neither `leaky` nor the parent's ends of the pipes may be in the list.
    EXPECT_EQ(payload(*helper), "0,1,2");
    EXPECT_EQ(helper->finish(), 0);
    ::close(leaky);
}

TEST(HelperProcess, ReadsInPiecesAndToTheEnd) {
    auto big = startFake({"bytes", "200000"});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->readUpTo(0), "");
    // More than one read can move: 200,000 bytes need at least four pieces of 65,536.
    EXPECT_EQ(big->readUpTo(200'000), std::string(200'000, 'y'));
    EXPECT_EQ(big->finish(), 0);

    auto small = startFake({"bytes", "10"});
    ASSERT_TRUE(small);
    // Asks for more than there is: the read stops at the end of the output with 10 bytes.
    EXPECT_EQ(small->readUpTo(20), std::string(10, 'y'));
    EXPECT_EQ(small->finish(), 0);
    // `finish` has collected the child, so there is nothing left to signal.
    EXPECT_FALSE(small->kill());
    EXPECT_FALSE(small->isRunning());
}

TEST(HelperProcess, WriteAfterExitIsFalseAndRaisesNothing) {
    auto helper = startFake({"exit", "76"});
    ASSERT_TRUE(helper);
    while (helper->isRunning() && !helper->child()->hasExited()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The loop above waits for the exit, so nothing reads the pipe any more. A SIGPIPE raised by
    // this write would end the whole test program.
    EXPECT_FALSE(helper->write(std::string(100'000, 'z')));
    EXPECT_FALSE(FrameCodec::write("x", *helper, 10));
    EXPECT_EQ(helper->finish(), 76);
    helper->closeInput();  // a second close does nothing
}

TEST(HelperProcess, DeadlineKillsASilentHelper) {
    auto helper = startFake({"silent"});
    ASSERT_TRUE(helper);
    const auto start = std::chrono::steady_clock::now();
    // The helper writes nothing, so the read ends only at the deadline, with an empty string. That
    // is still a value; `deadline` drops it because the body finished late.
    const auto value = helper->deadline(0.5, [&]() -> std::optional<std::string> { return helper->readUpTo(1); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(value);
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(helper->finish(), std::nullopt);

    auto quick = startFake({"echo"});
    ASSERT_TRUE(quick);
    // The body ends well within the limit, so its value is kept and the pending kill is cancelled.
    EXPECT_EQ(quick->deadline(5, [&]() -> std::optional<std::string> { return payload(*quick); }), "ready");
    EXPECT_TRUE(quick->isRunning());
    EXPECT_EQ(quick->finish(), 0);

    // A limit that is not finite counts as 0, so the kill is due at once; taken as "no limit", the
    // read would never end.
    for (double endless : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        auto h = startFake({"silent"});
        ASSERT_TRUE(h);
        EXPECT_FALSE(h->deadline(endless, [&]() -> std::optional<std::string> { return h->readUpTo(1); }));
        EXPECT_EQ(h->finish(), std::nullopt);
    }
}

TEST(HelperProcess, DeadlineEndsAReadThatAGrandchildHoldsOpen) {
    // The helper exits at once; its grandchild keeps the output open for a
    // minute, so only the deadline ends the read.
    const std::string pidFile = ::testing::TempDir() + "/holder-" + std::to_string(::getpid());
    // "3" is the helper's exit code; the file receives the pid of the grandchild.
    auto helper = startFake({"holder", pidFile, "3"});
    ASSERT_TRUE(helper);
    const auto start = std::chrono::steady_clock::now();
    const auto value = helper->deadline(0.3, [&]() -> std::optional<std::string> { return helper->readUpTo(1); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(value);
    // The helper had ended by itself before the deadline, so its own code is reported and not a
    // kill.
    EXPECT_EQ(helper->finish(), 3);
    std::ifstream in(pidFile);
    pid_t holder = 0;
    // Ends the grandchild now rather than after its minute. The check for a positive pid matters:
    // `kill` with 0 would signal the test's own process group.
    if (in >> holder && holder > 0) ::kill(holder, SIGKILL);
    ::unlink(pidFile.c_str());
}

TEST(HelperProcess, Readable) {
    auto helper = startFake({"echo"});
    ASSERT_TRUE(helper);
    EXPECT_TRUE(helper->readable(5));
    EXPECT_EQ(payload(*helper), "ready");
    // The ready frame has been read and the echo helper has nothing to answer yet, so the output
    // is empty but open.
    EXPECT_FALSE(helper->readable(0));
    // A negative wait counts as 0; handed to `poll` as it is, it would mean waiting without end.
    EXPECT_FALSE(helper->readable(-1));
    EXPECT_TRUE(helper->write(*FrameCodec::encode("hi", 10)));
    EXPECT_TRUE(helper->readable(5));
    EXPECT_EQ(payload(*helper), "hi");
    helper->closeInput();
    EXPECT_TRUE(helper->readable(5));  // the end of the output
    EXPECT_EQ(helper->finish(), 0);
}

TEST(HelperProcess, FootprintCountsWhatTheHelperHoldsUntilItExits) {
    auto small = startFake({"hold", "0"});
    auto large = startFake({"hold", "48"});
    ASSERT_TRUE(small && large);
    // The "held" frame must be read from both before measuring, since it tells that the memory is
    // in place.
    for (auto* helper : {small.get(), large.get()}) {
        EXPECT_EQ(payload(*helper), "ready");
        EXPECT_EQ(payload(*helper), "held");
    }
    const auto before = small->footprint();
    const auto after = large->footprint();
    ASSERT_TRUE(before && after);
    // The two processes' own pages differ by a few, either way.
    EXPECT_GE(*after - *before, std::uint64_t{47} << 20);
    // The difference is unsigned: were `after` the smaller, it would wrap to a huge number, pass
    // the lower bound and fail here.
    EXPECT_LT(*after - *before, std::uint64_t{56} << 20);
    for (auto* helper : {small.get(), large.get()}) {
        EXPECT_EQ(helper->finish(), 0);
        EXPECT_EQ(helper->footprint(), std::nullopt);
    }
}

TEST(HelperProcess, FootprintSumsTheThreeLinesOfAStatus) {
    // RssFile is there to be left out: 100 + 2 + 1 gives 103 kB, not 110.
    const std::string sound = "Name:\tx\nRssAnon:\t  100 kB\nRssFile:\t 7 kB\nRssShmem:\t       2 kB\nVmSwap:\t       1 kB\n";
    struct Case {
        const char* name;
        std::string status;
        std::optional<std::uint64_t> footprint;
    };
    // In the fourth case the search must go on past "XRssAnon" to the real line, giving 1 + 2 + 3
    // = 6 kB, or 6144 bytes. The number in the sixth is 2^50 + 1, the first one refused. Three
    // numbers at the limit make 3 * 2^60 bytes, which still fits in 64 bits.
    const std::vector<Case> cases{
        {"sound", sound, std::uint64_t{103} * 1024},
        {"a line missing", "RssAnon:\t1 kB\nRssShmem:\t2 kB\n", std::nullopt},
        {"a name inside a line", "XRssAnon:\t1 kB\nRssShmem:\t2 kB\nVmSwap:\t3 kB\n", std::nullopt},
        {"a later line of the name", "XRssAnon: 9 kB\nRssAnon:\t1 kB\nRssShmem:\t2 kB\nVmSwap:\t3 kB\n", 6144},
        {"no number", "RssAnon:\tkB\nRssShmem:\t2 kB\nVmSwap:\t3 kB\n", std::nullopt},
        {"a number past 2^50", "RssAnon:\t1125899906842625 kB\nRssShmem:\t0 kB\nVmSwap:\t0 kB\n", std::nullopt},
        {"a number past 64 bits", "RssAnon:\t99999999999999999999 kB\nRssShmem:\t0 kB\nVmSwap:\t0 kB\n",
         std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(HelperProcess::footprintOf(c.status), c.footprint) << c.name;
}

TEST(HelperProcess, DetachedHelperLeadsASession) {
    auto helper = startFake({"echo"}, true);
    ASSERT_TRUE(helper);
    // The leader of a session has its own pid as the session id.
    EXPECT_EQ(::getsid(helper->pid()), helper->pid());
    EXPECT_TRUE(helper->spawned());
    EXPECT_TRUE(helper->kill());
    EXPECT_EQ(helper->finish(), std::nullopt);
}

TEST(HelperProcess, MissingProgramLeavesNoDescriptor) {
    // The first start makes the process-wide reaper, which keeps a
    // descriptor of its own.
    EXPECT_FALSE(HelperProcess::start("/nonexistent/helper", {}, HelperQoS::default_, {}, false));
    std::size_t before = 0;
    // `fcntl` fails for a number that is not open, so this counts the open descriptors below 1024.
    for (int fd = 0; fd < 1024; ++fd) before += ::fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    EXPECT_FALSE(HelperProcess::start("/nonexistent/helper", {}, HelperQoS::default_, {}, false));
    std::size_t after = 0;
    for (int fd = 0; fd < 1024; ++fd) after += ::fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace tarnu
