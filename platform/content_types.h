#pragma once
// Content types of file-name extensions.
//
// The one question the engine asks: does this extension name a declared
// content type that conforms to generic data? "Declared" means the system's
// type database lists the extension (an unknown extension has no declared
// type, only a made-up one). On Linux the database is shared-mime-info: an
// extension is declared when a glob "*.<ext>" of globs2 names it (matched
// without regard to case unless the glob is marked case-sensitive), and its
// type conforms to generic data unless every type it maps to is an inode type
// (folders, devices, links), which are not byte streams. Text, source and
// script types are data too: a known ".txt" or ".js" is a data file.
//
// The interface is header-only so that core/foundation can take it injected
// without linking the platform library; `systemContentTypes()` is the Linux
// implementation and `FixedContentTypes` the double for tests.
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tarnu {

class ContentTypes {
public:
    virtual ~ContentTypes() = default;
    // `extension` is given without the dot. An empty extension is never declared.
    virtual bool declaresDataType(std::string_view extension) const = 0;
};

// A fixed table: exactly the listed extensions (compared exactly) are
// declared data types.
class FixedContentTypes final : public ContentTypes {
public:
    FixedContentTypes() = default;
    FixedContentTypes(std::initializer_list<std::string> dataExtensions) : data_(dataExtensions) {}
    bool declaresDataType(std::string_view extension) const override {
        return !extension.empty() && data_.contains(std::string(extension));
    }

private:
    std::set<std::string> data_;
};

// The type table read from one globs2 file. A missing or unreadable file
// gives an empty table (nothing is declared).
class MimeGlobContentTypes final : public ContentTypes {
public:
    explicit MimeGlobContentTypes(const std::filesystem::path& globs2);
    // Parses the text of a globs2 file.
    static MimeGlobContentTypes fromText(std::string_view globs2Text);
    bool declaresDataType(std::string_view extension) const override;
    std::size_t declaredCount() const { return caseless_.size() + caseSensitive_.size(); }

private:
    MimeGlobContentTypes() = default;
    void parse(std::string_view text);
    // Extension -> whether some type it maps to conforms to generic data.
    std::map<std::string, bool, std::less<>> caseless_;       // keys lower-cased
    std::map<std::string, bool, std::less<>> caseSensitive_;  // keys as written
};

// The system's table, from /usr/share/mime/globs2, read once on first use.
const ContentTypes& systemContentTypes();

}  // namespace tarnu
