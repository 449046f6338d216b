/*
 * Turns the glob lines of a globs2 file into two extension tables and answers lookups from them.
 * The constructor reads the file whole and hands it to parse(), while fromText() enters at parse()
 * with text already in memory. A file that cannot be read becomes empty text and so empty tables,
 * not an error. Lookups do not change the tables.
 */
#include "platform/content_types.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/base/identity.h"
#include "platform/log.h"

namespace tarnu {
namespace {

const log::Logger logger("content-types");

// The glob database is a few tens of KiB; anything far larger is not one.
constexpr off_t kMaxGlobsSize = 8 << 20;

std::string readSystemFile(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the S_ISREG test
    // below then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxGlobsSize) {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t filled = 0;
        // One read may return less than asked, so reading goes on until the size seen by fstat is
        // filled. If the file has shrunk, read gives 0, and the final resize drops the unfilled
        // tail.
        while (filled < out.size()) {
            const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        out.resize(filled);
    }
    ::close(fd);
    return out;
}

}  // namespace

MimeGlobContentTypes::MimeGlobContentTypes(const std::filesystem::path& globs2) {
    parse(readSystemFile(globs2));
    if (caseless_.empty() && caseSensitive_.empty())
        logger.notice("no content types read from {}", log::pub(globs2.string()));
}

MimeGlobContentTypes MimeGlobContentTypes::fromText(std::string_view globs2Text) {
    MimeGlobContentTypes types;
    types.parse(globs2Text);
    return types;
}

// Lines are "weight:type:glob[:flags[:...]]"; "#" starts a comment. Only
// globs of the form "*.<ext>" with no further wildcard name an extension.
void MimeGlobContentTypes::parse(std::string_view text) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;

        // For "50:text/x-c++src:*.C:cs" the type is "text/x-c++src", the glob "*.C" and the flags
        // "cs".
        const auto c1 = line.find(':');
        if (c1 == std::string_view::npos) continue;
        const auto c2 = line.find(':', c1 + 1);
        if (c2 == std::string_view::npos) continue;
        const std::string_view type = line.substr(c1 + 1, c2 - c1 - 1);
        std::string_view glob = line.substr(c2 + 1);
        std::string_view flags;
        if (const auto c3 = glob.find(':'); c3 != std::string_view::npos) {
            flags = glob.substr(c3 + 1);
            glob = glob.substr(0, c3);
        }
        if (type.empty() || !glob.starts_with("*.")) continue;
        const std::string_view extension = glob.substr(2);
        // Drops "*.so.[0-9]*", but keeps "*.tar.gz" under the key "tar.gz", dot included.
        if (extension.empty() || extension.find_first_of("*?[]\\") != std::string_view::npos) continue;

        bool caseSensitive = false;
        for (std::string_view rest = flags.substr(0, flags.find(':')); !rest.empty();) {
            const auto comma = rest.find(',');
            if (rest.substr(0, comma) == "cs") caseSensitive = true;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }

        const bool data = !type.starts_with("inode/");
        auto& table = caseSensitive ? caseSensitive_ : caseless_;
        const std::string key = caseSensitive ? std::string(extension) : lowercased(extension);
        // Types sharing an extension are joined by OR, so their order does not matter:
        // inode/mount-point stores false for "mixed", then application/x-mixed turns it true.
        auto [it, inserted] = table.emplace(key, data);
        if (!inserted) it->second = it->second || data;
    }
}

bool MimeGlobContentTypes::declaresDataType(std::string_view extension) const {
    if (extension.empty()) return false;
    // A case-sensitive entry that is false does not settle the answer; the caseless table may
    // still hold a data type.
    if (auto it = caseSensitive_.find(extension); it != caseSensitive_.end() && it->second) return true;
    const auto it = caseless_.find(lowercased(extension));
    return it != caseless_.end() && it->second;
}

const ContentTypes& systemContentTypes() {
    // Initialised once, even with concurrent first callers; later changes to the file are not
    // seen.
    static const MimeGlobContentTypes types(std::filesystem::path("/usr/share/mime/globs2"));
    return types;
}

}  // namespace tarnu
