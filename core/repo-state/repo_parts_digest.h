#pragma once
// The digest of a list of texts in which no part can run into the next: one
// SHA-256 fed, per part, the decimal count of its UTF-8 bytes, ":" and the
// bytes themselves. Finding identities, approval tags, stamps and told
// answers of repository checks are all made this way.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/base/sha256.h"

namespace tarnu {

class PartsDigest {
public:
    PartsDigest();
    ~PartsDigest();
    PartsDigest(const PartsDigest&) = delete;
    PartsDigest& operator=(const PartsDigest&) = delete;

    // Feeds one framed part.
    void feedPart(std::string_view part);
    // Feeds bytes as they are, without framing.
    void feedRaw(std::string_view bytes);
    // The 32 digest bytes as 64 lower-case hexadecimal characters; the
    // digest is finished and takes no further parts.
    std::string hex();

    static std::string of(std::span<const std::string> parts);
    static std::string of(std::initializer_list<std::string_view> parts);
    // The lower-case hexadecimal SHA-256 of bytes, unframed.
    static std::string sha256Hex(std::string_view bytes);

private:
    Sha256 hasher_;
};

}  // namespace tarnu
