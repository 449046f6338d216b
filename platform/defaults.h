#pragma once
// User defaults: typed values under text keys, one store per domain.
//
// On Linux a domain is one JSON document, an object whose members are the
// keys, at $HOME/Library/Preferences/<domain>.json. Values keep their JSON
// type: a Boolean is only ever `true`/`false` (the number 1 is not a
// Boolean), an integer reads as a number too. Writes take an exclusive
// `flock` on "<domain>.json.lock" beside the document, re-read it, change the
// one key and publish the whole document through the private publisher
// (mode 0600), so two writers never lose each other's keys and a reader sees
// either the old or the new document.
//
// The document is read as a file of the user that only the user may change
// (a regular file, not a link, no group or other write bit, at most 4 MiB);
// others may read it (a copy made under umask 022), and the next write
// makes it 0600. Anything else there, or a document that is not a JSON
// object within 64 levels, holds no readable keys; the next write moves it
// aside (a link itself, never what it names) as
// "<domain>.json.bad-<digest of its bytes>" (a UUID without bytes), or
// refuses when it cannot, before it writes a new document, so the keys it
// held are never overwritten; the same bytes are set aside once, the newest
// few kept. That a document was set aside is kept beside it in
// "<domain>.json.set-aside" (the name it went under) until it is seen (see
// defaults_document.h). A write that does not land puts the damaged
// document back. Right before a write replaces the document, the store
// looks whether the file it read is still the one there, and reads again
// when another took its place. An empty file is simply replaced. A write
// the reader would refuse (over the cap or the nesting bound) is refused.
// Data (bytes) is an
// object whose one member "data" holds them in standard base64. Header-only
// (but `FileUserDefaults`, the Linux store; see also defaults_document.h),
// so that core/foundation can take a store injected without the platform.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/base64.h"

namespace tarnu {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The stored value, or absent when the key is unset.
    virtual std::optional<nlohmann::json> value(std::string_view key) const = 0;
    // Stores the value (a JSON null removes the key). False when the change
    // could not be saved; the store is then unchanged.
    virtual bool set(std::string_view key, const nlohmann::json& value) = 0;
    bool remove(std::string_view key) { return set(key, nullptr); }

    // Typed reads: absent when unset or when the stored value has another type.
    std::optional<bool> boolean(std::string_view key) const {
        const auto v = value(key);
        if (!v || !v->is_boolean()) return std::nullopt;
        return v->get<bool>();
    }
    std::optional<std::int64_t> integer(std::string_view key) const {
        const auto v = value(key);
        if (!v || !(v->is_number_integer())) return std::nullopt;
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return v->get<std::int64_t>();
    }
    std::optional<double> number(std::string_view key) const {
        const auto v = value(key);
        if (!v || !v->is_number()) return std::nullopt;
        return v->get<double>();
    }
    std::optional<std::string> string(std::string_view key) const {
        const auto v = value(key);
        if (!v || !v->is_string()) return std::nullopt;
        return v->get<std::string>();
    }
    // The bytes of the data value under `key`; absent when unset or not data.
    std::optional<std::string> data(std::string_view key) const {
        const auto v = value(key);
        if (!v || !v->is_object() || v->size() != 1) return std::nullopt;
        const auto it = v->find("data");
        if (it == v->end() || !it->is_string()) return std::nullopt;
        return Base64::decodeToString(it->template get_ref<const std::string&>());
    }
    bool setData(std::string_view key, std::string_view bytes) {
        return set(key, nlohmann::json{{"data", Base64::encode(bytes)}});
    }
    // The Boolean under `key`, false when unset or not a Boolean.
    bool boolValue(std::string_view key) const { return boolean(key).value_or(false); }
};

// The double for tests: values in memory.
class MemoryUserDefaults final : public UserDefaults {
public:
    MemoryUserDefaults() = default;
    explicit MemoryUserDefaults(const nlohmann::json& document) {
        if (document.is_object())
            for (const auto& [key, v] : document.items()) values_[key] = v;
    }
    std::optional<nlohmann::json> value(std::string_view key) const override {
        std::lock_guard lock(mutex_);
        const auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    bool set(std::string_view key, const nlohmann::json& value) override {
        std::lock_guard lock(mutex_);
        if (value.is_null())
            values_.erase(std::string(key));
        else
            values_[std::string(key)] = value;
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json, std::less<>> values_;
};

// The Linux store of one domain.
class FileUserDefaults final : public UserDefaults {
public:
    // Absent for a domain that cannot be a file name: empty, ".", "..", a
    // leading ".", or one holding "/" or NUL.
    static std::optional<FileUserDefaults> make(const std::filesystem::path& home, std::string_view domain);
    // The application's own domain (the bundle identifier) under `home`.
    static FileUserDefaults application(const std::filesystem::path& home);

    std::optional<nlohmann::json> value(std::string_view key) const override;
    bool set(std::string_view key, const nlohmann::json& value) override;

    const std::filesystem::path& documentPath() const { return document_; }
    std::filesystem::path lockPath() const;

    // The largest document read; a larger one reads as unreadable.
    static constexpr std::size_t maxDocumentSize = 4 << 20;
    // The deepest nesting of a document read; a deeper one is damaged.
    static constexpr int maxNesting = 64;

    // The keys a document's bytes hold: its object, or absent when the bytes
    // are damaged (not a JSON object within `maxNesting` levels). `path`
    // only names the document in the log. The bytes are those of a regular
    // file within `maxDocumentSize`; an empty one holds nothing and is never
    // asked about.
    static std::optional<nlohmann::json> documentKeys(std::string_view bytes, const std::filesystem::path& path);
    // What follows the document's name in the name of a damaged document set
    // aside, before its digest or a UUID.
    static constexpr std::string_view asideInfix = ".bad-";
    // What follows the document's name in the name of the word that a
    // document was set aside and that is not yet seen.
    static constexpr std::string_view unseenSuffix = ".set-aside";

private:
    explicit FileUserDefaults(std::filesystem::path document) : document_(std::move(document)) {}
    std::filesystem::path document_;
};

}  // namespace tarnu
