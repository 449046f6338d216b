#pragma once
// The shipped known-bad package pack: its folder inside the installed tree,
// its manifest checked against the digest this build shipped before anything
// else of it is decoded, then the whole pack read and proved by the pack
// folder reader, and its baseline tables by format.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "packs/format/pack_bytes.h"
#include "packs/format/pack_error.h"

namespace tarnu::KnownBadPackReader {

struct Tables {
    enum class State { loaded, refused, missing };
    State state = State::missing;
    std::map<std::string, std::shared_ptr<const PackBytes>, std::less<>> formats;
    std::optional<PackError> error;

    // The bytes of one baseline format of a loaded pack.
    std::shared_ptr<const PackBytes> operator[](std::string_view format) const;
    // None when loaded; "not found in the app"; "refused: " + the error.
    std::optional<std::string> unavailable() const;
    bool isTransient() const;
};

// The shipped packs folder: $TARNU_BUNDLE_DIR/share/tarnu/Packs, else the
// one beside the running program's folder (../share/tarnu/Packs); none when
// neither can be named.
std::optional<std::filesystem::path> directory();

// The digest this build shipped for the known-bad package pack.
std::optional<std::string> shippedDigest();

Tables tables(std::string_view packID, const std::optional<std::filesystem::path>& folder,
              const std::optional<std::string>& expectedDigest);

}  // namespace tarnu::KnownBadPackReader
