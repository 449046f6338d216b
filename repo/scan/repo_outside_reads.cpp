/*
 * Decides whether a path outside the project may be read, and reads it. The admission bound for
 * the caller sits in one shared scoped local; `resolve` asks its scope about the path and answers
 * with a place, a refusal or an absence. `readFile` looks at no admission itself: it trusts the
 * answer it is given, so `resolve` has to come first, while the binding is still alive.
 */
#include "repo/scan/repo_outside_reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/canonical_path.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot.h"

namespace tarnu {

namespace {

// Binding and lookup must reach the same object, so the single instance lives here and is built on
// first use.
const ScopedLocal<RepoOutsideReads::Admission>& admissionLocal() {
    static const ScopedLocal<RepoOutsideReads::Admission> local;
    return local;
}

}  // namespace

RepoOutsideReads::Binding RepoOutsideReads::bind(Admission admission) {
    return admissionLocal().bind(std::move(admission));
}

std::optional<RepoOutsideReads::Admission> RepoOutsideReads::admission() { return admissionLocal().get(); }

bool RepoOutsideReads::admissionBound() { return admissionLocal().get().has_value(); }

RepoOutsideReads::Answer RepoOutsideReads::resolve(const std::string& path, bool directory, RepoSnapshot& snapshot) {
    const auto current = admission();
    if (!current) return {Answer::Path{path}};
    const auto url = FileURL::fromPath(path, path.ends_with('/'));
    // A scope without an `item` function admits nothing: every path is then absent, not
    // unrestricted.
    if (!url || !current->scope.item) return {Answer::Absent{}};
    const Placement placement = current->scope.item(*url, directory);
    if (const auto* omitted = std::get_if<Placement::Omitted>(&placement.value)) {
        snapshot.noteGap(std::string(RepoGapTokens::outsideGitUnreadable));
        if (current->omitted) current->omitted(omitted->label);
        return {Answer::Refused{}};
    }
    const auto* admitted = std::get_if<Placement::Admitted>(&placement.value);
    if (admitted == nullptr) return {Answer::Absent{}};
    if (current->scope.root) {
        if (const auto label = current->scope.root(admitted->url); label && current->admitted) current->admitted(*label);
    }
    const std::string admittedPath = admitted->url.path();
    // A folder is handed back under its admitted spelling, a file under the caller's own, with the
    // admitted place beside it.
    return {Answer::Path{directory ? admittedPath : path, admittedPath}};
}

std::optional<std::string> RepoOutsideReads::readFile(const Answer::Path& answer, std::int64_t limit) {
    const std::string& path = answer.admitted ? *answer.admitted : answer.path;
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    struct ::stat before {};
    if (::lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
    if (before.st_size > limit) return std::nullopt;
    // The path may change after the `lstat`; O_NONBLOCK keeps the open from waiting on a FIFO put
    // there meanwhile.
    constexpr int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const int fd = answer.admitted ? RepoPathRules::openRefusingLinks(path, flags)
                                   : ::open(path.c_str(), flags | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct ::stat opened {};
    // Device and inode must match the earlier status, or the name now leads to another file.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == before.st_dev &&
        opened.st_ino == before.st_ino && opened.st_size <= limit) {
        // The size is fixed here: bytes added later are left out, and a file that shrank gives a
        // shorter text.
        std::string bytes(static_cast<std::size_t>(opened.st_size), '\0');
        const auto count = RepoPathRules::defaultRead(
            fd, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
        if (count) {
            bytes.resize(*count);
            out = std::move(bytes);
        }
    }
    ::close(fd);
    return out;
}

}  // namespace tarnu
