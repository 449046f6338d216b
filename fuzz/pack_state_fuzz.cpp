// The pack store's state file as the store reads it at opening: the first
// byte's low bit set wraps the rest as the packs of a version-1 state
// ({"version":1,"packs":[REST]}), so a record alone reaches the record
// reader; otherwise the rest is the file. The file lives in a private
// temporary folder made once, emptied before each input (the reader moves
// or copies unreadable files aside beside it).
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_input.h"
#include "packs/store/pack_state.h"

namespace {

const std::filesystem::path& root() {
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return std::filesystem::path(pattern);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const auto [pick, rest] = fuzz::split(data, size);
    const std::string bytes =
        (pick & 1) != 0 ? R"({"version":1,"packs":[)" + std::string(rest) + "]}" : std::string(rest);
    for (const auto& entry : std::filesystem::directory_iterator(root())) std::filesystem::remove_all(entry.path());
    const std::filesystem::path file = root() / "packs.v1.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ::chmod(file.c_str(), 0600);
    const PackState::Records records = PackState::readState(file);
    // What is written back reads back the same.
    if (!records.empty()) {
        PackState::writeState(records, root());
        if (PackState::readState(file) != records) __builtin_trap();
    }
    return 0;
}
