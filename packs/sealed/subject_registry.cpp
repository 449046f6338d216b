/*
 * Trades paths of settled files for random handles, and each handle back for its file at most
 * once. Minting stores the file, its identity and the pack's activation in `entries_` and appends
 * the handle to `order_`, which runs oldest first from `head_`. Redeeming or dropping removes only
 * the entry; the handle left in `order_` is skipped later by prune, which runs at each insertion.
 * The activation is compared with what `current_` reports both when a handle is minted and when it
 * is redeemed.
 */
#include "packs/sealed/subject_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/base/secure_random.h"
#include "packs/sealed/sealed_snapshot.h"

namespace tarnu {

namespace {

std::uint64_t randomWord() {
    std::uint64_t word = 0;
    // Ends the process rather than build a handle from a word that was not filled with random
    // bytes.
    if (!SecureRandom::fill({reinterpret_cast<std::uint8_t*>(&word), sizeof word})) std::abort();
    return word;
}

bool samePack(const PackActivation& a, const PackKey& key) { return a.pack == key; }

}  // namespace

SubjectIdentity::SubjectIdentity(const struct stat& status)
    : dev(static_cast<std::uint64_t>(status.st_dev)),
      ino(static_cast<std::uint64_t>(status.st_ino)),
      size(static_cast<std::int64_t>(status.st_size)),
      mtime{status.st_mtim.tv_sec, status.st_mtim.tv_nsec},
      ctime{status.st_ctim.tv_sec, status.st_ctim.tv_nsec} {}

std::optional<std::pair<SubjectIdentity, std::uint64_t>> SubjectIdentity::of(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return std::pair{SubjectIdentity(status), static_cast<std::uint64_t>(status.st_nlink)};
}

std::shared_ptr<SubjectRegistry> SubjectRegistry::make(Duration lifetime, std::int64_t capacity, Now now,
                                                       Current current, std::shared_ptr<Executor> target) {
    return std::make_shared<SubjectRegistry>(lifetime, capacity, std::move(now), std::move(current), std::move(target));
}

// A capacity below 1 is raised to 1, so one handle can be live at a time.
SubjectRegistry::SubjectRegistry(Duration lifetime, std::int64_t capacity, Now now, Current current,
                                 std::shared_ptr<Executor> target)
    : Actor("tarnu.subjects", std::move(target)),
      lifetime_(lifetime),
      capacity_(capacity < 1 ? 1 : capacity),
      now_(std::move(now)),
      current_(std::move(current)) {}

Task<std::optional<SubjectHandle>> SubjectRegistry::mint(SensorEvent event, std::set<CanonicalPath> roots,
                                                         PackActivation activation) {
    if (event.sensor() != SensorID::fileSettled || !event.subject()) co_return std::nullopt;
    co_return co_await mint(event.subject()->path(), std::move(roots), std::move(activation));
}

Task<std::optional<SubjectHandle>> SubjectRegistry::mint(std::string path, std::set<CanonicalPath> roots,
                                                         PackActivation activation) {
    co_await enter();
    const auto live = co_await current_(activation.pack);
    if (!live || !(*live == activation)) co_return std::nullopt;
    int error = 0;
    // Identity and real path both come from this one descriptor, so they describe the same open
    // file even if the name is given to another meanwhile.
    const int fd = SafeOpen::openNoLinks(path, error);
    if (fd < 0) co_return std::nullopt;
    const auto identity = SubjectIdentity::of(fd);
    const auto own = SafeOpen::descriptorPath(fd);
    ::close(fd);
    // A link count other than 1 is refused, since the file then has a further name, perhaps
    // outside the roots. A path that differs from the descriptor's own is refused too.
    if (!identity || identity->second != 1 || !own || *own != path) co_return std::nullopt;
    const CanonicalPath* root = nullptr;
    for (const auto& r : roots)
        if (SealedSnapshot::isInside(path, r.path(), true, caseQuery_)) {
            root = &r;
            break;
        }
    if (!root) co_return std::nullopt;
    prune(1);
    // A handle already in use is drawn again: emplace would keep the old entry, and the caller
    // would hold a handle to another file.
    SubjectHandle handle{randomWord(), randomWord()};
    while (entries_.contains(handle)) handle = {randomWord(), randomWord()};
    entries_.emplace(handle, Entry{SettledFile{root->path(), path, identity->first, SubjectOrigin{SensorID::fileSettled}, activation}, now_()});
    order_.push_back(handle);
    co_return handle;
}

Task<std::optional<SettledFile>> SubjectRegistry::redeem(SubjectHandle handle, PackActivation activation) {
    co_await enter();
    const auto found = entries_.find(handle);
    if (found == entries_.end()) co_return std::nullopt;
    // The entry leaves the map before any check and before the wait on `current_`. A second redeem
    // meanwhile finds nothing, and a refused attempt uses the handle up as well.
    Entry entry = std::move(found->second);
    entries_.erase(found);
    if (!fresh(entry, now_())) co_return std::nullopt;
    if (!(entry.file.activation == activation)) co_return std::nullopt;
    const auto live = co_await current_(activation.pack);
    if (!live || !(*live == activation)) co_return std::nullopt;
    // Checked again because the wait takes time: with a lifetime of 600 s, an entry 599 s old
    // before it and 600 s old after it is refused.
    if (!fresh(entry, now_())) co_return std::nullopt;
    co_return entry.file;
}

Task<bool> SubjectRegistry::isCurrent(SettledFile file) {
    co_await enter();
    const auto live = co_await current_(file.activation.pack);
    co_return live && *live == file.activation;
}

Task<void> SubjectRegistry::drop(PackKey pack) {
    co_await enter();
    std::erase_if(entries_, [&](const auto& item) { return samePack(item.second.file.activation, pack); });
}

Task<std::size_t> SubjectRegistry::count() {
    co_await enter();
    co_return entries_.size();
}

void SubjectRegistry::prune(std::int64_t adding) {
    const Instant t = now_();
    // Goes from the oldest handle on and stops at the first entry that is fresh and leaves room.
    // With capacity 4, four fresh entries and one to add, 4 + 1 exceeds 4, so the oldest goes;
    // then 3 + 1 fits.
    while (head_ < order_.size()) {
        const auto found = entries_.find(order_[head_]);
        if (found != entries_.end() && fresh(found->second, t) &&
            static_cast<std::int64_t>(entries_.size()) + adding <= capacity_)
            break;
        if (found != entries_.end()) entries_.erase(found);
        ++head_;
    }
    // Handles before `head_` still take up space. At capacity 4096 they are cleared out once
    // `order_` holds 8192, and `head_` must return to 0 with the new vector.
    if (static_cast<std::int64_t>(order_.size()) >= 2 * capacity_) {
        std::vector<SubjectHandle> kept;
        for (std::size_t i = head_; i < order_.size(); ++i)
            if (entries_.contains(order_[i])) kept.push_back(order_[i]);
        order_ = std::move(kept);
        head_ = 0;
    }
}

}  // namespace tarnu
