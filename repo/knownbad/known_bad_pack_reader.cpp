/*
 * Loads the baseline tables of one pack, and only when the pack's manifest has the SHA-256 the
 * caller expects. tables() opens the folder, checks the manifest, reads the whole pack and then
 * maps each format to the bytes of its table. A PackError raised on the way does not reach the
 * caller; it becomes a missing or refused state, which the Tables methods turn into null lookups
 * and a message. directory() works out a folder that can be passed in.
 */
#include "repo/knownbad/known_bad_pack_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/foundation/hex_text.h"
#include "core/base/sha256.h"
#include "packs/format/file_list.h"
#include "packs/format/pack_limits.h"
#include "packs/format/pack_manifest.h"

namespace tarnu::KnownBadPackReader {

namespace {

using Code = PackError::Code;

// Lowercase, so an expected digest has to be lowercase too: the two are compared as plain text.
std::string sha256(std::span<const std::uint8_t> bytes) {
    return HexText::lowercase(Sha256::of(bytes));
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The baseline tables of the repository snapshot contribution: format to its
// bytes. Each file must be a compressed table the pack lists.
std::map<std::string, std::shared_ptr<const PackBytes>, std::less<>> baselineTables(const VerifiedFiles& pack) {
    std::map<std::string, std::shared_ptr<const PackBytes>, std::less<>> out;
    for (const auto& contribution : pack.manifest.contributes) {
        if (contribution.point != ExtensionPointID::repoSnapshot) continue;
        const auto* list = contribution.body.find("baseline");
        // A snapshot contribution without a baseline is no error; it adds nothing.
        if (list == nullptr) continue;
        const auto elements = list->elements();
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const std::string at = "contributes.repo.snapshot.baseline[" + std::to_string(i) + "]";
            const auto* format = elements[i].find("format");
            const auto* file = elements[i].find("file");
            if (!format || !file || !format->asString() || !file->asString())
                throw PackError(Code::invalidValue, at, "expected format and file");
            const std::string path(*file->asString());
            const auto kind = PackFileKind::of(path);
            if (!kind || kind->kind != PackFileKind::Case::lzfse)
                throw PackError(Code::fileNotAllowed, at + ".file", path + " is not a lzfse file");
            const auto bytes = pack.contents.find(path);
            if (bytes == pack.contents.end()) throw PackError(Code::fileMissing, at + ".file", path + " is not in files");
            // emplace keeps the first table when a format is named twice. The shared pointer keeps
            // the bytes alive after the pack itself is gone.
            out.emplace(std::string(*format->asString()), bytes->second);
        }
    }
    return out;
}

}  // namespace

std::shared_ptr<const PackBytes> Tables::operator[](std::string_view format) const {
    if (state != State::loaded) return nullptr;
    const auto it = formats.find(format);
    return it == formats.end() ? nullptr : it->second;
}

std::optional<std::string> Tables::unavailable() const {
    switch (state) {
    case State::loaded: return std::nullopt;
    case State::missing: return "not found in the app";
    // Reads error without testing it, so whoever sets the refused state must set error with it.
    case State::refused: return "refused: " + error->description();
    }
    return std::nullopt;
}

bool Tables::isTransient() const { return state == State::refused && error && error->code() == Code::resource; }

// A non-empty TARNU_BUNDLE_DIR wins. Otherwise the place is found from the folder above the
// executable's own: /opt/tarnu/bin/tarnu gives /opt/tarnu/share/tarnu/Packs. Nothing here checks
// that the folder exists.
std::optional<std::filesystem::path> directory() {
    if (const char* dir = std::getenv("TARNU_BUNDLE_DIR"); dir != nullptr && *dir != '\0')
        return std::filesystem::path(dir) / "share" / "tarnu" / "Packs";
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return self.parent_path().parent_path() / "share" / "tarnu" / "Packs";
}

Tables tables(std::string_view packID, const std::optional<std::filesystem::path>& folder,
              const std::optional<std::string>& expectedDigest) {
    Tables out;
    if (!folder) return out;
    const std::filesystem::path packFolder = *folder / std::string(packID);
    const PackLimits& limits = PackLimits::standard();
    const auto refused = [&](const PackError& e) {
        out.state = Tables::State::refused;
        out.formats.clear();
        out.error = e;
        return out;
    };
    // Only a pack folder or manifest that does not exist counts as missing;
    // every other fault of them is a refusal.
    Fd dir{::open(packFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (dir.fd < 0) {
        // Copied at once, because later calls may overwrite errno.
        const int error = errno;
        if (error == ENOENT) return out;
        // Shortages and interruptions get the resource code, which isTransient() reports; a plain
        // file or a symbolic link in the folder's place ends as notRegularFile.
        const bool resource = error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN || error == EINTR;
        return refused(PackError(resource ? Code::resource : Code::notRegularFile, ".", "errno " + std::to_string(error)));
    }
    try {
        // The digest comes first: a manifest this build did not ship is not
        // decoded, and none of the files it lists is opened.
        std::shared_ptr<const PackBytes> manifestBytes;
        try {
            manifestBytes = FileList::readListed(dir.fd, FileList::manifestName, limits.manifestBytes, Code::oversized);
        } catch (const PackError& e) {
            // The same code thrown later, for a file the manifest lists, reaches the outer handler
            // and is a refusal.
            if (e.code() == Code::fileMissing) return out;
            throw;
        }
        const PackError notShipped(Code::fileMismatch, std::string(FileList::manifestName), "not the manifest this build shipped");
        // Having no expected digest is a refusal as well, and that test comes first so that an
        // empty value is not dereferenced, here or further down.
        if (!expectedDigest || sha256(manifestBytes->bytes()) != *expectedDigest) throw notShipped;
        manifestBytes.reset();

        const VerifiedFiles pack = FileList::read(packFolder, limits);
        // The manifest is read again with the pack; it must still be the
        // shipped one.
        if (pack.digest != *expectedDigest) throw notShipped;
        if (pack.manifest.id.rawValue() != packID) throw PackError(Code::invalidValue, "id", "another pack");
        // The loaded state is set only after baselineTables has returned, so a throw from it ends
        // as a refusal with no tables.
        out.formats = baselineTables(pack);
        out.state = Tables::State::loaded;
    } catch (const PackError& e) {
        return refused(e);
    }
    return out;
}

}  // namespace tarnu::KnownBadPackReader
