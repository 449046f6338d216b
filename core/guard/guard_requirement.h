/*
 * Both types wrap a std::variant of small structs, are made through static functions and compare
 * first by case and then by payload. A state that needs permission carries its requirement by
 * value, so two such states are equal only when they ask for the same thing. The hash at the end
 * agrees with that equality, which lets requirements key unordered containers.
 */
#pragma once
// What a guard needs before it can run, and the run state the guard host
// keeps for it. Neither has a JSON form.
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "core/foundation/file_url.h"

namespace tarnu {

struct GuardRequirement {
    struct FolderAccess {
        FileURL folder;  // the folder that must be granted
        bool operator==(const FolderAccess&) const = default;
    };
    // A case without data still declares equality: the defaulted comparison of the enclosing type
    // is deleted if any alternative lacks one.
    struct PasteboardRead {
        bool operator==(const PasteboardRead&) const = default;
    };
    struct ShellIntegration {
        bool operator==(const ShellIntegration&) const = default;
    };
    struct GitTemplate {
        bool operator==(const GitTemplate&) const = default;
    };
    struct EditorHardening {
        bool operator==(const EditorHardening&) const = default;
    };
    struct BrowserProfiles {
        bool operator==(const BrowserProfiles&) const = default;
    };

    // The order fixes index(), which the hash uses, so moving a case changes hashes but not
    // equality.
    std::variant<FolderAccess, PasteboardRead, ShellIntegration, GitTemplate, EditorHardening, BrowserProfiles> value;

    static GuardRequirement folderAccess(FileURL folder) { return {FolderAccess{std::move(folder)}}; }
    static GuardRequirement pasteboardRead() { return {PasteboardRead{}}; }
    static GuardRequirement shellIntegration() { return {ShellIntegration{}}; }
    static GuardRequirement gitTemplate() { return {GitTemplate{}}; }
    static GuardRequirement editorHardening() { return {EditorHardening{}}; }
    static GuardRequirement browserProfiles() { return {BrowserProfiles{}}; }

    bool operator==(const GuardRequirement&) const = default;
};

struct GuardState {
    struct NeedsPermission {
        GuardRequirement requirement;
        bool operator==(const NeedsPermission&) const = default;
    };
    struct Failed {
        std::string reason;
        bool operator==(const Failed&) const = default;
    };
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct Deferred {
        bool operator==(const Deferred&) const = default;
    };
    struct On {
        bool operator==(const On&) const = default;
    };

    // The initializer is needed: without it a default state would hold the first alternative,
    // NeedsPermission, instead of being off.
    std::variant<NeedsPermission, Failed, Off, Deferred, On> value{Off{}};

    static GuardState needsPermission(GuardRequirement requirement) { return {NeedsPermission{std::move(requirement)}}; }
    static GuardState failed(std::string reason) { return {Failed{std::move(reason)}}; }
    static GuardState off() { return {Off{}}; }
    static GuardState deferred() { return {Deferred{}}; }
    static GuardState on() { return {On{}}; }

    bool operator==(const GuardState&) const = default;
};

}  // namespace tarnu

// Feeds the case's position (0 to 5) and, for folder access, the URL.
template <>
struct std::hash<tarnu::GuardRequirement> {
    std::size_t operator()(const tarnu::GuardRequirement& r) const noexcept {
        // Position alone is enough for the cases without a payload, as two values of such a case
        // are equal. Folder access mixes in its URL so that different folders spread over the
        // buckets.
        std::size_t h = std::hash<std::size_t>{}(r.value.index());
        if (const auto* folder = std::get_if<tarnu::GuardRequirement::FolderAccess>(&r.value))
            h ^= std::hash<tarnu::FileURL>{}(folder->folder) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};
