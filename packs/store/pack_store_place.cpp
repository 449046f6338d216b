// The steps every store operation shares: checking a folder off the actor,
// placing a version under its digest, re-checking a kept version, the deny
// list and the admission of added versions, committing a record, and the
// bookkeeping (with background re-saves) of a revocation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "core/base/owned_descriptor.h"
#include "core/base/sha256.h"
#include "core/foundation/hex_text.h"
#include "packs/format/packs_log.h"
#include "packs/store/pack_store.h"
#include "packs/store/pack_store_files.h"
#include "query/model/host_tables.h"

namespace tarnu {
namespace {


// Runs `fn` on `executor`; the awaiting task comes back to its own executor
// when this ends.
template <typename R>
Task<R> runOn(std::shared_ptr<SerialExecutor> executor, std::function<R()> fn) {
    // The executor and the function are taken by value, so they live in the coroutine frame while
    // the work is queued. Whatever fn throws passes through to the awaiting task.
    co_await hopTo(executor);
    co_return fn();
}

using Descriptor = OwnedDescriptor;

// errno becomes the error code, so no other call may come between the failure and this one. A
// refusal that has no system call behind it sets errno first, as safeParts does.
[[noreturn]] void systemFailure(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// A listed path as its parts: never empty, ".", ".." or absolute.
std::vector<std::string> safeParts(const std::string& path) {
    // "rules/hosts.tsv" gives "rules" and "hosts.tsv". "a//b" and "a/" both produce an empty part
    // and are refused, so the result has at least one part and the last one is the file name.
    std::vector<std::string> parts;
    if (path.empty() || path.front() == '/') {
        errno = EINVAL;
        systemFailure("path");
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") {
            errno = EINVAL;
            systemFailure("path");
        }
        parts.push_back(std::move(part));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Writes one listed file beneath the staging folder's descriptor, making its
// parent folders (0700) on the way; no link is followed.
void writeBeneath(int staging, const std::string& path, std::string_view bytes) {
    // Works down one part at a time, opening each folder relative to the descriptor of its parent,
    // so a path is not resolved afresh from the top.
    const auto parts = safeParts(path);
    int folder = staging;
    std::optional<Descriptor> held;
    // Stops before the last part, which is the file: "rules/hosts.tsv" makes one folder, while
    // "notes" makes none and is written straight into staging.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // An earlier file of the same pack may have made this folder, so EEXIST is fine. The
        // openat below still fails if the name is a link or not a folder.
        if (::mkdirat(folder, parts[i].c_str(), 0700) != 0 && errno != EEXIST) systemFailure("mkdirat");
        const int next = ::openat(folder, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) systemFailure("openat");
        // Replacing the holder destroys the one for the parent, which must not happen before the
        // child has been opened through it. The staging descriptor itself stays with the caller.
        held.emplace(next);
        folder = next;
    }
    PackStore::writePrivateFile(folder, parts.back(), bytes);
}

// Hashes in 64 KiB steps, so the file size does not matter for memory. A file that cannot be
// opened or read, or is not a regular file, gives no digest instead of an error.
std::optional<std::string> fileSHA256(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Descriptor held(fd);
    struct stat st {};
    // Asks the open descriptor and not the path, so the file that was checked is the file that is
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Sha256 hasher;
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal has consumed nothing and is repeated; other errors end
        // without a digest.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
    return HexText::lowercase(hasher.finish());
}

}  // namespace

std::filesystem::path PackStore::packFolder(const PackKey& key) const {
    return packsDirectory() / key.catalog().rawValue() / key.pack().rawValue();
}

std::optional<std::filesystem::path> PackStore::versionPath(const std::filesystem::path& packs, const PackKey& key,
                                                            std::string_view digest) {
    // The digest becomes a path component just below, so text of another form has to stop here:
    // "../../../../victim" would otherwise lead out of the pack's folder.
    if (!PackState::isDigest(digest)) return std::nullopt;
    return packs / key.catalog().rawValue() / key.pack().rawValue() / digest;
}

PackError PackStore::notADigest(const PackKey& key) {
    return PackError(PackError::Code::invalidValue, key.description(), "not a version digest");
}

// The throwing counterpart of versionPath, for callers that cannot go on without a folder.
// removeVersion uses versionPath directly, because there a bad digest simply means nothing to
// delete.
std::filesystem::path PackStore::versionFolder(const PackKey& key, const std::string& digest) const {
    auto path = versionPath(packsDirectory(), key, digest);
    if (!path) throw notADigest(key);
    return std::move(*path);
}

void PackStore::ensureRoot() const {
    try {
        pack_store_files::makePrivateFolders(root_);
    } catch (const std::system_error&) {
        // The dry run then refuses on its own.
    }
}

void PackStore::removeVersion(const PackKey& key, const std::string& digest) {
    // An empty digest is no version; any other text that is not a digest
    // names no folder of the store.
    const auto path = versionPath(packsDirectory(), key, digest);
    if (!path) return;
    // With an error code remove_all does not throw for a failed deletion, so callers can clean up
    // while they are already reporting another error.
    std::error_code ignored;
    std::filesystem::remove_all(*path, ignored);
}

// Also deletes when the pack has no record at all, as after a refused first install. dropIfUnused
// differs in just that case and leaves the folder alone.
void PackStore::discardUnnamed(const PackKey& key, const std::string& digest) {
    const auto it = records_.find(key);
    if (it == records_.end() || !it->second.refersTo(digest)) removeVersion(key, digest);
}

void PackStore::dropIfUnused(const PackKey& key, const std::string& digest) {
    const auto it = records_.find(key);
    if (it == records_.end() || it->second.refersTo(digest)) return;
    removeVersion(key, digest);
}

// Reuses a kept copy whose digest still matches. Otherwise it builds the version in a staging
// folder and renames it into place, so a half-written version does not appear under its digest.
std::filesystem::path PackStore::place(const VerifiedFiles& files, const PackKey& key, const PackLimits& limits) {
    const auto target = versionFolder(key, files.digest);
    try {
        // A missing or damaged copy is expected to end in a PackError, which is swallowed; like a
        // copy with another digest, it is then built anew.
        if (FileList::read(target, limits).digest == files.digest) return target;
    } catch (const PackError&) {
    }
    // Staging lies under the packs folder because rename works only within one file system. The
    // prefix lets opening find and sweep what an interrupted placing left.
    const auto staging = packsDirectory() / (std::string(PackState::stagingPrefix) + PackState::freshUUIDText());
    // Set once mkdir has succeeded, so the cleanup below does not delete a folder that this call
    // did not create.
    bool made = false;
    try {
        pack_store_files::makePrivateFolders(packsDirectory());
        if (::mkdir(staging.c_str(), 0700) != 0) systemFailure("mkdir");
        made = true;
        {
            const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) systemFailure("open");
            Descriptor folder(fd);
            // The manifest is written byte for byte as it was read, since a later read must arrive
            // at the same digest; a single added space would change it.
            writePrivateFile(folder.get(), std::string(FileList::manifestName),
                             std::string_view(reinterpret_cast<const char*>(files.manifestBytes.data()),
                                              files.manifestBytes.size()));
            for (const auto& [path, bytes] : files.contents) writeBeneath(folder.get(), path, bytes->view());
        }
        pack_store_files::makePrivateFolders(packFolder(key));
        std::error_code ignored;
        // rename cannot replace a folder that has contents, so a damaged copy has to go first. If
        // that deletion fails, the rename reports it.
        std::filesystem::remove_all(target, ignored);
        if (::rename(staging.c_str(), target.c_str()) != 0) systemFailure("rename");
        return target;
    } catch (const std::system_error& error) {
        if (made) {
            std::error_code ignored;
            std::filesystem::remove_all(staging, ignored);
        }
        throw PackError(PackError::Code::notRegularFile, key.description(),
                        "install failed: " + error.code().message());
    }
}

// Builds one text out of the helper programs' hashes and keeps it for the life of the store. A
// missing result is not kept, so the next call tries again.
Task<std::optional<std::string>> PackStore::currentHelperDigest() {
    co_await enter();
    if (helperDigest_) co_return helperDigest_;
    // Copies for the lambda, which runs on the validation executor and must not read the store's
    // members from there.
    const auto sql = sqlHelper_;
    const auto compilers = compilers_;
    std::function<std::optional<std::string>()> compute = [sql, compilers]() -> std::optional<std::string> {
        if (!sql) return std::nullopt;
        const auto first = fileSHA256(*sql);
        if (!first) return std::nullopt;
        std::string out = *first;
        // The order is fixed and a missing helper still fills its place. With just a regex helper
        // the text is "<sql>,none,<regex>", which cannot be mistaken for one with just a yara
        // helper.
        for (const auto& helper : {compilers.yara, compilers.regex}) {
            if (!helper) {
                out += ",none";
                continue;
            }
            const auto digest = fileSHA256(*helper);
            if (!digest) return std::nullopt;
            out += "," + *digest;
        }
        return out;
    };
    std::optional<std::string> computed;
    try {
        computed = co_await runOn(validation_, std::move(compute));
    } catch (...) {
        computed.reset();
    }
    // Another call may have finished while this one was suspended. The value stored first wins, so
    // callers agree on one digest.
    if (helperDigest_) co_return helperDigest_;
    if (computed) helperDigest_ = computed;
    co_return computed;
}

// Cheap refusals come first, then reading and validating off the actor, then the checks against
// current records, and placing last. A version that fails validation therefore leaves no folder.
Task<PackStore::Checked> PackStore::checkAndPlace(std::filesystem::path folder, PackKey key, SemVer coreVersion,
                                                  bool coSigned, PackLimits limits) {
    co_await enter();
    if (key.catalog() == CatalogID::bundled())
        throw PackError(PackError::Code::reservedID, "id", "bundled packs ship inside the app");
    if (coSigned && key.catalog().isUserAdded())
        throw PackError(PackError::Code::reservedID, "coSigned", "a pack added by link or folder is never co-signed");
    ensureRoot();
    const auto check = PackValidator::QueryCheck::dryRun(sqlHelper_, root_);
    const auto compilers = compilers_;
    using Pair = std::pair<VerifiedFiles, ValidatedPack>;
    // Reads the source folder once and returns the bytes with the result. What is validated is
    // exactly what place writes, even if the source changes meanwhile.
    std::function<Pair()> validate = [folder, coreVersion, limits, check, compilers]() {
        VerifiedFiles files = FileList::read(folder, limits);
        ValidatedPack pack = PackValidator::check(files, coreVersion, limits, false, check, compilers);
        return Pair{std::move(files), std::move(pack)};
    };
    Pair checked = co_await runOn(validation_, std::move(validate));
    const ValidatedPack& pack = checked.second;
    if (pack.manifest.id.rawValue() != key.pack().rawValue())
        throw PackError(PackError::Code::invalidValue, "id",
                        pack.manifest.id.rawValue() + " is not " + key.pack().rawValue());
    // Looked up after the await because records_ may have changed during validation. From here to
    // the placing nothing suspends, so a revocation on this actor cannot slip in between.
    const auto it = records_.find(key);
    if ((it != records_.end() && it->second.isRevoked(pack.digest)) || gate_->isDenied(key, pack.digest))
        throw PackError(PackError::Code::reservedID, "id", "this version was revoked");
    const TrustTier tier = Trust::of(key, coSigned);
    checkTrust(pack, tier);
    auto directory = place(checked.first, key, limits);
    co_return Checked{std::move(directory), std::move(checked.first), std::move(checked.second), tier};
}

// The caller passes its copy of the record. The work off the actor gives other operations room to
// run, so the result counts only if the stored record still equals that copy.
Task<PackStore::Rechecked> PackStore::recheck(PackKey key, std::string digest, Record copy, SemVer coreVersion,
                                              bool coSigned, PackLimits limits) {
    co_await enter();
    const std::string where = key.description();
    if (copy.isRevoked(digest)) throw PackError(PackError::Code::reservedID, where, "revoked");
    if (coSigned && key.catalog().isUserAdded())
        throw PackError(PackError::Code::reservedID, "coSigned", "a pack added by link or folder is never co-signed");
    if (gate_->isDenied(key, digest)) throw PackError(PackError::Code::reservedID, where, "revoked");
    const auto helper = co_await currentHelperDigest();
    std::optional<DryRunPass> pass;
    // Everything that makes a remembered dry run reusable is part of the key: a changed helper or
    // other limits miss the old entry. Without a helper digest there is no key.
    if (helper)
        pass = DryRunPass{.pack = digest,
                          .catalog = HostTables::fingerprint(),
                          .helper = *helper,
                          .limits = limits,
                          .mode = "product"};
    ensureRoot();
    // A remembered pass replaces just the query dry run; the files are still read, compared with
    // the digest and validated.
    const auto check = pass && dryRunPassed_.contains(*pass) ? PackValidator::QueryCheck::passed()
                                                              : PackValidator::QueryCheck::dryRun(sqlHelper_, root_);
    const auto folder = versionFolder(key, digest);
    const auto compilers = compilers_;
    using Pair = std::pair<VerifiedFiles, ValidatedPack>;
    std::function<Pair()> validate = [folder, digest, coreVersion, limits, check, compilers]() {
        VerifiedFiles files = FileList::read(folder, limits);
        if (files.digest != digest)
            throw PackError(PackError::Code::fileMismatch, "manifest.json", "the installed manifest changed");
        ValidatedPack pack = PackValidator::check(files, coreVersion, limits, false, check, compilers);
        return Pair{std::move(files), std::move(pack)};
    };
    std::optional<Pair> checked;
    // The failure is held back so that the state of the record is reported first. A removal
    // deletes the files under the check, and "removed while it was checked" says more than a read
    // error.
    std::exception_ptr failure;
    try {
        checked = co_await runOn(validation_, std::move(validate));
    } catch (...) {
        failure = std::current_exception();
    }
    const auto it = records_.find(key);
    if (it == records_.end()) throw PackError(PackError::Code::fileMissing, where, "removed while it was checked");
    if (it->second.isRevoked(digest) || gate_->isDenied(key, digest))
        throw PackError(PackError::Code::reservedID, where, "revoked");
    if (!(it->second == copy)) throw PackError(PackError::Code::resource, where, "changed while it was checked");
    if (failure) std::rethrow_exception(failure);
    if (pass) {
        // Clearing the whole set keeps it bounded, and costs no more than repeated dry runs for
        // the dropped entries.
        if (dryRunPassed_.size() >= maxDryRunPasses) dryRunPassed_.clear();
        dryRunPassed_.insert(*pass);
    }
    const TrustTier tier = Trust::of(key, coSigned);
    checkTrust(checked->second, tier);
    if (gate_->isDenied(key, digest)) throw PackError(PackError::Code::reservedID, where, "revoked");
    co_return Rechecked{std::move(checked->second), std::move(checked->first), tier};
}

// Returns quietly if no entry matches. On a match the gate is revoked before the record is saved,
// so the denial holds even when the save fails.
void PackStore::refuseIfDenied(const PackKey& key, const std::optional<PackOrigin>& origin, const std::string& digest) {
    const auto entry = denylist_.denies(origin, digest);
    if (!entry) return;
    std::string reason;
    if (const auto it = denylist_.entries().find(*entry); it != denylist_.entries().end()) reason = it->second;
    packsLogger().error("blocked {} {}: {}", log::pub(key.description()), log::pub(digest), log::pub(reason));
    gate_->revoke(key, digest);
    try {
        noteRevoked(key, digest);
    } catch (const PackError&) {
        // The revocation stands in memory and its save is retried; the
        // refusal below is what the caller needs to hear.
    }
    throw PackError(PackError::Code::blocked, key.description(), "blocked by Tarnu");
}

// Runs the checks that depend on the store's other packs. The version may already be on disk, so a
// refusal deletes its folder unless the record names it.
void PackStore::admitVersion(const PackKey& key, const std::optional<PackOrigin>& origin, const std::string& digest,
                             const std::optional<std::string>& shown) {
    try {
        refuseIfDenied(key, origin, digest);
        if (!origin) {
            if (key.catalog().isUserAdded())
                throw PackError(PackError::Code::missingKey, key.description(),
                                "a pack added by link or folder needs its origin");
            return;
        }
        const CatalogID& expected = origin->catalog();
        if (key.catalog() != expected)
            throw PackError(PackError::Code::invalidValue, key.description(),
                            "not a " + expected.rawValue() + " origin");
        if (shown && *shown != digest)
            throw PackError(PackError::Code::fileMismatch, "manifest.json", "not the version that was shown");
        const auto it = records_.find(key);
        // A record can hold nothing but revocations and then has an empty digest. It counts as not
        // installed, both here and in the limit below.
        const Record* existing = it != records_.end() && !it->second.digest.empty() ? &it->second : nullptr;
        if (existing) {
            if (const auto recorded = existing->origin()) {
                const auto* a = recorded->asGitHub();
                const auto* b = origin->asGitHub();
                // Two GitHub origins must share the repository id, so a renamed repository passes.
                // Two origins that are not from GitHub pass, and a mixed pair is refused.
                if ((a == nullptr) != (b == nullptr) || (a && b && a->repoID != b->repoID))
                    throw PackError(PackError::Code::otherSource, key.description(),
                                    "another source already added this pack");
            }
        } else {
            // Counted only for a pack without an installed version: with eight added packs a ninth
            // is refused, while an update to one of the eight gets through.
            std::size_t added = 0;
            for (const auto& [k, r] : records_)
                if (k.catalog().isUserAdded() && !r.digest.empty()) ++added;
            if (added >= maxAdded)
                throw PackError(PackError::Code::tooMany, "packs",
                                "at most " + std::to_string(maxAdded) + " added packs");
        }
    } catch (const PackError&) {
        discardUnnamed(key, digest);
        throw;
    }
}

void PackStore::commitRecord(Record record, bool refreshGate) {
    if (record.addedFrom) {
        auto origins = *record.addedFrom;
        // Origins are kept per digest. Once the record no longer refers to a version, its origin
        // goes too, so the map does not grow with updates.
        std::erase_if(origins, [&](const auto& entry) { return !record.refersTo(entry.first); });
        record.setOrigins(std::move(origins));
    }
    if (refreshGate) {
        // The gate opens only for an enabled, unrevoked version whose consent has the required
        // generation. Consent 1 against a required 2 clears it.
        if (record.enabled && !record.digest.empty() && !record.isRevoked(record.digest) && record.consent &&
            record.requiredGeneration == record.consent->generation)
            (void)gate_->renew(record.key, record.digest);
        else
            gate_->clear(record.key);
    }
    // The changed copy is written before it replaces records_, so a failed save throws and leaves
    // the records in memory as they were.
    Records next = records_;
    next.insert_or_assign(record.key, record);
    PackState::writeState(next, root_);
    records_ = std::move(next);
    // The file holds the full table, so this save also covers revocations still waiting; a pending
    // retry then finds nothing to do.
    unsaved_ = false;
}

// Reverses the order of commitRecord: memory changes first and the save follows, because a
// revocation must hold even if it cannot be written yet. A pack without a record gets a fresh one.
void PackStore::noteRevoked(const PackKey& key, const std::string& digest) {
    const auto it = records_.find(key);
    Record record = it != records_.end() ? it->second : Record::fresh(key);
    if (!record.isRevoked(digest)) record.revoked.push_back(digest);
    // The digest stays, so later calls can answer that this version is revoked; only the switch
    // goes off.
    if (record.digest == digest) record.enabled = false;
    if (record.staged == digest) record.staged.reset();
    if (record.previous == digest) record.previous.reset();
    records_.insert_or_assign(key, record);
    removeVersion(key, digest);
    try {
        PackState::writeState(records_, root_);
        unsaved_ = false;
    } catch (const PackError&) {
        // The old value of unsaved_ has to be read before it is set. A second failed revocation
        // finds it true and starts no second chain of retries.
        if (!unsaved_) scheduleSaveRetry(0);
        unsaved_ = true;
        throw;
    }
}

void PackStore::scheduleSaveRetry(std::size_t attempt) {
    // Attempts past the end of the list keep using the last delay.
    const Duration delay = retryDelays_[std::min(attempt, retryDelays_.size() - 1)];
    // The waiting task gets a weak pointer, so a pending retry does not keep the store alive.
    detach(retryAfter(weak_from_this(), clock_, delay, attempt), concurrentBase(executor()));
}

Task<void> PackStore::retryAfter(std::weak_ptr<PackStore> store, TaskClock* clock, Duration delay,
                                 std::size_t attempt) {
    try {
        // A cancelled sleep does not drop the retry; it goes ahead at once if the store still
        // exists.
        co_await sleepFor(*clock, delay);
    } catch (const CancellationError&) {
    }
    auto self = store.lock();
    if (!self) co_return;
    // The sleep ran off the store's executor, and records_ may be touched only on it.
    co_await hopTo(self->executor());
    self->retrySave(attempt + 1);
}

void PackStore::retrySave(std::size_t attempt) {
    if (!unsaved_) return;
    try {
        // Writes the records as they are now, so revocations added since the first failure go out
        // in the same save.
        PackState::writeState(records_, root_);
    } catch (const PackError&) {
        scheduleSaveRetry(attempt);
        return;
    }
    unsaved_ = false;
    packsLogger().info("revocations saved");
}

}  // namespace tarnu
