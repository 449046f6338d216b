// The sealed workers against the real helpers: the messages this side
// writes are the ones the helpers read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "helperkit/sandbox_launcher.h"
#include "packs/sealed/regex_contribution.h"
#include "packs/sealed/sealed_worker.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

const std::string kLibexec = TARNU_LIBEXEC;

// Starts the regex helper once and discards it, since only the launch matters. When it cannot
// start, the test is skipped rather than failed.
bool helpersRun() {
    const auto probe = SandboxLauncher::start(kLibexec + "/tarnu-regex", {}, 5.0, HelperQoS::utility);
    if (!probe) return false;
    probe->kill();
    probe->finish();
    return true;
}

// Counts from the moment of the call, so each worker run gets its own five seconds.
Instant soon() { return ContinuousClock::now() + std::chrono::seconds(5); }

TEST(RealHelpers, SealedWorkersAnswerTheirVerdicts) {
    if (!helpersRun()) GTEST_SKIP() << "the helpers cannot confine themselves here";
    const auto abort = [] { return SealedRun::Abort::make(); };
    // The names are listed in another order than in the source, so symbols must follow the name
    // list: other gives 3 and bad_host gives 2.
    const auto yara = YaraSealed::worker(kLibexec + "/tarnu-yara",
                                         "rule bad_host { strings: $a = \"evil\" condition: $a }\n"
                                         "rule other { strings: $b = \"odd\" condition: $b }",
                                         {"other", "bad_host"}, {3, 2});
    EXPECT_EQ(yara("an evil download", soon(), abort()), "\x02");
    // A one-byte string holding zero, the answer for no match. The literal "\0" would compare as
    // an empty string.
    EXPECT_EQ(yara("a plain download", soon(), abort()), std::string(1, '\0'));

    const auto regex = RegexContribution::sealedWorker(kLibexec + "/tarnu-regex", {{"bad-host", "ev+il"}}, {2});
    EXPECT_EQ(regex("an evvil download", soon(), abort()), "\x02");
    EXPECT_EQ(regex("a plain download", soon(), abort()), std::string(1, '\0'));

    RegexContribution loaded(kLibexec + "/tarnu-regex", {{"a", "ev+il"}, {"b", "plain"}});
    EXPECT_EQ(loaded.hits({"evil", "plain evil", "none"}),
              (RegexContribution::Hits{{{"a"}, {"a", "b"}, {}}, false}));
    // The nested repeats ask for 200 times 200, or 40,000, copies of one letter, and the load must
    // end in a LoadError.
    EXPECT_THROW(RegexContribution(kLibexec + "/tarnu-regex", {{"a", "(?:a{200}){200}"}}),
                 RegexContribution::LoadError);

    testing::TempDir dir;
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before wat2wasm reads it. The module's seal function returns 3 whatever it is given.
    std::ofstream(dir / "m.wat") << "(module (memory (export \"memory\") 1 512) (global (export \"g\") i32 (i32.const 1))"
                                    " (func (export \"alloc\") (param i32) (result i32) i32.const 0)"
                                    " (func (export \"seal\") (param i32) (param i32) (result i32) i32.const 3))";
    const std::string command = "wat2wasm '" + (dir / "m.wat").string() + "' -o '" + (dir / "m.wasm").string() + "'";
    // Needs wat2wasm on the search path; without it the test fails here.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir / "m.wasm", std::ios::binary);
    const std::string module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(WasmSealed::worker(kLibexec + "/tarnu-sealed-worker", module)("bytes", soon(), abort()), "\x03");
}

}  // namespace
}  // namespace tarnu
