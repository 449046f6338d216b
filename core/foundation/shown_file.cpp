/*
 * Decides whether a file seen earlier is still the same one, and where it went. An identity is
 * built from lstat and a volume lookup, and is compared by inode first, then by volume, with the
 * device or content stamp standing in when a volume is missing. The move log stores single hops,
 * and its target search probes the location shown and the end of the hop chain. The shared wrapper
 * copies the log under its mutex and probes on the copy.
 */
#include "core/foundation/shown_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/foundation/volumes.h"

namespace tarnu {
namespace {

// The folder of a location: the location without its last component.
std::string parentOf(const std::string& path) {
    // Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b". "/a" gives "/", and a bare
    // name gives ".".
    std::string text = path;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const auto slash = text.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return text.substr(0, slash);
}

// The decoding helpers are templates because both the plain and the ordered JSON type pass through
// them. Raising the library's own exception type lets callers catch one family of errors.
template <typename Json>
[[noreturn]] void typeMismatch(const Json& at, const char* expected) {
    throw nlohmann::json::type_error::create(302, std::string("type must be ") + expected + ", but is " + at.type_name(),
                                             &at);
}

// Takes only numbers held as unsigned, which is how the parser stores integers without a minus
// sign. A plain `get` would convert silently, turning -1 into a huge inode and 1.5 into 1.
template <typename Json>
std::uint64_t readUnsigned(const Json& value) {
    if (value.is_number_unsigned()) return value.template get<std::uint64_t>();
    if (value.is_number_integer() || value.is_number_float())
        throw nlohmann::json::other_error::create(599, "corrupted value: number " + value.dump() +
                                                           " is not an unsigned integer", &value);
    typeMismatch(value, "number");
}

template <typename Json>
std::int64_t readSigned(const Json& value) {
    // This branch has to come first: `is_number_integer` is also true for unsigned values, and the
    // `get` below would wrap 2^63 to a negative number.
    if (value.is_number_unsigned()) {
        const auto u = value.template get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw nlohmann::json::other_error::create(599, "corrupted value: number " + value.dump() +
                                                               " does not fit in a signed 64-bit integer", &value);
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.template get<std::int64_t>();
    if (value.is_number_float())
        throw nlohmann::json::other_error::create(599, "corrupted value: number " + value.dump() + " is not an integer",
                                                  &value);
    typeMismatch(value, "number");
}

template <typename Json>
ShownFile::ID decodeID(const Json& json) {
    if (!json.is_object()) typeMismatch(json, "object");
    ShownFile::ID id;
    id.device = readUnsigned(json.at("device"));
    id.inode = readUnsigned(json.at("inode"));
    // A null counts as a missing key. Once an object is there, `at` throws for any of its three
    // keys that is absent, so a partial stamp is never accepted.
    if (auto it = json.find("content"); it != json.end() && !it->is_null()) {
        if (!it->is_object()) typeMismatch(*it, "object");
        id.content = ShownFile::ID::Content{
            .size = readSigned(it->at("size")),
            .sec = readSigned(it->at("sec")),
            .nsec = readSigned(it->at("nsec")),
        };
    }
    if (auto it = json.find("volume"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) typeMismatch(*it, "string");
        id.volume = it->template get<std::string>();
    }
    // A stored form carries device 0; the volume's present device replaces
    // whatever was stored when exactly one mounted device has that volume.
    if (id.volume && !id.volume->empty())
        if (auto device = VolumeUUIDs::device(*id.volume)) id.device = *device;
    return id;
}

}  // namespace

// ---- ShownFile::ID ---------------------------------------------------------

std::optional<ShownFile::ID> ShownFile::ID::of(const std::string& path) {
    struct stat st {};
    // A NUL inside the text would cut it short in `c_str`, so "/a\0b" would yield the identity of
    // "/a".
    if (path.empty() || path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
    ID id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    // The folder handed to the volume lookup. A folder stands for itself, so a mount point is
    // asked about its own volume and not its parent's.
    std::string holder;
    if (S_ISDIR(st.st_mode)) {
        holder = path;
    } else {
        holder = parentOf(path);
        // Linux has no dataless (cloud placeholder) files: every file that is
        // not a folder has its content stamp.
        id.content = Content{
            .size = static_cast<std::int64_t>(st.st_size),
            .sec = static_cast<std::int64_t>(st.st_mtim.tv_sec),
            .nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec),
        };
    }
    id.volume = VolumeUUIDs::uuid(id.device, holder);
    return id;
}

// With a volume missing on either side, equal devices suffice, and otherwise equal stamps do. With
// two non-empty volumes the device is ignored, so device 1 and device 2 on "U" agree. The relation
// does not carry over: on one device, "U" and "W" each agree with an identity without a volume,
// yet not with each other.
bool ShownFile::ID::sameFile(const ID& other) const {
    if (inode != other.inode) return false;
    if (!volume || !other.volume) {
        if (device == other.device) return true;
        return content && other.content && *content == *other.content;
    }
    if (!volume->empty() && !other.volume->empty()) return *volume == *other.volume;
    return device == other.device;
}

bool ShownFile::ID::matches(const ID& other) const {
    return sameFile(other) && (!content || !other.content || *content == *other.content);
}

bool ShownFile::ID::sameVersion(const std::optional<ID>& a, const std::optional<ID>& b) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    // Stricter than `matches`: a stamp on one side only makes the versions differ.
    return a->sameFile(*b) && a->content == b->content;
}

// Device numbers can change between mounts, so they are stored only when no volume can stand in.
// If decoding later finds no single device, the 0 stays, and `sameFile` still works through the
// volume.
ShownFile::ID ShownFile::ID::stampForm() const {
    ID out = *this;
    if (volume && !volume->empty())
        out.device = 0;
    else
        out.volume.reset();
    return out;
}

ShownFile::ID ShownFile::ID::legacyForm() const {
    ID out = *this;
    out.volume.reset();
    return out;
}

OrderedJson ShownFile::ID::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["device"] = device;
    out["inode"] = inode;
    if (content) {
        OrderedJson c = OrderedJson::object();
        c["size"] = content->size;
        c["sec"] = content->sec;
        c["nsec"] = content->nsec;
        out["content"] = std::move(c);
    }
    // An empty volume is written as "", which keeps it distinct from an absent one after decoding.
    if (volume) out["volume"] = *volume;
    return out;
}

ShownFile::ID ShownFile::ID::fromJson(const nlohmann::json& json) { return decodeID(json); }
ShownFile::ID ShownFile::ID::fromJson(const OrderedJson& json) { return decodeID(json); }

ShownFile ShownFile::of(std::string url) {
    // The identity has to be read before `url` is moved from on the next line.
    auto id = ID::of(url);
    return ShownFile{.url = std::move(url), .id = std::move(id)};
}

// ---- MovedPaths ------------------------------------------------------------

void MovedPaths::record(const FileMove& move) {
    if (move.from == move.to) return;
    // `next` and `order` hold the same keys. A source recorded again keeps its old place, so it is
    // still dropped by the age of its first move.
    if (!next.contains(move.from)) order.push_back(move.from);
    next[move.from] = move.to;
    // The file is now at `to`, so an older move away from there concerns a former occupant.
    // Dropping it also keeps the hops free of cycles, since a new hop always ends at a location
    // without one.
    next.erase(move.to);
    std::erase(order, move.to);
    while (order.size() > cap) {
        next.erase(order.front());
        order.erase(order.begin());
    }
}

std::string MovedPaths::current(const std::string& url) const {
    std::string at = url;
    for (int step = 0; step < maxSteps; ++step) {
        auto it = next.find(at);
        if (it == next.end()) break;
        at = it->second;
    }
    return at;
}

MovedPaths::Target MovedPaths::target(const ShownFile& shown, bool requiringVersion, const FileIDProbe& fileID,
                                      const PresenceProbe& presence) const {
    const std::string now = current(shown.url);
    // The location shown comes first, so a file still found there wins over whatever is at the end
    // of the chain.
    std::vector<std::string> candidates{shown.url};
    if (now != shown.url) candidates.push_back(now);

    if (requiringVersion) {
        // Needed because `sameVersion` treats two absent identities as equal: without this return,
        // a missing file would be reported as the one to act on.
        if (!shown.id) return Target::changed();
        for (const auto& candidate : candidates)
            if (ShownFile::ID::sameVersion(fileID(candidate), shown.id)) return Target::act(candidate);
        return Target::changed();
    }
    // With no identity to compare, only presence decides, and an unknown presence still leads to
    // `act`.
    if (!shown.id) {
        if (presence(now) == FilePresence::gone) return Target::gone(now);
        return Target::act(now);
    }
    for (const auto& candidate : candidates) {
        const auto id = fileID(candidate);
        if (id && id->matches(*shown.id)) return Target::act(candidate);
    }
    // Only a confirmed absence gives `gone`; an unknown presence, or another file in place, gives
    // `changed`.
    if (presence(now) == FilePresence::gone) return Target::gone(now);
    return Target::changed();
}

// ---- MovedPathsLog ---------------------------------------------------------

MovedPathsLog::MovedPathsLog(MovedPaths::FileIDProbe fileID, MovedPaths::PresenceProbe presence)
    : fileID_(std::move(fileID)), presence_(std::move(presence)) {}

// Built on first use; the language makes that initialization safe when several threads arrive at
// once.
MovedPathsLog& MovedPathsLog::shared() {
    static MovedPathsLog log([](const std::string& url) { return ShownFile::ID::of(url); },
                             [](const std::string& url) { return FilePresence::of(url); });
    return log;
}

void MovedPathsLog::record(const FileMove& move) {
    std::lock_guard guard(lock_);
    paths_.record(move);
}

std::string MovedPathsLog::current(const std::string& url) const {
    std::lock_guard guard(lock_);
    return paths_.current(url);
}

MovedPaths MovedPathsLog::snapshot() const {
    std::lock_guard guard(lock_);
    return paths_;
}

MovedPaths::Target MovedPathsLog::target(const ShownFile& shown, bool requiringVersion) const {
    // Moves recorded after this copy, even by a probe, do not affect the running search.
    const MovedPaths copy = snapshot();
    return copy.target(shown, requiringVersion, fileID_, presence_);
}

}  // namespace tarnu

// The volume is left out because equality ignores it, and identities that compare equal must hash
// alike.
std::size_t std::hash<tarnu::ShownFile::ID>::operator()(const tarnu::ShownFile::ID& id) const noexcept {
    // FNV-1a over the fields in their fixed order.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const auto feed = [&h](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            h ^= bytes[i];
            h *= 0x100000001b3ULL;
        }
    };
    feed(&id.device, sizeof id.device);
    feed(&id.inode, sizeof id.inode);
    const unsigned char marker = id.content ? 1 : 0;
    feed(&marker, 1);
    if (id.content) {
        feed(&id.content->size, sizeof id.content->size);
        feed(&id.content->sec, sizeof id.content->sec);
        feed(&id.content->nsec, sizeof id.content->nsec);
    }
    return static_cast<std::size_t>(h);
}
