#pragma once
// One version of a file, and which versions per-file helpers failed on.
//
// A starter of per-file helpers stamps the file before it starts a helper,
// asks `skip`, and after a failed or refused run calls `record` with the
// same stamp. A version that a helper refused is skipped until the file
// changes; one that failed twice is skipped while the last failure is less
// than a day old. Any change of the stamp starts a clean record. The table
// lives in memory only.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnu {

using Date = std::chrono::system_clock::time_point;

struct FileStamp {
    std::uint64_t inode;
    Date modified;
    std::int64_t size;
    std::optional<std::int64_t> changed;  // status change, ns since 1970
    std::optional<std::int64_t> device;   // the whole device number
    std::optional<std::string> volume;    // set by the caller only

    bool operator==(const FileStamp&) const = default;

    // The stamp of the file at `path` now (a final link is not followed);
    // absent when it cannot be read or the file was replaced meanwhile.
    static std::optional<FileStamp> of(const std::string& path);

    FileStamp onVolume(std::string name) const;
};

// JSON: "inode", "modified" (seconds since 2001-01-01 as a double), "size",
// and "changed", "device", "volume" only when present.
nlohmann::json toJSON(const FileStamp& stamp);
std::optional<FileStamp> fileStampFromJSON(const nlohmann::json& json);

class HelperStrikes {
public:
    static constexpr std::int64_t maxStrikes = 2;
    static constexpr std::chrono::seconds lifetime{86'400};

    struct Entry {
        FileStamp stamp;
        bool refused;
        std::int64_t failed;
        Date last;
    };

    // An independent empty table; copies share it.
    HelperStrikes();
    static HelperStrikes& shared();

    // True when no helper should be started for this version of `path`.
    bool skip(const std::string& path, const FileStamp& stamp, Date at) const;
    // Records one refusal (`refused`) or one failure.
    void record(const std::string& path, const FileStamp& stamp, bool refused, Date at);

private:
    struct Table {
        std::mutex lock;
        std::map<std::string, Entry> entries;
    };
    std::shared_ptr<Table> table_;
};

}  // namespace tarnu
