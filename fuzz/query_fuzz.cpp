// The query parser over the host tables, all of them declared.
#include <set>
#include <string>

#include "fuzz/fuzz_input.h"
#include "query/model/host_tables.h"
#include "query/model/query_parser.h"

// Runs arbitrary bytes through the tokenizer alone and then through a full parse that accepts the
// name of each host table; the name set is built once, and results are discarded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    static const std::set<std::string> tables = [] {
        std::set<std::string> names;
        for (const TableSpec& table : HostTables::all()) names.insert(table.name());
        return names;
    }();
    const std::string_view t = fuzz::text(data, size);
    QueryParser::tokenize(t);
    QueryParser::parse(t, tables);
    return 0;
}
