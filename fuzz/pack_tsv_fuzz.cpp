// A pack's TSV table, read with as many columns as its first line holds, so
// that well-formed tables get past the column check.
#include <algorithm>

#include "fuzz/fuzz_input.h"
#include "packs/format/pack_error.h"
#include "packs/format/tsv_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    const std::string_view first = t.substr(0, t.find('\n'));
    const auto columns = 1 + std::count(first.begin(), first.end(), '\t');
    try {
        const TSVTable::Rows rows = TSVTable::rows(t, columns, "tables/t.tsv", PackLimits::standard());
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t c = 0; c < rows.columns(); ++c) rows.field(r, c);
    } catch (const PackError&) {
    }
    return 0;
}
