// One query round trip through a running tarnu-sql: a request frame written
// to its standard input, the response frame read from its output.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "helperkit/frame_codec.h"
#include "helperkit/sandbox_launcher.h"
#include "sqlprotocol/sql_protocol.h"

namespace {

// Returns the database's path, or an empty string when no folder can be made. The path is put
// together after mkdtemp, which writes the real folder name over the X's in place.
std::string makeDatabase() {
    char folder[] = "/tmp/tarnu-sql-bench-XXXXXX";
    if (!::mkdtemp(folder)) return {};
    std::string path = std::string(folder) + "/bench.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The recursion counts from 1 to 1000, so the table has a row for the key 500 that the
    // benchmark asks for.
    sqlite3_exec(db,
                 "CREATE TABLE t(a INTEGER PRIMARY KEY, b);"
                 "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1000) "
                 "INSERT INTO t SELECT i, 'name ' || i FROM c;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

void BM_SQLHelperRoundTrip(benchmark::State& state) {
    using namespace tarnu;
    std::string db = makeDatabase();
    auto helper = SandboxLauncher::start(TARNU_SQL_PROGRAM, {db}, 5, HelperQoS::default_);
    if (!helper) {
        state.SkipWithError("tarnu-sql did not start (a kernel without Landlock or seccomp?)");
        return;
    }
    const std::string request =
        R"({"sql":"select a, b from t where a = :k","params":{"k":{"i":500}},"tables":{"t":["a","b"]},)"
        R"("maxRows":10,"maxSteps":100000,"millis":200})";
    for (auto _ : state) {
        if (!FrameCodec::write(request, *helper, SQLPolicy::maxRequestBytes)) {
            state.SkipWithError("write failed");
            break;
        }
        auto response = FrameCodec::read(*helper, SQLPolicy::maxResponseBytes);
        // Two cases end the run here: the read failed, or it succeeded but held no frame.
        if (!response || !*response) {
            state.SkipWithError("no response");
            break;
        }
        benchmark::DoNotOptimize(response);
    }
    // The helper is let go before its database is deleted, and the file before its folder, as
    // rmdir takes only an empty one.
    helper.reset();
    ::unlink(db.c_str());
    ::rmdir(db.substr(0, db.rfind('/')).c_str());
}
// The query runs in another process, whose CPU time is not counted here, so the wall clock is
// used.
BENCHMARK(BM_SQLHelperRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
