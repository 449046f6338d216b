#include "repo/knownbad/known_bad_pack_reader.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/foundation/hex_text.h"
#include "packs/format/pack_limits.h"
#include "packs/format/pack_manifest.h"

namespace tarnu::KnownBadPackReader {

namespace {

using Code = PackError::Code;

std::string sha256(std::span<const std::uint8_t> bytes) {
    std::uint8_t out[32];
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha256(), nullptr) != 1 || length != 32) std::abort();
    return HexText::lowercase(std::span<const std::uint8_t>(out, 32));
}

bool isResourceError(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO || error == EAGAIN; }

// Opens `path` below the folder without following any link.
int openBeneath(int folder, const std::string& path, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how));
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads one regular file of at most `cap` bytes. Throws PackError.
std::shared_ptr<const PackBytes> readFile(int folder, const std::string& path, std::int64_t cap) {
    Fd file{openBeneath(folder, path, O_RDONLY | O_NONBLOCK)};
    if (file.fd < 0) {
        const int error = errno;
        if (error == ENOENT) throw PackError(Code::fileMissing, path, "");
        if (error == ELOOP || error == EXDEV || error == ENOTDIR) throw PackError(Code::notRegularFile, path, "");
        throw PackError(isResourceError(error) ? Code::resource : Code::fileMismatch, path, "open: errno " + std::to_string(error));
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) throw PackError(Code::resource, path, "fstat");
    if (!S_ISREG(st.st_mode)) throw PackError(Code::notRegularFile, path, "");
    if (st.st_size > cap) throw PackError(Code::oversized, path, std::to_string(st.st_size) + " bytes");
    return PackBytes::make(st.st_size + 1, [&](std::span<std::uint8_t> buffer) -> std::int64_t {
        std::size_t got = 0;
        while (got < buffer.size()) {
            const ssize_t n = ::read(file.fd, buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw PackError(Code::resource, path, "read");
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (static_cast<std::int64_t>(got) > cap) throw PackError(Code::oversized, path, "grew while read");
        return static_cast<std::int64_t>(got);
    });
}

// The baseline list of the repository snapshot contribution: format to file.
std::map<std::string, std::string, std::less<>> baselineFiles(const PackManifest& manifest) {
    std::map<std::string, std::string, std::less<>> out;
    for (const auto& contribution : manifest.contributes) {
        if (contribution.point != ExtensionPointID::repoSnapshot) continue;
        const auto* list = contribution.body.find("baseline");
        if (list == nullptr) continue;
        for (const auto& element : list->elements()) {
            const auto* format = element.find("format");
            const auto* file = element.find("file");
            if (!format || !file || !format->asString() || !file->asString())
                throw PackError(Code::invalidValue, "contributes.repo.snapshot.baseline", "expected format and file");
            out.emplace(std::string(*format->asString()), std::string(*file->asString()));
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
    case State::refused: return "refused: " + error->description();
    }
    return std::nullopt;
}

bool Tables::isTransient() const { return state == State::refused && error && error->code() == Code::resource; }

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
    Fd dir{::open(packFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (dir.fd < 0) {
        const int error = errno;
        if (error == ENOENT) return out;
        out.state = Tables::State::refused;
        out.error = PackError(isResourceError(error) ? Code::resource : Code::notRegularFile, std::string(packID), "");
        return out;
    }
    try {
        const PackLimits& limits = PackLimits::standard();
        std::shared_ptr<const PackBytes> manifestBytes;
        try {
            manifestBytes = readFile(dir.fd, "manifest.json", limits.manifestBytes);
        } catch (const PackError& e) {
            if (e.code() == Code::fileMissing) return out;
            throw;
        }
        if (!expectedDigest || sha256(manifestBytes->bytes()) != *expectedDigest)
            throw PackError(Code::fileMismatch, "manifest.json", "not the manifest this build shipped");
        const PackManifest manifest = PackManifest::decode(manifestBytes->bytes(), limits);
        if (manifest.id.rawValue() != packID) throw PackError(Code::invalidValue, "id", "another pack");
        const auto wanted = baselineFiles(manifest);
        std::int64_t total = 0;
        for (const auto& [format, path] : wanted) {
            const FileEntry* entry = nullptr;
            for (const auto& f : manifest.files)
                if (f.path == path) entry = &f;
            if (!entry) throw PackError(Code::fileMissing, path, path + " is not in files");
            auto bytes = readFile(dir.fd, path, std::min(limits.lzfseBytes, entry->size));
            total += bytes->count();
            if (total > limits.aggregateBytes) throw PackError(Code::oversized, path, "pack too large");
            if (bytes->count() != entry->size || sha256(bytes->bytes()) != entry->sha256)
                throw PackError(Code::fileMismatch, path, "size or sha256 differs");
            out.formats.emplace(format, std::move(bytes));
        }
        out.state = Tables::State::loaded;
    } catch (const PackError& e) {
        out.state = Tables::State::refused;
        out.formats.clear();
        out.error = e;
    }
    return out;
}

}  // namespace tarnu::KnownBadPackReader
