/*
 * Runs sealing and reading against real files in a temporary folder. The tag function is first
 * checked against fixed expected digests, and the helper below then builds sealed files from it by
 * hand, so that what `read` accepts is not judged only by what `write` produces. The remaining
 * tests go through layout and modes, altered bytes, unsuitable file nodes, the size limit, failed
 * writes, the typed overloads and the raw private read.
 */
#include "core/foundation/sealed_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Read = SealedFile::Read;

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Kept in a static because `sealed` takes a span of it as its default argument; a span owns
// nothing, so the vector has to outlive the call.
const std::vector<std::uint8_t>& key() {
    static const std::vector<std::uint8_t> k = bytesOf("a per-purpose key of 32 bytes!!!");
    return k;
}

// The bytes of a sealed file, built here rather than by `write`.
std::string sealed(std::string_view body, std::span<const std::uint8_t> k = key()) {
    // Joins the three parts of the layout directly. For the body "body" this gives 64 + 1 + 4 = 69
    // bytes.
    return SealedFile::tag(body, k) + "\n" + std::string(body);
}

using ::tarnu::testing::modeOf;

TEST(SealedFileTag, IsLowercaseHexHmacSha256) {
    struct Case {
        std::vector<std::uint8_t> key;
        std::string body;
        std::string tag;
    };
    // The rows cover key lengths of 0, 4, 20 and 131 bytes. SHA-256 works on 64-byte blocks, so
    // only the last key is longer than a block; the first row shows that an empty key with an
    // empty body still yields a full tag.
    const Case cases[] = {
        {{}, "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
        {bytesOf("Jefe"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<std::uint8_t>(20, 0x0b), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        // A key longer than the block is hashed first.
        {std::vector<std::uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) EXPECT_EQ(SealedFile::tag(c.body, c.key), c.tag) << c.body;
}

TEST(SealedFile, WriteLaysOutTagLineFeedBodyInAPrivateFile) {
    TempDir dir;
    const auto file = dir / "state";
    ASSERT_TRUE(SealedFile::write("{\"a\":1}\n", file, key()));
    // The body brings its own final line feed, so the file is 64 + 1 + 8 = 73 bytes; a writer that
    // added or trimmed a line feed would fail here.
    EXPECT_EQ(testing::readFile(file), SealedFile::tag("{\"a\":1}\n", key()) + "\n{\"a\":1}\n");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(fs::directory_iterator(dir.path())->path().filename(), "state");
}

TEST(SealedFile, WriteCreatesMissingFoldersWithMode0700) {
    TempDir dir;
    const auto file = dir / "Tarnu" / "Cache" / "verdicts";
    ASSERT_TRUE(SealedFile::write("x", file, key()));
    // Both new levels are checked, since creating only the innermost folder with 0700 would leave
    // its parent at the default mode.
    EXPECT_EQ(modeOf(dir / "Tarnu"), 0700u);
    EXPECT_EQ(modeOf(dir / "Tarnu" / "Cache"), 0700u);
    EXPECT_EQ(SealedFile::read(file, key()), Read::body("x"));
}

TEST(SealedFile, BodiesReadBackByteForByte) {
    // The explicit length 10 keeps the bytes after the NUL; without it the string would end after
    // "nul". The last body, a lone line feed, puts two line feeds in a row into the file, of which
    // only the first is the separator.
    const std::string bodies[] = {
        "",
        "one\ntwo\n\nthree",  // line feeds after the first belong to the body
        std::string("nul\0byte\xff\xfe", 10),
        "\n",
    };
    TempDir dir;
    for (const auto& body : bodies) {
        // Every pass writes to the same path, so each later body also replaces an existing sealed
        // file.
        ASSERT_TRUE(SealedFile::write(body, dir / "f", key()));
        EXPECT_EQ(SealedFile::read(dir / "f", key()), Read::body(body));
    }
}

TEST(SealedFile, TheEmptyBodyFileIsTagAndLineFeedOnly) {
    TempDir dir;
    const auto file = dir.write("f", SealedFile::tag("", key()) + "\n", 0600);
    EXPECT_EQ(fs::file_size(file), 65u);
    EXPECT_EQ(SealedFile::read(file, key()), Read::body(""));
}

TEST(SealedFile, AltersAndForeignFormsReadAsUnverified) {
    const std::string good = sealed("{\"verdict\":\"clean\"}");
    // Toggles the lowest bit of one byte in a copy, leaving `good` intact for the other cases.
    auto flip = [&](std::size_t at) {
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ 0x01);
        return s;
    };
    // The same digest value in another spelling. A reader that decoded the digits, or ignored
    // case, would accept it.
    std::string upper = good;
    for (std::size_t i = 0; i < 64; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    ASSERT_NE(upper, good);  // the tag holds letters

    struct Case {
        const char* name;
        std::string bytes;
    };
    // Changing the third byte from the end turns "clean" into "cleao", still well-formed JSON, so
    // only the tag reveals it. The length cases move the line feed away from index 64: to 63 with
    // the first digit dropped, to 65 with a digit or a CR added.
    const Case cases[] = {
        {"one body byte changed", flip(good.size() - 3)},
        {"one tag byte changed", flip(10)},
        {"upper-case tag", upper},
        {"CR LF after the tag", good.substr(0, 64) + "\r\n" + good.substr(65)},
        {"no line feed", good.substr(0, 64)},
        {"tag one short", good.substr(1)},
        {"tag one long", "0" + good},
        {"other key", sealed("{\"verdict\":\"clean\"}", bytesOf("another key"))},
        {"empty file", ""},
        {"body appended", good + "\n"},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        const auto file = dir.write("f" + std::to_string(n++), c.bytes, 0600);
        EXPECT_EQ(SealedFile::read(file, key()), Read::unverified()) << c.name;
    }
}

TEST(SealedFile, ReadingWithAnotherKeyIsUnverified) {
    TempDir dir;
    ASSERT_TRUE(SealedFile::write("body", dir / "f", key()));
    EXPECT_EQ(SealedFile::read(dir / "f", bytesOf("wrong")), Read::unverified());
    // An empty key is valid for HMAC, so this is a tag that differs, not a key that is refused.
    EXPECT_EQ(SealedFile::read(dir / "f", std::span<const std::uint8_t>{}), Read::unverified());
}

TEST(SealedFile, NodesThatAreNotPrivateFilesOfTheUserAreUnverified) {
    TempDir dir;
    // Verified first, so that the refusals below can only come from the mode or kind of node: the
    // files and the link's target hold this same correctly sealed content.
    const auto good = dir.write("good", sealed("body"), 0600);
    ASSERT_EQ(SealedFile::read(good, key()), Read::body("body"));

    const auto wide = dir.write("wide", sealed("body"), 0644);
    const auto group = dir.write("group", sealed("body"), 0640);
    fs::create_symlink(good, dir / "link");
    fs::create_directory(dir / "folder");
    // A blocking open of a fifo for reading waits for a writer, and none exists here, so `read`
    // has to return without waiting or the test hangs.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    for (const auto& p : {wide, group, dir / "link", dir / "folder", dir / "fifo"})
        EXPECT_EQ(SealedFile::read(p, key()), Read::unverified()) << p;
}

TEST(SealedFile, AFileOfAnotherOwnerIsUnverified) {
    if (!testing::canChown()) GTEST_SKIP() << "cannot give a file to another owner";
    TempDir dir;
    const auto file = dir.write("f", sealed("body"), 0600);
    // A group of -1 tells chown to leave the group as it is; only the owner changes.
    ASSERT_EQ(::chown(file.c_str(), testing::otherUid(), static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(SealedFile::read(file, key()), Read::unverified());
}

TEST(SealedFile, MissingFileOrFolderIsAbsent) {
    TempDir dir;
    EXPECT_EQ(SealedFile::read(dir / "none", key()), Read::absent());
    EXPECT_EQ(SealedFile::read(dir / "no" / "folder" / "none", key()), Read::absent());
}

TEST(SealedFile, SizeCapCountsTheWholeFile) {
    TempDir dir;
    // The tag and line feed take 65 bytes, which leaves 8,388,608 - 65 = 8,388,543 for the largest
    // body.
    const std::string atCap(SealedFile::maxSize - 65, 'b');
    const auto exact = dir.write("exact", sealed(atCap), 0600);
    ASSERT_EQ(fs::file_size(exact), SealedFile::maxSize);
    EXPECT_EQ(SealedFile::read(exact, key()), Read::body(atCap));

    const auto over = dir.write("over", sealed(atCap + "b"), 0600);
    EXPECT_EQ(SealedFile::read(over, key()), Read::unverified());

    // write: exactly at the cap publishes.
    EXPECT_TRUE(SealedFile::write(atCap, dir / "written", key()));
    EXPECT_EQ(fs::file_size(dir / "written"), SealedFile::maxSize);
}

TEST(SealedFile, AnOverCapWriteReturnsFalseAndKeepsTheOldFile) {
    TempDir dir;
    const auto file = dir / "f";
    ASSERT_TRUE(SealedFile::write("old", file, key()));
    const std::string before = testing::readFile(file);
    // One byte more than fits: (maxSize - 64) + 65 = maxSize + 1.
    EXPECT_FALSE(SealedFile::write(std::string(SealedFile::maxSize - 64, 'b'), file, key()));
    EXPECT_EQ(testing::readFile(file), before);
    // A single entry means that the refused write left no temporary file beside the old one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SealedFile, AFailedPublishReturnsFalse) {
    TempDir dir;
    // A folder that is not empty occupies the target path, so no file can be put in its place.
    fs::create_directories(dir / "f" / "child");
    EXPECT_FALSE(SealedFile::write("x", dir / "f", key()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SealedFile, TypedWriteAndReadUseTheGivenCoders) {
    TempDir dir;
    const nlohmann::json value = {{"path", "a/b"}, {"count", 2}, {"all", {{"z", true}, {"m", nullptr}}}};
    ASSERT_TRUE(SealedFile::write(value, dir / "f", key(), SealedFile::sortedEncoder()));
    // Keys are sorted at both levels, and the slash is written as an escaped slash. Parsing turns
    // that back into a plain slash, so the decoded value equals the original.
    const std::string body = R"({"all":{"m":null,"z":true},"count":2,"path":"a\/b"})";
    EXPECT_EQ(SealedFile::read(dir / "f", key()), Read::body(body));
    EXPECT_EQ(SealedFile::read(dir / "f", key(), SealedFile::jsonDecoder()), value);
}

TEST(SealedFile, TypedOperationsFailWithoutThrowing) {
    TempDir dir;
    const nlohmann::json value = {{"a", 1}};
    const SealedFile::Encoder nothing = [](const nlohmann::json&) { return std::nullopt; };
    const SealedFile::Encoder throwing = [](const nlohmann::json&) -> std::optional<std::string> {
        throw std::runtime_error("no");
    };
    EXPECT_FALSE(SealedFile::write(value, dir / "f", key(), nothing));
    EXPECT_FALSE(SealedFile::write(value, dir / "f", key(), throwing));
    // Neither failed encoding may leave a file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(dir / "f"));
    // Invalid UTF-8 does not encode.
    EXPECT_FALSE(SealedFile::write(nlohmann::json("\xff"), dir / "f", key(), SealedFile::sortedEncoder()));

    const auto decoder = SealedFile::jsonDecoder();
    EXPECT_EQ(SealedFile::read(dir / "missing", key(), decoder), std::nullopt);
    // A trailing space would be harmless to the JSON parser, so the refusal here comes from the
    // tag, which covers "{}" alone.
    dir.write("tampered", sealed("{}") + " ", 0600);
    EXPECT_EQ(SealedFile::read(dir / "tampered", key(), decoder), std::nullopt);
    // The reverse case: the tag matches, and the text after the object makes the decoder refuse.
    ASSERT_TRUE(SealedFile::write("{\"a\":1} trailing", dir / "bad-json", key()));
    EXPECT_EQ(SealedFile::read(dir / "bad-json", key(), decoder), std::nullopt);
    const SealedFile::Decoder throwingDecoder = [](std::string_view) -> std::optional<nlohmann::json> {
        throw std::runtime_error("no");
    };
    ASSERT_TRUE(SealedFile::write("{}", dir / "good", key()));
    EXPECT_EQ(SealedFile::read(dir / "good", key(), throwingDecoder), std::nullopt);
}

TEST(SealedFile, ReadPrivateAppliesThePrivateChecksOnly) {
    TempDir dir;
    // Content without any tag comes back unchanged, because only the node, its mode and its size
    // are examined.
    const auto good = dir.write("good", "not sealed at all", 0600);
    const auto wide = dir.write("wide", "content", 0644);
    fs::create_symlink(good, dir / "link");
    EXPECT_EQ(SealedFile::readPrivate(good.string()), "not sealed at all");
    EXPECT_EQ(SealedFile::readPrivate((dir / "missing").string()), std::nullopt);
    EXPECT_EQ(SealedFile::readPrivate(wide.string()), std::nullopt);
    EXPECT_EQ(SealedFile::readPrivate((dir / "link").string()), std::nullopt);
    const auto big = dir.write("big", std::string(SealedFile::maxSize + 1, 'x'), 0600);
    EXPECT_EQ(SealedFile::readPrivate(big.string()), std::nullopt);
}

}  // namespace
}  // namespace tarnu
