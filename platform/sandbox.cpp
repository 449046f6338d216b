/*
 * Turns a profile text into restrictions on the calling process. Reader makes a tree of nodes from
 * the text, parse checks the forms and collects grants, plan turns the grants into Landlock rules
 * for the given ABI, and enter hands the result to a Kernel step by step. LinuxKernel makes the
 * real system calls; any other Kernel can take its place. no_new_privs comes first, because
 * without it an unprivileged process may neither restrict itself with Landlock nor load a seccomp
 * filter. A step that has succeeded is not undone when a later one fails.
 */
#include "platform/sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>

namespace tarnu::sandbox {
namespace {

// ---- reading the profile -------------------------------------------------

struct Node {
    // With both flags false the node is a bare word. Words and strings keep their text in atom,
    // and only lists use items, so a quoted "self" and a bare self stay distinguishable.
    bool isList = false;
    bool isString = false;
    std::string atom;
    std::vector<Node> items;
};

// Walks the text once with a single cursor, at_. list and string are entered with the cursor on
// their opening character and leave it just past the closing one; after an error the cursor has no
// useful position and the reading ends.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Reads top-level forms until the text runs out. An empty text gives an empty list rather than
    // an error; parse then rejects it because no version was seen.
    std::expected<std::vector<Node>, std::string> forms() {
        std::vector<Node> out;
        for (;;) {
            skipSpace();
            if (at_ == text_.size()) return out;
            // Reached by a bare word, a string or a stray ')' between forms, as in "version 1"
            // without its parentheses.
            if (text_[at_] != '(') return std::unexpected("expected a form");
            auto node = list(0);
            if (!node) return std::unexpected(node.error());
            out.push_back(std::move(*node));
        }
    }

private:
    // Skips blanks and comments, which run from ';' to the end of the line. The newline itself is
    // left for the next turn of the outer loop.
    void skipSpace() {
        while (at_ < text_.size()) {
            char c = text_[at_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++at_;
            } else if (c == ';') {
                while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            } else {
                return;
            }
        }
    }

    // The depth bounds the recursion, so deeply nested text ends in an error and not in an
    // exhausted stack. A top-level form has depth 0 and depth 8 is still read, which allows nine
    // levels.
    std::expected<Node, std::string> list(int depth) {
        if (depth > 8) return std::unexpected("nested too deeply");
        ++at_;  // '('
        Node node;
        node.isList = true;
        for (;;) {
            skipSpace();
            if (at_ == text_.size()) return std::unexpected("unterminated form");
            char c = text_[at_];
            if (c == ')') {
                ++at_;
                return node;
            }
            if (c == '(') {
                auto inner = list(depth + 1);
                if (!inner) return inner;
                node.items.push_back(std::move(*inner));
            } else if (c == '"') {
                auto s = string();
                if (!s) return std::unexpected(s.error());
                Node text;
                text.isString = true;
                text.atom = std::move(*s);
                node.items.push_back(std::move(text));
            } else {
                std::size_t start = at_;
                while (at_ < text_.size() && !std::strchr(" \n\t\r()\";", text_[at_])) ++at_;
                Node atom;
                atom.atom = std::string(text_.substr(start, at_ - start));
                node.items.push_back(std::move(atom));
            }
        }
    }

    std::expected<std::string, std::string> string() {
        ++at_;  // '"'
        std::string out;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '"') return out;
            if (c == '\\') {
                // A backslash as the very last character has nothing to escape and counts as an
                // unterminated string.
                if (at_ == text_.size()) break;
                char e = text_[at_++];
                if (e != '\\' && e != '"') return std::unexpected("unknown escape");
                out.push_back(e);
            } else {
                out.push_back(c);
            }
        }
        return std::unexpected("unterminated string");
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// substr clamps the length, so an s shorter than p compares unequal instead of reading past its
// end.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Operations whose allowance has no effect here.
bool grantsNothing(std::string_view op) {
    // An allowed signal therefore loosens nothing: the filter still refuses signals to other
    // processes.
    return op == "file-read-metadata" || op == "signal" || startsWith(op, "sysctl") || startsWith(op, "mach") ||
           startsWith(op, "iokit");
}

// Works by prefix, so a denial may name operations that allow would reject, such as file-write* or
// network-outbound. A misspelt name still fails the profile.
bool isDenial(std::string_view op) {
    return op == "default" || grantsNothing(op) || startsWith(op, "file") || startsWith(op, "process") ||
           startsWith(op, "network");
}

const std::vector<std::string>& systemFolders() {
    // Not every system has all of these; plan leaves out those that do not exist.
    static const std::vector<std::string> folders{"/usr/lib", "/lib", "/lib32", "/lib64", "/libx32", "/usr/lib32",
                                                  "/usr/lib64", "/usr/libx32"};
    return folders;
}

// The slash in "/System/" keeps a neighbour such as "/Systematic" from matching. For the system
// folders both subpath and execute are ignored: the folders are granted whole, for reading only.
void addPath(Profile& profile, const std::string& path, bool subpath, bool execute) {
    if (path == "/System" || startsWith(path, "/System/")) {
        for (const auto& folder : systemFolders()) profile.grants.push_back({folder, true, false});
        profile.grants.push_back({"/etc/ld.so.cache", false, false});
        return;
    }
    profile.grants.push_back({path, subpath, execute});
}

// Returns the error, or nothing on success. Each filter applies to each operation of the form, so
// file-read-data and process-exec with one literal "/t" push two grants for /t, the second with
// execute. Grants made before an error stay in profile, which parse then throws away.
std::optional<std::string> allow(Profile& profile, const Node& form) {
    std::vector<std::string_view> ops;
    std::vector<const Node*> filters;
    for (std::size_t i = 1; i < form.items.size(); ++i) {
        const Node& item = form.items[i];
        if (item.isList) {
            filters.push_back(&item);
        } else if (item.isString) {
            return "unexpected string";
        } else {
            if (!filters.empty()) return "operation after a filter";
            ops.push_back(item.atom);
        }
    }
    if (ops.empty()) return "allow without an operation";
    for (const Node* filter : filters) {
        // Every filter has to be a pair, a bare word and one argument; the code below indexes
        // items[0] and items[1] without looking again.
        if (filter->items.size() != 2 || filter->items[0].isList || filter->items[0].isString)
            return "unknown filter";
    }
    for (std::string_view op : ops) {
        if (grantsNothing(op)) continue;
        if (op == "file-read*" || op == "file-read-data" || op == "process-exec") {
            bool exec = op == "process-exec";
            // An operation without a filter would mean every path, so it is refused instead of
            // being read as the whole file system.
            if (filters.empty()) return "unbounded " + std::string(op);
            for (const Node* filter : filters) {
                const std::string& kind = filter->items[0].atom;
                const Node& arg = filter->items[1];
                if (!arg.isString || arg.atom.empty() || arg.atom[0] != '/') return "filter needs an absolute path";
                if (kind == "literal") {
                    addPath(profile, arg.atom, false, exec);
                } else if (kind == "subpath") {
                    addPath(profile, arg.atom, true, exec);
                } else {
                    return "unknown filter " + kind;
                }
            }
            if (exec) profile.exec = true;
        } else if (startsWith(op, "process-info")) {
            // Accepts exactly one filter, the bare words (target self); a quoted "self" does not
            // count.
            if (filters.size() != 1 || filters[0]->items[0].atom != "target" || filters[0]->items[1].isString ||
                filters[0]->items[1].isList || filters[0]->items[1].atom != "self")
                return "process information only of the process itself";
            profile.ownProcessInfo = true;
        } else {
            return "unknown operation " + std::string(op);
        }
    }
    return std::nullopt;
}

// ---- the running kernel -------------------------------------------------

struct RulesetAttr {
    // Same field order as the kernel's landlock_ruleset_attr. The full size is passed even to
    // kernels that know fewer fields; they accept the longer struct only while the unknown tail is
    // zero, so plan must leave handledNet and scoped at 0 for older ABIs.
    std::uint64_t handledFiles;
    std::uint64_t handledNet;
    std::uint64_t scoped;
};

struct PathBeneath {
    // Matches the kernel's landlock_path_beneath_attr: 8 bytes of rights, then 4 of descriptor,
    // without padding at the end.
    std::uint64_t allowed;
    std::int32_t parent;
} __attribute__((packed));

// A right that is handled but has no rule is denied. restrictFiles adds path rules only, so
// handling these two denies every TCP bind and connect.
constexpr std::uint64_t netBindTcp = 1ULL << 0;
constexpr std::uint64_t netConnectTcp = 1ULL << 1;
constexpr std::uint64_t scopeAbstractUnix = 1ULL << 0;
constexpr std::uint64_t scopeSignal = 1ULL << 1;

// System calls the kernel's headers here may not name yet; their numbers
// are the same on every architecture that has them.
constexpr int sysFchmodat2 = 452;
constexpr int sysSetxattrat = 463;
constexpr int sysRemovexattrat = 466;

// A refused call fails with EPERM and the process goes on; it is not killed.
const std::uint32_t refuse = SCMP_ACT_ERRNO(EPERM);

// An argument count of 0 makes each rule match whatever the arguments are. Stops at the first rule
// that cannot be added.
bool refuseAll(scmp_filter_ctx ctx, std::initializer_list<int> calls) {
    for (int sys : calls) {
        // libseccomp gives calls that the architecture lacks a negative pseudo number.
        if (sys < 0) continue;  // not on this architecture
        if (seccomp_rule_add(ctx, refuse, sys, 0) != 0) return false;
    }
    return true;
}

// Refuses `sys` when argument `arg` lies in [lo, hi]: one rule for each
// aligned block the range splits into, since a rule may compare an
// argument only once.
bool refuseRange(scmp_filter_ctx ctx, int sys, unsigned arg, std::uint64_t lo, std::uint64_t hi) {
    // An empty range, lo above hi, adds no rule and succeeds. For 1 to 41 the blocks are 1, 2-3,
    // 4-7, 8-15, 16-31, 32-39 and 40-41, so seven rules.
    while (lo <= hi) {
        int bits = 0;
        // Doubles the block while one of twice the size would still start aligned at lo and end no
        // later than hi. At lo = 32 and hi = 41 it stops at 8, since 16 would reach 47.
        while (bits < 63 && (lo & ((std::uint64_t{2} << bits) - 1)) == 0 &&
               lo + ((std::uint64_t{2} << bits) - 1) <= hi)
            ++bits;
        std::uint64_t size = std::uint64_t{1} << bits;
        // The mask clears the low bits that vary within the block: 8 to 15 is matched by arg & ~7
        // == 8.
        if (seccomp_rule_add(ctx, refuse, sys, 1, SCMP_CMP(arg, SCMP_CMP_MASKED_EQ, ~(size - 1), lo)) != 0)
            return false;
        // Leaves before lo can wrap around to 0 when hi is the largest 64-bit value.
        if (lo + size - 1 == hi) break;
        lo += size;
    }
    return true;
}

// Refuses `sys` unless argument `arg` names the process itself: 0 or `pid`
// (when `zeroIsSelf`), or only `pid`. The comparisons see the whole 64-bit
// register, so a value that differs only in bits the kernel ignores is
// refused rather than let through.
bool refuseOthers(scmp_filter_ctx ctx, int sys, unsigned arg, int pid, bool zeroIsSelf) {
    if (sys < 0) return true;
    auto own = static_cast<scmp_datum_t>(pid);
    // With a single permitted value one not-equal comparison is enough.
    if (!zeroIsSelf || pid < 1) return seccomp_rule_add(ctx, refuse, sys, 1, SCMP_CMP(arg, SCMP_CMP_NE, own, 0)) == 0;
    // Two not-equal rules would refuse everything, because a call is refused as soon as one rule
    // matches. So the values above pid and those from 1 to pid - 1 are refused separately, which
    // leaves 0 and pid. The comparison is unsigned, so negative pids count as large values and
    // fall under this rule.
    if (seccomp_rule_add(ctx, refuse, sys, 1, SCMP_CMP(arg, SCMP_CMP_GT, own, 0)) != 0) return false;
    return own < 2 || refuseRange(ctx, sys, arg, 1, own - 1);
}

// Every call a confined helper must not make, whatever the profile grants.
bool refuseOutsideCalls(scmp_filter_ctx ctx, const Filter& filter) {
    // Network, other processes' memory, namespaces, mounts, bpf, io_uring.
    if (!refuseAll(ctx, {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv),
                         SCMP_SYS(process_vm_writev), SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(mount),
                         SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(move_mount), SCMP_SYS(open_tree),
                         SCMP_SYS(fsopen), SCMP_SYS(fsconfig), SCMP_SYS(fsmount), SCMP_SYS(fspick),
                         SCMP_SYS(mount_setattr), SCMP_SYS(bpf), SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter),
                         SCMP_SYS(io_uring_register)}))
        return false;
    // The metadata of files: Landlock does not cover modes, owners, times
    // and extended attributes, and no profile grants changing them.
    if (!refuseAll(ctx, {SCMP_SYS(chmod), SCMP_SYS(fchmod), SCMP_SYS(fchmodat), sysFchmodat2, SCMP_SYS(chown),
                         SCMP_SYS(fchown), SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(utime), SCMP_SYS(utimes),
                         SCMP_SYS(utimensat), SCMP_SYS(futimesat), SCMP_SYS(setxattr), SCMP_SYS(lsetxattr),
                         SCMP_SYS(fsetxattr), SCMP_SYS(removexattr), SCMP_SYS(lremovexattr),
                         SCMP_SYS(fremovexattr), sysSetxattrat, sysRemovexattrat}))
        return false;
    // Truncation: no profile grants writing a file, and Landlock before
    // version 3 does not handle truncation at all; a descriptor inherited
    // from the parent keeps its rights under any version.
    if (!refuseAll(ctx, {SCMP_SYS(truncate), SCMP_SYS(ftruncate)})) return false;
    // SysV shared memory, message queues and semaphores, and the keyrings:
    // each reaches objects of other programs of the same user.
    if (!refuseAll(ctx, {SCMP_SYS(shmget), SCMP_SYS(shmat), SCMP_SYS(shmctl), SCMP_SYS(msgget), SCMP_SYS(msgsnd),
                         SCMP_SYS(msgrcv), SCMP_SYS(msgctl), SCMP_SYS(semget), SCMP_SYS(semop), SCMP_SYS(semctl),
                         SCMP_SYS(semtimedop), SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key)}))
        return false;

    // The pid becomes a constant in the loaded filter, and children inherit the filter. It must
    // therefore be loaded in the process it is meant for, after the fork that creates it.
    const int pid = filter.ownPid;
    // Limits and scheduling: only of the process itself (0 or its own pid).
    // setpriority and ioprio_set name a process only with their "process"
    // selector; a group or user selector reaches others even with 0.
    if (!refuseOthers(ctx, SCMP_SYS(prlimit64), 0, pid, true)) return false;
    // These calls take thread ids too. Another thread's id counts as foreign here, so a thread
    // other than the main one has to pass 0 for itself.
    for (int sys : {SCMP_SYS(sched_setscheduler), SCMP_SYS(sched_setparam), SCMP_SYS(sched_setaffinity),
                    SCMP_SYS(sched_setattr)}) {
        if (!refuseOthers(ctx, sys, 0, pid, true)) return false;
    }
    // Selector and target are checked by separate rules, either of which refuses the call: the
    // first argument must be PRIO_PROCESS and the second 0 or the own pid.
    if (seccomp_rule_add(ctx, refuse, SCMP_SYS(setpriority), 1, SCMP_A0(SCMP_CMP_NE, PRIO_PROCESS, 0)) != 0) return false;
    if (!refuseOthers(ctx, SCMP_SYS(setpriority), 1, pid, true)) return false;
    constexpr scmp_datum_t ioprioWhoProcess = 1;
    if (seccomp_rule_add(ctx, refuse, SCMP_SYS(ioprio_set), 1, SCMP_A0(SCMP_CMP_NE, ioprioWhoProcess, 0)) != 0)
        return false;
    if (!refuseOthers(ctx, SCMP_SYS(ioprio_set), 1, pid, true)) return false;

    // Signals: only to the process itself. Landlock scopes signals only
    // from version 6, and kill's 0 and negative pids name process groups.
    for (int sys : {SCMP_SYS(kill), SCMP_SYS(tkill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo),
                    SCMP_SYS(rt_tgsigqueueinfo)}) {
        // tgkill and rt_tgsigqueueinfo are judged by their thread group, so all threads of the
        // process stay reachable. For tkill the argument is a thread id, and only the main
        // thread's equals pid.
        if (!refuseOthers(ctx, sys, 0, pid, false)) return false;
    }
    // A pidfd names its process in memory a filter cannot read.
    if (!refuseAll(ctx, {SCMP_SYS(pidfd_send_signal)})) return false;

    // New namespaces through clone. clone3 passes its flags in memory,
    // which a filter cannot read, so it answers ENOSYS and the C library
    // falls back to clone.
    for (std::uint64_t flag : {std::uint64_t{CLONE_NEWNS}, std::uint64_t{CLONE_NEWCGROUP}, std::uint64_t{CLONE_NEWUTS},
                               std::uint64_t{CLONE_NEWIPC}, std::uint64_t{CLONE_NEWUSER}, std::uint64_t{CLONE_NEWPID},
                               std::uint64_t{CLONE_NEWNET}, std::uint64_t{0x00000080} /* new time */}) {
        // Mask and value are the same bit, so a rule matches when that flag is set, whatever else
        // is. One rule per flag refuses any combination, while an ordinary fork or thread start
        // passes.
        if (seccomp_rule_add(ctx, refuse, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) != 0)
            return false;
    }
    if (seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) != 0) return false;
    // With exec allowed, which files may run is still up to the Landlock execute right.
    if (!filter.allowExec && !refuseAll(ctx, {SCMP_SYS(execve), SCMP_SYS(execveat)})) return false;
    return true;
}

// The kernel applies these steps to the calling thread and to what it starts afterwards, not to
// threads already running, so a process should enter before it starts any.
class LinuxKernel final : public Kernel {
public:
    // With the version flag the kernel wants a null attribute and size 0, and returns the ABI
    // number. An error, as when Landlock is not built in or is switched off, becomes 0.
    int landlockABI() override {
        long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        return v < 0 ? 0 : static_cast<int>(v);
    }
    bool seccompAvailable() override {
        // Mode 0 or 2 means the kernel knows seccomp; EINVAL means it does not.
        return ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
    }
    // stat follows links, as the open in restrictFiles does, so a link to a folder is a folder in
    // both places. Any failure of stat counts as missing, and whatever is not a folder counts as a
    // file.
    Kind kind(const std::string& path) override {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return Kind::missing;
        return S_ISDIR(st.st_mode) ? Kind::folder : Kind::file;
    }
    int ownPid() override { return static_cast<int>(::getpid()); }
    bool setNoNewPrivs() override { return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0; }

    bool restrictFiles(const Plan& plan) override {
        // Everything handled is denied from the start; the rules below only give rights back.
        RulesetAttr attr{plan.handledFiles, plan.handledNet, plan.scoped};
        long fd = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
        if (fd < 0) return false;
        bool ok = true;
        for (const auto& rule : plan.rules) {
            // O_PATH merely names the file, so no read permission on it is needed. A path that
            // vanished since plan looked at it makes the whole step fail.
            int parent = ::open(rule.path.c_str(), O_PATH | O_CLOEXEC);
            if (parent < 0) {
                ok = false;
                break;
            }
            PathBeneath beneath{rule.access, parent};
            long r = ::syscall(SYS_landlock_add_rule, fd, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
            ::close(parent);
            if (r != 0) {
                ok = false;
                break;
            }
        }
        // Takes effect only when every rule went in, and cannot be taken back.
        if (ok) ok = ::syscall(SYS_landlock_restrict_self, fd, 0) == 0;
        ::close(static_cast<int>(fd));
        return ok;
    }

    bool filterSyscalls(const Filter& filter) override {
        // The default is to allow, so the filter is a list of refusals and a call it does not name
        // passes. The context is released on every way out; a loaded filter lives on in the
        // kernel.
        std::unique_ptr<void, decltype(&seccomp_release)> ctx(seccomp_init(SCMP_ACT_ALLOW), &seccomp_release);
        if (!ctx) return false;
        // The attribute has libseccomp set no_new_privs itself when loading, so the filter also
        // loads for a caller that did not go through setNoNewPrivs.
        return refuseOutsideCalls(ctx.get(), filter) && seccomp_attr_set(ctx.get(), SCMP_FLTATR_CTL_NNP, 1) == 0 &&
               seccomp_load(ctx.get()) == 0;
    }
};

}  // namespace

// The version may stand anywhere but only once, while (deny default) must come before the first
// allowance. The first error ends the parse, and no partial profile is returned.
std::expected<Profile, std::string> parse(std::string_view text) {
    auto forms = Reader(text).forms();
    if (!forms) return std::unexpected(forms.error());
    Profile profile;
    bool version = false;
    bool denyDefault = false;
    for (const Node& form : *forms) {
        if (form.items.empty() || form.items[0].isList || form.items[0].isString) return std::unexpected("empty form");
        const std::string& head = form.items[0].atom;
        if (head == "version") {
            if (version || form.items.size() != 2 || form.items[1].isList || form.items[1].atom != "1")
                return std::unexpected("unsupported version");
            version = true;
        } else if (head == "deny") {
            if (form.items.size() < 2) return std::unexpected("deny without an operation");
            for (std::size_t i = 1; i < form.items.size(); ++i) {
                const Node& item = form.items[i];
                if (item.isString) return std::unexpected("unexpected string");
                if (item.isList) continue;  // a denial's filter narrows nothing we allowed
                if (!isDenial(item.atom)) return std::unexpected("unknown operation " + item.atom);
                // Other denials are only checked for a known name and leave the profile unchanged.
                if (item.atom == "default") denyDefault = true;
            }
        } else if (head == "allow") {
            if (!denyDefault) return std::unexpected("allowance before (deny default)");
            if (auto error = allow(profile, form)) return std::unexpected(*error);
        } else {
            return std::unexpected("unknown form " + head);
        }
    }
    if (!version) return std::unexpected("no version");
    if (!denyDefault) return std::unexpected("no (deny default)");
    return profile;
}

Kernel& linuxKernel() {
    static LinuxKernel kernel;
    return kernel;
}

// Asks the kernel only for path kinds and the pid and changes nothing. Rules follow the order of
// the grants, then the loaders, then the process's own folder in /proc.
Plan plan(const Profile& profile, int abi, Kernel& kernel) {
    Plan out;
    // Bits 0 to 12, 0x1FFF. Each later right is added only from the ABI that introduced it,
    // because the kernel refuses a ruleset that handles a right it does not know.
    out.handledFiles = (1ULL << 13) - 1;  // execute ... make-symlink
    if (abi >= 2) out.handledFiles |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) out.handledFiles |= access::truncate;
    if (abi >= 5) out.handledFiles |= access::ioctlDev;
    if (abi >= 4) out.handledNet = netBindTcp | netConnectTcp;
    if (abi >= 6) out.scoped = scopeAbstractUnix | scopeSignal;

    auto add = [&](const std::string& path, bool subpath, bool execute) {
        Kernel::Kind kind = kernel.kind(path);
        std::uint64_t rights = access::readFile | (execute ? access::execute : 0);
        // A rule for a missing path could not be opened in restrictFiles and would fail the whole
        // entry.
        if (kind == Kernel::Kind::missing) return;
        if (kind == Kernel::Kind::folder) {
            if (!subpath) return;
            // Only for folders: the kernel rejects a rule that gives a folder right on a plain
            // file.
            rights |= access::readDir;
        }
        out.rules.push_back({path, rights});
    };
    for (const auto& grant : profile.grants) add(grant.path, grant.subpath, grant.execute);
    if (profile.exec) {
        // The program loader that every dynamically linked program needs.
        for (const char* loader : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1", "/lib/ld-linux.so.2"})
            add(loader, false, true);
        out.exec = true;
    }
    if (profile.ownProcessInfo) add("/proc/" + std::to_string(kernel.ownPid()), true, false);
    return out;
}

// All checks that can fail without touching the process come first, so a bad profile or a missing
// kernel feature leaves it as it was. From setNoNewPrivs on, false means a process that may be
// partly confined.
bool enter(std::string_view text, Kernel& kernel) {
    auto profile = parse(text);
    if (!profile) return false;
    int abi = kernel.landlockABI();
    if (abi < 1 || !kernel.seccompAvailable()) return false;
    Plan rules = plan(*profile, abi, kernel);
    if (!kernel.setNoNewPrivs()) return false;
    if (!kernel.restrictFiles(rules)) return false;
    return kernel.filterSyscalls({.allowExec = rules.exec, .ownPid = kernel.ownPid()});
}

}  // namespace tarnu::sandbox
