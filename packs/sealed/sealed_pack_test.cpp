/*
 * Checks how a pack folder becomes a sealed pack and how the answers of several channels become
 * one verdict byte. The first tests write a folder whose manifest matches its files, load it at a
 * chosen trust tier and ask SealedPack for the sealed pack, the YARA source or a rule name. The
 * last two hand plain lambdas to SealedPack::combined as channel workers, so they need neither a
 * folder nor a helper. Refusals are compared by their full PackError text, so rewording a message
 * breaks these tests.
 */
#include "packs/sealed/sealed_pack.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "packs/format/file_list.h"
#include "packs/format/pack_error.h"
#include "packs/validator/pack_validator.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

// Two lowercase hex digits per byte, high half first: 0xAF becomes "af".
std::string sha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// A YARA pack folder: rules evil-loader (symbol 2) and other (symbol 3).
std::string writePack(const testing::TempDir& dir, const std::string& yara, const std::string& capabilities,
                      const std::string& risk = "low") {
    const std::string strings = R"({"evil-loader":"Evil loader","other":"Other"})";
    dir.write("pack/rules/a.yar", yara);
    dir.write("pack/strings/en.json", strings);
    // Size and digest come from the same strings that were written above, so the manifest agrees
    // with the folder whatever YARA text a test passes.
    const auto entry = [](const std::string& path, const std::string& bytes) {
        return R"({"path":")" + path + R"(","size":)" + std::to_string(bytes.size()) + R"(,"sha256":")" +
               sha256(bytes) + R"("})";
    };
    const std::string manifest =
        R"({"apiVersion":2,"id":"com.example.pack","version":"1.0.0","minCoreVersion":"1.0.0","catalogVersion":2,)"
        R"("license":"MIT","files":[)" + entry("rules/a.yar", yara) + "," + entry("strings/en.json", strings) +
        R"(],"capabilities":)" + capabilities + R"(,"rules":["evil-loader","other"],"symbols":{"2":"evil-loader","3":"other"},)"
        R"("contributes":{"file.settled":{"yara":["rules/a.yar"]}},"strings":["en"],"maxRisk":")" + risk + R"("})";
    dir.write("pack/manifest.json", manifest);
    return (dir / "pack").string();
}

// Checks the folder as it is now and keeps the resulting digest in the activation. A pack loaded
// here goes on describing the old content after writePack runs again, which the changed-folder
// test relies on.
LoadedPack load(const std::string& folder, TrustTier tier) {
    const auto files = FileList::read(folder, PackLimits::standard());
    auto pack = PackValidator::check(files, *SemVer::make("1.0.8"), PackLimits::standard(), false,
                                     PackValidator::QueryCheck::passed(), {});
    const PackKey key = *PackKey::make(CatalogID::public_(), *PackID::make("com.example.pack"));
    return LoadedPack{key, tier, folder, pack, PackActivation{key, pack.digest, 1, Uuid{}}};
}

// The paths need not exist: the tests build a sealed pack from them but do not call its worker.
const SealedPack::Helpers kHelpers{"/nonexistent/w", "/nonexistent/r", "/nonexistent/y"};

// Folds the three outcomes of SealedPack::of into one string: a sealed pack, nothing to run, or
// the text of the PackError. Other exceptions pass through and fail the test.
std::string refusal(const LoadedPack& pack) {
    try {
        const auto sealed = SealedPack::of(pack, kHelpers);
        return sealed ? "sealed" : "none";
    } catch (const PackError& error) {
        return error.description();
    }
}

// YARA identifiers cannot hold a hyphen, so evil_loader here has to be matched to the manifest's
// evil-loader.
const std::string kYara = "rule evil_loader { condition: true }\nrule other { condition: false }\n";

// The same folder is refused as untrusted and accepted as trusted, so the tier alone decides the
// first two results.
TEST(SealedPack, TrustAndAChangedFolder) {
    testing::TempDir dir;
    const auto folder = writePack(dir, kYara, R"(["yara.bytes"])");
    EXPECT_EQ(refusal(load(folder, TrustTier::untrusted)),
              "capabilities: unknownCapability (sealed, regex.bytes and yara.bytes need a trusted pack)");
    const LoadedPack trusted = load(folder, TrustTier::trusted);
    const auto sealed = SealedPack::of(trusted, kHelpers);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->channels, std::vector<SealedPack::Channel>{SealedPack::Channel::yara});
    // Only maxRisk differs, so the folder is still a well-formed pack. The refusal comes from
    // comparing it with what was loaded earlier.
    writePack(dir, kYara, R"(["yara.bytes"])", "medium");
    EXPECT_EQ(refusal(trusted), ".: fileMismatch (the pack changed after it was loaded)");
}

// The rules and symbols of the source run in parallel: index 0 pairs evil_loader with 2, index 1
// pairs other with 3.
TEST(SealedPack, YaraIdentifiersAndSymbols) {
    testing::TempDir dir;
    const LoadedPack pack = load(writePack(dir, kYara, R"(["yara.bytes"])"), TrustTier::trusted);
    const auto source = SealedPack::yaraSource(pack.pack, FileList::read(pack.directory, PackLimits::standard()).contents);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->rules, (std::vector<std::string>{"evil_loader", "other"}));
    EXPECT_EQ(source->symbols, (std::vector<std::uint8_t>{2, 3}));
    EXPECT_EQ(SealedPack::rule(2, pack), "evil-loader");
    // 0 and 1 are verdicts without a rule, and 9 is missing from the manifest's symbol table.
    for (const std::uint8_t none : {0, 1, 9}) EXPECT_EQ(SealedPack::rule(none, pack), std::nullopt);
}

TEST(SealedPack, TheJoinedSourceLimit) {
    testing::TempDir dir;
    const LoadedPack pack = load(writePack(dir, kYara, R"(["yara.bytes"])"), TrustTier::trusted);
    // The second file exists only in this copy and in the contents map below. yaraSource takes its
    // bytes from that map, so nothing has to be written to disk.
    ValidatedPack twoFiles = pack.pack;
    twoFiles.contributions.front().yaraFiles = {"rules/a.yar", "rules/b.yar"};
    // Fills a trailing comment with x up to exactly `size` bytes, so the text stays valid YARA.
    // `size` must not be below the length of the rule text, or the unsigned subtraction wraps.
    const auto padded = [](const std::string& rule, std::size_t size) {
        std::string text = "rule " + rule + " { condition: true }\n//";
        text += std::string(size - text.size(), 'x');
        return text;
    };
    for (const auto& [total, expected] : {std::pair{524'288, "ok"},
                                          std::pair{524'289, "rules/b.yar: oversized (the pack's YARA source joined is over 524288 bytes)"}}) {
        // The files are joined with one byte between them, hence the extra 1 taken off the second.
        // For 524288 that gives 262144 + 1 + 262143, exactly at the limit; for 524289 the second
        // file is one byte longer and the pack is refused.
        const std::size_t first = 262'144;
        const std::map<std::string, std::shared_ptr<const PackBytes>> contents{
            {"rules/a.yar", PackBytes::copying(padded("evil_loader", first))},
            {"rules/b.yar", PackBytes::copying(padded("other", static_cast<std::size_t>(total) - first - 1))}};
        std::string got = "ok";
        try {
            SealedPack::yaraSource(twoFiles, contents);
        } catch (const PackError& error) {
            got = error.description();
        }
        EXPECT_EQ(got, expected) << total;
    }
}

// Runs three fake channels through the combined worker. A failed part, a part answering 1, a
// two-byte answer and a symbol outside the part's own list (7) each turn the whole verdict into 1,
// even beside a valid symbol.
TEST(SealedPack, CombiningTheParts) {
    const auto answer = [](std::optional<std::string> out) {
        return [out](std::string_view, Instant, std::shared_ptr<SealedRun::Abort>) { return out; };
    };
    // Built by count, because a "\0" literal would convert to an empty string instead of one zero
    // byte.
    const std::string b0(1, '\0');
    // "late" is listed first in the rules, so its symbol 5 wins over 3.
    const std::vector<SealedPack::RuleSymbol> order{{"late", 5}, {"early", 3}};
    struct Case {
        std::vector<std::optional<std::string>> answers;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {{b0, b0, b0}, 0},
        {{b0, "\x05", "\x03"}, 5},
        {{b0, "\x03", b0}, 3},
        {{b0, "\x01", "\x03"}, 1},
        {{b0, "\x05\x05", b0}, 1},
        {{b0, std::nullopt, b0}, 1},
        {{"\x07", b0, b0}, 1},
    };
    for (const auto& c : cases) {
        std::vector<SealedPack::Part> parts;
        const SealedPack::Channel channels[] = {SealedPack::Channel::sealed, SealedPack::Channel::regex,
                                                SealedPack::Channel::yara};
        for (std::size_t i = 0; i < 3; ++i) parts.push_back({channels[i], answer(c.answers[i]), {5, 3}});
        const auto worker = SealedPack::combined(parts, order);
        // The expected value is built as a one-byte string as well, so a verdict of 0 is told
        // apart from an empty answer.
        EXPECT_EQ(worker("x", ContinuousClock::now(), SealedRun::Abort::make()),
                  std::string(1, static_cast<char>(c.expected)));
    }
}

// Both parts register a handler on the stop signal they are given, and both must see the caller's
// kill.
TEST(SealedPack, ACallerStopReachesEveryPart) {
    // Atomic because the parts run on threads of their own.
    std::atomic<int> killed{0};
    const auto part = [&](std::string_view, Instant, std::shared_ptr<SealedRun::Abort> abort) {
        abort->on([&](SealedRun::Stop stop) {
            if (stop == SealedRun::Stop::kill) ++killed;
        });
        return std::optional<std::string>(std::string(1, '\0'));
    };
    const auto worker = SealedPack::combined(
        {{SealedPack::Channel::regex, part, {2}}, {SealedPack::Channel::yara, part, {2}}}, {{"a", 2}});
    const auto abort = SealedRun::Abort::make();
    // Raised before the worker starts, so the stop must also reach parts that register their
    // handlers afterwards.
    abort->raise(SealedRun::Stop::kill);
    worker("x", ContinuousClock::now(), abort);
    EXPECT_EQ(killed.load(), 2);
}

}  // namespace
}  // namespace tarnu
