/*
 * Turns the JSON of a known-bad package delta into two row texts, npm and PyPI, with a digest, and
 * manages the stored copy on disk. decode() checks from the outside in and returns the first
 * refusal. File::reading() keeps the outcome for the file's current stamp: usable and refused
 * outcomes are cached, while transient failures are not, so the next call tries again.
 * File::adopt() takes the feed's answer and compares it with reading() before it writes. The cache
 * with its open counter and the log flag have separate locks, and neither is held while a line is
 * logged.
 */
#include "repo/knownbad/known_bad_delta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <unordered_set>

#include "core/foundation/hex_text.h"
#include "core/base/identity.h"
#include "core/base/private_files.h"
#include "core/base/sha256.h"
#include "core/repo-state/repo_advisory_group_key.h"
#include "repo/knownbad/delta_text_checks.h"
#include "packs/format/strict_json.h"
#include "platform/log.h"

namespace tarnu {

namespace {

using StrictJSON::JSONValue;
using Refusal = KnownBadDelta::Refusal;

// Nesting beyond this is no delta a feed writes; it reads as not JSON.
constexpr std::int64_t kMaxDepth = 16;

// Equal size plus every key found means exactly these keys, with no extra one. The keys passed
// must differ, and the value must be an object. After a true result the callers dereference find()
// without a null test.
bool keysAre(const JSONValue& object, std::initializer_list<std::string_view> keys) {
    if (object.members().size() != keys.size()) return false;
    for (std::string_view key : keys)
        if (object.find(key) == nullptr) return false;
    return true;
}

// Clean text of at least `min` and at most `max` scalars; the text is valid
// UTF-8, as the reader admits no other.
bool isClean(std::string_view text, std::size_t min, std::size_t max) {
    // A scalar takes at most four bytes: a text of more than 4 × max bytes
    // is over the limit before it is decoded.
    if (text.size() > 4 * max || containsHiddenScalar(text)) return false;
    // The limits count scalars, not bytes: "é" takes two bytes but counts as one.
    const std::size_t count = scalarValues(text).size();
    return count >= min && count <= max;
}

// Accepts ASCII digits alone and is true for an empty text, so callers pass slices of fixed width.
bool isDigits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Has no overflow or digit test of its own. Callers run isDigits first and pass at most four
// digits.
int number(std::string_view digits) {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

bool isCalendarDay(std::string_view text) {
    // The length is tested first, so the fixed positions and slices below exist.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    const std::string_view y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
    if (!isDigits(y) || !isDigits(m) || !isDigits(d)) return false;
    const int year = number(y), month = number(m), day = number(d);
    // The month must be in range before it indexes the table of days.
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024-02-29 passes, as 2024 divides by 4 and not by 100, giving 28 + 1 days. 1900-02-29
    // fails, as 1900 divides by 100 but not by 400.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Accepts one form only, such as 2024-02-29T23:59:59Z: no fraction, no offset other than Z, and no
// second 60.
bool isTimestamp(std::string_view text) {
    if (text.size() != 20 || text[10] != 'T' || text[19] != 'Z') return false;
    if (!isCalendarDay(text.substr(0, 10))) return false;
    const std::string_view time = text.substr(11, 8);
    if (time[2] != ':' || time[5] != ':') return false;
    const std::string_view h = time.substr(0, 2), m = time.substr(3, 2), s = time.substr(6, 2);
    if (!isDigits(h) || !isDigits(m) || !isDigits(s)) return false;
    return number(h) <= 23 && number(m) <= 59 && number(s) <= 59;
}

// The commit may be abbreviated, from 7 to 40 lower-case hex digits. Its length is checked here
// because containsNonHexDigit accepts an empty text.
bool isBase(const JSONValue& base) {
    if (!base.isObject() || !keysAre(base, {"commit", "date"})) return false;
    const auto commit = base.find("commit")->asString();
    if (!commit || commit->size() < 7 || commit->size() > 40 || containsNonHexDigit(*commit)) return false;
    const auto date = base.find("date")->asString();
    return date && isCalendarDay(*date);
}

// Validates one list and builds its canonical row text.
std::expected<std::string, Refusal> rowText(const JSONValue* list, std::string_view key, std::int64_t& rows) {
    if (list == nullptr || !list->isArray() || list->size() > KnownBadDelta::maxRows) return std::unexpected(Refusal::rows(key));
    // Holds views, so the names must stay in place until the loop ends; canonicalSeen owns its
    // strings, as they are built for each row.
    std::unordered_set<std::string_view> seen;
    std::set<std::string> canonicalSeen;
    std::string text;
    for (const JSONValue& row : list->elements()) {
        if (!row.isObject() || !keysAre(row, {"name", "versions", "ranges", "advisory"})) return std::unexpected(Refusal::field(key));
        const auto name = row.find("name")->asString();
        const auto versions = row.find("versions")->asString();
        const auto ranges = row.find("ranges")->asString();
        const auto advisory = row.find("advisory")->asString();
        if (!name || !versions || !ranges || !advisory) return std::unexpected(Refusal::field(key));
        if (!isClean(*name, 1, KnownBadDelta::maxFieldScalars) || !seen.insert(*name).second) return std::unexpected(Refusal::field(key));
        // Two PyPI rows of one canonical name would become one table line,
        // and one row's versions would be lost.
        if (key == "pypi" && !canonicalSeen.insert(RepoAdvisoryGroupKey::canonical(*name, "pypi")).second)
            return std::unexpected(Refusal::field(key));
        for (auto field : {*versions, *ranges, *advisory})
            if (!isClean(field, 0, KnownBadDelta::maxFieldScalars)) return std::unexpected(Refusal::field(key));
        // The current name is already in the set, so a size of 1 means the first row. Line breaks
        // thus stand between rows, with none at the end.
        if (seen.size() > 1) text.push_back('\n');
        text.append(*name);
        // A row without details is just its name. Otherwise all three fields are written, even
        // empty ones, so that their positions hold: name "a" with versions "1.0" gives "a", tab,
        // "1.0", tab, tab. isClean refuses control characters, so no field can contain a tab or
        // line break of its own.
        if (!versions->empty() || !ranges->empty() || !advisory->empty()) {
            for (auto field : {*versions, *ranges, *advisory}) {
                text.push_back('\t');
                text.append(field);
            }
        }
    }
    rows += static_cast<std::int64_t>(list->size());
    return text;
}

// Each text is preceded by its key and byte length, so moving rows from one list to the other
// changes the digest. An npm text of "abc" and an empty PyPI text hash as "npm:3:abc" and
// "pypi:0:". The time stamp and base do not enter it.
std::string digestOf(std::string_view npm, std::string_view pypi) {
    Sha256 hasher;
    for (auto [key, text] : {std::pair{std::string_view("npm"), npm}, std::pair{std::string_view("pypi"), pypi}}) {
        const std::string head = std::string(key) + ":" + std::to_string(text.size()) + ":";
        hasher.update(head);
        hasher.update(text);
    }
    const Sha256::Digest out = hasher.finish();
    return HexText::lowercase(std::span<const std::uint8_t>(out));
}

std::string errorText(int error) { return std::generic_category().message(error); }

}  // namespace

std::string KnownBadDelta::Refusal::text() const {
    // Indexed by the numeric value of kind, so the order here must follow that of Case. A row
    // refusal in the npm list reads rows("npm").
    static constexpr std::string_view names[] = {"rows", "field", "size", "json", "keys", "schema", "generatedAt", "base"};
    std::string out(names[static_cast<int>(kind)]);
    if (kind == Case::rows || kind == Case::field) out += "(\"" + list + "\")";
    return out;
}

std::expected<KnownBadDelta, Refusal> KnownBadDelta::decode(std::string_view bytes) {
    // The size is checked before parsing, so an oversized input costs no parse.
    if (static_cast<std::int64_t>(bytes.size()) > maxBytes) return std::unexpected(Refusal::of(Refusal::Case::size));
    // A key twice in one object refuses the file as not JSON.
    auto parsed = StrictJSON::parse(bytes, kMaxDepth);
    if (!parsed || !parsed->isObject()) return std::unexpected(Refusal::of(Refusal::Case::json));
    const JSONValue& top = *parsed;
    // From here on the five keys are known to exist, which the dereferences of find() below rely
    // on.
    if (!keysAre(top, {"schema", "generatedAt", "base", "npm", "pypi"})) return std::unexpected(Refusal::of(Refusal::Case::keys));
    const auto schemaText = top.find("schema")->asString();
    if (!schemaText || *schemaText != schema) return std::unexpected(Refusal::of(Refusal::Case::schema));
    const auto generatedAt = top.find("generatedAt")->asString();
    if (!generatedAt || !isTimestamp(*generatedAt)) return std::unexpected(Refusal::of(Refusal::Case::generatedAt));
    if (!isBase(*top.find("base"))) return std::unexpected(Refusal::of(Refusal::Case::base));
    KnownBadDelta delta;
    // npm is checked before pypi, so when both lists are bad the refusal names npm. Both calls add
    // to the same row count.
    auto npmText = rowText(top.find("npm"), "npm", delta.rows);
    if (!npmText) return std::unexpected(npmText.error());
    auto pypiText = rowText(top.find("pypi"), "pypi", delta.rows);
    if (!pypiText) return std::unexpected(pypiText.error());
    delta.npm = std::move(*npmText);
    delta.pypi = std::move(*pypiText);
    // Reads the members filled just above, so it must come after the moves.
    delta.digest = digestOf(delta.npm, delta.pypi);
    return delta;
}

std::expected<KnownBadDelta, Refusal> KnownBadDelta::decode(std::span<const std::uint8_t> bytes) {
    return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// --- The file ---------------------------------------------------------------

std::string_view toString(KnownBadDelta::File::Unread unread) {
    return unread == KnownBadDelta::File::Unread::refused ? "refused" : "transient";
}

// The changing state sits behind shared_, which lets the const methods update the cache, the
// counter and the log flag.
KnownBadDelta::File::File(std::filesystem::path url, Log log)
    : url_(std::move(url)), log_(std::move(log)), shared_(std::make_shared<Shared>()) {}

std::filesystem::path KnownBadDelta::File::standardLocation(const std::filesystem::path& home) {
    return TarnuIdentity::supportFolder(home) / fileName;
}

// Built on the first call, which also fixes the home folder for the rest of the process.
const KnownBadDelta::File& KnownBadDelta::File::standard() {
    static const File file(standardLocation(TarnuIdentity::homeFolder()));
    return file;
}

void KnownBadDelta::File::emit(const std::string& line) const {
    if (log_) {
        log_(line);
    } else {
        log::Logger("repo").error("{}", log::pub(line));
    }
}

// Ends a run of transient failures, so that the next one is logged again.
void KnownBadDelta::File::clearTransient() const {
    std::lock_guard lock(shared_->flagLock);
    shared_->transientLogged = false;
}

// Logs just the first failure of a run, whatever the later details are. The flag is read and set
// in one locked step, so of several threads failing together one logs. The cache is left alone, so
// the next reading tries the file again.
KnownBadDelta::File::Reading KnownBadDelta::File::transient(const std::string& detail) const {
    bool wasLogged;
    {
        std::lock_guard lock(shared_->flagLock);
        wasLogged = shared_->transientLogged;
        shared_->transientLogged = true;
    }
    if (!wasLogged) emit("known-bad delta unreadable (" + detail + "); asked again next time");
    return Reading{Reading::NotRead{Unread::transient}};
}

// Counts attempts to open the file, including failed ones. A reading answered from the cache adds
// nothing.
std::int64_t KnownBadDelta::File::opens() const {
    std::lock_guard lock(shared_->cacheLock);
    return shared_->opens;
}

// Uses lstat, so a link is judged as a link and not by its target. The stamp then decides between
// the cached outcome and a fresh read.
KnownBadDelta::File::Reading KnownBadDelta::File::reading() const {
    struct stat st {};
    if (::lstat(url_.c_str(), &st) != 0) {
        // Saved at once, as the calls that follow may change errno.
        const int error = errno;
        {
            // What was cached belongs to a file that can no longer be seen, so it is dropped for
            // every stat error, not just for a missing file.
            std::lock_guard lock(shared_->cacheLock);
            shared_->cache.reset();
        }
        if (error == ENOENT) {
            clearTransient();
            return Reading{Reading::Absent{}};
        }
        return transient("stat: " + errorText(error));
    }
    // A difference in any one of these five values, such as a new inode, misses the cache.
    const Stamp stamp = {static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
                         static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                         static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    {
        std::lock_guard lock(shared_->cacheLock);
        // Refusals are answered from here too, so an unchanged bad file is neither read nor logged
        // again on each scan.
        if (shared_->cache && shared_->cache->first == stamp) return shared_->cache->second;
    }

    const std::string notPlain = "known-bad delta refused (not a plain file); bundled lists only";
    // A plain file of the user's that no one else may change: the private-read
    // rules, since the file steers what a scan trusts.
    auto isPrivatePlain = [](const struct stat& s) {
        // The mask covers reading as well as writing by others: 0600 & 077 is 0 and passes, while
        // 0644 & 077 is 044 and is refused.
        return S_ISREG(s.st_mode) && s.st_uid == ::getuid() && (s.st_mode & 077) == 0;
    };
    std::optional<Reading> result;
    if (!isPrivatePlain(st)) {
        emit(notPlain);
        result = Reading{Reading::NotRead{Unread::refused}};
    } else {
        {
            std::lock_guard lock(shared_->cacheLock);
            ++shared_->opens;
        }
        // The path may have changed since lstat. O_NOFOLLOW makes a link in the last place fail,
        // and O_NONBLOCK keeps the open from waiting on a pipe without a writer.
        const int fd = ::open(url_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            // These two errors say that the path is no plain file, which is a lasting refusal.
            // Others, such as too many open files, may pass and are therefore not cached.
            if (error != ELOOP && error != ENOTDIR) return transient("open: " + errorText(error));
            emit("known-bad delta refused (could not be opened as a plain file); bundled lists only");
            result = Reading{Reading::NotRead{Unread::refused}};
        } else {
            struct stat fst {};
            // Repeats the test on the opened file itself, since lstat looked at whatever the path
            // named a moment earlier.
            if (::fstat(fd, &fst) != 0) {
                ::close(fd);
                return transient("stat of open delta failed");
            }
            if (!isPrivatePlain(fst)) {
                ::close(fd);
                emit(notPlain);
                result = Reading{Reading::NotRead{Unread::refused}};
            } else {
                std::string bytes;
                // One byte over the limit, so that a file too large still looks too large to
                // decode(). With a buffer of exactly maxBytes it would be cut to a size that
                // passes the size check.
                const std::size_t cap = static_cast<std::size_t>(maxBytes) + 1;
                bytes.resize(cap);
                std::size_t got = 0;
                bool failed = false;
                // A read may return fewer bytes than asked, so it goes on until the end of the
                // file or a full buffer. An interrupted read is simply repeated.
                while (got < cap) {
                    const ssize_t n = ::read(fd, bytes.data() + got, cap - got);
                    if (n < 0) {
                        if (errno == EINTR) continue;
                        failed = true;
                        break;
                    }
                    if (n == 0) break;
                    got += static_cast<std::size_t>(n);
                }
                ::close(fd);
                if (failed) return transient("read failed");
                bytes.resize(got);
                auto decoded = decode(std::string_view(bytes));
                if (decoded) {
                    result = Reading{Reading::Usable{std::move(*decoded)}};
                } else {
                    emit("known-bad delta refused (" + decoded.error().text() + "); bundled lists only");
                    result = Reading{Reading::NotRead{Unread::refused}};
                }
            }
        }
    }
    // Transient failures have returned before this point, so just usable and refused outcomes end
    // the run and reach the cache.
    clearTransient();
    {
        std::lock_guard lock(shared_->cacheLock);
        // Stored under the stamp taken before the read. If the file was replaced in between, the
        // next lstat gives another stamp and the new file is read again.
        shared_->cache = std::pair{stamp, *result};
    }
    return *result;
}

// Absent, refused and transient all become an empty result; a caller that must tell them apart
// uses reading().
std::optional<KnownBadDelta> KnownBadDelta::File::current() const {
    const Reading r = reading();
    if (const KnownBadDelta* d = r.usable()) return *d;
    return std::nullopt;
}

// Throws when a folder cannot be made. The bytes are not checked here; adopt() decodes them first.
void KnownBadDelta::File::write(std::string_view bytes) const {
    const std::filesystem::path folder = url_.parent_path();
    std::error_code error;
    // Each missing folder is made 0700; an existing one keeps its mode.
    std::filesystem::path at;
    // Goes from the outermost folder inwards, as mkdir makes one level at a time.
    for (const auto& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), "mkdir");
        }
    }
    PrivatePublisher::publish(bytes, url_,
                              {.mode = PrivatePublisher::FinalMode::privateFile(),
                               .durability = PrivatePublisher::Durability::fsync,
                               .makeDirectory = std::nullopt,
                               .tempPrefix = std::nullopt});
}

// A file that is already gone counts as removed.
bool KnownBadDelta::File::remove() const { return ::unlink(url_.c_str()) == 0 || errno == ENOENT; }

// Bytes take precedence over absent. With neither, the feed had no answer and the stored file is
// kept; absent without bytes removes it.
KnownBadDelta::File::Adoption KnownBadDelta::File::adopt(const std::optional<std::string>& bytes, bool absent) const {
    using C = Adoption::Case;
    if (bytes) {
        // Decoding comes before any write, so a bad answer from the feed cannot replace the stored
        // delta.
        auto decoded = decode(std::string_view(*bytes));
        if (!decoded) {
            emit("known-bad delta from the feed refused (" + decoded.error().text() + "); the last one stays");
            return {C::refused, decoded.error()};
        }
        const Reading now = reading();
        // Compares digests, so a delta that differs just in its time stamp or base is unchanged
        // and not rewritten. When the stored file is missing or unusable there is nothing to
        // compare, and the new bytes are written.
        if (const KnownBadDelta* stored = now.usable(); stored && stored->digest == decoded->digest) return {C::unchanged, {}};
        try {
            write(*bytes);
        } catch (const std::exception& e) {
            emit(std::string("known-bad delta not saved: ") + e.what());
            return {C::failed, {}};
        }
        return {C::written, {}};
    }
    if (!absent) return {C::kept, {}};
    // A file that was not there gives the same result as one just deleted.
    if (::unlink(url_.c_str()) == 0 || errno == ENOENT) return {C::removed, {}};
    const int error = errno;
    emit("known-bad delta not removed: " + errorText(error));
    return {C::failed, {}};
}

}  // namespace tarnu
