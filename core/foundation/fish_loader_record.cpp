/*
 * Builds, reads and checks the one-line record that names the fish loader. read goes through
 * readSmallFile to get the bytes under a size cap, then decode picks the first non-empty line and
 * isAllowed decides whether it may be used. Each failure along the way ends as an empty optional,
 * so a caller cannot tell a missing record from a refused one.
 */
#include "core/foundation/fish_loader_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/identity.h"
#include "core/base/unicode.h"

namespace tarnu::FishLoaderRecord {

namespace {

// The home folder's path without trailing slashes ("/" stays).
std::string homeText(const std::filesystem::path& home) {
    std::string text = home.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The whole regular file, not following a link in its last component, or
// nothing.
std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a FIFO
    // that has no writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st{};
    // The checks use the open descriptor, so they describe the same file that is read below.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= readCap) {
        std::string bytes;
        char buffer[4096];
        bool ok = true;
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
            // Checked again while reading, because the file can grow after fstat.
            if (bytes.size() > readCap) {
                ok = false;
                break;
            }
        }
        if (ok) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

}  // namespace

const std::string& relativePath() {
    static const std::string path = std::string(TarnuIdentity::supportPath) + "/shell/fish-loader-path";
    return path;
}

std::filesystem::path url(const std::filesystem::path& home) { return home / relativePath(); }

std::string encode(const std::filesystem::path& loader) { return loader.string() + "\n"; }

bool isAllowed(std::string_view path, const std::filesystem::path& home) {
    // The slash added to the home path keeps "/Users/alphabet/..." from passing for the home
    // "/Users/alpha".
    return path.starts_with(homeText(home) + "/") && path.ends_with(loaderSuffix) && path.find("/../") == std::string_view::npos &&
           path.find("/./") == std::string_view::npos;
}

std::optional<std::filesystem::path> read(const std::filesystem::path& home) {
    const auto bytes = readSmallFile(url(home));
    if (!bytes) return std::nullopt;
    return decode(*bytes, home);
}

std::optional<std::filesystem::path> decode(std::string_view bytes, const std::filesystem::path& home) {
    const std::string text = unicode::repairUtf8(bytes);
    std::size_t start = 0;
    while (start < text.size() && text[start] == '\n') ++start;
    if (start == text.size()) return std::nullopt;
    const std::size_t end = text.find('\n', start);
    // Without a further line feed the rest of the text is the line. For "\n\n/a\n/b", start is 2
    // and end is 4, which gives "/a".
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A refused first line ends the search; later lines are not tried.
    if (!isAllowed(line, home)) return std::nullopt;
    return std::filesystem::path(line);
}

}  // namespace tarnu::FishLoaderRecord
