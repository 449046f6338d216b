/*
 * Tests the profile sandbox in two layers. Parsing, planning and the order of the steps run
 * against a fake Kernel that records what it is asked, so the test process stays unconfined. The
 * filter tests load real restrictions, which cannot be taken off again, so they do it in a forked
 * child that makes a list of calls and sends back one errno for each through a pipe. The parent
 * then compares these with what the filter should answer. Where the kernel lacks the needed
 * features, those tests skip themselves.
 */
#include "platform/sandbox.h"

#include <fcntl.h>
#include <linux/ioprio.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "tests/support/temp_dir.h"

namespace tarnu::sandbox {
namespace {

// Answers the probes from fields that a test sets beforehand, and keeps the arguments of the
// confining steps for later comparison.
class FakeKernel : public Kernel {
public:
    // Above 6, the highest version plan distinguishes, so by default every right and scope is
    // handled.
    int abi = 7;
    bool seccomp = true;
    bool failNoNewPrivs = false;
    bool failFiles = false;
    // Only paths listed here exist; any other is reported as missing.
    std::map<std::string, Kind> kinds;
    // Records the three steps that change a process but not the probes. An empty list therefore
    // shows that enter gave up before touching anything.
    std::vector<std::string> calls;
    Plan restricted;
    Filter filtered;

    int landlockABI() override { return abi; }
    bool seccompAvailable() override { return seccomp; }
    Kind kind(const std::string& path) override {
        auto it = kinds.find(path);
        return it == kinds.end() ? Kind::missing : it->second;
    }
    // A fixed pid makes the results predictable: the own folder is /proc/42, and the filter must
    // receive 42.
    int ownPid() override { return 42; }
    bool setNoNewPrivs() override {
        calls.push_back("nnp");
        return !failNoNewPrivs;
    }
    bool restrictFiles(const Plan& plan) override {
        calls.push_back("landlock");
        restricted = plan;
        return !failFiles;
    }
    bool filterSyscalls(const Filter& filter) override {
        calls.push_back("seccomp");
        filtered = filter;
        return true;
    }
};

// Grants nothing. The blank lines exercise the skipping of space, and the same text is later
// applied to the running kernel.
const std::string nativeProfile = "\n\n(version 1)\n(deny default)\n\n\n(deny process-info*)\n";

// Three profiles of growing size: one without allowances, one with a single file whose name needs
// escapes, and one that also runs a program.
TEST(SandboxProfileTest, ReadsTheHelpersForms) {
    auto native = parse(nativeProfile);
    ASSERT_TRUE(native) << native.error();
    // The denials leave no trace, so the result equals a default-constructed profile.
    EXPECT_EQ(*native, Profile{});

    auto sql = parse(
        "(version 1)(deny default)\n(allow file-read-data file-read-metadata (literal \"/d/a \\\"q\\\" \\\\b.db\"))\n"
        "(deny process-info*)\n(allow process-info* (target self))");
    ASSERT_TRUE(sql) << sql.error();
    // One level of backslashes belongs to C++ and one to the profile; the path that remains is
    // /d/a "q" \b.db. The file-read-metadata beside file-read-data adds no second grant.
    EXPECT_EQ(sql->grants, (std::vector<Profile::Grant>{{"/d/a \"q\" \\b.db", false, false}}));
    EXPECT_TRUE(sql->ownProcessInfo);
    EXPECT_FALSE(sql->exec);

    auto image = parse(
        "(version 1)(deny default)\n(allow file-read* (subpath \"/System\") (subpath \"/usr/lib\") (literal \"/\") "
        "(literal \"/dev/null\")\n    (literal \"/t\") (literal \"/i\"))\n(allow file-read-metadata)\n"
        "(allow process-exec (literal \"/t\"))\n(allow sysctl-read)\n(deny process-info*)\n"
        "(allow process-info* (target self))");
    ASSERT_TRUE(image) << image.error();
    EXPECT_TRUE(image->exec);
    std::vector<std::string> paths;
    // Marks executable grants with "!x", so that one list of strings shows path, order and right
    // together.
    for (const auto& grant : image->grants) paths.push_back(grant.path + (grant.execute ? "!x" : ""));
    // "/System" is the first filter, and the first folder it expands to is /usr/lib.
    EXPECT_EQ(paths.front(), "/usr/lib");
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/etc/ld.so.cache"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/lib64"), paths.end());
    // Grants keep the order of the forms. /t is granted twice, first for reading and last, by
    // process-exec, with execute.
    EXPECT_EQ(paths.back(), "/t!x");
}

// Each text must fail as a whole, even where the forms before the fault are good. In the literal
// "/a\\n" the profile sees a backslash and an n, which is an unknown escape and not a newline. The
// allowance before (deny default) shows that the order counts, not just the presence.
TEST(SandboxProfileTest, RefusesWhatItCannotApply) {
    const char* cases[] = {
        "",
        "(version 1)",                                           // no deny default
        "(version 2)(deny default)",                             // unknown version
        "(version 1)(deny default",                              // unterminated
        "(version 1)(deny default)(allow file-write* (subpath \"/tmp\"))",
        "(version 1)(deny default)(allow network-outbound)",
        "(version 1)(deny default)(allow file-read*)",           // unbounded
        "(version 1)(deny default)(allow file-read* (regex \"^/\"))",
        "(version 1)(deny default)(allow file-read* (literal \"rel\"))",
        "(version 1)(deny default)(allow process-info* (target others))",
        "(version 1)(deny default)(allow file-read* (literal \"/a\\n\"))",
        "(version 1)(deny default)(frobnicate)",
        "(version 1)(allow file-read* (literal \"/a\"))(deny default)",
        "version 1",
    };
    for (const char* text : cases) EXPECT_FALSE(parse(text)) << text;
}

// Checks the exact rules and their order for a mixed profile, then the handled rights at a new and
// at the oldest ABI.
TEST(SandboxPlanTest, FolderLiteralsGrantNothingAndRightsFollowTheABI) {
    FakeKernel kernel;
    // "/missing" is left out on purpose, as are two of the three loaders, so the plan has to drop
    // them.
    kernel.kinds = {{"/", Kernel::Kind::folder}, {"/usr/lib", Kernel::Kind::folder},
                    {"/dev/null", Kernel::Kind::file}, {"/t", Kernel::Kind::file},
                    {"/lib64/ld-linux-x86-64.so.2", Kernel::Kind::file}, {"/proc/42", Kernel::Kind::folder}};
    auto profile = parse(
        "(version 1)(deny default)(allow file-read* (literal \"/\") (subpath \"/usr/lib\") (literal \"/dev/null\") "
        "(literal \"/missing\"))(allow process-exec (literal \"/t\"))(allow process-info* (target self))");
    ASSERT_TRUE(profile);
    Plan plan = sandbox::plan(*profile, 7, kernel);
    using namespace access;
    // "/" is absent because a literal that names a folder gives no rule. The loader follows the
    // grants since the profile allows exec, and the process's own folder comes last.
    EXPECT_EQ(plan.rules, (std::vector<Plan::Rule>{{"/usr/lib", readFile | readDir},
                                                   {"/dev/null", readFile},
                                                   {"/t", readFile | execute},
                                                   {"/lib64/ld-linux-x86-64.so.2", readFile | execute},
                                                   {"/proc/42", readFile | readDir}}));
    EXPECT_TRUE(plan.exec);
    // The 13 basic rights, 0x1FFF, plus bits 13 to 15 for refer, truncate and device ioctls. The
    // 3s below are the two TCP rights and the two scopes.
    EXPECT_EQ(plan.handledFiles, 0xFFFFULL);
    EXPECT_EQ(plan.handledNet, 3U);
    EXPECT_EQ(plan.scoped, 3U);

    // ABI 1 knows only the 13 basic rights; TCP rights start at 4 and scopes at 6, and handling
    // them here would make a real kernel of that version refuse the ruleset.
    Plan old = sandbox::plan(Profile{}, 1, kernel);
    EXPECT_EQ(old.handledFiles, 0x1FFFULL);
    EXPECT_EQ(old.handledNet, 0U);
    EXPECT_EQ(old.scoped, 0U);
    EXPECT_FALSE(old.exec);
}

// One success that fixes the order of the steps, then four failures. Each failure checks not only
// the false result but how far enter got.
TEST(SandboxEnterTest, FailsClosed) {
    {
        FakeKernel kernel;
        EXPECT_TRUE(enter(nativeProfile, kernel));
        EXPECT_EQ(kernel.calls, (std::vector<std::string>{"nnp", "landlock", "seccomp"}));
        EXPECT_EQ(kernel.filtered, (Filter{.allowExec = false, .ownPid = 42}));
    }
    {
        FakeKernel kernel;
        kernel.abi = 0;
        EXPECT_FALSE(enter(nativeProfile, kernel));
        // Not even no_new_privs may be set when Landlock is absent.
        EXPECT_TRUE(kernel.calls.empty());
    }
    {
        FakeKernel kernel;
        kernel.seccomp = false;
        EXPECT_FALSE(enter(nativeProfile, kernel));
        EXPECT_TRUE(kernel.calls.empty());
    }
    {
        FakeKernel kernel;
        kernel.failFiles = true;
        EXPECT_FALSE(enter(nativeProfile, kernel));
        // no_new_privs has been set by then and stays set, but the filter must not be tried after
        // Landlock failed.
        EXPECT_EQ(kernel.calls, (std::vector<std::string>{"nnp", "landlock"}));
    }
    {
        FakeKernel kernel;
        // An unknown operation fails in parse, before the kernel is asked for anything.
        EXPECT_FALSE(enter("(version 1)(deny default)(allow everything)", kernel));
        EXPECT_TRUE(kernel.calls.empty());
    }
}


// ---- the filter on the running kernel ------------------------------------

struct Try {
    // Shown in failure messages only.
    const char* name;
    // Must behave like a system call wrapper: negative on failure, with errno set. It runs in the
    // child, so values captured earlier are the parent's, while a getpid inside it gives the
    // child's pid.
    std::function<long()> call;  // the call's result; errno on failure
};

// Runs `confine` in a child process (in a process group of its own), then
// each try; gives back the errno of each (0 for success), or -1 for all
// when confining failed.
std::vector<int> inConfinedChild(const std::function<bool()>& confine, const std::vector<Try>& tries) {
    // Carries the results as raw ints. Both sides know the length, because the fork copies the
    // list of tries. Without a pipe the result is empty, which the callers catch by comparing
    // sizes.
    int out[2];
    if (::pipe(out) != 0) return {};
    pid_t pid = ::fork();
    // The child gets its own process group so that tries aimed at "group 0" could reach nobody
    // else. It leaves through _exit, which skips the exit handlers and buffered output it
    // inherited from the test program.
    if (pid == 0) {
        ::close(out[0]);
        ::setpgid(0, 0);
        // Stays at -1 throughout when confine fails, and no try is made then.
        std::vector<int> results(tries.size(), -1);
        if (confine()) {
            for (std::size_t i = 0; i < tries.size(); ++i) {
                errno = 0;
                long r = tries[i].call();
                // errno is read only after a failure, since a successful call need not reset it.
                results[i] = r < 0 ? errno : 0;
            }
        }
        (void)!::write(out[1], results.data(), results.size() * sizeof(int));
        ::_exit(0);
    }
    ::close(out[1]);
    // -2 means that no answer arrived, for instance because the child died before writing. It
    // differs from -1, confining failed, and from 0 and the positive errno values.
    std::vector<int> results(tries.size(), -2);
    std::size_t want = results.size() * sizeof(int), got = 0;
    auto* bytes = reinterpret_cast<char*>(results.data());
    // A read may deliver less than asked, so it goes on until all bytes are there. Because the
    // parent closed its own writing end above, the death of the child shows up as end of file and
    // does not block forever.
    while (got < want) {
        ssize_t n = ::read(out[0], bytes + got, want - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return results;
}

bool canFilter() { return linuxKernel().seccompAvailable(); }

// Meant as the confine step, so getpid is evaluated in the child and names the child. Landlock is
// left out, which makes every refusal seen by these tests the work of the filter alone.
bool filterOnly() { return linuxKernel().filterSyscalls({.allowExec = false, .ownPid = static_cast<int>(::getpid())}); }

// A raw system call, since glibc has no wrapper for it.
long ioprioGet(int which, int who) { return ::syscall(SYS_ioprio_get, which, who); }

// What a compromised helper would do to the user's other files and
// processes, each in a form that changes nothing if it were let through
// (current modes, owners, sizes and priorities; signal 0; reading limits).
std::vector<Try> outsideTries(const std::string& file, int fd) {
    pid_t parent = ::getpid();  // the test process: the child's parent
    struct stat st{};
    ::stat(file.c_str(), &st);
    // The tries keep this pointer and not a copy of the name, so the string passed as file must
    // live until they have run.
    const char* f = file.c_str();
    // Ids such as 0 for shared memory or queues need not exist: the filter answers before the
    // kernel looks them up, so EPERM is expected all the same. pidfd_open is not refused, which
    // lets the last try get as far as sending. The "group 0" tries check that a harmless-looking 0
    // is refused once the selector names a group.
    return {
        {"chmod", [=] { return ::chmod(f, st.st_mode & 07777); }},
        {"fchmod", [=] { return ::fchmod(fd, st.st_mode & 07777); }},
        {"fchmodat", [=] { return ::fchmodat(AT_FDCWD, f, st.st_mode & 07777, 0); }},
        {"fchmodat2", [=] { return ::syscall(452, AT_FDCWD, f, st.st_mode & 07777, 0); }},
        {"chown", [=] { return ::chown(f, st.st_uid, st.st_gid); }},
        {"fchown", [=] { return ::fchown(fd, st.st_uid, st.st_gid); }},
        {"lchown", [=] { return ::lchown(f, st.st_uid, st.st_gid); }},
        {"fchownat", [=] { return ::fchownat(AT_FDCWD, f, st.st_uid, st.st_gid, 0); }},
        {"utime", [=] { return ::utime(f, nullptr); }},
        {"utimes", [=] { return ::utimes(f, nullptr); }},
        {"utimensat", [=] { return ::utimensat(AT_FDCWD, f, nullptr, 0); }},
#ifdef SYS_futimesat
        {"futimesat", [=] { return ::syscall(SYS_futimesat, AT_FDCWD, f, nullptr); }},
#endif
        {"setxattr", [=] { return ::setxattr(f, "user.tarnu.try", "x", 1, 0); }},
        {"lsetxattr", [=] { return ::lsetxattr(f, "user.tarnu.try", "x", 1, 0); }},
        {"fsetxattr", [=] { return ::fsetxattr(fd, "user.tarnu.try", "x", 1, 0); }},
        {"setxattrat", [=] { return ::syscall(463, AT_FDCWD, f, 0, "user.tarnu.try", nullptr, 0); }},
        {"removexattr", [=] { return ::removexattr(f, "user.tarnu.try"); }},
        {"lremovexattr", [=] { return ::lremovexattr(f, "user.tarnu.try"); }},
        {"fremovexattr", [=] { return ::fremovexattr(fd, "user.tarnu.try"); }},
        {"removexattrat", [=] { return ::syscall(466, AT_FDCWD, f, 0, "user.tarnu.try"); }},
        {"truncate", [=] { return ::truncate(f, st.st_size); }},
        {"ftruncate", [=] { return ::ftruncate(fd, st.st_size); }},
        {"shmget", [] { return ::shmget(0x7a7a0001, 0, 0); }},
        {"shmat", [] { return reinterpret_cast<long>(::shmat(0, nullptr, SHM_RDONLY)); }},
        {"shmctl", [] { struct shmid_ds ds{}; return static_cast<long>(::shmctl(0, IPC_STAT, &ds)); }},
        {"msgget", [] { return ::msgget(0x7a7a0001, 0); }},
        {"msgsnd", [] { long m[2] = {1, 0}; return static_cast<long>(::msgsnd(0, m, sizeof m[1], IPC_NOWAIT)); }},
        {"msgrcv", [] { long m[2]; return ::msgrcv(0, m, sizeof m[1], 0, IPC_NOWAIT); }},
        {"msgctl", [] { struct msqid_ds ds{}; return static_cast<long>(::msgctl(0, IPC_STAT, &ds)); }},
        {"semget", [] { return ::semget(0x7a7a0001, 0, 0); }},
        {"semop", [] { struct sembuf op{0, 0, IPC_NOWAIT}; return static_cast<long>(::semop(0, &op, 1)); }},
        {"semtimedop", [] { struct sembuf op{0, 0, IPC_NOWAIT}; return static_cast<long>(::semtimedop(0, &op, 1, nullptr)); }},
        {"semctl", [] { return static_cast<long>(::semctl(0, 0, GETVAL)); }},
        {"keyctl", [] { return ::syscall(SYS_keyctl, 0 /* get keyring id */, -4 /* user keyring */, 0); }},
        {"add_key", [] { return ::syscall(SYS_add_key, "user", "tarnu-try", "x", 1, -2 /* process keyring */); }},
        {"request_key", [] { return ::syscall(SYS_request_key, "user", "tarnu-try-absent", nullptr, 0); }},
        {"prlimit64 parent", [=] { struct rlimit l{}; return static_cast<long>(::prlimit(parent, RLIMIT_CPU, nullptr, &l)); }},
        {"setpriority parent", [=] { return static_cast<long>(::setpriority(PRIO_PROCESS, parent, ::getpriority(PRIO_PROCESS, parent))); }},
        {"setpriority group 0", [] { return static_cast<long>(::setpriority(PRIO_PGRP, 0, ::getpriority(PRIO_PGRP, 0))); }},
        {"sched_setparam parent", [=] { struct sched_param p{}; ::sched_getparam(parent, &p); return static_cast<long>(::sched_setparam(parent, &p)); }},
        {"sched_setscheduler parent", [=] { struct sched_param p{}; ::sched_getparam(parent, &p); return static_cast<long>(::sched_setscheduler(parent, ::sched_getscheduler(parent), &p)); }},
        {"sched_setaffinity parent", [=] { cpu_set_t set; CPU_ZERO(&set); ::sched_getaffinity(parent, sizeof set, &set); return static_cast<long>(::sched_setaffinity(parent, sizeof set, &set)); }},
        {"sched_setattr parent", [=] { unsigned char attr[56] = {}; attr[0] = 56; ::syscall(SYS_sched_getattr, parent, attr, 56, 0); return ::syscall(SYS_sched_setattr, parent, attr, 0); }},
        {"ioprio_set parent", [=] { return ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, parent, ioprioGet(IOPRIO_WHO_PROCESS, parent)); }},
        {"ioprio_set group 0", [] { return ::syscall(SYS_ioprio_set, IOPRIO_WHO_PGRP, 0, ioprioGet(IOPRIO_WHO_PGRP, 0)); }},
        {"kill parent", [=] { return static_cast<long>(::kill(parent, 0)); }},
        {"kill group 0", [] { return static_cast<long>(::kill(0, 0)); }},
        {"tkill parent", [=] { return ::syscall(SYS_tkill, parent, 0); }},
        {"tgkill parent", [=] { return ::syscall(SYS_tgkill, parent, parent, 0); }},
        {"rt_sigqueueinfo parent", [=] { siginfo_t info{}; info.si_code = SI_QUEUE; return ::syscall(SYS_rt_sigqueueinfo, parent, 0, &info); }},
        {"rt_tgsigqueueinfo parent", [=] { siginfo_t info{}; info.si_code = SI_QUEUE; return ::syscall(SYS_rt_tgsigqueueinfo, parent, parent, 0, &info); }},
        {"pidfd_send_signal parent", [=] { long pidfd = ::syscall(SYS_pidfd_open, parent, 0); return pidfd < 0 ? pidfd : ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0); }},
    };
}

// Expects EPERM from every try, then looks at the file itself.
TEST(SandboxFilterTest, RefusesEveryCallThatReachesOutsideTheHelper) {
    if (!canFilter()) GTEST_SKIP() << "no seccomp";
    testing::TempDir dir;
    // The unusual mode 0640 is compared again at the end, so a change by one of the chmod calls
    // would show.
    auto file = dir.write("victim", "keep", 0640);
    // Opened for writing before the fork. The child inherits it, so fchmod and ftruncate have a
    // descriptor that would work if the filter let them through.
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto tries = outsideTries(file, fd);
    auto results = inConfinedChild(filterOnly, tries);
    // Must hold before the loop, which indexes both lists alike.
    ASSERT_EQ(results.size(), tries.size());
    for (std::size_t i = 0; i < tries.size(); ++i)
        EXPECT_EQ(results[i], EPERM) << tries[i].name << ": " << std::strerror(results[i]);
    ::close(fd);
    // The errno values alone would not show a side effect, so the content and mode are checked as
    // well.
    EXPECT_EQ(testing::readFile(file), "keep");
    EXPECT_EQ(testing::modeOf(file), 0640U);
}

// The counterpart to the test above: what a process does to itself has to keep working, both with
// 0 and with its own pid.
TEST(SandboxFilterTest, LeavesTheHelperItsOwnLimitsSchedulingAndSignals) {
    if (!canFilter()) GTEST_SKIP() << "no seccomp";
    // kill is tried with the pid only, as its 0 means a process group. setrlimit and raise show
    // that the C library's own routes through prlimit64 and tgkill pass too. SIGUSR1 is ignored
    // first, because by default it would end the child.
    std::vector<Try> tries = {
        {"prlimit64 0", [] { struct rlimit l{}; return static_cast<long>(::prlimit(0, RLIMIT_CPU, nullptr, &l)); }},
        {"prlimit64 self", [] { struct rlimit l{}; return static_cast<long>(::prlimit(::getpid(), RLIMIT_CPU, nullptr, &l)); }},
        {"setrlimit", [] { struct rlimit l{}; ::getrlimit(RLIMIT_NOFILE, &l); return static_cast<long>(::setrlimit(RLIMIT_NOFILE, &l)); }},
        {"setpriority 0", [] { return static_cast<long>(::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0))); }},
        {"setpriority self", [] { return static_cast<long>(::setpriority(PRIO_PROCESS, ::getpid(), ::getpriority(PRIO_PROCESS, 0))); }},
        {"sched_setaffinity 0", [] { cpu_set_t set; CPU_ZERO(&set); ::sched_getaffinity(0, sizeof set, &set); return static_cast<long>(::sched_setaffinity(0, sizeof set, &set)); }},
        {"sched_setparam self", [] { struct sched_param p{}; ::sched_getparam(0, &p); return static_cast<long>(::sched_setparam(::getpid(), &p)); }},
        {"ioprio_set 0", [] { return ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, ioprioGet(IOPRIO_WHO_PROCESS, 0)); }},
        {"kill self", [] { return static_cast<long>(::kill(::getpid(), 0)); }},
        {"tgkill self", [] { return ::syscall(SYS_tgkill, ::getpid(), ::gettid(), 0); }},
        {"raise", [] { ::signal(SIGUSR1, SIG_IGN); return static_cast<long>(::raise(SIGUSR1)); }},
    };
    auto results = inConfinedChild(filterOnly, tries);
    ASSERT_EQ(results.size(), tries.size());
    for (std::size_t i = 0; i < tries.size(); ++i)
        EXPECT_EQ(results[i], 0) << tries[i].name << ": " << std::strerror(results[i]);
}

// The kernel limits a filter's length, and the number of rules depends on the pid. For 0x3FFFFF
// the range 1 to 0x3FFFFE splits into 42 blocks, 21 growing and 21 shrinking, and each of the
// seven calls that accept 0 or the pid needs them all. Pids 1 to 3 cover the empty and the
// shortest ranges.
TEST(SandboxFilterTest, FitsTheKernelForEveryPid) {
    if (!canFilter()) GTEST_SKIP() << "no seccomp";
    // Pids up to the largest pid_max: those whose range below them splits
    // into the most blocks make the longest filter.
    for (int pid : {1, 2, 3, 0x2AAAAA, 0x155555, 0x3FFFFE, 0x3FFFFF, 0x400000}) {
        // The filter gets the listed pid and not the child's, so the try itself will usually be
        // refused. Its answer does not matter; it only shows that the child got past confining.
        auto results = inConfinedChild(
            [pid] { return linuxKernel().filterSyscalls({.allowExec = false, .ownPid = pid}); },
            {{"kill self", [] { return static_cast<long>(::kill(::getpid(), 0)); }}});
        ASSERT_EQ(results.size(), 1U);
        EXPECT_NE(results[0], -1) << "pid " << pid << ": the filter was not loaded";
    }
}

// The running kernel as one with an older Landlock version: Landlock then
// handles neither truncation (before 3) nor signals (before 6).
class OlderLandlock final : public Kernel {
public:
    explicit OlderLandlock(int abi) : abi_(abi) {}
    // Never claims more than the kernel has: with a higher number plan would handle rights the
    // kernel does not know, and restrictFiles would fail.
    int landlockABI() override { return std::min(abi_, linuxKernel().landlockABI()); }
    bool seccompAvailable() override { return linuxKernel().seccompAvailable(); }
    Kind kind(const std::string& path) override { return linuxKernel().kind(path); }
    int ownPid() override { return linuxKernel().ownPid(); }
    bool setNoNewPrivs() override { return linuxKernel().setNoNewPrivs(); }
    // The plan was already made for the lower version, so the real kernel enforces just what that
    // version would handle.
    bool restrictFiles(const Plan& plan) override { return linuxKernel().restrictFiles(plan); }
    bool filterSyscalls(const Filter& filter) override { return linuxKernel().filterSyscalls(filter); }

private:
    int abi_;
};

// Runs the whole of enter on the running kernel and checks that the filter closes the gaps of
// early Landlock versions.
TEST(SandboxFilterTest, CoversWhatAnOlderLandlockLeavesOpen) {
    if (!canFilter() || linuxKernel().landlockABI() < 1) GTEST_SKIP() << "no Landlock or seccomp";
    testing::TempDir dir;
    auto file = dir.write("victim", "keep");
    // Landlock checks rights when a file is opened, so this descriptor keeps its write access
    // after the child is confined; only the filter can stop ftruncate on it.
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    pid_t parent = ::getpid();
    const char* f = file.c_str();
    // Unlike the tries above, these cut the file to 0 bytes, so a call let through would really
    // empty it and the last check would notice.
    std::vector<Try> tries = {
        {"truncate", [=] { return static_cast<long>(::truncate(f, 0)); }},
        {"ftruncate", [=] { return static_cast<long>(::ftruncate(fd, 0)); }},
        {"kill parent", [=] { return static_cast<long>(::kill(parent, 0)); }},
        {"tgkill parent", [=] { return ::syscall(SYS_tgkill, parent, parent, 0); }},
        {"rt_sigqueueinfo parent", [=] { siginfo_t info{}; info.si_code = SI_QUEUE; return ::syscall(SYS_rt_sigqueueinfo, parent, 0, &info); }},
    };
    // Versions 1 and 2 handle neither truncation nor signals; 5 handles truncation but not yet
    // signals. Landlock answers EACCES for files, so EPERM from truncate comes from the filter in
    // all three.
    for (int abi : {1, 2, 5}) {
        // The kernel object is made in the child, and enter confines only that child. Each version
        // therefore starts from an unconfined process, which matters because restrictions add up
        // and never go away.
        auto results = inConfinedChild([abi] { OlderLandlock kernel(abi); return enter(nativeProfile, kernel); }, tries);
        ASSERT_EQ(results.size(), tries.size());
        for (std::size_t i = 0; i < tries.size(); ++i)
            EXPECT_EQ(results[i], EPERM) << "version " << abi << ": " << tries[i].name << ": " << std::strerror(results[i]);
    }
    ::close(fd);
    EXPECT_EQ(testing::readFile(file), "keep");
}

}  // namespace
}  // namespace tarnu::sandbox
