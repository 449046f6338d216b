/*
 * Fixes the snapshot's settings once at construction and keeps the scan's bookkeeping: gap tokens,
 * unchecked inputs and the answers given to reads. A creator fills a Creation, the public
 * constructor notes whether custom hooks were supplied, and the private one resolves the remaining
 * defaults. During the scan, noteUnchecked and noteListingFailure pass through noteGap, so a cut
 * input also leaves a token in `skipped`. Ordered lists have a set beside them that decides what
 * is new, so both must change together.
 */
#include "repo/scan/repo_snapshot.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "core/findings/hash_mix.h"
#include "core/base/canonical_path.h"
#include "core/foundation/volumes.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot_carry.h"

namespace tarnu {
namespace {

// A Linux path cannot hold a NUL byte, so "ab" with "c" and "a" with "bc" give different keys.
// Trigger, moment and count are left out: a later entry differing only in those is dropped.
std::string uncheckedKey(const RepoSnapshot::Unchecked& entry) { return entry.file + '\0' + entry.reason; }

// "<kind>|<path>", the key of a told read answer.
std::string readKey(std::string_view kind, std::string_view path) {
    std::string key;
    key.reserve(kind.size() + 1 + path.size());
    key.append(kind).append(1, '|').append(path);
    return key;
}

}  // namespace

std::string_view RepoSnapshot::toString(Failure failure) {
    switch (failure) {
        case Failure::overCap: return "overCap";
        case Failure::unreadable: return "unreadable";
        case Failure::budget: return "budget";
        case Failure::dataless: return "dataless";
        case Failure::cancelled: return "cancelled";
    }
    return "unreadable";
}

std::optional<RepoSnapshot::Failure> RepoSnapshot::parseFailure(std::string_view raw) {
    // Matching goes through toString, so the spellings cannot drift apart, but a new enumerator
    // must join this list too or its text parses to nothing.
    for (Failure f : {Failure::overCap, Failure::unreadable, Failure::budget, Failure::dataless, Failure::cancelled})
        if (toString(f) == raw) return f;
    return std::nullopt;
}

bool RepoSnapshot::volumeFoldsCase(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;  // an error answer counts as case-sensitive
    bool folds = false;
    if (const auto mount = MountTable::mountOf(fd, *MountTable::latest())) {
        static const std::unordered_set<std::string_view> folding{"vfat", "exfat", "ntfs3", "cifs", "hfsplus"};
        folds = folding.contains(mount->fsType);
    }
    long flags = 0;
    // Some file systems, such as ext4, fold case per folder, which the type name does not show. A
    // failed query counts as case-sensitive.
    if (!folds) folds = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
    ::close(fd);
    return folds;
}

Instant RepoSnapshot::runDeadlineFor(Instant createdAt, const Caps& caps, Instant deadline) {
    // With creation at 10 s and a run-path time of 5 s, a deadline of 30 s gives 15 s and a
    // deadline of 12 s gives 12 s.
    return std::min(deadline, createdAt + caps.runPathTime);
}

RepoSnapshot::Creation RepoSnapshot::creationFor(FileURL root, Caps caps, Instant createdAt, Instant deadline) {
    // Must come before the caps are moved into the result.
    const Instant runDeadline = runDeadlineFor(createdAt, caps, deadline);
    return Creation{
        .root = std::move(root),
        .caps = std::move(caps),
        .deadline = deadline,
        .runDeadline = runDeadline,
    };
}

int RepoSnapshot::defaultOpener(const std::string& absolutePath) {
    return RepoPathRules::openRefusingLinks(absolutePath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// The private constructor takes a reference, so std::move only casts here and the hooks are still
// in place when tested. Inside its initialisers they are moved out.
RepoSnapshot::RepoSnapshot(Creation c) : RepoSnapshot(std::move(c), !c.opener && !c.read && !c.dataless) {}

// Initialisers run in the class's declaration order, and later ones read earlier members: the real
// root needs rootPath, the carry needs realRoot, the budgets need caps. A carry that refuses this
// root is replaced by a private one that keeps no files.
RepoSnapshot::RepoSnapshot(Creation&& c, bool plainReads)
    : root(c.root.standardized()),
      caps(std::move(c.caps)),
      rootPath(root.path()),
      realRoot(CanonicalPath::real(rootPath).value_or(rootPath)),
      caseInsensitiveVolume(c.caseInsensitiveVolume ? *c.caseInsensitiveVolume : volumeFoldsCase(realRoot)),
      weakTimes(c.weakTimes ? *c.weakTimes : RepoPathRules::hasWeakTimes(rootPath)),
      deadline(c.deadline),
      runDeadline(c.runDeadline),
      readHook(c.read ? std::move(c.read) : ReadHook(RepoPathRules::defaultRead)),
      opener(c.opener ? std::move(c.opener) : OpenHook(defaultOpener)),
      lister(std::move(c.lister)),
      dataless(c.dataless ? std::move(c.dataless) : DatalessHook([](int, const struct ::stat&) { return false; })),
      clock(c.clock ? *c.clock : Clock::system()),
      carry(c.carry && c.carry->serves(realRoot) ? std::move(c.carry) : std::make_shared<RepoSnapshotCarry>(false)),
      discoveryLinks(caps.links),
      requiredLinks(caps.links),
      walkEntries(caps.entries),
      discoveryEntries(caps.listingEntries),
      requiredEntries(caps.listingEntries),
      plainReads_(plainReads) {}

void RepoSnapshot::noteGap(const std::string& token) {
    if (skipIndex.insert(token).second) skipped.push_back(token);
}

void RepoSnapshot::recordRead(std::string_view kind, std::string_view path, std::optional<std::string_view> data) {
    std::string key = readKey(kind, path);
    const auto known = toldLength.find(key);
    if (!data) {
        // No length is remembered for "-", so any later successful read replaces it, even one of
        // zero bytes.
        if (known == toldLength.end()) told[key] = "-";
        return;
    }
    const auto count = static_cast<std::int64_t>(data->size());
    // After a read of 100 bytes, one of 40 is ignored, while another of 100 overwrites the answer.
    if (known != toldLength.end() && known->second > count) return;
    told[key] = std::to_string(count) + "|" + PartsDigest::sha256Hex(*data);
    toldLength[std::move(key)] = count;
}

void RepoSnapshot::recordRead(std::string_view kind, std::string_view path, std::int64_t count,
                              const std::string& sha256Hex) {
    std::string key = readKey(kind, path);
    if (const auto known = toldLength.find(key); known != toldLength.end() && known->second > count) return;
    told[key] = std::to_string(count) + "|" + sha256Hex;
    toldLength[std::move(key)] = count;
}

void RepoSnapshot::noteUnchecked(Unchecked entry) {
    if (!uncheckedKeys_.insert(uncheckedKey(entry)).second) return;
    // Decided before the entry is moved away below. Other reasons, such as "unreadable", add no
    // gap token.
    const bool cutShort = entry.reason == "overCap" || entry.reason == "importDepth" || entry.reason == "fanOut" ||
                          entry.reason == "budget";
    unchecked.push_back(std::move(entry));
    if (cutShort) noteGap("runPath");
}

void RepoSnapshot::noteListingFailure(Failure failure, std::string_view folder) {
    std::string token(toString(failure));
    token.append(1, ':').append(folder).append(1, '/');
    // Tested before the limit, so a repeated folder neither uses up a place nor triggers the
    // overflow token. The 64th distinct token finds the counter at 63 and is kept; the 65th finds
    // 64 and is replaced by the general one.
    if (skipIndex.contains(token)) return;
    if (listingDiagnostics > 63) {
        noteGap("more-unread-directories");
        return;
    }
    ++listingDiagnostics;
    noteGap(token);
}

std::vector<std::string> RepoSnapshot::filesNamed(const std::unordered_set<std::string>& names) const {
    std::vector<std::string> out;
    if (names.empty()) return out;
    // The two lists are parallel by index; the smaller size keeps the loop in bounds while the
    // names have not been derived yet.
    const std::size_t n = std::min(files.size(), fileNames.size());
    for (std::size_t i = 0; i < n; ++i)
        if (names.contains(fileNames[i])) out.push_back(files[i]);
    return out;
}

}  // namespace tarnu

std::size_t std::hash<tarnu::RepoSnapshot::Unchecked>::operator()(const tarnu::RepoSnapshot::Unchecked& e) const {
    tarnu::HashMix mix;
    mix.of(e.file).of(e.reason).of(e.trigger).of(tarnu::toString(e.moment));
    // An absent count and a count of 0 compare unequal, so presence is mixed in separately from
    // the value.
    mix.of(e.count.has_value()).of(e.count.value_or(0));
    return mix.value();
}
