/*
 * Stamps one version of a file from its metadata, turns stamps into JSON and back, and keeps the
 * table of versions that helpers failed on. `record` and `skip` both look an entry up by path and
 * then compare the whole stamp, so an entry made for an older version has no effect on a newer
 * one. Each holds the table's lock for its whole run, so no failure is lost between reading an
 * entry and storing it.
 */
#include "helperkit/helper_strikes.h"

#include <sys/stat.h>

#include <cmath>

#include "core/foundation/json_encoding.h"

namespace tarnu {

std::optional<FileStamp> FileStamp::of(const std::string& path) {
    struct stat first {};
    if (::lstat(path.c_str(), &first) != 0) return std::nullopt;
    const Date modified{std::chrono::duration_cast<Date::duration>(std::chrono::seconds(first.st_mtim.tv_sec) +
                                                                    std::chrono::nanoseconds(first.st_mtim.tv_nsec))};
    // A second look: a file replaced between the two is not stamped.
    struct stat second {};
    if (::lstat(path.c_str(), &second) != 0 || second.st_ino != first.st_ino) return std::nullopt;
    return FileStamp{.inode = static_cast<std::uint64_t>(first.st_ino),
                     .modified = modified,
                     .size = static_cast<std::int64_t>(first.st_size),
                     .changed = static_cast<std::int64_t>(second.st_ctim.tv_sec) * 1'000'000'000 + second.st_ctim.tv_nsec,
                     .device = static_cast<std::int64_t>(second.st_dev),
                     .volume = std::nullopt};
}

// The volume is part of the comparison, so a stamp with a name never equals the same stamp without
// one. Use the same form for `skip` and `record`.
FileStamp FileStamp::onVolume(std::string name) const {
    FileStamp copy = *this;
    copy.volume = std::move(name);
    return copy;
}

nlohmann::json toJSON(const FileStamp& stamp) {
    nlohmann::json json{{"inode", stamp.inode},
                        {"modified", JsonEncoding::referenceDateSeconds(stamp.modified)},
                        {"size", stamp.size}};
    if (stamp.changed) json["changed"] = *stamp.changed;
    if (stamp.device) json["device"] = *stamp.device;
    if (stamp.volume) json["volume"] = *stamp.volume;
    return json;
}

std::optional<FileStamp> fileStampFromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto inode = json.find("inode");
    const auto modified = json.find("modified");
    const auto size = json.find("size");
    // `is_number_integer` accepts unsigned numbers too, while the inode must be unsigned: -1 is
    // refused there.
    if (inode == json.end() || !inode->is_number_unsigned() || modified == json.end() || !modified->is_number() ||
        size == json.end() || !size->is_number_integer()) {
        return std::nullopt;
    }
    const auto date = JsonEncoding::fromReferenceDateSeconds(modified->get<double>());
    if (!date) return std::nullopt;
    FileStamp stamp{.inode = inode->get<std::uint64_t>(),
                    .modified = *date,
                    .size = size->get<std::int64_t>(),
                    .changed = std::nullopt,
                    .device = std::nullopt,
                    .volume = std::nullopt};
    // A missing key and a null both leave the field absent, but a value of the wrong type rejects
    // the whole stamp.
    for (const auto& [key, field] : {std::pair{"changed", &stamp.changed}, std::pair{"device", &stamp.device}}) {
        const auto it = json.find(key);
        if (it == json.end() || it->is_null()) continue;
        if (!it->is_number_integer()) return std::nullopt;
        *field = it->get<std::int64_t>();
    }
    if (const auto it = json.find("volume"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        stamp.volume = it->get<std::string>();
    }
    return stamp;
}

HelperStrikes::HelperStrikes() : table_(std::make_shared<Table>()) {}

HelperStrikes& HelperStrikes::shared() {
    // Never deleted, so it can still be used while other static objects are destroyed at exit.
    static auto* strikes = new HelperStrikes;
    return *strikes;
}

bool HelperStrikes::skip(const std::string& path, const FileStamp& stamp, Date at) const {
    std::lock_guard held(table_->lock);
    const auto it = table_->entries.find(path);
    if (it == table_->entries.end()) return false;
    const Entry& entry = it->second;
    if (!(entry.stamp == stamp)) return false;
    // Tested before the count and the age, so a refusal does not lapse with time.
    if (entry.refused) return true;
    if (entry.failed < maxStrikes) return false;
    // After a second failure at time t the file is skipped at t + 86,399 s and tried again from t
    // + 86,400 s.
    return at - entry.last < lifetime;
}

void HelperStrikes::record(const std::string& path, const FileStamp& stamp, bool refused, Date at) {
    std::lock_guard held(table_->lock);
    auto it = table_->entries.find(path);
    // A changed stamp starts from nothing and, once stored, replaces the old version's entry, its
    // refusal included.
    Entry entry = it != table_->entries.end() && it->second.stamp == stamp
                      ? it->second
                      : Entry{.stamp = stamp, .refused = false, .failed = 0, .last = at};
    // Failures a day or more apart do not add up: at 0 h and 25 h the count is 1, at 0 h and 23 h
    // it is 2. A refusal is kept.
    if (at - entry.last >= lifetime) entry.failed = 0;
    if (refused) {
        entry.refused = true;
    } else {
        ++entry.failed;
    }
    entry.last = at;
    table_->entries.insert_or_assign(path, std::move(entry));
}

}  // namespace tarnu
