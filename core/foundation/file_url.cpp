/*
 * Builds, reads back and normalises file URLs around one encoded text. Parsing and standardizing
 * both end in fromPath(), so each URL made here passes its checks, which is why the stored text is
 * later decoded without testing the result.
 */
#include "core/foundation/file_url.h"

#include <vector>

#include "core/base/canonical_path.h"

namespace tarnu {

std::optional<FileURL> FileURL::fromPath(std::string_view path, bool isDirectory) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::string text = fileUrlOfPath(path);
    if (isDirectory && text.back() != '/') text += '/';
    return FileURL(std::move(text));
}

std::optional<FileURL> FileURL::parse(std::string_view text) {
    // Only raw marks are refused; a path that contains them arrives as %3F or %23 and passes.
    if (text.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    auto path = filePathOfUrl(text);
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    return fromPath(*path, path->back() == '/');
}

std::string FileURL::path() const {
    std::string decoded = *filePathOfUrl(text_);
    while (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
    return decoded;
}

FileURL FileURL::standardized() const {
    const std::string decoded = *filePathOfUrl(text_);
    std::vector<std::string_view> kept;
    // The pieces are views into decoded, which must outlive them. "/a/./b//c/../d" keeps a, b, c,
    // drops c at "..", then adds d, giving "/a/b/d".
    for (std::size_t start = 1; start <= decoded.size();) {
        std::size_t end = decoded.find('/', start);
        if (end == std::string::npos) end = decoded.size();
        const std::string_view piece(decoded.data() + start, end - start);
        if (piece == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!piece.empty() && piece != ".") {
            kept.push_back(piece);
        }
        start = end + 1;
    }
    if (kept.empty()) return *fromPath("/", true);
    std::string path;
    for (std::string_view piece : kept) path.append(1, '/').append(piece);
    return *fromPath(path, isDirectory());
}

}  // namespace tarnu
