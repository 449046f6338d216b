// What the repository guard reads from its user defaults: the first byte
// picks the input's form. 0: the rest is the defaults document, read through
// the file store from a private temporary home made once, from which the
// chosen folders, the first-run listing rule, the stored access answers and
// the skips (a data value) are read. 1: the rest is the stored skip list
// itself, decoded and loaded as the guard loads it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/defaults.h"
#include "repogate/guard/repo_guard.h"
#include "repogate/guard/repo_skips.h"

namespace {

// A home that does not exist, so the first-run rule reads the saved folders.
constexpr const char* home = "/nonexistent-tarnu-fuzz/home";

const tarnu::FileUserDefaults& store() {
    static const tarnu::FileUserDefaults instance = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        auto made = tarnu::FileUserDefaults::application(pattern);
        std::filesystem::create_directories(made.documentPath().parent_path());
        return made;
    }();
    return instance;
}

void readDocument(std::string_view text) {
    using namespace tarnu;
    const FileUserDefaults& defaults = store();
    {
        std::ofstream out(defaults.documentPath(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    (void)RepoGuard::savedFolders(defaults, home);
    const std::set<CheckupLocationLabel> approved{CheckupLocationLabel::downloads, CheckupLocationLabel::desktop,
                                                  CheckupLocationLabel::documents};
    (void)RepoGuard::firstRunMayListUnanswered(approved, home, defaults);
    (void)RepoGuard::accessAnswers(defaults);
    (void)RepoSkips::load(defaults);
}

void readSkips(std::string_view bytes) {
    using namespace tarnu;
    const auto decoded = RepoSkips::decode(bytes);
    MemoryUserDefaults defaults;
    defaults.setData(RepoSkips::defaultsKey, bytes);
    const auto loaded = RepoSkips::load(defaults);
    // What loads is what was decoded, cleaned: never more skips.
    if (loaded.size() > (decoded ? decoded->size() : 0)) __builtin_trap();
    // What is stored again decodes to the same list.
    if (decoded) {
        const auto again = RepoSkips::decode(RepoSkips::encode(*decoded));
        if (!again || *again != *decoded) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [pick, rest] = tarnu::fuzz::split(data, size);
    if (pick % 2 == 0)
        readDocument(rest);
    else
        readSkips(rest);
    return 0;
}
