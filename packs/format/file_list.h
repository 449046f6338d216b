#pragma once
// Reading a pack folder: manifest.json and every file it lists, nothing
// else. The folder is never listed; no symbolic link is followed anywhere in
// a path (each file is opened beneath the folder's descriptor with links
// refused in every component); each listed file is read once into read-only
// PackBytes of its declared size plus one byte, so a larger file is caught
// without reading more of it, and its size and SHA-256 are proved against
// the manifest. Per-kind caps and the aggregate cap are applied to the
// declared sizes before any listed file is opened.
//
// Every operation is synchronous, keeps no state and throws the first
// refusal as one PackError; descriptors are closed and mappings released on
// every path.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "packs/format/pack_bytes.h"
#include "packs/format/pack_error.h"
#include "packs/format/pack_limits.h"
#include "packs/format/pack_manifest.h"

namespace tarnu {

// What a listed file is, from its path alone (NAME: a piece of the allowed
// bytes; LANG: a string language):
//   strings/LANG.json  strings (with the language)   cap stringsBytes
//   rules/NAME.tsv     tsv                           cap tsvBytes
//   rules/NAME.lzfse   lzfse                         cap lzfseBytes
//   rules/NAME.regex   regex                         cap regexFileBytes
//   rules/NAME.yar     yara                          cap yarBytes
//   queries/NAME.sql   sql                           cap sqlBytes
//   detector.wasm      detectorWasm                  cap wasmBytes
//   sealed.wasm        sealedWasm                    cap sealedWasmBytes
struct PackFileKind {
    enum class Case { strings, tsv, lzfse, regex, yara, sql, detectorWasm, sealedWasm };
    Case kind = Case::tsv;
    std::string language;  // strings only

    // The kind of a listed path, or none when the path is not an allowed
    // place: at most 96 bytes; pieces between "/" non-empty, at most 64
    // bytes of "a"-"z", "0"-"9", "-", "." and "_", never starting with ".".
    static std::optional<PackFileKind> of(std::string_view path);
    // The byte cap of the kind under the limits.
    std::int64_t cap(const PackLimits& limits) const;

    bool operator==(const PackFileKind&) const = default;
};

// A pack read from its folder and proved file by file; immutable. Copies
// share the PackBytes of the files.
struct VerifiedFiles {
    std::vector<std::uint8_t> manifestBytes;  // exactly as read
    std::string digest;                       // SHA-256 of manifestBytes, 64 lowercase hex digits
    PackManifest manifest;
    // Every listed file's bytes, keyed by its path exactly as listed.
    std::map<std::string, std::shared_ptr<const PackBytes>> contents;
};

namespace FileList {

inline constexpr std::string_view manifestName = "manifest.json";

// Reads the pack folder at `folder` (not following a link in its last
// component), its manifest within manifestBytes, decodes and judges the list,
// then reads and proves every listed file. Throws PackError.
VerifiedFiles read(const std::filesystem::path& folder, const PackLimits& limits);

// Reads one file at `path` beneath the open folder `folder`: a regular file
// with one link, at most `max` bytes (more refuses with `oversized`).
// Refusals: fileMissing or resource "errno N" when it cannot be opened for
// those reasons, notRegularFile "errno N" for every other open failure (a
// link on the way included), notRegularFile with no detail when it is not a
// regular file or has another hard link, notRegularFile "read errno N".
std::shared_ptr<const PackBytes> readListed(int folder, std::string_view path, std::int64_t max,
                                            PackError::Code oversized);

// The SHA-256 of the bytes as 64 lowercase hexadecimal digits, as the list
// records it.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

// Judges the manifest's list before anything is read: the manifest listing
// itself (selfReference), places (fileNotAllowed), duplicates after NFC and
// lower case (duplicatePath), each kind's cap and the aggregate (oversized).
void checkList(const PackManifest& manifest, const PackLimits& limits);

}  // namespace FileList

}  // namespace tarnu
