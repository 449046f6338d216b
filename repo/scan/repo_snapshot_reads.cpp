// Reading project files as text under a per-file cap, two byte budgets and
// the deadlines, through a cache; the questions about paths, each written
// into the told answers; and the checks that prove the folder of a required
// run input is a sound folder of the project.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/canonical_path.h"
#include "core/base/owned_descriptor.h"
#include "core/base/unicode.h"
#include "core/repo-state/repo_parts_digest.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/scan/repo_snapshot_carry.h"
#include "repo/scan/repo_snapshot_support.h"

namespace tarnu {

using namespace snapshot_support;
namespace T = RepoGapTokens;

// The cache is asked before `limit` is looked at, so a text already read is returned whole
// whatever the limit. On failure nothing is cached, and the reason is in `failures` under the
// normalized path when one was recorded.
std::optional<std::string> RepoSnapshot::read(const std::string& path, std::optional<std::int64_t> limit,
                                              bool runPath, bool quiet) {
    const std::string key = RepoPathRules::normalize(path);
    // A slot without text counts as a miss, so the file is tried again.
    if (const auto cached = cache.find(key); cached != cache.end() && cached->second) {
        if (cancelledNow()) {
            noteGap(std::string(T::cancelled));
            return std::nullopt;
        }
        return cached->second;
    }
    const std::int64_t cap = limit ? *limit : runPath ? caps.runPathFile : caps.perFile;
    if (auto bytes = readBytes(key, cap, true, runPath)) {
        auto& kept = cache[key];
        kept = std::move(*bytes);
        // The repair comes after readBytes has recorded its digest, so the told answer stands for
        // the bytes on disk and the cache for the cleaned text.
        unicode::repairUtf8InPlace(*kept);
        return kept;
    }
    // readBytes records an over-cap or byte budget failure without a gap, and the gap is added
    // here. Run path reads and quiet ones skip this and leave the reporting to their caller.
    if (!runPath && !quiet) {
        if (const auto failed = failures.find(key); failed != failures.end()) {
            if (failed->second == Failure::overCap) {
                noteGap(std::string(T::filePrefix) + key);
            } else if (failed->second == Failure::budget) {
                // Failure::budget covers both the deadline and the byte budgets, so the clock is
                // asked again to choose the gap.
                noteGap(std::string(pastDeadline(deadline) ? T::deadline : T::bytes));
            }
        }
    }
    return std::nullopt;
}

// Returns the raw bytes, charged to the budgets, stamped and told. With `whole` a file over
// `limit` is refused; without it the read is cut to the first `limit` bytes.
std::optional<std::string> RepoSnapshot::readBytes(const std::string& path, std::int64_t limit, bool whole,
                                                   bool runPath) {
    const auto resolved = resolvedFile(path);
    if (!resolved) {
        // A path the walk listed that no longer resolves is worth a gap. One that is there but
        // refused only gets a failure, and one that is missing leaves neither.
        if (fileSet.contains(path)) {
            failures[path] = Failure::unreadable;
            noteGap(std::string(T::unreadablePrefix) + path);
        } else if (isRefused(path)) {
            failures[path] = Failure::unreadable;
        }
        return std::nullopt;
    }
    const std::string& r = *resolved;
    if (r != path) told["link|" + path] = r;
    if (cancelledNow()) {
        noteGap(std::string(T::cancelled));
        failures[path] = Failure::cancelled;
        return std::nullopt;
    }
    if (pastDeadline(runPath ? runDeadline : deadline)) {
        failures[path] = Failure::budget;
        if (!runPath) noteGap(std::string(T::deadline));
        return std::nullopt;
    }
    if (!RepoPathRules::isContained(r)) {
        failures[path] = Failure::unreadable;
        return std::nullopt;
    }
    const auto openFailure = [&] {
        failures[path] = Failure::unreadable;
        noteGap(std::string(T::unreadablePrefix) + path);
        // A file in cutShorts already has a stamp made to match nothing. Replacing it with an
        // ordinary one would vouch for a read that was not sound.
        if (!cutShorts.contains(r)) {
            const auto lines = RepoScanner::stamps({r}, root, weakTimes);
            if (const auto line = lines.find(r); line != lines.end()) stamps[r] = line->second;
        }
        return std::nullopt;
    };
    const auto markDataless = [&] {
        failures[path] = Failure::dataless;
        noteGap(std::string(T::datalessPrefix) + path);
        return std::nullopt;
    };
    struct ::stat st {};
    std::optional<std::string> digest;
    std::string bytes;
    std::string sha256Hex;  // of `bytes`, when already known
    std::int64_t n = 0;
    // Reserves the bytes of a read of the file `st` describes; false with
    // the failure recorded when it is too large or over a budget.
    const auto charge = [&] {
        // `st` must be filled before this is called, from the descriptor or from the kept status.
        if (whole && st.st_size > limit) {
            failures[path] = Failure::overCap;
            return false;
        }
        // With limit 100 and a file of 250 bytes, n is 100 when a partial read is allowed. The
        // lower bound keeps a negative limit or size from reaching the string length.
        n = std::max<std::int64_t>(0, std::min<std::int64_t>(limit, st.st_size));
        // Reaching a budget exactly is allowed: with 900 of 1000 bytes spent, 100 more pass and
        // 101 fail. Run path reads must fit both budgets.
        if (spent + n > caps.totalBytes || (runPath && runSpent + n > caps.runPathBytes)) {
            failures[path] = Failure::budget;
            return false;
        }
        return true;
    };
    if (const auto kept = plainReads_ ? carry->file(r) : nullptr) {
        // Read whole by an earlier snapshot of this folder: the same bytes
        // under the same status, as a read of the unchanged file gives.
        st = kept->status;
        // A carried file is charged like a fresh read, so the budgets run out at the same point
        // with or without the carry.
        if (!charge()) return std::nullopt;
        bytes.assign(kept->bytes, 0, static_cast<std::size_t>(n));
        digest = kept->digest;
        // The kept hash covers the whole file, so it is used only when the limit cut nothing off.
        if (bytes.size() == kept->bytes.size()) sha256Hex = kept->sha256Hex;
    } else {
        const int opened = opener(joinPath(realRoot, r));
        // Looked at before the descriptor is wrapped, because this error means dataless content
        // and not a failed opening.
        if (opened == -EDEADLK) return markDataless();
        const OwnedDescriptor d{opened};
        if (d.get() < 0) return openFailure();
        // The status comes from the open descriptor and not from the path, so the file checked is
        // the very one that is read, even if the path is replaced meanwhile.
        if (::fstat(d.get(), &st) != 0 || !S_ISREG(st.st_mode)) return openFailure();
        if (dataless(d.get(), st)) return markDataless();
        if (!charge()) return std::nullopt;
        bytes.assign(static_cast<std::size_t>(n), '\0');
        const auto count =
            readHook(d.get(), std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
        if (weakTimes) digest = RepoPathRules::contentDigest(d.get());
        // Fewer bytes than the status promised means the file changed or the read failed. Under
        // weak times a missing content digest is as bad, since the stamp rests on it.
        if (!count || *count != static_cast<std::size_t>(n) || (weakTimes && !digest)) {
            failures[path] = Failure::unreadable;
            noteGap(std::string(T::unreadablePrefix) + path);
            cutShorts.insert(r);
            // The fresh UUID makes a stamp that no later one can equal, and the mark in cutShorts
            // keeps the stamps made below from replacing it on a later read.
            stamps[r] = r + "|unread-" + freshUuidText() + "\n";
            return std::nullopt;
        }
        // Only a read of the full size may be carried, as a later snapshot could ask for more than
        // a shortened one holds. The hash made for the carry is used again for the told answer.
        if (plainReads_ && carry->keepsFiles() && n == st.st_size) {
            sha256Hex = PartsDigest::sha256Hex(bytes);
            carry->keepFile(r, RepoSnapshotCarry::FileRead{
                                   .status = st, .digest = digest, .bytes = bytes, .sha256Hex = sha256Hex});
        }
    }
    // Charged only now, so a read that failed costs nothing of either budget.
    spent += n;
    if (runPath) runSpent += n;
    if (!cutShorts.contains(r)) stamps[r] = RepoPathRules::stampLine(r, st, digest);
    if (r != path) witnessLinks(path, r);
    if (sha256Hex.empty()) recordRead("read", r, bytes);
    else recordRead("read", r, n, sha256Hex);
    return bytes;
}

bool RepoSnapshot::exists(const std::string& path) {
    // The walked list answers first and spares resolving the path; the fallback also finds files
    // the walk did not list. The answer is told under the path as it was given, not the normalized
    // one.
    const bool yes = fileSet.contains(path) || resolvedFile(RepoPathRules::normalize(path)).has_value();
    told["exists|" + path] = yes ? "1" : "0";
    return yes;
}

// True when something stands at the path but it is neither a file nor a folder the project can
// use, such as a link that leads nowhere. A missing path is not refused.
bool RepoSnapshot::isRefused(const std::string& path) {
    const std::string n = RepoPathRules::normalize(path);
    bool refused = false;
    if (resolvedFile(n) || resolvedDirectory(n)) {
        refused = false;
    } else if (const auto absolute = pathFor(n)) {
        // When a listing already knows the entry, its answer saves a status call.
        if (const auto listed = listedEntry(n); listed.known) {
            refused = listed.present;
        } else {
            const auto status = linkStatus(*absolute);
            // An error other than missing counts as refused, since something may be there that
            // cannot be looked at.
            refused = status.ok() || !status.missing();
        }
    }
    told["refused|" + n] = refused ? "1" : "0";
    return refused;
}

bool RepoSnapshot::isDirectory(const std::string& path) {
    const std::string n = RepoPathRules::normalize(path);
    const bool yes = pathFor(n) && resolvedDirectory(n).has_value();
    told["dir|" + n] = yes ? "1" : "0";
    return yes;
}

// A path that is not contained may still lead back into the real root. It is then made canonical,
// turned into a path relative to that root and read under that name.
std::optional<std::string> RepoSnapshot::readResolved(const std::string& path) {
    if (RepoPathRules::isContained(path)) return read(path);
    if (path.starts_with('/') || path.find('\0') != std::string::npos) return std::nullopt;
    const auto canonical = CanonicalPath::real(joinPath(realRoot, path));
    if (!canonical) return std::nullopt;
    const auto relative = relativeToRealRoot(*canonical);
    // An empty relative path is the root folder itself, which is no file.
    if (!relative || relative->empty()) return std::nullopt;
    auto text = read(*relative);
    // The way outside the project has no witness, so the ordinary stamp of the read is replaced by
    // one that cannot match again, even when the read gave nothing.
    cutShorts.insert(*relative);
    stamps[*relative] = *relative + "|unwitnessed-" + freshUuidText() + "\n";
    return text;
}

void RepoSnapshot::checkRequiredParent(const std::string& folder, const std::string& label, RepoMoment moment) {
    // Iterative over the missing ancestors: each missing folder waits for its
    // parent's answer.
    const std::int64_t cap = caps.requiredParents;
    const auto report = [&] {
        noteUnchecked({.file = label, .reason = "unreadable", .trigger = label, .moment = moment, .count = std::nullopt});
        noteGap(std::string(T::runInputPrefix) + label);
        noteGap(std::string(T::requiredNoRetryPrefix) + label);
    };
    // The missing folders found so far, the deepest first.
    std::vector<std::string> pending;
    // Climbs until a sound folder is found. For "a/b/c" where only "a" exists, `pending` becomes
    // "a/b/c", "a/b"; then "a" is checked, and the second loop accepts "a/b" before "a/b/c".
    std::string f = folder;
    for (;;) {
        if (checkedParents.contains(f)) break;
        // The cap counts folders accepted over all calls on this snapshot, and parentCapReported
        // lets this climb report it just once.
        if (static_cast<std::int64_t>(checkedParents.size()) >= cap) {
            if (!parentCapReported) {
                parentCapReported = true;
                noteUnchecked({.file = f, .reason = "fanOut", .trigger = label, .moment = moment, .count = cap});
                noteGap(std::string(T::runInputPrefix) + f);
                noteGap(std::string(T::requiredNoRetryPrefix) + f);
            }
            // A missing folder below waits in vain for this one.
            if (!pending.empty()) report();
            return;
        }
        const auto absolute = RepoPathRules::isContained(f) ? pathFor(f) : std::nullopt;
        if (!absolute) return report();
        const auto resolved = resolvedDirectory(f);
        const auto status = resolved ? RepoPathRules::folderStat(joinPath(realRoot, *resolved)) : std::nullopt;
        if (resolved && status) {
            const std::string& r = *resolved;
            if (weakTimes) {
                // Weak times make a stamp of little use, so a folder reached through links is
                // accepted only if its chain of links holds.
                if (r != f && !linkChain(f, r)) return report();
            } else {
                if (!cutShorts.contains(r) && !stamps.contains(r)) stamps[r] = RepoPathRules::stampLine(r, status, {});
                if (r != f) witnessLinks(f, r);
                // Asked after witnessLinks, so that a mark on `f` made by then still turns the
                // folder down.
                if (cutShorts.contains(f)) return report();
            }
            checkedParents.insert(f);
            break;
        }
        if (f.empty()) return report();
        const auto lstatus = linkStatus(*absolute);
        // Only a path with nothing there may wait for its parent. A file, a broken link or any
        // other error in its place makes the input unsound.
        if (lstatus.ok() || lstatus.error != ENOENT) return report();
        pending.push_back(f);
        f = std::string(parentOf(f));
    }
    // Each missing folder, from the shallowest, is sound when its parent is.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        const std::string& missing = *it;
        const std::string parent(parentOf(missing));
        // Working from the shallowest down, the parent has just been accepted or was known before;
        // if not, nothing below it can be sound.
        if (!checkedParents.contains(parent)) return report();
        // Looked at again because the folder may have appeared since the climb. pathFor gave a
        // value for this path then, which is why it is used here without a test.
        const auto lstatus = linkStatus(*pathFor(missing));
        if (lstatus.ok() || lstatus.error != ENOENT) return report();
        if (static_cast<std::int64_t>(checkedParents.size()) >= cap) {
            noteUnchecked({.file = label, .reason = "fanOut", .trigger = label, .moment = moment, .count = cap});
            noteGap(std::string(T::runInputPrefix) + label);
            noteGap(std::string(T::requiredNoRetryPrefix) + label);
            return;
        }
        checkedParents.insert(missing);
    }
}

// Does nothing for a missing path or a plain folder; only one that resolves to another path, and
// so goes through a link, has its links and target checked.
void RepoSnapshot::checkRequiredDirectory(const std::string& path, RepoMoment moment) {
    const auto absolute = pathFor(path);
    if (!absolute) return;
    // The listing that stamped the parent answers as a status would.
    const auto listed = listedEntry(path);
    if (listed.known ? !listed.present : !linkStatus(*absolute).ok()) return;
    const auto resolved = resolvedDirectory(path);
    if (resolved && *resolved != path) checkRequiredParent(path, path, moment);
}

// A partial listing is still returned, with the incompleteness reported on the side, so an empty
// result alone does not prove an empty folder.
std::vector<std::string> RepoSnapshot::listRunInput(const std::string& folder, bool folders,
                                                    const std::function<void(const std::string& link)>& onRefusedLink) {
    FolderOptions options;
    options.required = true;
    options.onRefusedLink = onRefusedLink;
    auto contents = folderContents(folder, options);
    if (partialListings.contains(folder)) {
        const auto failed = failures.find(folder);
        // A spent link allowance marks the folder partial without recording a failure; with no
        // entry found, the reason given is "unreadable".
        const std::string reason(failed == failures.end() ? "unreadable" : toString(failed->second));
        noteUnchecked({.file = folder, .reason = reason, .trigger = folder, .moment = RepoMoment::gitHook,
                       .count = std::nullopt});
        noteGap(std::string(T::runInputPrefix) + folder);
        // Running out of budget or time says nothing lasting about the folder, so those two
        // reasons do not get the second gap.
        if (reason != "budget" && reason != "deadline") noteGap(std::string(T::requiredNoRetryPrefix) + folder);
    }
    return folders ? std::move(contents.folders) : std::move(contents.files);
}

}  // namespace tarnu
