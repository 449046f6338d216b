#pragma once
// The small record a held paste leaves for the desktop application: the
// paste's reference and keyed digest, the concept that held it, the host it
// fetches from, the terminal it was pasted into and its text-free shape;
// never the pasted text. Stored as one JSON object of at most 1024 bytes;
// a reader validates it before it uses any field.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu {

struct PasteHeldRecord {
    static constexpr std::int64_t version = 1;
    // The largest JSON encoding the spool writes or reads, in bytes.
    static constexpr std::size_t maxBytes = 1024;
    // How long the checker waits for a record to be built and stored.
    static constexpr std::int64_t buildMilliseconds = 50;

    std::int64_t v = version;
    std::string ref;      // 32 lower-case hex digits; also the spool file's name
    std::string digest;   // 32 lower-case hex digits
    std::string concept_; // the holding concept's raw value
    std::optional<std::string> host{};
    std::optional<std::string> terminal{};
    std::vector<std::string> shape{};

    // A record of the current version; checks nothing.
    static PasteHeldRecord make(std::string ref, std::string digest, std::string concept_,
                                std::optional<std::string> host, std::optional<std::string> terminal,
                                std::vector<std::string> shape);

    // A cleaned copy, or none when the record must not be used: a bad
    // version, reference, digest, concept or shape rejects it; a bad host or
    // terminal is dropped.
    std::optional<PasteHeldRecord> validated() const;

    // Compact JSON, keys in the order v, ref, digest, concept, host,
    // terminal, shape; absent optionals left out; "/" written "\/". None when
    // a text is not well-formed UTF-8.
    std::optional<std::string> encoded() const;

    // Reads a record: "v" an integer, "ref", "digest" and "concept" texts,
    // "shape" an array of texts; "host" and "terminal" texts, null or
    // missing; other keys ignored. Checks no content (see validated()).
    static std::expected<PasteHeldRecord, std::string> decode(std::string_view json);

    bool operator==(const PasteHeldRecord&) const = default;
};

}  // namespace tarnu
