/*
 * Exercises the strict decoder on JSON held in memory, then the file on disk inside a temporary
 * folder. The documents are put together as raw text by small builders, so a case can carry a
 * duplicate key or a wrong type as easily as good rows. The file tests ask one object repeatedly
 * and watch it through opens(), the captured log lines and stat, so the number and order of
 * reading() and current() calls is part of what they assert.
 */
#include "repo/knownbad/known_bad_delta.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "core/foundation/hex_text.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using Case = KnownBadDelta::Refusal::Case;
using Refusal = KnownBadDelta::Refusal;
namespace fs = std::filesystem;

// The arguments go into the JSON without escaping, so callers write JSON escapes themselves:
// row("bad\\tname") puts a backslash and a t in the text, and the decoder sees a tab in the name.
std::string row(std::string_view name, std::string_view versions = "", std::string_view ranges = "",
                std::string_view advisory = "") {
    return R"({"name":")" + std::string(name) + R"(","versions":")" + std::string(versions) + R"(","ranges":")" +
           std::string(ranges) + R"(","advisory":")" + std::string(advisory) + R"("})";
}

// Without arguments this is a valid delta with two empty lists. npm, pypi and base are raw JSON
// values, so "{}" can stand where a list belongs; extra has to bring its own leading comma.
std::string doc(std::string npm = "[]", std::string pypi = "[]", std::string generatedAt = "2025-01-02T03:04:05Z",
                std::string base = R"({"commit":"abcdef1","date":"2025-01-01"})", std::string extra = "") {
    return R"({"schema":"tarnu-known-bad-packages-delta/v1","generatedAt":")" + generatedAt + R"(","base":)" + base +
           R"(,"npm":)" + npm + R"(,"pypi":)" + pypi + extra + "}";
}

std::string list(const std::vector<std::string>& rows) {
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + rows[i];
    return out + "]";
}

std::optional<Refusal> refusalOf(const std::string& bytes) {
    auto d = KnownBadDelta::decode(bytes);
    if (d) return std::nullopt;
    return d.error();
}

// Documents with two faults pin down which one is reported: schema v2 with a generatedAt of "x"
// gives schema, and a bad npm name beside a pypi value of {} gives field("npm"), so npm rows are
// judged before the shape of pypi.
TEST(KnownBadDelta, RefusalsInTheirOrder) {
    struct C {
        std::string bytes;
        std::optional<Refusal> refusal;
    };
    // The loop runs to 20000 inclusive, which makes 20001 rows, one over maxRows. The names all
    // differ and the text stays near 1.16 million bytes, under maxBytes, so neither a duplicate
    // nor the size can cause the refusal.
    const std::string bigRows = [] {
        std::vector<std::string> rows;
        for (int i = 0; i <= 20000; ++i) rows.push_back(R"({"name":"p)" + std::to_string(i) + R"(","versions":"","ranges":"","advisory":""})");
        return list(rows);
    }();
    // Accepted entries mark the edges: a commit of 40 characters passes and 41 fails, 29 February
    // passes in 2024 and fails in 2025. Names are compared as written in npm, where a and A are
    // two rows, but folded in pypi, where Foo_Bar and foo-bar are duplicates.
    const std::vector<C> cases = {
        {"", Refusal::of(Case::json)},
        {"[]", Refusal::of(Case::json)},
        {"{", Refusal::of(Case::json)},
        {doc("[]", "[]", "2025-01-02T03:04:05Z", R"({"commit":"abcdef1","date":"2025-01-01"})", R"(,"npm":[])"), Refusal::of(Case::json)},
        {doc("[]", "[]", "2025-01-02T03:04:05Z", R"({"commit":"abcdef1","date":"2025-01-01"})", R"(,"more":1)"), Refusal::of(Case::keys)},
        {R"({"schema":"tarnu-known-bad-packages-delta/v1","generatedAt":"2025-01-02T03:04:05Z","base":{"commit":"abcdef1","date":"2025-01-01"},"npm":[]})", Refusal::of(Case::keys)},
        {R"({"schema":"tarnu-known-bad-packages-delta/v2","generatedAt":"x","base":1,"npm":[],"pypi":[]})", Refusal::of(Case::schema)},
        {doc("[]", "[]", "2024-02-29T23:59:59Z"), std::nullopt},
        {doc("[]", "[]", "2025-02-29T00:00:00Z"), Refusal::of(Case::generatedAt)},
        {doc("[]", "[]", "2024-01-01T24:00:00Z"), Refusal::of(Case::generatedAt)},
        {doc("[]", "[]", "2024-01-01t00:00:00Z"), Refusal::of(Case::generatedAt)},
        {doc("[]", "[]", "2024-01-01T00:00:00z"), Refusal::of(Case::generatedAt)},
        {doc("[]", "[]", "2024-01-01T00:00:00.5Z"), Refusal::of(Case::generatedAt)},
        {doc("[]", "[]", "2024-01-01T00:00:00+00"), Refusal::of(Case::generatedAt)},
        {doc("[]", "[]", "0000-01-01T00:00:00Z"), Refusal::of(Case::generatedAt)},
        {doc("[]", "[]", "2025-01-01T00:00:00Z", R"({"commit":"abcdef","date":"2025-01-01"})"), Refusal::of(Case::base)},
        {doc("[]", "[]", "2025-01-01T00:00:00Z", R"({"commit":")" + std::string(41, 'a') + R"(","date":"2025-01-01"})"), Refusal::of(Case::base)},
        {doc("[]", "[]", "2025-01-01T00:00:00Z", R"({"commit":")" + std::string(40, 'a') + R"(","date":"2025-01-01"})"), std::nullopt},
        {doc("[]", "[]", "2025-01-01T00:00:00Z", R"({"commit":"abcdeF1","date":"2025-01-01"})"), Refusal::of(Case::base)},
        {doc("[]", "[]", "2025-01-01T00:00:00Z", R"({"commit":"abcdef1","date":"2025-13-01"})"), Refusal::of(Case::base)},
        {doc("[]", "[]", "2025-01-01T00:00:00Z", R"({"commit":"abcdef1","date":"2025-01-01","x":1})"), Refusal::of(Case::base)},
        {doc("{}"), Refusal::rows("npm")},
        {doc(bigRows), Refusal::rows("npm")},
        {doc("[]", bigRows), Refusal::rows("pypi")},
        {doc(list({row("a"), row("a")})), Refusal::field("npm")},
        {doc(list({row("a"), row("A")})), std::nullopt},
        {doc(list({row("a")}), list({row("a")})), std::nullopt},
        {doc(list({row("bad\\tname")}), "{}"), Refusal::field("npm")},
        {doc(list({row("x", "1.0\\n")})), Refusal::field("npm")},
        {doc(list({row("x\u200dy")})), Refusal::field("npm")},
        {doc(list({row("x\ue000")})), Refusal::field("npm")},
        {doc(list({row("")})), Refusal::field("npm")},
        {doc(list({R"({"name":"a","versions":1,"ranges":"","advisory":""})"})), Refusal::field("npm")},
        {doc(list({R"({"name":"a","versions":"","ranges":""})"})), Refusal::field("npm")},
        {doc("[]", list({row("Foo_Bar"), row("foo-bar")})), Refusal::field("pypi")},
        {doc("[]", list({row("ok"), row("ok\\u0000")})), Refusal::field("pypi")},
    };
    for (const C& c : cases) {
        const auto got = refusalOf(c.bytes);
        // Presence is compared by itself so that an unexpected acceptance fails too; the document
        // is cut to 200 characters because the row-limit cases run past a megabyte.
        EXPECT_EQ(got.has_value(), c.refusal.has_value()) << c.bytes.substr(0, 200);
        if (got && c.refusal) {
            EXPECT_EQ(got->text(), c.refusal->text()) << c.bytes.substr(0, 200);
        }
    }
}

TEST(KnownBadDelta, SizeLimitIsExact) {
    const std::string base = doc();
    // The padding goes before the closing brace, where JSON allows spaces: size - 1 bytes, then
    // maxBytes - size spaces, then the brace add up to exactly maxBytes.
    std::string fits = base.substr(0, base.size() - 1) + std::string(KnownBadDelta::maxBytes - base.size(), ' ') + "}";
    ASSERT_EQ(fits.size(), static_cast<std::size_t>(KnownBadDelta::maxBytes));
    EXPECT_TRUE(KnownBadDelta::decode(fits).has_value());
    EXPECT_EQ(refusalOf(fits + " ")->text(), "size");
}

TEST(KnownBadDelta, RowTextsRowsAndDigest) {
    const auto empty = KnownBadDelta::decode(doc());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->npm, "");
    EXPECT_EQ(empty->rows, 0);
    std::uint8_t sum[32];
    // An empty delta is hashed over these 13 bytes, not over nothing. The generatedAt and base of
    // doc() are not among them, so they cannot change the digest.
    const std::string thirteen = "npm:0:pypi:0:";
    SHA256(reinterpret_cast<const std::uint8_t*>(thirteen.data()), thirteen.size(), sum);
    EXPECT_EQ(empty->digest, HexText::lowercase(std::span<const std::uint8_t>(sum, 32)));

    const auto d = KnownBadDelta::decode(doc(list({row("evil"), row("bad", "1.0.0,1.0.1", "2.0.0..3.0.0", "MAL-1")}),
                                             list({row("Py_Thing", "", "", "MAL-2")})));
    ASSERT_TRUE(d);
    // A row with only a name shrinks to that name, without tabs; once another field is filled, all
    // three tabs stay, as in the pypi row below with its empty versions and ranges.
    EXPECT_EQ(d->npm, "evil\nbad\t1.0.0,1.0.1\t2.0.0..3.0.0\tMAL-1");
    EXPECT_EQ(d->pypi, "Py_Thing\t\t\tMAL-2");
    EXPECT_EQ(d->rows, 3);

    // Same rows, other generatedAt, base, key order, spacing and escapes.
    const std::string other = R"({ "pypi" : [ {"advisory":"MAL-2","ranges":"","versions":"","name":"Py\u005fThing"} ],
        "npm": [ {"name":"evil","versions":"","ranges":"","advisory":""},
                 {"name":"bad","versions":"1.0.0,1.0.1","ranges":"2.0.0..3.0.0","advisory":"MAL-1"} ],
        "base": {"date":"2020-02-02","commit":"0123456789"}, "generatedAt":"2020-02-02T00:00:00Z",
        "schema":"tarnu-known-bad-packages-delta/v1" })";
    EXPECT_EQ(KnownBadDelta::decode(other), d);
    const auto swapped = KnownBadDelta::decode(doc(list({row("bad", "1.0.0,1.0.1", "2.0.0..3.0.0", "MAL-1"), row("evil")}),
                                                   list({row("Py_Thing", "", "", "MAL-2")})));
    ASSERT_TRUE(swapped);
    // Row order counts: the same three rows with the npm pair exchanged give another digest.
    EXPECT_NE(swapped->digest, d->digest);
}

// Log capture whose state sits behind shared pointers, so copies of the sink and this object work
// on the same list.
struct Lines {
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    KnownBadDelta::File::Log sink() const {
        return [l = lines, m = lock](const std::string& line) {
            std::lock_guard g(*m);
            l->push_back(line);
        };
    }
};

// Members are built in the order written: path needs dir, and file needs path and lines. The two
// folders under dir are not made here, so the first write has to create them.
class DeltaFile : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path path = dir / "Support" / "Tarnu" / KnownBadDelta::fileName;
    Lines lines;
    KnownBadDelta::File file{path, lines.sink()};
};

TEST_F(DeltaFile, AbsentUsableAndReadOncePerStamp) {
    EXPECT_TRUE(file.reading().absent());
    file.write(doc(list({row("evil")})));
    EXPECT_EQ(testing::modeOf(path), 0600u);
    EXPECT_EQ(testing::modeOf(path.parent_path()), 0700u);
    ASSERT_TRUE(file.current());
    EXPECT_EQ(file.current()->npm, "evil");
    // Two current() calls cost one open, because the second is answered from the cache; the absent
    // reading before them opened nothing.
    EXPECT_EQ(file.opens(), 1);
    file.write(doc(list({row("worse")})));  // a new inode
    EXPECT_EQ(file.current()->npm, "worse");
    EXPECT_EQ(file.opens(), 2);
    EXPECT_TRUE(lines.lines->empty());
    EXPECT_TRUE(file.remove());
    EXPECT_TRUE(file.reading().absent());
    EXPECT_TRUE(file.remove());
}

TEST_F(DeltaFile, RefusalsAreCachedAndLoggedOnce) {
    // write() stores the bytes without decoding them, unlike adopt(), so a bad file can be planted
    // here. {} is a valid object with no members, hence keys and not json.
    file.write("{}");
    EXPECT_EQ(file.reading().unread(), KnownBadDelta::File::Unread::refused);
    EXPECT_EQ(file.reading().unread(), KnownBadDelta::File::Unread::refused);
    // A refusal is cached like a good reading, so the second call neither opens the file nor logs
    // again.
    EXPECT_EQ(file.opens(), 1);
    ASSERT_EQ(lines.lines->size(), 1u);
    EXPECT_EQ(lines.lines->at(0), "known-bad delta refused (keys); bundled lists only");
}

TEST_F(DeltaFile, LinksAndFilesOthersMayChangeAreRefused) {
    const fs::path real = dir.write("real.json", doc());
    fs::create_directories(path.parent_path());
    fs::create_symlink(real, path);
    EXPECT_EQ(file.reading().unread(), KnownBadDelta::File::Unread::refused);
    // The refusal comes before any open, so the valid delta behind the link is not read.
    EXPECT_EQ(file.opens(), 0);
    fs::remove(path);
    dir.write("Support/Tarnu/known-bad-packages-delta-v1.json", doc(), 0644);
    EXPECT_EQ(file.reading().unread(), KnownBadDelta::File::Unread::refused);
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(file.reading().unread(), KnownBadDelta::File::Unread::refused);
    ASSERT_EQ(lines.lines->size(), 3u);
    for (const auto& line : *lines.lines) EXPECT_EQ(line, "known-bad delta refused (not a plain file); bundled lists only");
}

TEST_F(DeltaFile, TransientFailuresLogOncePerRun) {
    file.write(doc());
    ::chmod(path.parent_path().c_str(), 0);  // lstat now fails with EACCES
    // A process with root rights gets through despite mode 0, and the failure could then not be
    // provoked.
    const bool enforced = ::access(path.c_str(), F_OK) != 0;
    if (!enforced) {
        ::chmod(path.parent_path().c_str(), 0700);
        GTEST_SKIP() << "permissions are not enforced for this process";
    }
    EXPECT_EQ(file.reading().unread(), KnownBadDelta::File::Unread::transient);
    // A transient failure is asked again instead of cached, but the flag that it was logged keeps
    // this second one quiet.
    EXPECT_EQ(file.reading().unread(), KnownBadDelta::File::Unread::transient);
    ::chmod(path.parent_path().c_str(), 0700);
    // A good reading ends the run of failures and clears that flag, so the next failure is logged:
    // three failures, two lines.
    EXPECT_TRUE(file.current());
    ::chmod(path.parent_path().c_str(), 0);
    EXPECT_EQ(file.reading().unread(), KnownBadDelta::File::Unread::transient);
    ::chmod(path.parent_path().c_str(), 0700);
    ASSERT_EQ(lines.lines->size(), 2u);
    EXPECT_EQ(lines.lines->at(0), "known-bad delta unreadable (stat: Permission denied); asked again next time");
}

TEST_F(DeltaFile, Adoption) {
    using C = KnownBadDelta::File::Adoption::Case;
    // Without bytes and without absent set, the file is left alone. With absent set, as in the
    // next call, the result is removed even though no file existed.
    EXPECT_EQ(file.adopt(std::nullopt, false).kind, C::kept);
    EXPECT_EQ(file.adopt(std::nullopt, true).kind, C::removed);
    EXPECT_EQ(file.adopt(doc(list({row("evil")})), false).kind, C::written);
    struct stat before {};
    ::stat(path.c_str(), &before);
    const std::string same = doc(list({row("evil")}), "[]", "2030-01-01T00:00:00Z");
    EXPECT_EQ(file.adopt(same, false).kind, C::unchanged);
    struct stat after {};
    ::stat(path.c_str(), &after);
    // write() puts a new inode in place, so an equal inode shows that the file was left untouched.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    const auto refused = file.adopt(std::string("[]"), false);
    EXPECT_EQ(refused.kind, C::refused);
    EXPECT_EQ(refused.refusal, Refusal::of(Case::json));
    EXPECT_EQ(file.current()->npm, "evil");
    EXPECT_EQ(lines.lines->back(), "known-bad delta from the feed refused (json); the last one stays");
    EXPECT_EQ(file.adopt(std::nullopt, true).kind, C::removed);
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace tarnu
