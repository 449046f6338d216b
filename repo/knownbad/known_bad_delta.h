#pragma once
// The known-bad delta: further malicious npm and PyPI names that the
// advisory feed adds to the shipped known-bad tables, its strict decoder,
// and its file on disk with a reading cached per file stamp.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tarnu {

struct KnownBadDelta {
    static constexpr std::string_view schema = "tarnu-known-bad-packages-delta/v1";
    static constexpr std::int64_t maxBytes = 2'097'152;
    static constexpr std::size_t maxRows = 20'000;
    static constexpr std::size_t maxFieldScalars = 65'536;
    static constexpr std::string_view fileName = "known-bad-packages-delta-v1.json";

    // Why a delta's bytes were refused.
    struct Refusal {
        enum class Case { rows, field, size, json, keys, schema, generatedAt, base };
        Case kind;
        std::string list;  // "npm" or "pypi" for rows and field; empty otherwise

        static Refusal rows(std::string_view list) { return {Case::rows, std::string(list)}; }
        static Refusal field(std::string_view list) { return {Case::field, std::string(list)}; }
        static Refusal of(Case kind) { return {kind, {}}; }
        // The case name; rows and field add the list: rows("npm").
        std::string text() const;
        bool operator==(const Refusal&) const = default;
    };

    std::string npm;   // canonical row text of the npm list
    std::string pypi;  // canonical row text of the pypi list
    std::int64_t rows = 0;
    std::string digest;  // 64 lowercase hexadecimal characters

    bool operator==(const KnownBadDelta&) const = default;

    static std::expected<KnownBadDelta, Refusal> decode(std::span<const std::uint8_t> bytes);
    static std::expected<KnownBadDelta, Refusal> decode(std::string_view bytes);

    class File;
};

class KnownBadDelta::File {
public:
    using Log = std::function<void(const std::string&)>;
    using Stamp = std::array<std::int64_t, 5>;

    enum class Unread { refused, transient };

    struct Reading {
        struct Usable {
            KnownBadDelta delta;
            bool operator==(const Usable&) const = default;
        };
        struct NotRead {
            Unread reason;
            bool operator==(const NotRead&) const = default;
        };
        struct Absent {
            bool operator==(const Absent&) const = default;
        };
        std::variant<Usable, NotRead, Absent> value;

        const KnownBadDelta* usable() const { return std::get_if<Usable>(&value) ? &std::get<Usable>(value).delta : nullptr; }
        std::optional<Unread> unread() const {
            if (auto* u = std::get_if<NotRead>(&value)) return u->reason;
            return std::nullopt;
        }
        bool absent() const { return std::holds_alternative<Absent>(value); }
        bool operator==(const Reading&) const = default;
    };

    struct Adoption {
        enum class Case { refused, written, unchanged, removed, kept, failed };
        Case kind;
        std::optional<Refusal> refusal;  // for refused
        bool operator==(const Adoption&) const = default;
    };

    // Without a log sink, lines go to the system log (category "repo").
    explicit File(std::filesystem::path url, Log log = {});

    // The file at the standard place, made once per process.
    static const File& standard();
    // <Application Support>/<app name>/known-bad-packages-delta-v1.json.
    static std::filesystem::path standardLocation(const std::filesystem::path& home);

    const std::filesystem::path& url() const { return url_; }

    Reading reading() const;
    std::optional<KnownBadDelta> current() const;

    // Stores the bytes as the file (folder 0700, file 0600, atomic, flushed).
    // Throws the file system's error.
    void write(std::string_view bytes) const;
    // True when the file is gone afterwards.
    bool remove() const;
    Adoption adopt(const std::optional<std::string>& bytes, bool absent) const;

    // How many times the file was opened for reading (for tests).
    std::int64_t opens() const;

private:
    struct Shared {
        std::mutex cacheLock;
        std::optional<std::pair<Stamp, Reading>> cache;
        std::mutex flagLock;
        bool transientLogged = false;
        std::int64_t opens = 0;
    };

    void emit(const std::string& line) const;
    Reading transient(const std::string& detail) const;
    void clearTransient() const;

    std::filesystem::path url_;
    Log log_;
    std::shared_ptr<Shared> shared_;
};

std::string_view toString(KnownBadDelta::File::Unread unread);

}  // namespace tarnu
