/*
 * Converts pack records to and from JSON text and keeps the state file that holds them readable.
 * Writing goes through encode and publishState, which refuses a text that the reader would not
 * accept. Reading goes through readOnce, which opens the file, checks its size, nesting, form and
 * version, and then decodes the records one by one. A file that fails as a whole is moved aside;
 * one with some bad records is copied aside and published again from the good ones. When readOnce
 * returns nothing, another file took the place of the one it had read, and readState starts over.
 */
#include "packs/store/pack_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/aside_files.h"
#include "core/base/json_nesting.h"
#include "core/base/owned_descriptor.h"
#include "core/base/private_files.h"
#include "core/base/secure_random.h"
#include "core/base/uuid.h"
#include "packs/format/pack_error.h"
#include "packs/format/packs_log.h"
#include "packs/store/pack_store_files.h"

namespace tarnu::PackState {
namespace {


using Json = nlohmann::json;

// A present member that is not null.
const Json* member(const Json& object, const char* name) {
    const auto it = object.find(name);
    // A null counts as missing: a required member then fails its record, and an optional one stays
    // unset.
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> stringOf(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::uint64_t> unsignedOf(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        const auto v = value->get<std::int64_t>();
        // A negative number is refused, not converted: -1 would otherwise become the largest
        // 64-bit value. Fractions such as 1.0 match neither branch and are refused too.
        if (v < 0) return std::nullopt;
        return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> stringsOf(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        // One element of another type fails the whole list. Skipping it would shorten a list of
        // revoked digests without a trace.
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<Consent> consentFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    Consent out;
    const auto generation = unsignedOf(member(json, "generation"));
    const auto fingerprint = stringOf(member(json, "fingerprint"));
    const auto tier = stringOf(member(json, "tier"));
    const Json* sensors = member(json, "sensors");
    // Consent is decoded whole or not at all, so a partly readable one never stands for what the
    // user agreed to.
    if (!generation || !fingerprint || !tier || !sensors || !sensors->is_object()) return std::nullopt;
    for (const auto& [name, columns] : sensors->items()) {
        auto list = stringsOf(columns);
        if (!list) return std::nullopt;
        out.sensors.emplace(name, std::move(*list));
    }
    out.generation = *generation;
    out.fingerprint = *fingerprint;
    out.tier = parseTrustTier(*tier);
    return out;
}

}  // namespace

bool isDigest(std::string_view text) {
    // Upper-case digits are refused, which leaves each digest a single spelling. isRevoked,
    // refersTo and the origin lookup compare plain text and depend on that.
    return text.size() == digestLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string freshUUIDText() {
    const auto id = SecureRandom::uuid();
    // Ends the process when no UUID can be made, so callers need not handle an empty or repeated
    // text.
    if (!id) std::abort();
    return id->text();
}

Record Record::fresh(PackKey key) {
    return Record{.key = std::move(key),
                  .digest = {},
                  .version = {},
                  .enabled = false,
                  .requiredGeneration = 1,
                  .consent = std::nullopt,
                  .revoked = {},
                  .staged = std::nullopt,
                  .previous = std::nullopt,
                  .addedFrom = std::nullopt,
                  .names = std::nullopt};
}

std::map<std::string, PackOrigin> Record::origins() const { return addedFrom.value_or(std::map<std::string, PackOrigin>{}); }

void Record::setOrigins(std::map<std::string, PackOrigin> origins) {
    // toJson leaves an empty map out, and it reads back as absent. Storing it as absent here keeps
    // a record equal to itself after a write and a read.
    if (origins.empty()) addedFrom.reset();
    else addedFrom = std::move(origins);
}

std::optional<PackOrigin> Record::origin() const {
    if (!addedFrom) return std::nullopt;
    // Looks up the running digest only; origins of a staged or previous version stay in the map
    // and are reached through origins().
    const auto it = addedFrom->find(digest);
    if (it == addedFrom->end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Record::displayName(const std::string& language) const {
    if (!names) return std::nullopt;
    // Tries the exact language text, then "en", and no other: with only a "de" name, a request for
    // "fr" gives nothing.
    for (const std::string& lang : {language, std::string("en")}) {
        const auto it = names->find(lang);
        if (it != names->end()) return it->second;
    }
    return std::nullopt;
}

bool Record::isRevoked(std::string_view d) const { return std::find(revoked.begin(), revoked.end(), d) != revoked.end(); }

// An unset staged or previous version equals no text. An empty `d`, however, matches a record
// without a running version, whose digest is empty.
bool Record::refersTo(std::string_view d) const { return digest == d || staged == d || previous == d; }

Json toJson(const Consent& consent) {
    Json sensors = Json::object();
    for (const auto& [name, columns] : consent.sensors) sensors[name] = columns;
    return Json{{"fingerprint", consent.fingerprint},
                {"generation", consent.generation},
                {"sensors", std::move(sensors)},
                {"tier", std::string(toString(consent.tier))}};
}

// Optional members are left out when unset, while the others are written even when empty, because
// recordFromJson refuses a record without them.
Json toJson(const Record& record) {
    Json out = Json::object();
    out["key"] = Json{{"catalog", record.key.catalog().rawValue()}, {"pack", record.key.pack().rawValue()}};
    out["digest"] = record.digest;
    out["version"] = record.version;
    out["enabled"] = record.enabled;
    out["requiredGeneration"] = record.requiredGeneration;
    if (record.consent) out["consent"] = toJson(*record.consent);
    out["revoked"] = record.revoked;
    if (record.staged) out["staged"] = *record.staged;
    if (record.previous) out["previous"] = *record.previous;
    if (record.addedFrom && !record.addedFrom->empty()) {
        Json origins = Json::object();
        // Passing through text gives a value of this file's Json type, whatever type the origin's
        // own JSON has.
        for (const auto& [digest, origin] : *record.addedFrom) origins[digest] = Json::parse(origin.toJson().dump());
        out["addedFrom"] = std::move(origins);
    }
    if (record.names) out["names"] = *record.names;
    return out;
}

// One malformed member fails the whole record, and the caller counts it as dropped. Members with
// unknown names are ignored, so they are gone once the state is written again.
std::optional<Record> recordFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const Json* key = member(json, "key");
    if (!key) return std::nullopt;
    std::optional<PackKey> packKey;
    // A malformed key may throw here; as an absent result it costs this one record and not the
    // whole read.
    try {
        packKey = PackKey::fromJson(*key);
    } catch (...) {
        return std::nullopt;
    }
    Record out = Record::fresh(*packKey);
    const auto digest = stringOf(member(json, "digest"));
    const auto version = stringOf(member(json, "version"));
    const Json* enabled = member(json, "enabled");
    const auto generation = unsignedOf(member(json, "requiredGeneration"));
    const Json* revoked = member(json, "revoked");
    if (!digest || !version || !enabled || !enabled->is_boolean() || !generation || !revoked) return std::nullopt;
    auto revokedList = stringsOf(*revoked);
    if (!revokedList) return std::nullopt;
    // Only the running digest may be empty, meaning that no version runs. The version text beside
    // it is taken as it stands.
    if (!digest->empty() && !isDigest(*digest)) return std::nullopt;
    if (!std::all_of(revokedList->begin(), revokedList->end(), [](const std::string& d) { return isDigest(d); }))
        return std::nullopt;
    out.digest = *digest;
    out.version = *version;
    out.enabled = enabled->get<bool>();
    out.requiredGeneration = *generation;
    out.revoked = std::move(*revokedList);
    if (const Json* consent = member(json, "consent")) {
        out.consent = consentFromJson(*consent);
        // A consent that is present but unreadable fails the record; it is not loaded as though
        // none had been given.
        if (!out.consent) return std::nullopt;
    }
    // Both members follow one rule, so the loop pairs each name with the field it fills. An empty
    // string is refused here, unlike for the running digest: no such version is told by leaving
    // the member out.
    for (const auto& [name, field] : {std::pair{"staged", &out.staged}, std::pair{"previous", &out.previous}}) {
        const Json* value = member(json, name);
        if (!value) continue;
        if (!value->is_string() || !isDigest(value->get_ref<const std::string&>())) return std::nullopt;
        *field = value->get<std::string>();
    }
    if (const Json* added = member(json, "addedFrom")) {
        if (!added->is_object()) return std::nullopt;
        std::map<std::string, PackOrigin> origins;
        for (const auto& [digestKey, origin] : added->items()) {
            // The keys are checked like the other digests, since origin() matches them against the
            // running one.
            if (!isDigest(digestKey)) return std::nullopt;
            try {
                origins.emplace(digestKey, PackOrigin::fromJson(origin));
            } catch (...) {
                return std::nullopt;
            }
        }
        out.addedFrom = std::move(origins);
    }
    if (const Json* names = member(json, "names")) {
        if (!names->is_object()) return std::nullopt;
        std::map<std::string, std::string> table;
        for (const auto& [language, text] : names->items()) {
            if (!text.is_string()) return std::nullopt;
            table.emplace(language, text.get<std::string>());
        }
        out.names = std::move(table);
    }
    return out;
}

std::vector<Record> sorted(const Records& records) {
    std::vector<Record> out;
    out.reserve(records.size());
    for (const auto& [key, record] : records) out.push_back(record);
    // The map's own order is unspecified; sorting by key text makes equal records give the same
    // file text.
    std::sort(out.begin(), out.end(),
              [](const Record& a, const Record& b) { return a.key.description() < b.key.description(); });
    return out;
}

std::string encode(const Records& records) {
    Json packs = Json::array();
    for (const Record& record : sorted(records)) packs.push_back(toJson(record));
    const Json state{{"packs", std::move(packs)}, {"version", stateVersion}};
    // Invalid UTF-8 in a string is written as the replacement character; the default handler would
    // throw and stop the whole state from being written. The final newline counts towards the size
    // limit.
    return state.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

// Publishes the state in `root`; when `expected` is given, only in place of
// that file (false when another is in its place: it stays, or is kept
// beside it). Throws PackError as writeState does.
bool publishState(const Records& records, const std::filesystem::path& root,
                  const PrivatePublisher::InPlaceOf* expected) {
    // The finished text is measured before anything on disk is touched, so a state that is too
    // large leaves the old file in place.
    const std::string text = encode(records);
    // A state the reader would set aside is never published.
    if (text.size() > maxFileBytes || !JsonNesting::within(text, maxNesting)) {
        packsLogger().error("{} write failed: {} bytes, over the {} the reader takes", log::pub(fileName),
                            log::pub(text.size()), log::pub(maxFileBytes));
        throw PackError(PackError::Code::notRegularFile, std::string(fileName), "write failed");
    }
    // Any standard exception from making the folders or publishing leaves as the same PackError,
    // so the cause is found only in the log.
    try {
        // Missing folders are made 0700: the store's folders are private.
        pack_store_files::makePrivateFolders(root);
        const PrivatePublisher::Options options{.mode = PrivatePublisher::FinalMode::privateFile(),
                                                .durability = PrivatePublisher::Durability::fsync,
                                                .makeDirectory = std::nullopt,
                                                .tempPrefix = std::nullopt};
        // Without `expected` the state replaces whatever holds the name, and the result is true or
        // an exception; false can come only from the conditional path below.
        if (!expected) {
            PrivatePublisher::publish(text, root / fileName, options);
            return true;
        }
        // The name for a file to be kept is passed as a function, so it is made only if it is
        // asked for.
        const auto placed = PrivatePublisher::publishInPlaceOf(text, root / fileName, options, *expected,
                                                               [&] { return root / AsideFiles::uniqueName(asideStem); });
        if (placed.keptAs)
            packsLogger().error("{} replaced twice while it was written again; one kept as {}", log::pub(fileName),
                                log::pub(placed.keptAs->filename().string()));
        return placed.published;
    } catch (const std::exception& error) {
        packsLogger().error("{} write failed: {}", log::pub(fileName), log::pub(error.what()));
        throw PackError(PackError::Code::notRegularFile, std::string(fileName), "write failed");
    }
}

}  // namespace

// The result is dropped because it is true whenever publishState returns without an expected file.
void writeState(const Records& records, const std::filesystem::path& root) { (void)publishState(records, root, nullptr); }

// Tries a name built from the digest first, then a unique one if that is taken. The result answers
// only whether another file took the judged one's place: a move that failed also returns true, so
// the reader goes on with no records instead of trying the same file again.
bool moveAside(const std::filesystem::path& file, int judgedFd, const std::string& reason,
               std::optional<std::string_view> bytes) {
    const std::filesystem::path folder = file.parent_path();
    // Starts as the failure text, so a system_error, an unopened file or a failed move is logged
    // as such without further code.
    std::string outcome = "could not be moved aside";
    bool changed = false;
    try {
        // The same damaged bytes give the same name each time, which is how a second copy is
        // noticed. Unread bytes have no digest and get a unique name.
        std::string name = bytes ? AsideFiles::digestName(asideStem, *bytes) : AsideFiles::uniqueName(asideStem);
        // rename(2) moves a link itself, never what it points at, and never
        // over an entry under the name.
        AsideFiles::Move move = judgedFd >= 0 ? AsideFiles::moveJudged(file, folder / name, judgedFd, asideStem)
                                              : AsideFiles::Move{.error = EBADF, .changed = false, .keptAs = std::nullopt};
        if (move.error == EEXIST && bytes) {
            // A copy of these bytes under their name already: the file goes
            // without a second one (through a name of its own, where it is
            // seen to be the file judged before it is removed). Other bytes
            // there: these get a name of their own.
            const bool kept = AsideFiles::keepsItsBytes(folder / name, asideStem);
            const std::string own = AsideFiles::uniqueName(asideStem);
            move = AsideFiles::moveJudged(file, folder / own, judgedFd, asideStem);
            // The file is removed only when the existing copy still holds its bytes, the move
            // worked and the moved file is the one judged. Otherwise it stays under its own name,
            // and `name` follows it for the pruning below.
            if (kept && move.error == 0 && !move.changed)
                (void)::unlink((folder / own).c_str());
            else
                name = own;
        }
        if (move.error == 0 && move.changed) {
            changed = true;
            outcome = move.keptAs ? "another file took its place; that one kept as " + *move.keptAs + ", read again"
                                  : "another file took its place, read again";
        } else if (move.error == 0) {
            outcome = "moved aside";
            // Pruning runs only after a completed move, so a failed attempt costs no older file
            // that was set aside.
            AsideFiles::prune(folder, asideStem, name);
        }
    } catch (const std::system_error&) {
    }
    packsLogger().error("{} {}; {}", log::pub(fileName), log::pub(reason), log::pub(outcome));
    return !changed;
}

bool copyAside(const std::filesystem::path& file, std::string_view bytes) {
    return AsideFiles::keepCopy(file.parent_path(), asideStem, bytes);
}

namespace {

// One read of the state; absent when another file took the place of the
// one read before it moved aside or was written again (read again then).
std::optional<Records> readOnce(const std::filesystem::path& file) {
    // Without O_NONBLOCK, opening a FIFO placed under this name would wait until some process
    // opened it for writing.
    OwnedDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing file is a normal result: an empty set of records, not the absent value that
        // would make readState try again.
        if (errno == ENOENT) return Records{};
        // A link (ELOOP) or an entry that cannot be opened for reading: held
        // by a descriptor of the entry itself, never of what a link names.
        fd.reset(::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        // The entry can vanish between the two opens, which again counts as a missing file. After
        // any other failure the descriptor stays at -1, and moveAside moves nothing.
        if (fd.get() < 0 && errno == ENOENT) return Records{};
    }
    // Others may read the state (a copy made under umask 022): it holds no
    // secret, and the next write makes it 0600. Others may not change it.
    const auto read = fd.get() >= 0 ? PrivateReader::readOwnDescriptor(fd.get(), maxFileBytes)
                                    : PrivateReader::Result::refused();
    // An O_PATH descriptor cannot be read from, so a link or an unreadable entry yields no bytes
    // here; the descriptor then serves only to identify the entry for the move.
    const std::string* bytes = read.bytesIfRead();
    // Translates moveAside's answer: true ends the read with no records, false becomes the absent
    // value that asks for another round.
    const auto setAside = [&](const std::string& reason, std::optional<std::string_view> what) -> std::optional<Records> {
        if (!moveAside(file, fd.get(), reason, what)) return std::nullopt;
        return Records{};
    };
    if (!bytes) return setAside("unreadable: not a regular file of this user that only it may change, within 8 MiB",
                                std::nullopt);
    // Depth is measured on the text, before the parser builds any value from it.
    if (!JsonNesting::within(*bytes, maxNesting)) return setAside("unreadable: nested deeper than 32", *bytes);
    // With exceptions off, broken JSON gives a discarded value. That is not an object, so
    // `version` and `packs` stay null and the check below catches it.
    const Json raw = Json::parse(*bytes, nullptr, false);
    const Json* version = raw.is_object() ? member(raw, "version") : nullptr;
    const Json* packs = raw.is_object() ? member(raw, "packs") : nullptr;
    if (raw.is_discarded() || !version || !(version->is_number_integer() || version->is_number_unsigned()) || !packs ||
        !packs->is_array())
        return setAside("not a pack state", *bytes);
    // Comparing as text treats signed and unsigned numbers alike and cannot wrap: -1 becomes "-1"
    // and 2 becomes "2", neither equal to "1". The same text goes into the log.
    const std::string number = version->is_number_unsigned() ? std::to_string(version->get<std::uint64_t>())
                                                             : std::to_string(version->get<std::int64_t>());
    if (number != std::to_string(stateVersion))
        return setAside("version " + number + ", not " + std::to_string(stateVersion), *bytes);
    Records out;
    std::int64_t dropped = 0;
    for (const Json& element : *packs) {
        // Each record stands alone: with three elements and the second unreadable, two are kept
        // and `dropped` is 1.
        auto record = recordFromJson(element);
        if (!record) {
            ++dropped;
            continue;
        }
        // A later record with the same key is not counted in `dropped`, so a duplicate alone
        // causes neither a copy nor a rewrite.
        out.emplace(record->key, std::move(*record));  // the first of a key stays
    }
    if (dropped > 0) {
        packsLogger().error("{}: {} unreadable records dropped", log::pub(fileName), log::pub(dropped));
        // The damaged bytes are kept once; the state is then written without
        // them, so the next launch neither drops nor copies them again. No
        // copy, no rewrite: the records stay in the file (a newer build may
        // read them), and are dropped again at the next launch.
        if (!copyAside(file, *bytes)) {
            packsLogger().error("{}: the copy of the unreadable records could not be made; the file is left as it is",
                                log::pub(fileName));
        } else if (file.filename() == fileName) {
            // publishState writes under the fixed state name, so for a file of any other name the
            // rewrite is left out: it would land in a different file.
            try {
                // Taken from the descriptor that was read, not from the path, so a file put there
                // since then does not pass for the one expected.
                const auto expected = PrivatePublisher::InPlaceOf::fileAt(fd.get());
                if (!publishState(out, file.parent_path(), &expected)) {
                    packsLogger().error("{}: another file took its place before it was written again; read again",
                                        log::pub(fileName));
                    // The records decoded so far belong to a file that no longer holds the name,
                    // so they are discarded and the new one is read.
                    return std::nullopt;
                }
            } catch (const PackError&) {
                // Logged; the file stays and its copy is not made twice.
            } catch (const std::system_error&) {
                // The file read cannot be looked at: it is not written again.
            }
        }
    }
    // The good records are returned even when the copy or the rewrite failed; only a replaced file
    // withholds them.
    return out;
}

}  // namespace

Records readState(const std::filesystem::path& file) {
    // The bound keeps a process that replaces the file over and over from holding the caller here:
    // after four rounds the read gives up.
    for (int round = 0; round < 4; ++round)
        if (auto records = readOnce(file)) return std::move(*records);
    packsLogger().error("{} keeps changing while it is read; no records read", log::pub(fileName));
    // To the caller this looks the same as a missing file; only the log tells them apart.
    return {};
}

}  // namespace tarnu::PackState
