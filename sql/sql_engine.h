#pragma once
// The SQL helper's database context: one read-only, immutable connection
// that admits only single read-only SELECT statements over the tables and
// columns each request allows, calling only the allowed functions, and cuts
// every query off by steps, thread CPU time, resident memory, rows and the
// byte cost of the answer.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "sqlprotocol/sql_protocol.h"

namespace tarnu::sqlhelper {

// The sandbox profile that lets the helper read the one database file.
std::string profile(std::string_view realPath);

// "file:" + the path percent-encoded as a URL path + "?immutable=1".
std::string databaseURI(std::string_view realPath);

class Engine {
public:
    // Opens the database and checks its settings; null when any step fails.
    static std::unique_ptr<Engine> open(std::string_view realPath);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    SQLResponse run(const SQLRequest& request);

    // The state the authorizer and progress handler share with `run`.
    sqlite3* db = nullptr;
    std::map<std::string, std::set<std::string>> allowed;
    std::uint64_t deadline = 0;
    std::int64_t steps = 0;
    std::int64_t maxSteps = 0;
    bool denied = false;
    bool timedOut = false;
    bool overMemory = false;
    // /proc/self/statm, opened with the database.
    int statm = -1;

private:
    Engine() = default;
};

// The payload of the response frame: its JSON, or the JSON of `failed` or
// `bytes` when it cannot be encoded or is too large, or empty.
std::string encodeResponse(const SQLResponse& response);

}  // namespace tarnu::sqlhelper
