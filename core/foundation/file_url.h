#pragma once
// A file URL as the records that carry one store it: the absolute "file://"
// text of a local path, every byte but letters, digits and "/-._~"
// percent-encoded, a folder marked by a trailing "/". The text is what is
// persisted, and equality and hashing are on it, byte for byte: two
// spellings of one path in different normal forms are two URLs, as they are
// two files.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu {

class FileURL {
public:
    // The URL of an absolute path; a folder gets a trailing "/" (the root
    // is "file:///"). Absent for a path that is empty, relative or holds a
    // NUL byte.
    static std::optional<FileURL> fromPath(std::string_view absolutePath, bool isDirectory);
    // A URL read back from its text: a "file://" URL with an empty or
    // "localhost" host and an absolute path, no query or fragment. The path
    // is decoded and written again in the one encoding above, keeping the
    // trailing "/" of a folder. Absent for anything else.
    static std::optional<FileURL> parse(std::string_view text);

    const std::string& text() const { return text_; }
    // The decoded path without the trailing "/" of a folder ("/" for the
    // root).
    std::string path() const;
    bool isDirectory() const { return text_.back() == '/'; }
    // The same URL with empty and "." pieces dropped and ".." pieces taken
    // back against the pieces before them (never above the root).
    FileURL standardized() const;

    bool operator==(const FileURL&) const = default;

private:
    explicit FileURL(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::FileURL> {
    std::size_t operator()(const tarnu::FileURL& url) const noexcept { return std::hash<std::string>{}(url.text()); }
};
