#pragma once
// What the pack store's tests share: small pack folders written on the
// spot, a store on a test executor and clock, and a way to run one of its
// operations to its end on the test's thread.
#include <openssl/evp.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/async/executor.h"
#include "core/async/task.h"
#include "core/async/task_clock.h"
#include "packs/bundled/bundled_packs.h"
#include "packs/store/pack_store.h"

namespace tarnu::store_test {

inline std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

inline void writeText(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A pack of one host table: `id` and `version` in its manifest, `extra`
// spliced into it (members with a trailing comma), `rule` its rule name.
struct PackSpec {
    std::string id = "com.example.pack";
    std::string version = "1.0.0";
    std::string maxRisk = "low";
    std::string rule = "bad-host";
    std::string extra;
};

inline PackSpec packOf(std::string id, std::string version = "1.0.0", std::string maxRisk = "low") {
    PackSpec spec;
    spec.id = std::move(id);
    spec.version = std::move(version);
    spec.maxRisk = std::move(maxRisk);
    return spec;
}

inline PackOrigin githubOrigin(std::int64_t repo, std::int64_t owner, std::string fullName = "owner/repo") {
    PackOrigin::GitHub origin;
    origin.repoID = repo;
    origin.ownerID = owner;
    origin.fullName = std::move(fullName);
    origin.commit = std::string(40, 'c');
    origin.refKind = "branch";
    origin.refName = "main";
    origin.createdAt = "2026-01-01T00:00:00Z";
    return PackOrigin::github(std::move(origin));
}

inline PackOrigin localOrigin(std::string folderName = "pack") {
    PackOrigin::Local origin;
    origin.folderName = std::move(folderName);
    return PackOrigin::local(std::move(origin));
}

// Writes the pack into `folder`; answers its manifest digest.
inline std::string writePack(const std::filesystem::path& folder, const PackSpec& spec = {}) {
    std::filesystem::remove_all(folder);
    const std::string hosts = "evil.example\t" + spec.rule + "\n";
    const std::string strings = "{\"" + spec.rule + "\":\"A known bad host\",\"pack.name\":\"Demo\"}";
    writeText(folder / "rules/hosts.tsv", hosts);
    writeText(folder / "strings/en.json", strings);
    const auto entry = [](const std::string& path, const std::string& bytes) {
        return "{\"path\":\"" + path + "\",\"size\":" + std::to_string(bytes.size()) + ",\"sha256\":\"" +
               sha256Hex(bytes) + "\"}";
    };
    const std::string manifest =
        "{\"apiVersion\":2,\"id\":\"" + spec.id + "\",\"version\":\"" + spec.version +
        "\",\"minCoreVersion\":\"1.0.8\",\"catalogVersion\":2,\"license\":\"MIT\",\"files\":[" +
        entry("rules/hosts.tsv", hosts) + "," + entry("strings/en.json", strings) + "]," + spec.extra +
        "\"contributes\":{\"paste.command\":{\"tables\":[{\"file\":\"rules/hosts.tsv\",\"key\":\"host\"}]}},"
        "\"rules\":[\"" + spec.rule + "\"],\"maxRisk\":\"" + spec.maxRisk + "\",\"strings\":[\"en\"]}";
    writeText(folder / "manifest.json", manifest);
    return sha256Hex(manifest);
}

inline PackKey key(const std::string& catalog, const std::string& pack) {
    return *PackKey::make(*CatalogID::make(catalog), *PackID::make(pack));
}

// Runs the task on the executor until nothing is left; rethrows its error.
template <typename T>
T run(const std::shared_ptr<TestExecutor>& executor, Task<T> task) {
    struct Slot {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    };
    auto slot = std::make_shared<Slot>();
    auto body = [](Task<T> inner, std::shared_ptr<Slot> s) -> Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                s->value.emplace(true);
            } else {
                s->value.emplace(co_await std::move(inner));
            }
        } catch (...) {
            s->error = std::current_exception();
        }
    };
    detach(body(std::move(task), slot), executor);
    executor->runUntilIdle();
    if (slot->error) std::rethrow_exception(slot->error);
    if (!slot->value) throw std::logic_error("the task did not end");
    if constexpr (!std::is_void_v<T>) return std::move(*slot->value);
}

// Starts the task without running anything yet; `refusalOf` after the
// executor ran gives its refusal ("" when it ended well).
struct Started {
    bool done = false;
    std::string refusal;
};
template <typename T>
std::shared_ptr<Started> start(const std::shared_ptr<TestExecutor>& executor, Task<T> task) {
    auto slot = std::make_shared<Started>();
    auto body = [](Task<T> inner, std::shared_ptr<Started> s) -> Task<void> {
        try {
            co_await std::move(inner);
        } catch (const PackError& error) {
            s->refusal = error.description();
        }
        s->done = true;
    };
    detach(body(std::move(task), slot), executor);
    return slot;
}

// The refusal an operation ends with, as its description; "" when none.
template <typename T>
std::string refusal(const std::shared_ptr<TestExecutor>& executor, Task<T> task) {
    try {
        run(executor, std::move(task));
    } catch (const PackError& error) {
        return error.description();
    }
    return "";
}

}  // namespace tarnu::store_test
