// Listing project folders under entry budgets, deadlines and cancellation,
// recording why a listing is incomplete and stamping each completely listed
// folder; and the files and subfolders of one folder for the collectors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "core/base/owned_descriptor.h"
#include "core/base/unicode.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/scan/repo_snapshot_carry.h"
#include "repo/scan/repo_snapshot_support.h"

namespace tarnu {

using namespace snapshot_support;
namespace T = RepoGapTokens;

namespace {

// Codes with no case of their own become `other`, including the 0 that listedFolder stores for
// sockets, pipes and devices. folderContents later passes these entries over unless a recognizer
// claims them by name.
RepoSnapshot::EntryType entryType(std::uint8_t code) {
    switch (code) {
        case DT_REG: return RepoSnapshot::EntryType::file;
        case DT_DIR: return RepoSnapshot::EntryType::dir;
        case DT_LNK: return RepoSnapshot::EntryType::link;
        default: return RepoSnapshot::EntryType::other;
    }
}

// One byte of 0x80 or more sends the whole name through the repair. A repaired name can differ
// from the bytes on disk, so system calls on an entry must use its raw name, as the fstatat in
// listedFolder does.
std::string decodedName(std::string_view name) {
    // Most names are plain ASCII and need no repair.
    for (unsigned char c : name)
        if (c >= 0x80) return unicode::repairUtf8(name);
    return std::string(name);
}

// O_DIRECTORY makes the opening fail on anything but a folder, O_NONBLOCK keeps it from waiting on
// a pipe, and O_CLOEXEC keeps the descriptor out of programs started meanwhile. boundedList and
// workspaceWitness share these flags, so both accept the same folders.
constexpr int listingFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The buffer a listing reads directory entries into: one per thread, kept
// from listing to listing (a listing's checks could list again; that one
// takes a buffer of its own).
class EntryBuffer {
public:
    static constexpr std::size_t size = 32 * 1024;
    // Taking the spare leaves null in its place. A listing started while this one runs on the same
    // thread therefore finds nothing to take and allocates, instead of overwriting entries still
    // being read.
    EntryBuffer() : held_(std::exchange(spare(), nullptr)) {
        // `new Block` without parentheses leaves the 32 KiB uninitialised. That is fine as long as
        // only the bytes that getdents64 reports as filled are read.
        if (!held_) held_.reset(new Block);
    }
    ~EntryBuffer() {
        // With nested listings the inner buffer is destroyed first and fills the empty slot. The
        // outer one then finds it taken and frees its own block, so a thread keeps at most one
        // spare.
        if (!spare()) spare() = std::move(held_);
    }
    EntryBuffer(const EntryBuffer&) = delete;
    EntryBuffer& operator=(const EntryBuffer&) = delete;
    char* data() { return held_->bytes; }

private:
    struct Block {
        // The bytes are read in place as dirent64 records, so the block needs the alignment of
        // that struct.
        alignas(struct ::dirent64) char bytes[size];
    };
    static std::unique_ptr<Block>& spare() {
        // Being thread_local, the slot needs no lock, and its block is freed when the thread ends.
        thread_local std::unique_ptr<Block> kept;
        return kept;
    }
    std::unique_ptr<Block> held_;
};

// The entry rules of a bounded listing, for a listing read from the system
// and for one replayed from a carry alike. With a name limit, regular files
// do not count against `limit` and the listing holds at most that many names.
class Bounds {
public:
    Bounds(std::int64_t limit, std::optional<std::int64_t> nameLimit) : limit_(limit), nameLimit_(nameLimit) {}
    // Before the entry's type is known.
    bool room() const { return nameLimit_ || charged_ < limit_; }
    // With its type; counts the entry when it fits.
    bool admit(std::uint8_t type, std::size_t held) {
        // With limit 2 and name limit 5, two folders and two files fit, a third folder is refused
        // because 2 are charged, and a file still fits as the fifth name. After that nothing does.
        // Without a name limit this test passes everything, so callers must ask room() first.
        if (nameLimit_ && ((type != DT_REG && charged_ >= limit_) || static_cast<std::int64_t>(held) >= *nameLimit_))
            return false;
        if (!nameLimit_ || type != DT_REG) ++charged_;
        return true;
    }

private:
    std::int64_t limit_;
    std::optional<std::int64_t> nameLimit_;
    std::int64_t charged_ = 0;
};

// A listing that ran to its end, listed again under new bounds: the same
// names in the same order, cut where a listing of the unchanged folder would
// be cut.
RepoSnapshot::Listing replayed(const RepoSnapshot::Listing& full, std::int64_t limit,
                               const std::function<std::optional<RepoSnapshot::Failure>()>& check,
                               std::optional<std::int64_t> nameLimit) {
    // Neither `cut` nor `error` of `full` is copied, so the caller must pass a listing that ended
    // without either; otherwise a partial listing would come back looking complete.
    RepoSnapshot::Listing listing;
    listing.opened = true;
    // The status is the one taken when the folder was really read, so a stamp made from the replay
    // describes the folder as these names were found, not as it is now.
    listing.before = full.before;
    const auto stop = [&listing, &check] {
        // An empty `check` function counts as one that has no objection.
        if (auto failure = check ? check() : std::nullopt) {
            listing.cut = failure;
            return true;
        }
        return false;
    };
    // Asked before the first name, as in listedFolder, so a run already cancelled gets an opened
    // listing that is cut and holds no names, even for an empty folder.
    if (stop()) return listing;
    Bounds bounds(limit, nameLimit);
    for (const auto& name : full.names) {
        if (!bounds.room() || !bounds.admit(name.type, listing.names.size())) {
            // The cut comes only when a further name turns up. With limit 3 and no name limit, a
            // folder of three names is complete, while one of four is cut and holds three.
            listing.cut = RepoSnapshot::Failure::overCap;
            break;
        }
        listing.names.push_back(name);
        // The name is added before the check, so it stays in the listing, and a stop after the
        // last name still marks the listing as cut.
        if (stop()) break;
    }
    return listing;
}

// A listing of the folder open at `fd` (a negated error number in place of
// `fd` is the failed opening); the descriptor stays open.
RepoSnapshot::Listing listedFolder(int fd, std::int64_t limit,
                                   const std::function<std::optional<RepoSnapshot::Failure>()>& check,
                                   std::optional<std::int64_t> nameLimit) {
    using Failure = RepoSnapshot::Failure;
    RepoSnapshot::Listing listing;
    if (fd < 0) {
        listing.error = -fd;
        return listing;
    }
    // The status is taken before any entry is read. If the folder changes during the reading, the
    // listing carries the older status, and a stamp made from it does not vouch for the changed
    // folder.
    struct ::stat before {};
    if (::fstat(fd, &before) != 0) {
        // An `error` of 0 means success to the readers of a listing, so a failure that left errno
        // at 0 is recorded as EIO.
        listing.error = errno == 0 ? EIO : errno;
        return listing;
    }
    listing.before = before;
    // Set only once the status is in hand: here an opened listing also has `before`, and
    // listDirectory takes an unopened one as no listing at all.
    listing.opened = true;
    const auto stop = [&listing, &check] {
        if (auto failure = check ? check() : std::nullopt) {
            listing.cut = failure;
            return true;
        }
        return false;
    };
    if (stop()) return listing;
    Bounds bounds(limit, nameLimit);
    EntryBuffer buffer;
    for (;;) {
        // Each call fills the buffer with as many whole records as fit and returns their size in
        // bytes; 0 is the end of the folder. Names already gathered stay in the listing when a
        // later call fails.
        const ssize_t filled = ::getdents64(fd, buffer.data(), EntryBuffer::size);
        if (filled <= 0) {
            // A folder removed while it is read ends as an empty one would.
            if (filled < 0 && errno != ENOENT) listing.error = errno;
            return listing;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(filled);) {
            const auto* entry = reinterpret_cast<const struct ::dirent64*>(buffer.data() + at);
            // Records differ in length. The step is made before any `continue`, since a skipped
            // entry would otherwise be read again without end.
            at += entry->d_reclen;
            if (entry->d_ino == 0) continue;  // a deleted entry, passed over as readdir does
            const std::string_view raw(entry->d_name);
            // The two dot entries are neither held nor charged, but they do run the check, so
            // cancellation and the deadline are noticed even in a folder with nothing else in it.
            if (raw == "." || raw == "..") {
                if (stop()) return listing;
                continue;
            }
            // Asked before the type is looked up, so that a listing already full without a name
            // limit does not spend an fstatat on an entry it must refuse.
            if (!bounds.room()) {
                listing.cut = Failure::overCap;
                return listing;
            }
            std::uint8_t type = entry->d_type;
            // Some file systems leave the type out of the entry. The status is then taken without
            // following links, so that a link is reported as a link and not as what it leads to.
            if (type == DT_UNKNOWN) {
                struct ::stat st {};
                // An entry that vanished since the buffer was filled fails here too. The listing
                // then ends with an error but keeps its earlier names.
                if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    listing.error = errno == 0 ? EIO : errno;
                    return listing;
                }
                // A type other than file, folder or link becomes 0, which Bounds charges like any
                // entry that is not a regular file.
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : 0;
            }
            if (!bounds.admit(type, listing.names.size())) {
                listing.cut = Failure::overCap;
                return listing;
            }
            listing.names.push_back({decodedName(raw), type});
            if (stop()) return listing;
        }
    }
}

}  // namespace

RepoSnapshot::Listing RepoSnapshot::boundedList(const std::string& absolutePath, std::int64_t limit,
                                                const std::function<std::optional<Failure>()>& check,
                                                std::optional<std::int64_t> nameLimit) {
    // A failed opening passes through as its negated error number, which listedFolder turns into
    // `error` on a listing that is not opened.
    const OwnedDescriptor folder{RepoPathRules::openRefusingLinks(absolutePath, listingFlags)};
    return listedFolder(folder.get(), limit, check, nameLimit);
}

RepoSnapshot::Listing RepoSnapshot::listed(const std::string& absolute, std::int64_t limit,
                                           const std::function<std::optional<Failure>()>& check,
                                           std::optional<std::int64_t> nameLimit) {
    // A listing an earlier snapshot made answers every listing of the same
    // folder; one this snapshot made (its walk's) answers the workspace
    // expansion, the only listings with a name limit: the other readers
    // list the folder again, as they always have.
    if (const auto kept = carry->listing(absolute, !nameLimit)) return replayed(*kept, limit, check, nameLimit);
    Listing listing = boundedList(absolute, limit, check, nameLimit);
    carry->keepListing(absolute, listing);
    return listing;
}

// `named` is the path as asked for and keys the failures, gaps and partial marks; `resolved` is
// the folder behind any links and keys the stamps. Nothing is returned when the folder is not
// contained or could not be opened. A cut or failed listing still returns the names it got, so
// callers must look at partialListings to know whether they are all there.
std::optional<std::vector<RepoSnapshot::Entry>> RepoSnapshot::listDirectory(const std::string& named,
                                                                           const std::string& resolved,
                                                                           ListingMode mode, bool required,
                                                                           std::optional<Instant> until) {
    if (!RepoPathRules::isContained(resolved)) return std::nullopt;
    const std::string absolute = joinPath(realRoot, resolved);
    const Instant limitTime = until ? *until : required ? runDeadline : deadline;
    // A reference, so what this listing uses is gone for the next one of its kind. The walk, which
    // passes `until`, the required listings and the rest draw on separate budgets and cannot
    // starve each other.
    std::int64_t& budget = until ? walkEntries : required ? requiredEntries : discoveryEntries;

    // A workspace listing looks for folders: its files cost no share of the
    // budget, but one listing holds no more names than the listing cap.
    const bool foldersCharged = mode == ListingMode::workspace;
    Listing listing;
    // A `lister` takes the place of the system listing and is given no budget or deadline, but its
    // names are charged below all the same.
    if (lister) {
        listing = (*lister)(absolute);
    } else {
        listing = listed(
            absolute, budget,
            [this, limitTime]() -> std::optional<Failure> {
                // Cancellation is asked first, so when the deadline has passed as well the cut
                // reads as cancelled and the extra gap below is noted.
                if (cancelledNow()) return Failure::cancelled;
                if (pastDeadline(limitTime)) return Failure::budget;
                return std::nullopt;
            },
            foldersCharged ? std::optional<std::int64_t>(caps.listingEntries) : std::nullopt);
    }
    // The same rule as Bounds::admit: a folder with 3 subfolders and 40 files costs 3 in workspace
    // mode and 43 in the others.
    for (const auto& name : listing.names)
        if (!foldersCharged || name.type != DT_REG) --budget;

    if (!listing.cut) {
        if (!listing.opened || listing.error != 0) {
            partialListings.insert(named);
            // EDEADLK is the error that readBytes also takes as the sign of dataless content; any
            // other error counts as unreadable.
            const Failure failure = listing.error == EDEADLK ? Failure::dataless : Failure::unreadable;
            failures[named] = failure;
            noteListingFailure(failure, named);
            if (mode == ListingMode::workspace) workspaceWitness(named, resolved);
        }
    } else {
        partialListings.insert(named);
        failures[named] = *listing.cut;
        noteGap(std::string(until ? T::walk : T::directoryListingCut));
        if (*listing.cut == Failure::cancelled) noteGap(std::string(T::cancelled));
    }
    if (!listing.opened) return std::nullopt;

    // Only a listing that reached its end may be stamped, since a stamp on a cut one would vouch
    // for names nobody saw. Plain folder mode records no stamp here.
    if (mode != ListingMode::folder && !listing.cut && listing.error == 0) {
        if (!listing.before || weakTimes) {
            // Without a status there is nothing to stamp, so the workspace folder is reported as
            // unchecked. The root has an empty name and is shown as ".".
            if (mode == ListingMode::workspace && !listing.before) {
                const std::string label = named.empty() ? "." : named;
                noteUnchecked({.file = label, .reason = "unreadable", .trigger = "workspaces",
                               .moment = RepoMoment::install, .count = std::nullopt});
                noteGap(std::string(T::runInputPrefix) + label);
                noteGap(std::string(T::requiredNoRetryPrefix) + label);
            } else if (mode == ListingMode::workspace) {
                // Under weak times the stamp is still recorded, but the gap noted with it says
                // that it is not enough as a witness.
                if (!stamps.contains(resolved)) stamps[resolved] = RepoPathRules::stampLine(resolved, listing.before, {});
                if (named != resolved) witnessLinks(named, resolved);
                noteGap(std::string(T::workspaceDirectoryWitness));
            } else {
                noteGap(std::string(T::walkDirectoryWitness));
            }
        } else {
            // One search of the stamps, not two: the walk stamps every folder.
            if (const auto [stamp, fresh] = stamps.try_emplace(resolved); fresh) {
                // Only a new slot is filled: the first stamp of a folder stands, even when it is
                // listed again under another name.
                stamp->second = RepoPathRules::stampLine(resolved, listing.before, {});
                if (!lister) stampedByListing_.push_back(resolved);
            }
            // Outside the test for a new stamp on purpose: a folder already stamped may now have
            // been reached through other links, and those need their own witness.
            if (named != resolved) witnessLinks(named, resolved);
        }
    }

    std::vector<Entry> entries;
    entries.reserve(listing.names.size());
    for (auto& name : listing.names) entries.push_back({std::move(name.name), entryType(name.type)});
    return entries;
}

// The gaps are noted whatever follows. The folder is then stamped if it can at least be opened,
// although its listing failed. Nothing is stamped for the root, under weak times or without a
// resolved path.
void RepoSnapshot::workspaceWitness(const std::string& named, const std::optional<std::string>& resolved) {
    noteGap(std::string(T::workspaceDirectoryWitness));
    noteGap(std::string(T::workspaceListingRefused));
    if (!resolved || weakTimes || resolved->empty()) return;
    const int fd = RepoPathRules::openRefusingLinks(joinPath(realRoot, *resolved), listingFlags);
    if (fd < 0) return;
    struct ::stat st {};
    if (::fstat(fd, &st) == 0) {
        if (!stamps.contains(*resolved)) stamps[*resolved] = RepoPathRules::stampLine(*resolved, st, {});
        if (named != *resolved) witnessLinks(named, *resolved);
    }
    ::close(fd);
}

void RepoSnapshot::finishFileList() {
    fileSet = std::unordered_set<std::string>(files.begin(), files.end());
    fileNames.clear();
    fileNames.reserve(files.size());
    // One name for each file in the same order, so an index into `files` also fits `fileNames`.
    // Both must be rebuilt together when `files` changes.
    for (const std::string& file : files) fileNames.emplace_back(RepoPathRules::lastComponent(file));
    told["walk|"] = RepoScanner::partsDigest(files);
}

RepoSnapshot::FolderContents RepoSnapshot::folderContents(const std::string& folder, const FolderOptions& options) {
    // The answer for a folder that gave no listing. Only a required folder that is there but
    // refused counts as a failure; one that is simply missing leaves just the "-" answer.
    const auto unlisted = [&]() {
        if (options.required && isRefused(folder)) {
            partialListings.insert(folder);
            failures[folder] = Failure::unreadable;
            noteListingFailure(Failure::unreadable, folder);
            if (options.workspace) {
                noteGap(std::string(T::workspaceDirectoryWitness));
                noteGap(std::string(T::workspaceListingRefused));
            }
        }
        told["list|" + folder] = "-";
        return FolderContents{};
    };

    // Clears the mark of an earlier call, so that listRunInput, which looks at it afterwards,
    // judges this listing.
    if (options.required) partialListings.erase(folder);
    if (cancelledNow()) {
        noteGap(std::string(T::cancelled));
        return unlisted();
    }
    const auto resolvedFolder = resolvedDirectory(folder);
    if (!resolvedFolder) return unlisted();
    const auto entries = listDirectory(folder, *resolvedFolder,
                                       options.workspace ? ListingMode::workspace : ListingMode::folder,
                                       options.required);
    // listDirectory has already recorded why. Going through unlisted() could overwrite a dataless
    // failure with unreadable.
    if (!entries) {
        told["list|" + folder] = "-";
        return {};
    }

    FolderContents out;
    for (const Entry& entry : *entries) {
        // The root folder is the empty string, so its entries get no leading slash: "" and "a"
        // give "a", "src" and "a" give "src/a".
        const std::string p = RepoPathRules::normalize(folder.empty() ? entry.name : folder + "/" + entry.name);
        // A link or folder that the recognizer knows by its name is taken as a file, without being
        // resolved and without using the link allowance.
        if (options.recognizeNamed && entry.type != EntryType::file && options.recognizer &&
            options.recognizer(p, RepoPathRules::lastComponent(p))) {
            out.files.push_back(p);
            continue;
        }
        if (entry.type == EntryType::file) {
            out.files.push_back(p);
            continue;
        }
        if (entry.type == EntryType::dir) {
            out.folders.push_back(p);
            continue;
        }
        if (entry.type != EntryType::link) continue;

        Alias alias;
        // Required listings remember what each link led to, so a link met again costs no allowance
        // and gets the same answer. Other listings neither read nor fill this table.
        if (const auto known = requiredAliases.find(p); options.required && known != requiredAliases.end()) {
            alias = known->second;
        } else {
            std::int64_t& allowance = options.required ? requiredLinks : discoveryLinks;
            // With the allowance spent the link is left out and the folder marked partial, but the
            // entries that need no resolving are still gathered.
            if (allowance <= 0) {
                noteGap(std::string(T::walk));
                partialListings.insert(folder);
                continue;
            }
            --allowance;
            if (auto file = resolvedFile(p)) {
                alias.value = Alias::File{*file};
            } else if (auto dir = resolvedDirectory(p)) {
                // File comes before folder, and what is neither falls through to the last two
                // cases. A path that is not contained is refused there without a status call.
                alias.value = Alias::Dir{*dir};
            } else if (p.starts_with('/') || p.find('\0') != std::string::npos || !RepoPathRules::isContained(p)) {
                alias.value = Alias::Refused{};
            } else {
                const auto status = followedStatus(joinPath(rootPath, p));
                // Only a target that does not exist counts as missing. One that exists but did not
                // resolve, or whose status failed for another reason, is refused.
                if (status.missing()) alias.value = Alias::Missing{};
                else alias.value = Alias::Refused{};
            }
            if (options.required) requiredAliases[p] = alias;
        }

        const auto refuse = [&] {
            refusedLinks.insert(p);
            if (options.onRefusedLink) options.onRefusedLink(p);
        };
        if (const auto* file = std::get_if<Alias::File>(&alias.value)) {
            out.files.push_back(p);
            if (options.workspace && options.witnessTarget && options.witnessTarget(p)) stampLinkTarget(p, file->path);
        } else if (const auto* dir = std::get_if<Alias::Dir>(&alias.value)) {
            const std::string& t = dir->path;
            // A link to the folder itself or to one above it would lead the collectors in a
            // circle, so it is dropped. From "a/b" a link to "a" is dropped, because "a/b" starts
            // with "a/", while one to "a/bc" is kept. An empty target is the root.
            const bool above = t.empty() || t == *resolvedFolder || resolvedFolder->starts_with(t + "/");
            if (!above) out.folders.push_back(p);
        } else if (std::holds_alternative<Alias::Refused>(alias.value)) {
            refuse();
        } else if (std::holds_alternative<Alias::Missing>(alias.value)) {
            // A dangling link is reported only for a required listing; elsewhere it is passed
            // over.
            if (options.required) refuse();
        } else {
            partialListings.insert(folder);
        }
    }
    // The system gives entries in no fixed order. Sorting keeps the result and its digest the same
    // for the same contents.
    std::sort(out.files.begin(), out.files.end());
    std::sort(out.folders.begin(), out.folders.end());
    std::vector<std::string> parts = out.files;
    parts.insert(parts.end(), out.folders.begin(), out.folders.end());
    told["list|" + folder] = RepoScanner::partsDigest(parts);
    return out;
}

}  // namespace tarnu
