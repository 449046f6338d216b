/*
 * Copies a settled file into memory and hands it on only if it was the expected file, inside the
 * allowed roots, before and after the copy. `copy` does the file work on one open descriptor and
 * compares its status around the read. `capture` wraps it: it redeems the handle, runs the copy on
 * the thread pool, then asks the registry and the roots again, since either may have changed
 * meanwhile. Every failure is returned as a Refusal.
 */
#include "packs/sealed/sealed_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/async/continuation.h"
#include "core/async/executor.h"
#include "core/base/owned_descriptor.h"

namespace tarnu {

namespace {

using Descriptor = OwnedDescriptor;

// With no roots nothing is inside, so the file is refused as outsideScope.
bool insideAny(const std::string& path, const std::set<CanonicalPath>& roots, const SafeOpen::CaseQuery& query) {
    for (const auto& root : roots)
        if (SealedSnapshot::isInside(path, root.path(), true, query)) return true;
    return false;
}

// Compares size, links, mode and both change times down to the nanosecond, so a rewrite of equal
// length can still show. The access time is left out because reading the file may change it.
bool sameStatus(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_nlink == b.st_nlink &&
           a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

// The names are indexed by the enum's value, so their order must follow the declaration of
// Refusal.
std::string_view toString(SealedSnapshot::Refusal refusal) {
    static constexpr std::array<std::string_view, 8> names{"tooLarge",     "notRegular",     "unreadable",
                                                           "changed",      "outsideScope",   "multiplyLinked",
                                                           "secretSource", "stale"};
    return names[static_cast<std::size_t>(refusal)];
}

// The scope is checked before the file is opened; the later checks look at the open descriptor, so
// a path swapped after the open cannot change which file is read.
SealedSnapshot::Result SealedSnapshot::copy(const SettledFile& file, const std::set<CanonicalPath>& roots,
                                            std::string_view home, const Probes& probes) {
    const std::string& path = file.path;
    if (!insideAny(path, roots, probes.caseSensitive)) return std::unexpected(Refusal::outsideScope);
    int error = 0;
    const Descriptor fd(SafeOpen::openNoLinks(path, error));
    // ELOOP means that a symbolic link was met where none may be followed.
    if (fd.get() < 0) return std::unexpected(error == ELOOP ? Refusal::notRegular : Refusal::unreadable);
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0) return std::unexpected(Refusal::unreadable);
    if (!S_ISREG(before.st_mode)) return std::unexpected(Refusal::notRegular);
    // A file with a second hard link can also be reached under a name that the scope check has not
    // seen.
    if (before.st_nlink != 1) return std::unexpected(Refusal::multiplyLinked);
    if (probes.dataless && probes.dataless(fd.get())) return std::unexpected(Refusal::unreadable);
    if (SubjectIdentity(before) != file.identity) return std::unexpected(Refusal::changed);
    const auto own = SafeOpen::descriptorPath(fd.get());
    if (!own || *own != path) return std::unexpected(Refusal::changed);
    if (isSecretSource(path, home, probes.caseSensitive)) return std::unexpected(Refusal::secretSource);
    // Checked before the buffer is allocated; a file of exactly maxBytes is still accepted.
    if (before.st_size > maxBytes) return std::unexpected(Refusal::tooLarge);

    std::string buffer(static_cast<std::size_t>(before.st_size), '\0');
    std::size_t done = 0;
    bool whole = true;
    while (done < buffer.size()) {
        const ssize_t n = ::pread(fd.get(), buffer.data() + done, buffer.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the file became shorter than its first status said. Read errors other
        // than EINTR are reported as changed too.
        if (n <= 0) {
            whole = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Runs between the copy and the final checks, so a change made by this probe must be noticed
    // below.
    if (probes.afterCopy) probes.afterCopy();
    if (!whole) return std::unexpected(Refusal::changed);
    // Asks for one byte past the copied size. A file of 10 bytes is read at offset 10, and
    // anything but end of file there means that it grew or could not be read.
    char extra = 0;
    ssize_t more;
    do {
        more = ::pread(fd.get(), &extra, 1, static_cast<off_t>(buffer.size()));
    } while (more < 0 && errno == EINTR);
    if (more != 0) return std::unexpected(Refusal::changed);
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0 || !sameStatus(before, after)) return std::unexpected(Refusal::changed);
    return SealedSnapshot(std::move(buffer));
}

Task<SealedSnapshot::Result> SealedSnapshot::capture(SubjectHandle handle, std::shared_ptr<SubjectRegistry> registry,
                                                     PackActivation activation, Roots roots, std::string home) {
    return capture(handle, std::move(registry), std::move(activation), std::move(roots), std::move(home), Probes{});
}

Task<SealedSnapshot::Result> SealedSnapshot::capture(SubjectHandle handle, std::shared_ptr<SubjectRegistry> registry,
                                                     PackActivation activation, Roots roots, std::string home,
                                                     Probes probes) {
    const auto file = co_await registry->redeem(handle, activation);
    if (!file) co_return std::unexpected(Refusal::stale);
    const std::set<CanonicalPath> allowed = co_await roots();
    Result copied = co_await withContinuation<Result>([&](Continuation<Result> done) {
        // The references stay valid because the coroutine is suspended until `done` resumes it;
        // `done` itself is copied, as the enclosing lambda returns first.
        ThreadPool::shared()->post([&, done] { done.resume(copy(*file, allowed, home, probes)); });
    });
    if (!copied) co_return copied;
    if (!co_await registry->isCurrent(*file)) co_return std::unexpected(Refusal::stale);
    // The roots are fetched anew, so a folder withdrawn during the copy discards the bytes already
    // read.
    const std::set<CanonicalPath> now = co_await roots();
    if (!insideAny(file->path, now, probes.caseSensitive)) co_return std::unexpected(Refusal::outsideScope);
    co_return copied;
}

}  // namespace tarnu
