/*
 * Checks the lookup tables of known malicious packages, from the parsing of one text up to the
 * loading of a signed-off pack folder by its manifest digest. The table tests build a table from
 * literal text and query it through one helper, comparing the answer with three ready-made kinds
 * of match. Later tests join four texts into one set, lay a delta file over it and decode
 * compressed streams. The last group writes a complete pack into a temporary folder, spoils it in
 * one way at a time and compares the exact refusal text, so a changed wording in the loader shows
 * up here.
 */
#include "repo/knownbad/known_bad_packages.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>
#include <fstream>

#include "core/foundation/hex_text.h"
#include "platform/log.h"
#include "platform/lzfse.h"
#include "packs/bundled/bundled_packs.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using E = KnownBadPackages::Ecosystem;
using Match = KnownBadPackages::Match;
using Table = KnownBadPackages::Table;
namespace fs = std::filesystem;

// The two flags default to false, so a plain call asks about one exact version, or about a bare
// name when the version is nullopt.
std::optional<Match> hit(const Table& table, std::string_view name, std::optional<std::string_view> version,
                         bool unpinned = false, bool intervening = false) {
    return table.match(name, version, unpinned, intervening);
}

// These three stand for the possible answers and are filled by position: the first member is true
// for a match on the whole name, the last for a match that could not be confirmed. A whole-name
// answer carries no advisory, even where its row has one.
const Match whole{true, std::nullopt, false};
Match confirmed(std::optional<std::string> advisory = std::nullopt) { return {false, std::move(advisory), false}; }
Match unconfirmed(std::optional<std::string> advisory = std::nullopt) { return {false, std::move(advisory), true}; }

TEST(KnownBadTable, SortsUnsortedTextsAndKeepsTheLastLineOfAName) {
    // The name "a" occurs twice, first as a whole-name row and then with one version. The later
    // row replaces the earlier one, which is why 2.0.0 finds nothing and the count is 2 rather
    // than 3.
    const Table table("a\na\t1.0.0\nb\n", E::npm);
    EXPECT_EQ(table.count(), 2u);
    EXPECT_EQ(hit(table, "a", "2.0.0"), std::nullopt);
    EXPECT_EQ(hit(table, "a", "1.0.0"), confirmed());
    EXPECT_EQ(hit(table, "b", "9.9.9"), whole);
}

TEST(KnownBadTable, SortedTextsAreUsedAsTheyAre) {
    const std::string text = "# origin, x\nab\nabc\t1.0.0\nb\n";
    const Table table(text, E::npm);
    EXPECT_EQ(table.bytes(), text);
    // The offsets point at the first byte of each row and leave out the header: the header takes
    // 12 bytes with its line break, "ab" adds 3 to reach 15, and the "abc" row adds 10 to reach
    // 25.
    EXPECT_EQ(std::vector<std::uint32_t>(table.starts().begin(), table.starts().end()), (std::vector<std::uint32_t>{12, 15, 25}));
    EXPECT_EQ(hit(table, "ab", "1"), whole);
    // "a" is only a prefix of the stored "ab", so a lookup that stopped comparing at the end of
    // the shorter name would wrongly hit.
    EXPECT_EQ(hit(table, "a", "1"), std::nullopt);
}

TEST(KnownBadTable, LineBreaksCommentsAndSpelling) {
    // The carriage return must not stick to the last field of a row, or "1.0.0" and "y" would no
    // longer compare equal.
    const Table crlf("# comment\r\nx\t1.0.0\r\ny\r\n", E::npm);
    EXPECT_EQ(hit(crlf, "x", "1.0.0"), confirmed());
    EXPECT_EQ(hit(crlf, "y", "1.0.0"), whole);
    // A header line is no row, so its text cannot be found as a package name.
    EXPECT_EQ(hit(crlf, "# comment", std::nullopt), std::nullopt);

    const Table pypi("foo-bar\n", E::pypi);
    // Here the stored name is already in normal form and the query is the one that gets folded:
    // upper case becomes lower case and the underscore a hyphen.
    EXPECT_EQ(hit(pypi, "Foo_Bar", "1.0"), whole);
    const Table rewritten("Foo.Bar\t1.0\n", E::pypi);
    // A name not in normal form forces the text to be rewritten, so the stored bytes differ from
    // the input, unlike the sorted npm text in the test above.
    EXPECT_EQ(rewritten.bytes(), "foo-bar\t1.0\n");
    EXPECT_EQ(hit(rewritten, "foo-bar", "1.0"), confirmed());
    const Table crates("Serde_Json\n", E::crates);
    EXPECT_EQ(hit(crates, "serde-json", "1.0.0"), whole);
    const Table go("example.com/m\t1.2.3\n", E::go);
    // Go versions are written with a leading "v" by the caller but without it in the row, and both
    // must meet.
    EXPECT_EQ(hit(go, "example.com/m", "v1.2.3"), confirmed());
}

TEST(KnownBadTable, SecurityPlaceholders) {
    const Table table("evil\nlisted\t2.0.0\n", E::npm);
    // The version 0.0.1-security is npm's placeholder for a name taken over after removal, so even
    // a whole-name row must not report it. A different version with the same ending, asked of a
    // row that lists versions, still gives an unconfirmed match.
    EXPECT_EQ(hit(table, "evil", "0.0.1-security"), std::nullopt);
    EXPECT_EQ(hit(table, "listed", "1.0.0-security"), unconfirmed());
}

TEST(KnownBadTable, VersionsAndRanges) {
    // One row of text and one query. The tab-separated fields are name, versions, ranges and
    // advisory, and an empty field keeps its tabs so that the later ones stay in place.
    struct C {
        std::string line;
        std::optional<std::string> version;
        bool unpinned, intervening;
        std::optional<Match> expected;
    };
    // ".." leaves out the upper bound and "..=" includes it, so 2.0.0 is outside 1.0.0..2.0.0 but
    // inside 1.0.0..=2.0.0. A range from 0 without an end, or a row with neither versions nor
    // ranges, counts as the whole name. With versions 1.0.0,3.0.0 and the range 0..?, 4.0.0 lies
    // past the last listed version and is unconfirmed, while 2.0.0 lies between them and is
    // reported only with the intervening flag. A bound that is no version, such as "x", also
    // lowers the answer to unconfirmed.
    const std::vector<C> cases = {
        {"p\t\t1.0.0..2.0.0\tA", "2.0.0", false, false, std::nullopt},
        {"p\t\t1.0.0..2.0.0\tA", "1.9.9", false, false, confirmed("A")},
        {"p\t\t1.0.0..2.0.0\tA", "0.9.0", false, false, std::nullopt},
        {"p\t\t1.0.0..=2.0.0\tA", "2.0.0", false, false, confirmed("A")},
        {"p\t\t1.0.0..\tA", "7.0.0", false, false, confirmed("A")},
        {"p\t\t0..\tA", "7.0.0", false, false, whole},
        {"p\t1.0.0\t\tA", "not a version", false, false, unconfirmed("A")},
        {"p\t1.0.0\t\tA", "1.0.0", false, false, confirmed("A")},
        {"p\t1.0.0\t\tA", std::nullopt, false, false, std::nullopt},
        {"p\t\t1.0.0..2.0.0\tA", std::nullopt, true, false, unconfirmed("A")},
        {"p\t\t1.0.0..\tA", std::nullopt, true, false, confirmed("A")},
        {"p\t1.0.0,3.0.0\t0..?\tA", "4.0.0", false, false, unconfirmed("A")},
        {"p\t1.0.0,3.0.0\t0..?\tA", "2.0.0", false, false, std::nullopt},
        {"p\t1.0.0,3.0.0\t0..?\tA", "2.0.0", false, true, unconfirmed("A")},
        {"p\t1.0.0,3.0.0\t0..?\tA", "0.5.0", false, true, std::nullopt},
        {"p\t\t1.0.0..x\tA", "1.5.0", false, false, unconfirmed("A")},
        {"p\t\t\tA", "1.0.0", false, false, whole},
    };
    for (const C& c : cases) {
        // The row gets its line break here, and a new table per case keeps the rows, which share
        // the name "p", from replacing one another.
        const Table table(c.line + "\n", E::npm);
        EXPECT_EQ(hit(table, "p", c.version, c.unpinned, c.intervening), c.expected) << c.line << " @ " << c.version.value_or("-");
    }
}

TEST(KnownBadPackages, CombiningBaseAndAdded) {
    // The stronger answer wins whichever side it stands on: whole name before confirmed, confirmed
    // before unconfirmed, and anything before nothing. The winner brings its own advisory along.
    EXPECT_EQ(KnownBadPackages::combine(confirmed("A"), unconfirmed("B")), confirmed("A"));
    EXPECT_EQ(KnownBadPackages::combine(unconfirmed("A"), confirmed("B")), confirmed("B"));
    EXPECT_EQ(KnownBadPackages::combine(std::nullopt, confirmed("B")), confirmed("B"));
    EXPECT_EQ(KnownBadPackages::combine(whole, confirmed("B")), whole);
    EXPECT_EQ(KnownBadPackages::combine(confirmed("A"), whole), whole);
}

TEST(KnownBadPackages, EpochOriginAndCount) {
    const KnownBadPackages tables("# OSV lists, snapshot\nevil\n", "", "", "go.mod/x\n");
    // The origin is the header text up to its first comma, without the comment sign.
    EXPECT_EQ(tables.origin(), "OSV lists");
    EXPECT_EQ(tables.count(), 2);
    EXPECT_TRUE(tables.isComplete());
    // The epoch hashes the four texts in a fixed order, each led by its ecosystem and byte length.
    // "# OSV lists, snapshot" and "evil" with their line breaks are 22 + 5 = 27 bytes. The lengths
    // keep text moved from one table to the next from giving the same hash, and a change in this
    // layout changes each computed epoch.
    std::string all = "npm:27:# OSV lists, snapshot\nevil\npypi:0:crates:0:go:9:go.mod/x\n";
    std::uint8_t sum[32];
    SHA256(reinterpret_cast<const std::uint8_t*>(all.data()), all.size(), sum);
    EXPECT_EQ(tables.knowledgeEpoch(), HexText::lowercase(std::span<const std::uint8_t>(sum, 32)));
    EXPECT_EQ(KnownBadPackages::empty().count(), 0);
    EXPECT_EQ(KnownBadPackages::parseEcosystem("crates"), E::crates);
    // The ecosystem is spelt "crates"; the tool's name is not accepted as another spelling.
    EXPECT_EQ(KnownBadPackages::parseEcosystem("cargo"), std::nullopt);
}

TEST(KnownBadPackages, DeltaRowsAndTheCurrentTables) {
    testing::TempDir dir;
    KnownBadDelta::File file(dir / "delta.json", [](const std::string&) {});
    // The built tables are kept for the process by epoch and delta digest: an epoch of its own per run
    // makes a repeated run build them again.
    static int runs = 0;
    const std::string epoch = "base-epoch-" + std::to_string(++runs);
    // Passing an epoch replaces the computed hash, which lets the checks below compare against a
    // known string.
    const KnownBadPackages base("listed\t1.0.0\t\tBASE\n", "", "", "", epoch);
    auto baseFn = [&] { return base; };
    // No delta has been written yet, so the base comes back with its epoch unchanged.
    EXPECT_EQ(KnownBadPackages::current(file, baseFn).knowledgeEpoch(), epoch);

    file.write(R"({"schema":"tarnu-known-bad-packages-delta/v1","generatedAt":"2025-01-01T00:00:00Z",
        "base":{"commit":"abcdef1","date":"2025-01-01"},
        "npm":[{"name":"fresh","versions":"","ranges":"","advisory":""}],
        "pypi":[{"name":"Py_Bad","versions":"2.0","ranges":"","advisory":"MAL-9"}]})");
    const auto delta = *file.current();
    // The build counter belongs to the process and other tests may have moved it, so only the
    // difference from this reading is checked.
    const std::int64_t before = KnownBadPackages::deltaBuilds();
    const auto tables = KnownBadPackages::current(file, baseFn);
    EXPECT_EQ(tables.knowledgeEpoch(), epoch + "+delta:" + delta.digest);
    EXPECT_EQ(tables.match(E::npm, "fresh", "1.0.0", false, false), whole);
    // Delta names are folded like table names, so the row written as "Py_Bad" answers for
    // "py-bad".
    EXPECT_EQ(tables.match(E::pypi, "py-bad", "2.0", false, false), confirmed("MAL-9"));
    EXPECT_EQ(tables.match(E::npm, "listed", "1.0.0", false, false), confirmed("BASE"));
    EXPECT_EQ(tables.count(), 3);
    // Asking again with the same base epoch and delta digest must reuse the kept tables, which the
    // counter shows by having risen by one and not two.
    KnownBadPackages::current(file, baseFn);
    EXPECT_EQ(KnownBadPackages::deltaBuilds(), before + 1);
    // This call takes no base, so its epoch starts from the shipped one and not from the test's
    // own.
    EXPECT_EQ(KnownBadPackages::currentEpoch(file), KnownBadPackages::shippedKnowledgeEpoch() + "+delta:" + delta.digest);

    // A JSON array is not a delta object. The base rows stay usable, but the epoch says "unread",
    // the set counts as incomplete, and rows of the earlier delta such as "fresh" must be gone.
    file.write("[]");
    const auto unread = KnownBadPackages::current(file, baseFn);
    EXPECT_EQ(unread.knowledgeEpoch(), epoch + "+delta:unread");
    EXPECT_FALSE(unread.isComplete());
    EXPECT_EQ(unread.match(E::npm, "fresh", "1.0.0", false, false), std::nullopt);
    EXPECT_EQ(KnownBadPackages::epoch("e", std::nullopt), "e");
}

TEST(KnownBadPackages, LzfseDecodeContract) {
    // A ten-byte stream still gets a buffer of 65536 bytes, so tiny inputs do not start with a
    // tiny buffer.
    EXPECT_EQ(KnownBadPackages::lzfseInitialCapacity(10), 65536u);
    EXPECT_EQ(KnownBadPackages::lzfseDecode({}), std::string());
    const std::string text(300000, 'q');  // far beyond the first buffer
    const auto stream = lzfse::encodeLZVN(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // One repeated letter shrinks strongly. The limit makes sure the stream is small beside the
    // 300000 bytes it expands to, so the decoder really has to enlarge its output.
    ASSERT_LT(stream.size(), 16384u);
    EXPECT_EQ(KnownBadPackages::lzfseDecode(stream), text);
    auto broken = stream;
    // Losing the last six bytes removes the end of the stream. The decoder must then answer with
    // no value, not with the part it managed to decode.
    broken.resize(broken.size() - 6);
    EXPECT_EQ(KnownBadPackages::lzfseDecode(broken), std::nullopt);
}

// A pack folder made the way the build makes it.
struct FixturePack {
    testing::TempDir dir;
    // Lowercase SHA-256 of the manifest, which the loader takes as the proof that this is the
    // expected pack.
    std::string digest;

    // The texts are given in the order npm, pypi, crates, go, and there may be at most four, since
    // each index picks a format name. Place and ending can be changed to build packs that break
    // the path rules while their sizes and hashes remain right.
    explicit FixturePack(const std::vector<std::string>& texts, const std::string& place = "rules/",
                         const std::string& ending = ".lzfse") {
        static const char* formats[] = {"osv-mal-npm", "osv-mal-pypi", "osv-mal-crates", "osv-mal-go"};
        std::string files, baseline;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const auto bytes = lzfse::encodeLZVN(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(texts[i].data()), texts[i].size()));
            const std::string body(bytes.begin(), bytes.end());
            const std::string path = place + formats[i] + ending;
            fs::create_directories(dir / "tarnu.known-bad-packages" / place);
            dir.write("tarnu.known-bad-packages/" + path, body, 0644);
            // Size and hash describe the compressed bytes as they lie on disk, not the text inside
            // them.
            files += std::string(files.empty() ? "" : ",") + R"({"path":")" + path + R"(","size":)" +
                     std::to_string(body.size()) + R"(,"sha256":")" + sha(body) + "\"}";
            baseline += std::string(baseline.empty() ? "" : ",") + R"({"format":")" + formats[i] + R"(","file":")" + path + "\"}";
        }
        // The pack's one rule and its English texts, which every pack carries.
        const std::string strings = R"({"malicious-package":"A known malicious package","pack.name":"Known-bad packages"})";
        dir.write("tarnu.known-bad-packages/strings/en.json", strings, 0644);
        // This entry starts with a comma without asking, so it relies on at least one table having
        // been added before it.
        files += R"(,{"path":"strings/en.json","size":)" + std::to_string(strings.size()) + R"(,"sha256":")" +
                 sha(strings) + "\"}";
        const std::string manifest = R"({"apiVersion":2,"id":"tarnu.known-bad-packages","version":"1.0.0","minCoreVersion":"1.0.0",)"
                                     R"("catalogVersion":2,"license":"Apache-2.0","files":[)" + files +
                                     R"(],"contributes":{"repo.snapshot":{"baseline":[)" + baseline +
                                     R"(]}},"rules":["malicious-package"],"maxRisk":"high","strings":["en"]})";
        dir.write("tarnu.known-bad-packages/manifest.json", manifest, 0644);
        // The hash is taken over the same string that was just written. A later change to the
        // manifest file makes the pack refuse to load with this digest.
        digest = sha(manifest);
    }
    static std::string sha(const std::string& bytes) {
        std::uint8_t sum[32];
        SHA256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), sum);
        return HexText::lowercase(std::span<const std::uint8_t>(sum, 32));
    }
};

TEST(KnownBadPackages, LoadsTheShippedPack) {
    // The three header-only texts add no names but keep those tables from being empty, which the
    // loader would treat as a failure.
    FixturePack pack({"# OSV feed, x\nevil\nlisted\t1.0.0\n", "# none\n", "# none\n", "# none\n"});
    // The capture has to exist before the load, because the line it checks is logged during
    // loading.
    log::Capture capture;
    const auto [tables, transient] = KnownBadPackages::loadBundled(pack.dir.path(), pack.digest);
    EXPECT_FALSE(transient);
    // A shipped pack takes its manifest digest as the epoch, not the hash over the four texts.
    EXPECT_EQ(tables.knowledgeEpoch(), pack.digest);
    EXPECT_TRUE(tables.isComplete());
    EXPECT_EQ(tables.count(), 2);
    EXPECT_TRUE(tables.isMalicious(E::npm, "evil", std::nullopt));
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message, "known-bad package lists from OSV feed: 2 names");
}

TEST(KnownBadPackages, UnusableShippedPacks) {
    FixturePack pack({"evil\n", "", "", ""});
    struct C {
        std::string name;
        std::optional<fs::path> folder;
        std::optional<std::string> digest;
        std::string epoch;
        std::string reason;
    };
    // Sixty-four hexadecimal digits have the length of a SHA-256 digest, so this value fails by
    // not matching and not by its shape.
    const std::string other(64, 'a');
    // The epoch follows the digest the build expects, whether the folder is absent or refused, and
    // falls back to a fixed word when the build has none. A pack found without an expected digest
    // is refused just like one with a wrong digest.
    for (const C& c : std::vector<C>{
             {"no pack", pack.dir / "missing", pack.digest, "unavailable:" + pack.digest, "not found in the app"},
             {"unshipped", pack.dir / "missing", std::nullopt, "unavailable:unshipped-known-bad-packages", "not found in the app"},
             {"unshipped, with a pack", pack.dir.path(), std::nullopt, "unavailable:unshipped-known-bad-packages",
              "refused: manifest.json: fileMismatch (not a manifest this build shipped)"},
             {"other digest", pack.dir.path(), other, "unavailable:" + other,
              "refused: manifest.json: fileMismatch (not a manifest this build shipped)"},
         }) {
        // A new capture per case keeps the count of messages at one.
        log::Capture capture;
        const auto [tables, transient] = KnownBadPackages::loadBundled(c.folder, c.digest);
        EXPECT_EQ(tables.knowledgeEpoch(), c.epoch) << c.name;
        EXPECT_EQ(tables.unavailable(), c.reason) << c.name;
        EXPECT_FALSE(tables.isComplete());
        ASSERT_EQ(capture.entries().size(), 1u);
        EXPECT_EQ(capture.entries()[0].message, "known-bad package tables " + c.reason + "; malicious-dependency check is off");
    }
    // Empty tables decompress to nothing, so the first one fails.
    const auto [empty, transient] = KnownBadPackages::loadBundled(pack.dir.path(), pack.digest);
    // The npm table has a row and decodes, so the reason names pypi, the next in order.
    EXPECT_EQ(empty.unavailable(), "pypi table could not be decompressed");
    EXPECT_EQ(KnownBadPackages::shippedEpochFor(std::nullopt), "unshipped-known-bad-packages");
}

TEST(KnownBadPackages, TamperedAndLinkedFilesAreRefused) {
    // Each case spoils a fresh pack; the reason is the pack reader's refusal.
    struct C {
        std::string name;
        std::function<void(FixturePack&)> spoil;
        std::string reason;
        // No case sets this, so each refusal below is expected to be lasting and not worth another
        // try.
        bool transient = false;
    };
    const std::string folder = "tarnu.known-bad-packages";
    const std::string npm = folder + "/rules/osv-mal-npm.lzfse";
    for (const C& c : std::vector<C>{
             {"a table changed",
              [&](FixturePack& p) {
                  std::string body = testing::readFile(p.dir / npm);
                  // Flipping one bit keeps the size the same, so only the hash can catch the
                  // change.
                  body[body.size() - 5] ^= 1;
                  p.dir.write(npm, body, 0644);
              },
              "refused: files[0].sha256: fileMismatch (rules/osv-mal-npm.lzfse)"},
             {"a table grown",
              [&](FixturePack& p) { p.dir.write(npm, testing::readFile(p.dir / npm) + "x", 0644); },
              "refused: rules/osv-mal-npm.lzfse: fileMismatch (31 > 30)"},
             {"a table is a link",
              [&](FixturePack& p) {
                  fs::remove(p.dir / npm);
                  // The link points at nothing, yet the expected error is 40, which on Linux is
                  // ELOOP, and not 2 for a missing file. That shows the link itself is refused and
                  // not followed.
                  fs::create_symlink(p.dir / "elsewhere", p.dir / npm);
              },
              "refused: rules/osv-mal-npm.lzfse: notRegularFile (errno 40)"},
             {"a table gone", [&](FixturePack& p) { fs::remove(p.dir / npm); },
              "refused: rules/osv-mal-npm.lzfse: fileMissing (errno 2)"},
             // A pack folder without its manifest is a refused pack, not a
             // missing one.
             {"the manifest gone", [&](FixturePack& p) { fs::remove(p.dir / folder / "manifest.json"); },
              "refused: manifest.json: fileMissing (errno 2)"},
             {"the pack folder is a link",
              [&](FixturePack& p) {
                  fs::rename(p.dir / folder, p.dir / "real");
                  // The link leads to the untouched pack, so its contents would pass. Error 20 is
                  // ENOTDIR on Linux: the folder must be a real directory.
                  fs::create_symlink(p.dir / "real", p.dir / folder);
              },
              "refused: .: fileMissing (pack directory unreadable (errno 20))"},
         }) {
        FixturePack pack({"evil\n", "# n\n", "# n\n", "# n\n"});
        c.spoil(pack);
        const auto [tables, transient] = KnownBadPackages::loadBundled(pack.dir.path(), pack.digest);
        EXPECT_EQ(tables.unavailable(), c.reason) << c.name;
        EXPECT_EQ(transient, c.transient) << c.name;
    }
}

// Tables only in places the pack format allows, as compressed tables.
TEST(KnownBadPackages, TablesOutsideTheirPlaceAreRefused) {
    // The folder "baseline/" is refused while the file list is checked, before the role of the
    // file matters.
    FixturePack pack({"evil\n", "# n\n", "# n\n", "# n\n"}, "baseline/");
    EXPECT_EQ(KnownBadPackages::loadBundled(pack.dir.path(), pack.digest).first.unavailable(),
              "refused: files[0].path: fileNotAllowed (baseline/osv-mal-npm.lzfse)");
    // Here the folder is allowed, so the file list passes and the refusal comes from the baseline
    // entry, which demands the compressed ending.
    FixturePack tsv({"evil\n", "# n\n", "# n\n", "# n\n"}, "rules/", ".tsv");
    EXPECT_EQ(KnownBadPackages::loadBundled(tsv.dir.path(), tsv.digest).first.unavailable(),
              "refused: contributes.repo.snapshot.baseline[0].file: fileNotAllowed (rules/osv-mal-npm.tsv is not a lzfse file)");
}

TEST(KnownBadPackages, TheBuiltPackMatchesItsData) {
    const auto [tables, transient] =
        KnownBadPackages::loadBundled(BundledPacks::directory(), BundledPacks::manifestDigest(KnownBadPackages::packID));
    // Without a shipped pack the load above merely returns unavailable tables, so the test can
    // still leave here before checking any data.
    if (!BundledPacks::manifestDigest(KnownBadPackages::packID)) GTEST_SKIP() << "this build shipped no known-bad pack";
    ASSERT_TRUE(tables.isComplete()) << tables.unavailable().value_or("");
    // The number and the names below are tied to the shipped lists and have to be updated together
    // with them.
    EXPECT_EQ(tables.count(), 10647);
    EXPECT_EQ(tables.knowledgeEpoch(), KnownBadPackages::shippedKnowledgeEpoch());
    EXPECT_EQ(tables.match(E::npm, "@aa-techops-ui/ping-authentication", "9.9.9", false, false), whole);
    EXPECT_EQ(tables.match(E::npm, "@acitons/artifact", "4.0.13", false, false), confirmed());
    // Only the listed version may hit; the very next patch release of the same name must not.
    EXPECT_EQ(tables.match(E::npm, "@acitons/artifact", "4.0.14", false, false), std::nullopt);
    EXPECT_EQ(tables.match(E::npm, "@aa-techops-ui/ping-authentication", "0.0.1-security", false, false), std::nullopt);
}

}  // namespace
}  // namespace tarnu
