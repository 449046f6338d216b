#pragma once
// Which files and folders a checkup, a folder watch or a read outside a
// project may touch. The scope knows the home folder (resolved through its
// links) and the locations the user approved for reading. The privacy
// protected places under home and the folders where other volumes appear are
// never examined; of them the Desktop, Documents and Downloads folders are
// the roots of the scope: approved, the scope walks on inside one itself,
// status calls only and no link followed; not approved, everything inside is
// withheld under its label. Anything outside every protected place is
// admitted once it resolves to a real place on the startup disk that does
// not itself hold protected places.
//
// Comparison keys are the lower-cased paths of `ProtectedPlaces`: the match
// against home and the roots is lexical and ignores case, on a case-sensitive
// Linux file system too ("~/desktop/a" lies under the Desktop root).
//
// An admitted answer names the resolved path (links on the way taken out),
// never the given one. The answer is a check made now; the caller opens the
// path later. Callers must open an admitted path with
// `openat2(RESOLVE_NO_SYMLINKS)` (`openAdmitted` below) and compare the
// device and inode of what they opened with the status they took of the
// path, so that a link swapped in anywhere on the path after the check is
// refused rather than followed out of the scope.
//
// An immutable value: copy it to and use it from any thread at once. No
// operation fails; every problem becomes `omitted` or `absent`. Every
// classification makes fresh status calls (nothing cached between calls);
// none opens, creates or changes anything.
#include <sys/stat.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/foundation/file_url.h"
#include "core/guard/checkup_location_label.h"

namespace tarnu {

class CheckupFolderScope {
public:
    // The answer for one path.
    struct Item {
        enum class Kind { admitted, omitted, absent };
        Kind kind = Kind::absent;
        // admitted: the resolved path to use (absolute; no trailing "/"
        // except for the root). Empty otherwise.
        std::string url;
        // admitted: the directory hint the caller asked for (or that
        // `watched` sets). False otherwise.
        bool directory = false;
        // omitted: the protected root that withholds the path; none when the
        // reason is anything else (no home, another volume, a folder holding
        // protected places, a protected place that is no root, …).
        std::optional<CheckupLocationLabel> label;

        static Item admitted(std::string path, bool directory = false) {
            return {Kind::admitted, std::move(path), directory, std::nullopt};
        }
        static Item omitted(std::optional<CheckupLocationLabel> label) {
            return {Kind::omitted, {}, false, label};
        }
        static Item absent() { return {Kind::absent, {}, false, std::nullopt}; }

        // The file URL of an admitted item, a folder's with its trailing
        // "/"; none for the other cases.
        std::optional<FileURL> fileURL() const;

        // Admitted items are equal when their URLs are (path and hint).
        bool operator==(const Item&) const = default;
    };

    // The answer for a folder: admitted or omitted, never absent.
    struct Directory {
        enum class Kind { admitted, omitted };
        Kind kind = Kind::omitted;
        std::string url;  // admitted: the resolved path (its URL is a folder's)
        std::optional<CheckupLocationLabel> label;

        static Directory admitted(std::string path) { return {Kind::admitted, std::move(path), std::nullopt}; }
        static Directory omitted(std::optional<CheckupLocationLabel> label) { return {Kind::omitted, {}, label}; }

        std::optional<FileURL> fileURL() const;
        bool operator==(const Directory&) const = default;
    };

    // The answer for a watched folder, and the approved root it is missing
    // from when it is absent there.
    struct Observation {
        Item item;
        std::optional<CheckupLocationLabel> absentFrom;
        bool operator==(const Observation&) const = default;
    };

    // Desktop, Documents, Downloads: every root match goes through them in
    // this order and takes the first hit.
    static constexpr std::array<CheckupLocationLabel, 3> roots = {
        CheckupLocationLabel::desktop, CheckupLocationLabel::documents, CheckupLocationLabel::downloads};
    // "Downloads", "Desktop", "Documents" for the three roots; none for any
    // other label.
    static std::optional<std::string_view> name(CheckupLocationLabel label);

    // Resolves `home` once (the walk of its path, no place granted). A home
    // that does not resolve to a real place outside the protected places
    // leaves `realHome` absent: every answer is then omitted with no label.
    CheckupFolderScope(std::string_view home, std::set<CheckupLocationLabel> approved);

    const std::optional<std::string>& realHome() const { return realHome_; }
    const std::set<CheckupLocationLabel>& approved() const { return approved_; }

    // The root whose folder (under the real home) is or holds the path: a
    // text match, no file touched.
    std::optional<CheckupLocationLabel> root(std::string_view path) const;
    // Classifies a path; `directory` says whether a folder is expected there
    // (and is the hint the admitted answer carries). A path that is not
    // absolute, or holds a NUL byte, is omitted with no label.
    Item item(std::string_view path, bool directory) const;
    // A folder: an absent folder is omitted with its root (or none).
    Directory directory(std::string_view path) const;
    // A folder to watch: the item of `watchedObservation`.
    Item watched(std::string_view path) const;
    // A folder to watch: besides what `item` admits, a folder on another
    // volume, one that holds protected places other than the roots, or a
    // protected place that is no root is admitted when no link lies on its
    // path; home, the roots, anything inside them and anything holding one
    // of them never are.
    Observation watchedObservation(std::string_view path) const;

    // Opens an admitted path as callers must: `openat2` with
    // RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS, so that no component may
    // be a link; with `expected`, the opened node's device and inode must
    // match it (the status the caller took of the path before). The
    // descriptor, or -errno (ESTALE for a different node; ENOSYS where the
    // kernel has no `openat2`: links cannot be refused, so nothing opens).
    static int openAdmitted(const std::string& path, int flags, const struct ::stat* expected = nullptr);

    bool operator==(const CheckupFolderScope&) const = default;

private:
    struct Classified {
        Item item;
        std::optional<CheckupLocationLabel> absentFrom;
    };
    Classified classify(std::string_view path, bool directory) const;
    Item innerWalk(const std::string& walked, CheckupLocationLabel label, bool directory) const;

    std::optional<std::string> realHome_;
    std::set<CheckupLocationLabel> approved_;
};

}  // namespace tarnu
