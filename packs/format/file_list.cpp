/*
 * Loads a pack folder in stages, each relying on the one before. The folder is opened once, and
 * its descriptor anchors the later opens; the manifest is read and decoded, its list is judged on
 * paths and declared sizes alone, and then each listed file is read and compared with its entry.
 * The manifest and the listed files go through the same bounded reader, which differs only in the
 * limit and in the error code for excess. The first failure throws, so a caller gets a complete
 * result or none.
 */
#include "packs/format/file_list.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <unordered_set>

#include "core/foundation/hex_text.h"
#include "core/base/owned_descriptor.h"
#include "core/base/sha256.h"
#include "core/base/unicode.h"

namespace tarnu {
namespace {

using Code = PackError::Code;

[[noreturn]] void refuse(Code code, std::string where, std::string detail) {
    throw PackError(code, std::move(where), std::move(detail));
}

// Lack of resources, as against a file that is not what it should be.
bool isResourceError(int error) {
    static const std::unordered_set<int> errors{EINTR, ENOMEM, ENFILE, EMFILE, EAGAIN};
    return errors.contains(error);
}

bool allowedPieceByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}


// NFC comes first so that composed and decomposed spellings meet, and the root locale keeps
// lower-casing independent of the machine's language. "Manifest.json" becomes "manifest.json".
std::string normalised(std::string_view path) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(unicode::nfc(path));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::optional<PackFileKind> PackFileKind::of(std::string_view path) {
    if (path.size() > 96) return std::nullopt;
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        // A missing slash is clamped to the end of the path, which marks the last piece.
        // "rules//a.tsv" gives "rules", "" and "a.tsv", and a trailing slash also leaves an empty
        // piece, so the check below refuses both.
        const std::size_t slash = std::min(path.find('/', start), path.size());
        pieces.push_back(path.substr(start, slash - start));
        if (slash == path.size()) break;
        start = slash + 1;
    }
    // The empty test must stay ahead of piece[0]. Refusing a leading dot also rules out "." and
    // ".." as pieces.
    for (const std::string_view piece : pieces)
        if (piece.empty() || piece[0] == '.' || piece.size() > 64 || !std::ranges::all_of(piece, allowedPieceByte))
            return std::nullopt;
    const auto make = [](Case kind, std::string language = {}) { return PackFileKind{kind, std::move(language)}; };
    if (pieces.size() == 2) {
        const std::string_view folder = pieces[0];
        const std::string_view name = pieces[1];
        if (folder == "rules") {
            if (name.ends_with(".tsv")) return make(Case::tsv);
            if (name.ends_with(".lzfse")) return make(Case::lzfse);
            if (name.ends_with(".regex")) return make(Case::regex);
            if (name.ends_with(".yar")) return make(Case::yara);
            return std::nullopt;
        }
        if (folder == "queries" && name.ends_with(".sql")) return make(Case::sql);
        if (folder == "strings" && name.ends_with(".json")) {
            // Drops the five bytes of ".json". A language outside the vocabulary falls through to
            // the refusal below.
            std::string language(name.substr(0, name.size() - 5));
            if (PackVocabulary::stringLanguages().contains(language)) return make(Case::strings, std::move(language));
        }
        return std::nullopt;
    }
    if (pieces.size() == 1) {
        if (pieces[0] == "detector.wasm") return make(Case::detectorWasm);
        if (pieces[0] == "sealed.wasm") return make(Case::sealedWasm);
    }
    return std::nullopt;
}

std::int64_t PackFileKind::cap(const PackLimits& limits) const {
    switch (kind) {
        case Case::strings: return limits.stringsBytes;
        case Case::tsv: return limits.tsvBytes;
        case Case::lzfse: return limits.lzfseBytes;
        case Case::regex: return limits.regexFileBytes;
        case Case::yara: return limits.yarBytes;
        case Case::sql: return limits.sqlBytes;
        case Case::detectorWasm: return limits.wasmBytes;
        case Case::sealedWasm: return limits.sealedWasmBytes;
    }
    return 0;
}

namespace FileList {

std::shared_ptr<const PackBytes> readListed(int folder, std::string_view path, std::int64_t max,
                                            PackError::Code oversized) {
    const std::string where(path);
    // Zeroed because openat2 checks the whole structure: a nonzero mode without a creating flag is
    // an error.
    open_how how{};
    // O_NONBLOCK lets the open of a pipe return without waiting for a writer, so the file type
    // check can refuse it.
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const OwnedDescriptor file(static_cast<int>(::syscall(SYS_openat2, folder, where.c_str(), &how, sizeof how)));
    if (file.get() < 0) {
        // errno is saved before the string building below can change it.
        const int error = errno;
        const Code code = error == ENOENT ? Code::fileMissing : isResourceError(error) ? Code::resource
                                                                                       : Code::notRegularFile;
        refuse(code, where, "errno " + std::to_string(error));
    }
    struct stat status {};
    // Checking the open descriptor rather than the path ties the answer to the very file that is
    // read. A link count above one means the same content can be reached under another name.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1)
        refuse(Code::notRegularFile, where, "");
    // Refuses by the reported size before any buffer is made. The file may still grow afterwards,
    // which the count after the loop catches.
    if (status.st_size > max) refuse(oversized, where, std::to_string(status.st_size) + " > " + std::to_string(max));
    // The spare byte reveals growth: with max 4 the loop can fill 5 bytes, and 5 > 4 refuses.
    // Without it a grown file would look like one of exactly 4.
    return PackBytes::make(max + 1, [&](std::span<std::uint8_t> buffer) -> std::int64_t {
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            // One read may return less than was asked, so reading goes on until end of file or a
            // full buffer.
            const ssize_t got = ::read(file.get(), buffer.data() + filled, buffer.size() - filled);
            if (got == 0) break;
            if (got < 0) {
                if (errno == EINTR) continue;
                refuse(Code::notRegularFile, where, "read errno " + std::to_string(errno));
            }
            filled += static_cast<std::size_t>(got);
        }
        if (static_cast<std::int64_t>(filled) > max) refuse(oversized, where, "more than " + std::to_string(max) + " bytes");
        return static_cast<std::int64_t>(filled);
    });
}

void checkList(const PackManifest& manifest, const PackLimits& limits) {
    std::unordered_set<std::string> seen;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const FileEntry& entry = manifest.files[i];
        const std::string at = "files[" + std::to_string(i) + "]";
        std::string key = normalised(entry.path);
        // Must precede the place check, which would otherwise report the manifest's own name as
        // fileNotAllowed.
        if (key == manifestName) refuse(Code::selfReference, at + ".path", "the manifest's digest is anchored outside the pack");
        const auto kind = PackFileKind::of(entry.path);
        if (!kind) refuse(Code::fileNotAllowed, at + ".path", entry.path);
        // The place check has admitted only lower-case ASCII paths by now, so the key equals the
        // path here.
        if (!seen.insert(std::move(key)).second) refuse(Code::duplicatePath, at + ".path", entry.path);
        const std::int64_t cap = kind->cap(limits);
        if (entry.size > cap) refuse(Code::oversized, at + ".size", std::to_string(entry.size) + " > " + std::to_string(cap));
        total += entry.size;
    }
    // Compared after the loop, so a fault in a single entry is reported ahead of the total.
    if (total > limits.aggregateBytes)
        refuse(Code::oversized, "files", std::to_string(total) + " bytes > " + std::to_string(limits.aggregateBytes));
}

VerifiedFiles read(const std::filesystem::path& folder, const PackLimits& limits) {
    // A path ending in "/" or "/." names what its last component resolves to, and O_NOFOLLOW does
    // not stop a link followed that way: open the last component itself.
    std::string path = folder.native();
    // Repeats because removing one ending can expose the other: "link/./" becomes "link/.", then
    // "link". The length tests keep "/" and "/." from being emptied.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        while (path.size() > 1 && path.back() == '/') path.pop_back(), trimmed = true;
        if (path.size() > 2 && path.ends_with("/.")) path.resize(path.size() - 2), trimmed = true;
    }
    const OwnedDescriptor directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.get() < 0) {
        const int error = errno;
        refuse(isResourceError(error) ? Code::resource : Code::fileMissing, ".",
               "pack directory unreadable (errno " + std::to_string(error) + ")");
    }
    std::vector<std::uint8_t> manifestBytes;
    {
        // The inner scope drops this reference to the mapping once the bytes are copied.
        const auto manifest = readListed(directory.get(), manifestName, limits.manifestBytes, Code::oversized);
        manifestBytes = manifest->toVector();
    }
    PackManifest manifest = PackManifest::decode(std::span<const std::uint8_t>(manifestBytes), limits);
    // Has to run before the loop, which opens the paths and uses the declared sizes as read
    // limits.
    checkList(manifest, limits);
    std::map<std::string, std::shared_ptr<const PackBytes>> contents;
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const FileEntry& entry = manifest.files[i];
        const std::string at = "files[" + std::to_string(i) + "]";
        // With the declared size as limit, a longer file is refused inside the reader as a
        // mismatch; the count below catches a shorter one.
        auto bytes = readListed(directory.get(), entry.path, entry.size, Code::fileMismatch);
        if (bytes->count() != entry.size)
            refuse(Code::fileMismatch, at,
                   entry.path + ": " + std::to_string(bytes->count()) + " bytes, listed " + std::to_string(entry.size));
        // The digest is taken over the same buffer that is handed out, so the file is not read a
        // second time.
        if (sha256Hex(bytes->bytes()) != entry.sha256) refuse(Code::fileMismatch, at + ".sha256", entry.path);
        // emplace would keep an earlier entry of the same path, but checkList has already refused
        // duplicates.
        contents.emplace(entry.path, std::move(bytes));
    }
    // Must be computed before the return, which moves manifestBytes away first.
    std::string digest = sha256Hex(manifestBytes);
    return VerifiedFiles{std::move(manifestBytes), std::move(digest), std::move(manifest), std::move(contents)};
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) { return HexText::lowercase(Sha256::of(bytes)); }

}  // namespace FileList
}  // namespace tarnu
