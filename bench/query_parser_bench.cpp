// The SQL subset's parser on a typical pack query, on the longest query it
// admits, and on hostile shapes at the size cap: many tokens, deep nesting
// refused at the limit, long strings, a refused word at the very end, and
// 1 MiB of text (refused by its size before any byte is read).
#include <benchmark/benchmark.h>

#include <string>

#include "query/model/query_parser.h"

namespace {

const std::set<std::string> declared{"launch_agents", "listener", "ssh_key"};

std::string typical() {
    return "select a.label, a.program_path, count(*) as n from launch_agents a join listener l on l.path = a.program_path "
           "where a.known_bad = 1 or (a.has_url and a.has_pipe_to_interpreter and a.path_user_writable) "
           "and a.label not like 'com.apple.%' escape '!' group by a.label having n > :min order by n desc limit 50";
}

std::string shape(int kind) {
    constexpr std::size_t cap = 8192;
    switch (kind) {
        case 0: return typical();
        case 1: {  // the most tokens admitted: a long sum of terms
            std::string sql = "select 1";
            for (int i = 0; i < 1023; ++i) sql += " + x";
            return sql;
        }
        case 2: {  // tokens past the cap
            std::string sql = "select ";
            while (sql.size() + 2 < cap) sql += "1,";
            return sql + "1";
        }
        case 3: return "select " + std::string(4000, '(') + "1" + std::string(4000, ')');
        case 4: return "select '" + std::string(cap - 10, 'x') + "'";
        case 5: {
            std::string sql = "select ";
            while (sql.size() + 10 < cap) sql += "x or ";
            return sql + "pragma";
        }
        case 6: return "select " + std::string(1 << 20, '(');
        default: return {};
    }
}

void BM_QueryParse(benchmark::State& state) {
    const std::string sql = shape(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto result = tarnu::QueryParser::parse(sql, declared);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sql.size()));
}
BENCHMARK(BM_QueryParse)->DenseRange(0, 6)->ArgNames({"shape"});

}  // namespace
